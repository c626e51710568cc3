#pragma once
// Several peers in one process: N Worlds stepped in turn in virtual time, each with its own
// save-store folder and a random seed derived from one match seed. Deterministic for a seed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/world.h"
#include "relay/room/relay_core.h"
#include "relay/transport/sim_network.h"
#include "relay/world/network_system.h"

namespace kh::sim {

struct HarnessOptions {
  int peers = 4;
  std::uint64_t matchSeed = 1;
  double frameRate = 60;
  // Folder under which every peer gets "peer-<n>"; a fresh temporary folder when empty.
  std::filesystem::path dataRoot;
  bool removeDataRootOnExit = true;
  std::shared_ptr<const engine::TemplateLibrary> templates;
  std::shared_ptr<const engine::SceneCatalogue> scenes;
  // With a relay, every peer gets a network client on the in-process simulated network, and one
  // relay server runs beside them in the same virtual time.
  bool withRelay = true;
  relay::RelayConfig relayConfig{};
  relay::LinkConditions linkConditions{};
  relay::SimNetworkOptions networkOptions{};
};

class Harness {
 public:
  explicit Harness(HarnessOptions options);
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  ~Harness();

  int peerCount() const { return static_cast<int>(peers_.size()); }
  engine::World& peer(int index) { return *peers_.at(static_cast<std::size_t>(index)); }
  const std::filesystem::path& dataFolder(int index) const {
    return folders_.at(static_cast<std::size_t>(index));
  }
  double now() const { return now_; }

  // Null without a relay.
  relay::SimNetwork* network() { return network_.get(); }
  relay::RelayCore* relay() { return relay_.get(); }
  // The network client of a peer; null without a relay.
  relay::Client* client(int index);
  // The simulated link between a peer and the relay, for latency, loss and partitions.
  relay::SimLinkId link(int index) const { return links_.at(static_cast<std::size_t>(index)); }
  double frameSeconds() const { return 1.0 / options_.frameRate; }

  // Runs before every round of peer frames with the round's virtual time (the relay hooks in here).
  void setBeforeRound(std::function<void(double now)> hook) { beforeRound_ = std::move(hook); }

  // One frame of every peer, in peer order.
  void stepRound();
  // Rounds until `seconds` of virtual time have passed.
  void run(double seconds);
  // Connects every peer's client to the in-process relay; true once all are ready in time.
  bool connectAll(double timeoutSeconds = 5);
  // Every peer joins the room by name (the first creates it), one after another; true once each
  // sees all of them in it within the timeout.
  bool joinAll(const std::string& room, const relay::RoomOptions& options,
               double timeoutSeconds = 5);

  // Rounds until `done` holds (checked after each round) or `timeoutSeconds` pass; true if it held.
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

  // Seed of peer `index` for match seed `matchSeed`.
  static std::uint64_t peerSeed(std::uint64_t matchSeed, int index);

 private:
  HarnessOptions options_;
  std::vector<std::unique_ptr<engine::World>> peers_;
  std::vector<std::filesystem::path> folders_;
  std::filesystem::path createdRoot_;
  std::function<void(double)> beforeRound_;
  std::unique_ptr<relay::SimNetwork> network_;
  std::unique_ptr<relay::SimServerTransport> serverTransport_;
  std::unique_ptr<relay::RelayCore> relay_;
  std::vector<relay::SimLinkId> links_;
  double now_ = 0;
  std::uint64_t rounds_ = 0;
};

}  // namespace kh::sim
