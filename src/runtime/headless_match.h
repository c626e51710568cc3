#pragma once
// The headless match: every peer opens the start menu and presses play half a second after the
// one before, then the match runs for its duration; at the end the peers' views are judged (see
// sim/match_verdict.h) and a summary line says what they saw and whether the match came
// together. With the in-process relay the whole match runs in virtual time and is the same for
// the same seed; against a relay program it runs on the wall clock in a Session, with every
// peer's save folder in the user's data folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "device/remote_transport.h"
#include "engine/core/world.h"
#include "game/net/game_content.h"
#include "relay/client/client.h"
#include "sim/harness.h"
#include "sim/match_verdict.h"

namespace kh::runtime {

class LinkWatch;

struct HeadlessOptions {
  int peers = 4;
  // Players of the whole match, when other processes play some of them; `peers` when 0.
  int expectedPlayers = 0;
  std::string map = "Veldmoor";
  int mapId = 2;
  bool countdown = false;
  std::uint64_t seed = 1;
  bool offline = false;  // one peer in offline mode
  // Nicknames by peer; "Player<n>" (from 1) for those not given.
  std::vector<std::string> names;
  // Peer i joins (or creates) the private room privateRooms[i] by name when that is given and
  // not empty, instead of a random room of the map.
  std::vector<std::string> privateRooms;
  // "HOST:PORT" of a relay program; empty for the in-process relay.
  std::string relayAddress;
  // The user's data folder; needed with a relay program. Peer <name> saves in
  // <dataDir>/headless-<name>.
  std::filesystem::path dataDir;
  std::shared_ptr<device::RemoteServiceTransport> remoteService;
  // Diagnostics (warnings and errors of the peers); standard error when empty.
  std::function<void(std::string_view)> diagnostics;
};

class HeadlessMatch {
 public:
  using Sink = std::function<void(const nlohmann::json&)>;
  // The peers and how their time passes: virtual time or the wall clock.
  class Peers;

  // Null, with the reason in `error`, when the options make no match (a map that is not in the
  // content, a name that cannot name a save folder, a relay run without a data folder).
  static std::unique_ptr<HeadlessMatch> create(HeadlessOptions options,
                                               const game::GameContent& content, Sink sink,
                                               std::string& error);
  ~HeadlessMatch();
  HeadlessMatch(const HeadlessMatch&) = delete;
  HeadlessMatch& operator=(const HeadlessMatch&) = delete;

  // Loads the start menus, presses play on each peer in turn and runs until `duration` seconds
  // have passed since the start. False, with the reason, when a start menu did not load.
  bool play(double duration, std::string& error);
  // Runs on for `seconds`.
  void advance(double seconds);

  double now() const;
  int peerCount() const;
  engine::World& peer(int index);
  relay::Client* client(int index);
  const std::string& name(int index) const { return names_.at(static_cast<std::size_t>(index)); }
  // The in-process run's harness (its network and relay); null against a relay program.
  sim::Harness* harness();

  // What each peer sees now.
  std::vector<sim::PeerView> views();
  // The views judged (see sim::MatchRecord::judgeEnd); the summary line goes to the sink.
  sim::MatchVerdict finish();
  // Whether and when every peer had met in one room with every character and one master.
  const sim::MatchRecord& record() const { return record_; }

 private:
  HeadlessMatch(HeadlessOptions options, Sink sink);

  HeadlessOptions options_;
  Sink sink_;
  std::vector<std::string> names_;
  std::unique_ptr<Peers> peers_;
  std::vector<std::unique_ptr<LinkWatch>> watches_;
  sim::MatchRecord record_;
  double nextObservation_ = 0;
};

}  // namespace kh::runtime
