// Figures for the client's frame on the CPU, in a full house: Veldmoor played offline with four
// players and three enemies (the other three players and any enemy the match has not spawned are
// stand-ins made from the game's own templates), a HUD with counters, a bar, a notice and name
// tags over the other players. The camera turns 45 degrees each frame so culling sees every side.
//
// - BM_FramePlan: culling and draw submission (the instance lists the GPU gets).
// - BM_Ui: laying out and painting the UI model into Dear ImGui's draw lists.
// - BM_WholeFrameOnTheSoftwareRenderer: plan, UI and OpenGL drawing to the end (glFinish) under
//   whatever GL the display gives; run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1 for Mesa's
//   software renderer. Skipped without a display.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "client/frame_plan.h"
#include "client/frontend.h"
#include "client/gl.h"
#include "client/input_mapper.h"
#include "client/ui_layout.h"
#include "client/ui_painter.h"
#include "client/window.h"
#include "engine/core/layers.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "engine/ui/graphics.h"
#include "game/net/game_content.h"
#include "game/net/start_menu_scene.h"
#include "game/ui/hud_install.h"
#include "game/ui/start_menu_content.h"
#include "kit/camera_controller.h"
#include "kit/character_input.h"
#include "runtime/clock.h"
#include "runtime/session.h"

namespace kh::client {
namespace {

struct House {
  std::filesystem::path folder;
  std::unique_ptr<runtime::Session> session;
  // Both pointers are borrowed from the session's world and are invalid once the session is reset.
  // The camera stays null if none was found after loading.
  engine::World* world = nullptr;
  engine::Camera* camera = nullptr;
  int enemies = 0, standInEnemies = 0;

