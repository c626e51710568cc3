#include "client/frontend.h"

#include <imgui.h>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <algorithm>

#include "client/gl.h"
#include "engine/audio/audio_system.h"
#include "engine/input/input_system.h"
#include "engine/render/camera.h"

namespace kh::client {

// Each step is recorded in the object as it succeeds, so an early return lets the destructor shut
// down just what was started. The GL context must be current before the renderer and the ImGui
// backend start.
std::unique_ptr<Frontend> Frontend::create(Window& window, std::string& error) {
  std::unique_ptr<Frontend> f(new Frontend(window));
  SDL_GL_MakeCurrent(window.sdl(), window.glContext());
  if (!f->renderer_.init(error)) return nullptr;
  f->imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(f->imgui_);
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep ImGui from writing its settings and log files to the working directory.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  std::string fontNote;
  UiPainter::loadFonts(fontNote);
  f->imguiSdl_ = ImGui_ImplSDL2_InitForOpenGL(window.sdl(), window.glContext());
  f->imguiGl_ = ImGui_ImplOpenGL3_Init("#version 330 core");
  if (!f->imguiSdl_ || !f->imguiGl_) {
    error = "the UI could not start on this OpenGL";
    return nullptr;
  }
  ImGui::StyleColorsDark();
  f->mixer_ = std::make_shared<AudioMixer>(std::make_shared<SoundBank>());
  return f;
}

// The backends go before the context, since their shutdown still uses it. imgui_ is null when the
// renderer failed to start.
Frontend::~Frontend() {
  if (imgui_) {
    ImGui::SetCurrentContext(imgui_);
    if (imguiGl_) ImGui_ImplOpenGL3_Shutdown();
    if (imguiSdl_) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(imgui_);
  }
}

bool Frontend::useOffscreen(int width, int height, std::string& error) {
  auto target = std::make_unique<RenderTarget>();
  if (!target->create(width, height, error)) return false;
  // Replaced only after the new target was created, so a failure leaves the previous drawing
  // target in place.
  offscreen_ = std::move(target);
  return true;
}

void Frontend::attachAudio(engine::World& world) {
  engine::AudioSystem::of(world).setBackend(mixer_);
}

// Window and drawable sizes can differ on high-density displays, and events arrive in window
// units. Off screen both are the target's size.
ScreenGeometry Frontend::geometry() const {
  ScreenGeometry g;
  if (offscreen_) {
    g.drawableWidth = g.windowWidth = offscreen_->width();
    g.drawableHeight = g.windowHeight = offscreen_->height();
    return g;
  }
  window_.drawableSize(g.drawableWidth, g.drawableHeight);
  window_.windowSize(g.windowWidth, g.windowHeight);
  return g;
}

void Frontend::notify(std::string line, double seconds) {
  notices_.push_back({std::move(line), clock_ + seconds});
}

// Empties the queue even after a quit event, and passes that event on as well.
bool Frontend::pollEvents(engine::World& world) {
  SDL_Event event;
  bool open = true;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) open = false;
    handleEvent(event, world);
  }
  return open;
}

