#include "client_fixture.h"

#include <cmath>
#include <cstdlib>

#include "client/ui_layout.h"
#include "engine/ui/controls.h"
#include "game/net/game_content.h"
#include "game/net/start_menu_scene.h"
#include "game/ui/hud_install.h"
#include "game/ui/start_menu_content.h"
#include "kit/camera_controller.h"
#include "kit/character_input.h"
#include "runtime/clock.h"
#include "test_display.h"

namespace kh::client::testing {

std::unique_ptr<runtime::Session> offlineSession(const std::filesystem::path& dataDir) {
  auto content =
      game::buildGameContentWithMenus({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
  game::installHud(content);
  runtime::SessionOptions options;
  options.dataDir = dataDir;
  options.scenes = content.scenes;
  options.templates = content.templates;
  options.clock = runtime::virtualClock();
  options.transport = []() -> std::unique_ptr<relay::ClientTransport> { return nullptr; };
  return std::make_unique<runtime::Session>(std::move(options));
}

ClientFixture* ClientFixture::get(std::string& problem) {
  static std::unique_ptr<ClientFixture> fixture;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a window that fails to open is not tried again; later calls
    // return null with the stored reason.
    tried = true;
    auto f = std::unique_ptr<ClientFixture>(new ClientFixture());
    WindowOptions options;
    options.hidden = true;
    options.width = 1280;
    options.height = 720;
    f->window_ = Window::open(options, failure);
    if (f->window_) f->frontend_ = Frontend::create(*f->window_, failure);
    // Handed over only once window, frontend and off-screen target all exist. Otherwise f destroys
    // whatever did open at the end of this block.
    if (f->frontend_ && f->frontend_->useOffscreen(1280, 720, failure)) fixture = std::move(f);
  }
  problem = failure;
  return fixture.get();
}

ClientFixture::~ClientFixture() {
  // The sessions are reset by hand because members outlive the destructor's body: without this the
  // folder below would be removed while the sessions still exist. The frontend goes before the
  // window it was created on.
  session_.reset();
  menuSession_.reset();
  frontend_.reset();
  window_.reset();
  if (!dataDir_.empty()) {
    // The error_code form reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
}

bool ClientFixture::resize(int width, int height, std::string& error) {
  return frontend_->useOffscreen(width, height, error);
}

engine::World* ClientFixture::match(std::string& problem) {
  if (matchTried_) {
    problem = matchProblem_;
    return session_ && session_->worldCount() ? &session_->world(0) : nullptr;
  }
  matchTried_ = true;
  if (dataDir_.empty()) {
    char pattern[] = "/tmp/keyhouse-client-test-XXXXXX";
    if (!mkdtemp(pattern)) {
      problem = matchProblem_ = "no temporary folder";
      return nullptr;
    }
    dataDir_ = pattern;
  }
  session_ = offlineSession(dataDir_);
  engine::World& world = session_->addWorld("tester");
  frontend_->attachAudio(world);
  {
    engine::World::Scope scope(world);
    world.loadScene(0);
  }
  session_->step();
  closeAds(world);
  game::StartMenuOptions choice;
  choice.online = false;
  choice.mapId = 2;
  if (!game::playFromStartMenu(world, choice)) {
    problem = matchProblem_ = "the start menu did not load";
    return nullptr;
  }
  for (int i = 0; i < 600 && !InputMapper::localCharacter(world); ++i) {
    session_->step();
    closeAds(world);
  }
  if (!InputMapper::localCharacter(world)) {
    problem = matchProblem_ = "no local player in the offline match after 10 s";
    return nullptr;
  }
  step(0.5);
  closeAds(world);
  step(0.1);
  return &world;
}

engine::World* ClientFixture::menu(std::string& problem) {
  if (menuSession_) return &menuSession_->world(0);
  if (dataDir_.empty()) {
    char pattern[] = "/tmp/keyhouse-client-test-XXXXXX";
    if (!mkdtemp(pattern)) {
      problem = "no temporary folder";
      return nullptr;
    }
    dataDir_ = pattern;
  }
  menuSession_ = offlineSession(dataDir_);
  engine::World& world = menuSession_->addWorld("menu");
  {
    engine::World::Scope scope(world);
    world.loadScene(0);
  }
  stepMenu(0.2);
  closeAds(world);
  stepMenu(0.1);
  if (world.activeSceneIndex() != 0) {
    problem = "the start menu did not load";
    return nullptr;
  }
  return &world;
}

void ClientFixture::closeAds(engine::World& world) {
  // What a person sees: the close button of a shown advertisement, wherever it lies.
  UiFrame ui;
  engine::World::Scope scope(world);
  UiLayout::build(world, 1280, 720, nullptr, ui);
  for (const UiElement& e : ui.elements)
    if (e.kind == UiKind::Button && e.interactable && e.object->name() == "CloseAd")
      static_cast<engine::Button*>(e.component)->click();
}

void ClientFixture::stepMenu(double seconds) {
  const int frames = std::max(1, int(std::lround(seconds * 60)));
  for (int i = 0; i < frames; ++i) menuSession_->step();
}

void ClientFixture::step(double seconds) {
  // Rounds to the nearest whole frame and runs at least one: 0.3 s gives 18 frames, 0.001 s gives
  // 1.
  const int frames = std::max(1, int(std::lround(seconds * 60)));
  for (int i = 0; i < frames; ++i) session_->step();
}

void ClientFixture::aim(engine::Vec3 direction) {
  engine::World& world = session_->world(0);
  engine::World::Scope scope(world);
  auto* character = InputMapper::localCharacter(world);
  if (!character) return;
  engine::Vec3 flat{direction.x, 0, direction.z};
  // The character turns about the vertical axis only. A direction straight up or down has no
  // heading, so the old one is kept.
  if (flat.length() > 1e-4f) character->transform().setRotation(engine::Quat::lookRotation(flat));
  if (auto* camera = engine::Camera::main(world))
    if (auto* controller = camera->gameObject().getComponent<kit::CameraController>()) {
      // Looking up is a negative pitch: direction (0, 1, 1) gives -45 degrees. The floor on the
      // length keeps a vertical direction close to 90 degrees either way.
      const float pitch =
          -std::atan2(direction.y, std::max(1e-4f, flat.length())) * engine::kRadToDeg;
      controller->setPitch(pitch);
      controller->follow();
    }
}

void keepShot(const Image& image, const std::string& name) {
  const char* dir = std::getenv("KEYHOUSE_TEST_SHOTS");
  if (!dir || !*dir) return;
  std::string error;
  writePng(std::string(dir) + "/" + name + ".png", image, error);
}

}  // namespace kh::client::testing