  House() {
    char pattern[] = "/tmp/keyhouse-client-bench-XXXXXX";
    folder = mkdtemp(pattern);
    auto content =
        game::buildGameContentWithMenus({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
    game::installHud(content);
    runtime::SessionOptions options;
    options.dataDir = folder;
    options.scenes = content.scenes;
    options.templates = content.templates;
    options.clock = runtime::virtualClock();
    options.transport = []() -> std::unique_ptr<relay::ClientTransport> { return nullptr; };
    session = std::make_unique<runtime::Session>(std::move(options));
    world = &session->addWorld("bench");
    {
      engine::World::Scope scope(*world);
      world->loadScene(0);
    }
    session->step();
    game::StartMenuOptions choice;
    choice.online = false;
    game::playFromStartMenu(*world, choice);
    for (int i = 0; i < 900 && !InputMapper::localCharacter(*world); ++i) session->step();
    for (int i = 0; i < 120; ++i) session->step();
    engine::World::Scope scope(*world);
    camera = engine::Camera::main(*world);
    const engine::Vec3 at = camera ? camera->transform().position() : engine::Vec3{};
    // Three more players around the first, with name tags.
    for (int p = 1; p < 4; ++p) {
      engine::GameObject* other = world->instantiate(
          "Player", at + engine::Vec3{float(p) * 1.2f, -1.6f, 2.0f}, engine::Quat{});
      if (!other) continue;
      auto& tag = world->createObject("NameTag", &other->transform());
      tag.transform().setLocalPosition({0, 2.1f, 0});
      tag.addComponent<engine::Text>("Player" + std::to_string(p + 1));
    }
    for (const char* name : {"Dedoro", "Zavezid", "Rizov"}) {
      bool present = false;
      for (engine::GameObject* e : world->findObjectsWithTag("EnemyAI"))
        present |= e->name().find(name) != std::string::npos;
      if (!present) {
        world->instantiate(name, at + engine::Vec3{0, -1.6f, 4}, engine::Quat{});
        ++standInEnemies;
      }
    }
    enemies = static_cast<int>(world->findObjectsWithTag("EnemyAI").size());
    // The HUD.
    engine::World::Construction construction(*world);
    auto& hud = world->createObject("HUD");
    auto rect = [&](const char* name, engine::Vec2 p, engine::Vec2 s) -> engine::GameObject& {
      auto& o = world->createObject(name, &hud.transform());
      auto& r = o.addComponent<engine::UiRect>();
      r.anchoredPosition = p;
      r.size = s;
      return o;
    };
    rect("Stones", {-560, 320}, {140, 50}).addComponent<engine::Text>("Stones 3");
    rect("Coins", {-400, 320}, {140, 50}).addComponent<engine::Text>("Coins 12");
    auto& bar = rect("Health", {-480, 260}, {300, 24}).addComponent<engine::Image>();
    bar.setType(engine::Image::Type::Filled);
    bar.setFillAmount(0.7f);
    rect("Notice", {0, -250}, {900, 60})
        .addComponent<engine::Text>(
            "<color=#03FF00>Player2</color> found the "
            "<color=#FFFF00>Red Key</color>");
    for (int i = 0; i < 4; ++i)
      rect("Inventory", {-300.0f + float(i) * 200, -320}, {180, 60}).addComponent<engine::Button>();
  }
  ~House() {
    session.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  void turn() {
    engine::World::Scope scope(*world);
    if (auto* character = InputMapper::localCharacter(*world))
      character->transform().setRotation(character->transform().rotation() *
                                         engine::Quat::euler(0, 45, 0));
    if (camera)
      if (auto* controller = camera->gameObject().getComponent<kit::CameraController>())
        controller->follow();
  }
};

// Built on the first call and shared by the benchmarks in this process, so loading stays outside
// the timed loops and the heading carries over from one benchmark to the next.
House& house() {
  static House h;
  return h;
}

// Called once after the loop, so the counters show what the plan holds at that point, not an
// average over the headings.
void report(benchmark::State& state, const FramePlan& plan, const House& h) {
  state.counters["renderers"] = plan.stats.renderers;
  state.counters["visible"] = plan.stats.visible;
  state.counters["instances"] = plan.stats.instances;
  state.counters["lights"] = plan.stats.lights;
  state.counters["enemies"] = h.enemies;
  state.counters["stand_in_enemies"] = h.standInEnemies;
}

void BM_FramePlan(benchmark::State& state) {
  House& h = house();
  if (!h.camera) {
    state.SkipWithError("the house did not load");
    return;
  }
  // Planner and plan live outside the loop, so the iterations reuse the same objects instead of
  // constructing them each frame.
  FramePlanner planner;
  FramePlan plan;
  for (auto _ : state) {
    // The turn is inside the timed loop, so its cost is part of the figure.
    h.turn();
    planner.plan(*h.world, h.camera, 1280, 720, plan);
    benchmark::DoNotOptimize(plan.opaque.size());
  }
  report(state, plan, h);
}
BENCHMARK(BM_FramePlan)->Unit(benchmark::kMicrosecond);

void BM_Ui(benchmark::State& state) {
  House& h = house();
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Keeps ImGui from reading or writing its settings file.
  io.IniFilename = nullptr;
  std::string note;
  UiPainter::loadFonts(note);
  unsigned char* pixels;
  int w, hgt;
  // No render backend is attached here, so this call is what builds the font atlas, which has to
  // happen after the fonts are added and before the first NewFrame. The pixels themselves are not
  // used.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &hgt);
  // Display size and frame time normally come from a platform backend; without one they must be
  // set by hand before NewFrame.
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0f / 60;
  UiFrame ui;
  UiController controller;
  UiPainter painter;
  OverlayState overlay;
  overlay.crosshair = true;
  std::size_t vertices = 0;
  for (auto _ : state) {
    h.turn();
    UiLayout::build(*h.world, 1280, 720, h.camera, ui);
    ImGui::NewFrame();
    painter.paint(ui, controller, overlay, *ImGui::GetBackgroundDrawList());
    ImGui::Render();
    // Draw data is valid only between Render and the next NewFrame, so the count is taken here;
    // the counter reports the last frame's.
    vertices = std::size_t(ImGui::GetDrawData()->TotalVtxCount);
  }
  state.counters["elements"] = double(ui.elements.size());
  state.counters["vertices"] = double(vertices);
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_Ui)->Unit(benchmark::kMicrosecond);

void BM_WholeFrameOnTheSoftwareRenderer(benchmark::State& state) {
  House& h = house();
  std::string error;
  WindowOptions options;
  options.hidden = true;
  // Declared before the frontend so that it is destroyed after it, as the frontend is created on
  // this window.
  auto window = Window::open(options, error);
  std::unique_ptr<Frontend> frontend = window ? Frontend::create(*window, error) : nullptr;
  // Whichever step fails, window, frontend or offscreen target, its message is in error and
  // becomes the reason for the skip.
  if (!frontend || !frontend->useOffscreen(1280, 720, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    h.turn();
    frontend->draw(*h.world);
    // Waits until GL has completed the drawing; without it the loop could time little more than
    // the submission of commands.
    glFinish();
  }
  report(state, frontend->plan(), h);
  state.counters["draw_calls"] = frontend->renderer().drawCalls();
  // Puts the GL renderer's name beside the result, since the figure depends on which one did the
  // drawing.
  state.SetLabel(window->glRenderer());
}
BENCHMARK(BM_WholeFrameOnTheSoftwareRenderer)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace kh::client

BENCHMARK_MAIN();