void Frontend::handleEvent(const SDL_Event& event, engine::World& world) {
  ImGui::SetCurrentContext(imgui_);
  if (imguiSdl_) ImGui_ImplSDL2_ProcessEvent(&event);
  if (event.type == SDL_WINDOWEVENT) {
    engine::World::Scope scope(world);
    switch (event.window.event) {
      case SDL_WINDOWEVENT_MINIMIZED:
      case SDL_WINDOWEVENT_HIDDEN:
        // Several of these events can arrive for one change, and an exposed event also comes for
        // plain redraws. The flag makes the World hear of each pause and resume once.
        if (!minimised_) {
          minimised_ = true;
          mixer_->setSuspended(true);
          world.setApplicationPaused(true);
        }
        break;
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_EXPOSED:
        if (minimised_) {
          minimised_ = false;
          mixer_->setSuspended(false);
          world.setApplicationPaused(false);
        }
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        world.setApplicationFocused(false);
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        world.setApplicationFocused(true);
        break;
      default:
        break;
    }
  }
  // Several events within one World frame share a layout; the first after a step or a change of
  // World builds a new one.
  if (uiWorld_ != &world || uiFrame_ != world.frameCount()) {
    const ScreenGeometry g = geometry();
    engine::World::Scope scope(world);
    UiLayout::build(world, g.drawableWidth, g.drawableHeight, engine::Camera::main(world), ui_);
    uiWorld_ = &world;
    uiFrame_ = world.frameCount();
  }
  // Key repeats are left out, so holding the keys asks for one switch.
  if (event.type == SDL_KEYDOWN && !event.key.repeat &&
      (event.key.keysym.scancode == SDL_SCANCODE_F11 ||
       (event.key.keysym.scancode == SDL_SCANCODE_RETURN && (event.key.keysym.mod & KMOD_ALT))))
    fullScreenToggle_ = true;
  input_.handle(event, world, ui_, controller_, geometry());
}

void Frontend::updateInput(engine::World& world, double seconds) {
  input_.update(world, geometry(), seconds);
}

// Must run between ImGui's NewFrame and Render. The World's keyboard owns the text: the buffer is
// refilled from it each frame, cut to 511 bytes, and edits are sent back at once, before a confirm
// in the same frame.
void Frontend::paintKeyboard(engine::World& world) {
  auto* input = world.system<engine::InputSystem>();
  auto keyboard = input ? input->visibleKeyboard() : nullptr;
  if (!keyboard) {
    keyboardText_.clear();
    return;
  }
  // The game's on-screen keyboard: an entry box the person types into and confirms.
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.7f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(std::min(io.DisplaySize.x - 20, 520.0f), 0));
  if (ImGui::Begin("##keyboard", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings)) {
    char buffer[512];
    const std::string& text = keyboard->text();
    const std::size_t n = std::min(text.size(), sizeof buffer - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    ImGui::SetKeyboardFocusHere();
    ImGui::PushItemWidth(-1);
    if (ImGui::InputText("##text", buffer, sizeof buffer)) input->keyboardSetText(buffer);
    ImGui::PopItemWidth();
    if (ImGui::Button("OK") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)))
      input->keyboardConfirm();
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) input->keyboardCancel();
  }
  // ImGui requires End after every Begin, even when Begin returned false.
  ImGui::End();
}

void Frontend::draw(engine::World& world) {
  clock_ += 1.0 / 60.0;
  std::erase_if(notices_, [&](const Notice& n) { return n.until < clock_; });
  if (minimised_) return;
  const ScreenGeometry g = geometry();
  const int w = g.drawableWidth, h = g.drawableHeight;
  if (w <= 0 || h <= 0) return;
  engine::World::Scope scope(world);
  engine::Camera* camera = engine::Camera::main(world);
  if (camera) camera->setPixelSize(w, h);
  planner_.plan(world, camera, w, h, plan_);
  UiLayout::build(world, w, h, camera, ui_);
  uiWorld_ = &world;
  uiFrame_ = world.frameCount();
  if (camera) {
    const engine::Transform& t = camera->transform();
    mixer_->setListener(t.position(), t.right());
  }

  SDL_GL_MakeCurrent(window_.sdl(), window_.glContext());
  if (offscreen_)
    offscreen_->bind();
  else
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  renderer_.render(plan_, w, h);

  ImGui::SetCurrentContext(imgui_);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(float(w), float(h));
  io.DisplayFramebufferScale = ImVec2(1, 1);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  OverlayState overlay;
  input_.fillOverlay(overlay);
  overlay.backdrop = !plan_.hasCamera;
  for (const Notice& n : notices_) overlay.notices.push_back(n.text);
  painter_.paint(ui_, controller_, overlay, *ImGui::GetBackgroundDrawList());
  paintKeyboard(world);
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (!offscreen_) window_.swap();
}

Image Frontend::capture() const {
  if (!offscreen_) return {};
  return offscreen_->read();
}

}  // namespace kh::client
