#pragma once
// A real-time session: the Worlds of this process (one for a player at a window; one per peer
// when the headless program runs several against one relay), stepped on the wall clock. Each
// World gets its own save folder, <data folder>/<profile>, kept between runs, and a relay client
// on UDP. The session's clock is the only thing that reads the time: every frame it measures
// what passed since the last one and steps each World by exactly that, so a World's clock and
// its network client's timeouts follow real time however long a frame took.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/remote_transport.h"
#include "engine/core/world.h"
#include "relay/client/client.h"
#include "relay/transport/transport.h"
#include "runtime/clock.h"

namespace kh::runtime {

struct SessionOptions {
  std::filesystem::path dataDir;  // the user's data folder (userDataDir())
  std::shared_ptr<const engine::SceneCatalogue> scenes;
  std::shared_ptr<const engine::TemplateLibrary> templates;
  // Remote configuration and analytics; built-in values when null.
  std::shared_ptr<device::RemoteServiceTransport> remoteService;
  std::shared_ptr<Clock> clock;  // the steady clock when null
  // The network transport of each new World; UDP when empty. One that returns null gives a
  // client that plays offline only.
  std::function<std::unique_ptr<relay::ClientTransport>()> transport;
  double frameRate = 60;
  std::uint64_t seed = 1;  // each World's random seed is derived from it
};

class Session {
 public:
  // std::invalid_argument without a data folder or with a frame rate that is not positive.
  explicit Session(SessionOptions options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // A new World named `profile` with its save folder (created when missing), its network
  // client and the game's systems. std::invalid_argument for a profile that is not a plain
  // folder name (isProfileName) or is already in use here; std::filesystem::filesystem_error
  // when the folder cannot be made.
  engine::World& addWorld(const std::string& profile);

  int worldCount() const { return static_cast<int>(worlds_.size()); }
  engine::World& world(int index) { return *worlds_.at(static_cast<std::size_t>(index)); }
  relay::Client* client(int index);
  const std::filesystem::path& saveFolder(int index) const {
    return folders_.at(static_cast<std::size_t>(index));
  }

  // Seconds of the clock since the session began.
  double now() const { return lastFrame_ - origin_; }
  double frameSeconds() const { return 1.0 / options_.frameRate; }

  // Waits for the next frame's turn, then runs one frame of every World, in the order they were
  // added, lasting the time that passed since the previous frame.
  void step();
  // Frames until `seconds` more have passed on the clock.
  void run(double seconds);
  // Frames until `done` holds (checked after each) or `timeoutSeconds` pass; true if it held.
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

 private:
  SessionOptions options_;
  std::vector<std::unique_ptr<engine::World>> worlds_;
  std::vector<std::filesystem::path> folders_;
  double origin_ = 0;
  double lastFrame_ = 0;
};

}  // namespace kh::runtime
