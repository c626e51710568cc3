/*
 * Runs Worlds on a real clock. Each step waits for the frame's turn, measures the time since the
 * last frame and passes it to every World; the session's own time moves only there, so the run
 * loops end only because they step. Worlds and their save folders sit in parallel lists sharing
 * one index.
 */
#include "runtime/session.h"

#include <stdexcept>

#include "engine/core/random.h"
#include "game/net/game_content.h"
#include "relay/transport/enet_transport.h"
#include "relay/world/network_system.h"
#include "runtime/paths.h"

namespace kh::runtime {

Session::Session(SessionOptions options) : options_(std::move(options)) {
  if (options_.dataDir.empty()) throw std::invalid_argument("a session needs a data folder");
  // Written as a negation so that NaN is refused too.
  if (!(options_.frameRate > 0)) throw std::invalid_argument("frame rate must be positive");
  if (!options_.clock) options_.clock = steadyClock();
  if (!options_.transport)
    options_.transport = [] { return std::make_unique<relay::EnetClientTransport>(); };
  // Session time starts at 0 here, so the first frame also covers the time spent adding Worlds.
  origin_ = lastFrame_ = options_.clock->now();
}

Session::~Session() = default;

engine::World& Session::addWorld(const std::string& profile) {
  if (!isProfileName(profile))
    throw std::invalid_argument("'" + profile +
                                "' is not a profile name (letters, digits, '-', "
                                "'_' and '.', at most 64, not starting with '.')");
  for (const auto& world : worlds_)
    if (world->name() == profile)
      throw std::invalid_argument("profile '" + profile + "' is already in this session");
  auto folder = options_.dataDir / profile;
  std::filesystem::create_directories(folder);

  engine::World::Options worldOptions;
  // Numbered from 1 by order of adding, so the same order gives each World the same seed again.
  worldOptions.seed =
      engine::Random::derive(options_.seed, static_cast<std::uint64_t>(worlds_.size()) + 1);
  worldOptions.name = profile;
  worldOptions.templates = options_.templates;
  worldOptions.scenes = options_.scenes;
  worldOptions.persistentDataPath = folder.string();
  auto world = std::make_unique<engine::World>(std::move(worldOptions));
  world->addSystem<relay::NetworkSystem>(options_.transport());
  game::prepareWorld(*world, options_.remoteService);

  // Recorded only once the World is complete, so a throw above leaves both lists in step.
  folders_.push_back(folder);
  worlds_.push_back(std::move(world));
  return *worlds_.back();
}

relay::Client* Session::client(int index) {
  auto* system = world(index).system<relay::NetworkSystem>();
  return system ? &system->client() : nullptr;
}

void Session::step() {
  // The turn is counted from the last frame's actual time: a 0.1 s delay becomes one long step,
  // not six short ones at 60 frames per second.
  options_.clock->sleepUntil(lastFrame_ + frameSeconds());
  const double now = options_.clock->now();
  const double elapsed = now - lastFrame_;
  lastFrame_ = now;
  for (auto& world : worlds_) world->step(elapsed);
}

void Session::run(double seconds) {
  const double end = now() + seconds;
  while (now() < end) step();
}

bool Session::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  const double end = now() + timeoutSeconds;
  while (now() < end) {
    step();
    if (done()) return true;
  }
  // Gives the answer when the timeout is zero and no frame ran.
  return done();
}

}  // namespace kh::runtime
