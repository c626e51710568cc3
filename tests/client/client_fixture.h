#pragma once
// What the window tests share: one hidden window with its frontend drawing off screen, and one
// offline match on a real map in virtual time (1/60 s a frame), loaded once per test program.

#include <filesystem>
#include <memory>
#include <string>

#include "client/frontend.h"
#include "client/image.h"
#include "client/window.h"
#include "engine/core/world.h"
#include "runtime/session.h"

namespace kh::client::testing {

class ClientFixture {
 public:
  // The shared window and frontend; null, with the reason, when they do not open.
  static ClientFixture* get(std::string& problem);

  Window& window() { return *window_; }
  Frontend& frontend() { return *frontend_; }
  // Resizes the off-screen target.
  bool resize(int width, int height, std::string& error);

  // The offline match on Veldmoor with the local player spawned; null when it did not load.
  engine::World* match(std::string& problem);
  // A World at the start menu (the real scene), in a session of its own.
  engine::World* menu(std::string& problem);
  void stepMenu(double seconds);
  // A new World at the start menu in place of the one menu() gave (for a test that plays on).
  engine::World* freshMenu(std::string& problem) {
    menuSession_.reset();
    return menu(problem);
  }
  // Steps the match's World for `seconds` of virtual time.
  void step(double seconds);
  // Closes the advertisement the game opens over its first screen, as a person would.
  static void closeAds(engine::World& world);
  // Points the local player's camera along `direction` (turning the character and the pitch).
  void aim(engine::Vec3 direction);

  ~ClientFixture();

 private:
  ClientFixture() = default;
  std::unique_ptr<Window> window_;
  std::unique_ptr<Frontend> frontend_;
  std::unique_ptr<runtime::Session> session_;
  std::unique_ptr<runtime::Session> menuSession_;
  std::filesystem::path dataDir_;
  bool matchTried_ = false;
  std::string matchProblem_;
};

// The game's content with its menus and HUD in an offline session of virtual time, its saves
// in `dataDir`; no World yet.
std::unique_ptr<runtime::Session> offlineSession(const std::filesystem::path& dataDir);

// Saves the image as <name>.png in $KEYHOUSE_TEST_SHOTS when that is set, for a person to look at.
void keepShot(const Image& image, const std::string& name);

}  // namespace kh::client::testing
