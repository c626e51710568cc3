#pragma once
// The game's window: SDL2 with an OpenGL 3.3 core context. Opening fails with one sentence a
// person can act on (no display to open a window on, or no OpenGL 3.3) instead of a crash; SDL's
// silent fall-back to an invisible off-screen window counts as no display unless it was asked for.

#include <memory>
#include <string>

struct SDL_Window;

namespace kh::client {

struct WindowOptions {
  std::string title = "Keyhouse";
  int width = 1280, height = 720;
  bool fullScreen = false;
  bool hidden = false;  // for screenshots: drawn off screen, never shown
  bool resizable = true;
};

// Whether a window could open here at all, without starting SDL: a display is named in the
// environment (DISPLAY, WAYLAND_DISPLAY) or a video driver is chosen (SDL_VIDEODRIVER). Else
// false, with the reason.
bool displayAvailable(std::string& why);

class Window {
 public:
  static std::unique_ptr<Window> open(const WindowOptions& options, std::string& error);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  SDL_Window* sdl() const { return window_; }
  void* glContext() const { return context_; }
  // Pixels of the drawable area (may differ from window units on high-density screens).
  void drawableSize(int& width, int& height) const;
  // Window units of the area events report positions in.
  void windowSize(int& width, int& height) const;
  void swap();
  bool setFullScreen(bool fullScreen);
  const std::string& glVersion() const { return glVersion_; }
  const std::string& glRenderer() const { return glRenderer_; }

 private:
  Window() = default;
  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  std::string glVersion_, glRenderer_;
};

}  // namespace kh::client
