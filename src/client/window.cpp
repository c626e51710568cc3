/*
 * Opens an SDL window with an OpenGL context and reports failure as a sentence in `error`. The
 * steps depend on each other: video subsystem, context attributes, window, context, and only then
 * the version query and the swap interval. Once the subsystem has started, a Window object owns
 * whatever exists, so an early return cleans up through the destructor.
 */
#include "client/window.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "client/gl.h"
#include "client/leak_check.h"

namespace kh::client {
namespace {

// A variable that is set but empty counts as not set.
bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

bool displayAvailable(std::string& why) {
  if (envSet("SDL_VIDEODRIVER") || envSet("DISPLAY") || envSet("WAYLAND_DISPLAY")) return true;
  why = "no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  return false;
}

std::unique_ptr<Window> Window::open(const WindowOptions& options, std::string& error) {
  const bool driverChosen = envSet("SDL_VIDEODRIVER");
  if (!displayAvailable(error)) return nullptr;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) != 0) {
    error = std::string("no display to open the window on: ") + SDL_GetError();
    return nullptr;
  }
  // Created only after SDL started, so the destructor's SDL_QuitSubSystem pairs with a successful
  // init; the returns above leave nothing to undo.
  std::unique_ptr<Window> w(new Window());
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driverChosen && driver &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    error = std::string("no display to open the window on (only SDL's '") + driver +
            "' driver started)";
    return nullptr;
  }
  // SDL reads these attributes when it creates the window and the context, so they must be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (options.hidden) flags |= SDL_WINDOW_HIDDEN;
  // Hidden wins over full screen, so a window meant for screenshots never takes over the display.
  if (options.fullScreen && !options.hidden) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  w->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
  if (!w->window_) {
    error = std::string("the window did not open: ") + SDL_GetError();
    return nullptr;
  }
  w->context_ = SDL_GL_CreateContext(w->window_);
  keepGraphicsDriverLoaded();
  if (!w->context_) {
    error = std::string("OpenGL 3.3 is not available here (") + SDL_GetError() +
            "); the window needs a driver with OpenGL 3.3 core";
    return nullptr;
  }
  GLint major = 0, minor = 0;
  // Works only because creating the context also made it current on this thread.
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // glGetString can return null, and a std::string must not be built from that.
  w->glVersion_ = version ? version : "";
  w->glRenderer_ = renderer ? renderer : "";
  // Makes one comparable number: 4.1 gives 41 and passes, 3.2 gives 32 and is refused.
  if (major * 10 + minor < 33) {
    error = "OpenGL 3.3 is not available here (the driver gives " + w->glVersion_ + ")";
    return nullptr;
  }
  // A hidden window does not wait for the display's refresh; a visible one swaps in step with it.
  SDL_GL_SetSwapInterval(options.hidden ? 0 : 1);
  return w;
}

// The context goes before its window, and the subsystem last. The checks cover a window that was
// only partly opened.
Window::~Window() {
  if (context_) SDL_GL_DeleteContext(context_);
  if (window_) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER);
}

void Window::drawableSize(int& width, int& height) const {
  SDL_GL_GetDrawableSize(window_, &width, &height);
}

void Window::windowSize(int& width, int& height) const {
  SDL_GetWindowSize(window_, &width, &height);
}

void Window::swap() {
  SDL_GL_SwapWindow(window_);
}

bool Window::setFullScreen(bool fullScreen) {
  // SDL returns 0 on success, so true means the mode was changed.
  return SDL_SetWindowFullscreen(window_, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

}  // namespace kh::client
