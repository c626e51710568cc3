#pragma once
// One window's view of one World: each frame it reads the World's render model, UI model and
// audio and draws, paints and plays them, and it feeds the window's events back as the World's
// input. It holds nothing of the game: whatever the game puts in those models shows.
//
// It draws into the window, or into an off-screen target of a fixed size (screenshots, tests),
// whose pixels capture() returns. The window's resizing, minimising and focus reach the World
// as application pause and focus; a minimised window draws nothing and goes quiet.

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/audio_mixer.h"
#include "client/frame_plan.h"
#include "client/gl_renderer.h"
#include "client/image.h"
#include "client/input_mapper.h"
#include "client/ui_layout.h"
#include "client/ui_painter.h"
#include "client/window.h"
#include "engine/core/world.h"

struct ImGuiContext;

namespace kh::client {

class Frontend {
 public:
  // Null, with the reason, when the window's OpenGL cannot run the renderer.
  static std::unique_ptr<Frontend> create(Window& window, std::string& error);
  ~Frontend();
  Frontend(const Frontend&) = delete;
  Frontend& operator=(const Frontend&) = delete;

  // Draw into an off-screen target of this size instead of the window (and take event
  // positions in its pixels).
  bool useOffscreen(int width, int height, std::string& error);

  // Takes the World's audio (its AudioSystem plays through this window's mixer).
  void attachAudio(engine::World& world);
  const std::shared_ptr<AudioMixer>& mixer() const { return mixer_; }

  // Handles every pending window event; false once the window was asked to close.
  bool pollEvents(engine::World& world);
  void handleEvent(const SDL_Event& event, engine::World& world);
  // Per-frame input that is not an event (the controller's sticks), before the World steps.
  void updateInput(engine::World& world, double seconds);
  // Draws and paints one frame of the World; shows it unless off screen.
  void draw(engine::World& world);
  // The off-screen target's pixels of the last frame (empty when drawing to the window).
  Image capture() const;

  bool minimised() const { return minimised_; }
  // F11 or Alt+Enter asked for full screen to be switched since the last call.
  bool takeFullScreenToggle() { return std::exchange(fullScreenToggle_, false); }
  ScreenGeometry geometry() const;
  InputMapper& input() { return input_; }
  UiController& controller() { return controller_; }
  const UiFrame& ui() const { return ui_; }
  const FramePlan& plan() const { return plan_; }
  GlRenderer& renderer() { return renderer_; }
  // Lines the window shows at the top (settings reset, no sound...), each for a while.
  void notify(std::string line, double seconds = 6);

 private:
  explicit Frontend(Window& window) : window_(window) {}
  void paintKeyboard(engine::World& world);

  Window& window_;
  ImGuiContext* imgui_ = nullptr;
  bool imguiSdl_ = false, imguiGl_ = false;
  GlRenderer renderer_;
  std::unique_ptr<RenderTarget> offscreen_;
  FramePlanner planner_;
  FramePlan plan_;
  UiFrame ui_;
  // The World and frame the layout was made for: events against another are laid out afresh, so
  // they never reach an element that was destroyed since.
  const engine::World* uiWorld_ = nullptr;
  std::uint64_t uiFrame_ = 0;
  UiController controller_;
  UiPainter painter_;
  InputMapper input_;
  std::shared_ptr<AudioMixer> mixer_;
  bool minimised_ = false;
  bool fullScreenToggle_ = false;
  struct Notice {
    std::string text;
    double until;
  };
  std::vector<Notice> notices_;
  double clock_ = 0;  // seconds drawn, for how long notices stay
  std::string keyboardText_;
};

}  // namespace kh::client
