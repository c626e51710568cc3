// keyhouse: the game. `--headless` runs a match without a window and prints it as JSON lines.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "relay/transport/enet_transport.h"
#include "sim/harness.h"

namespace {

struct HeadlessOptions {
  int peers = 4;
  std::string map = "Veldmoor";
  bool countdown = false;
  std::string relay;
  std::uint64_t seed = 1;
  double duration = 60;
  bool offline = false;
};

const std::vector<std::string> kMaps = {"Map3", "Scene", "Veldmoor", "Map4"};

int mapId(const std::string& map) {
  for (std::size_t i = 0; i < kMaps.size(); ++i)
    if (kMaps[i] == map) return static_cast<int>(i);
  return 0;
}

// Match seconds to the millisecond: virtual time accumulates frame lengths in binary floating
// point.
double matchSeconds(double t) {
  return std::round(t * 1000.0) / 1000.0;
}

void emit(const nlohmann::json& line) {
  std::cout << line.dump() << '\n';
}

// One peer's way into a room of the chosen map: join a random one, or create it when none is
// open. The full connection flow with the start queue replaces this once the match is built.
class PeerMatchmaker : public kh::relay::ClientListener {
 public:
  PeerMatchmaker(kh::relay::Client& client, kh::engine::World& world, std::string nickname, int map)
      : client_(client), world_(world), nickname_(std::move(nickname)), map_(map) {
    client_.addListener(this);
    client_.setNickname(nickname_);
  }
  ~PeerMatchmaker() override { client_.removeListener(this); }
  PeerMatchmaker(const PeerMatchmaker&) = delete;
  PeerMatchmaker& operator=(const PeerMatchmaker&) = delete;

  bool joined() const { return joined_; }
  const std::string& nickname() const { return nickname_; }

  void onConnectedToMaster() override {
    client_.joinRandomRoom({{"Scene", kh::relay::Value(map_)}}, 0);
  }
  void onJoinRandomFailed(kh::relay::ErrorCode, const std::string&) override {
    kh::relay::RoomOptions options;
    options.maxPlayers = 4;
    options.playerTtlMs = 120000;
    options.cleanupOnLeave = false;
    options.customProperties = {{"Scene", kh::relay::Value(map_)}};
    options.lobbyProperties = {"Scene"};
    client_.createRoom({}, options);
  }
  void onJoinedRoom() override {
    joined_ = true;
    const auto* room = client_.currentRoom();
    emit({{"t", matchSeconds(world_.timeSeconds())},
          {"peer", nickname_},
          {"event", "joined_room"},
          {"room", room ? room->name : ""},
          {"actor", client_.localActorNumber()},
          {"master", client_.isMasterClient()}});
  }
  void onMasterClientSwitched(const kh::relay::Player& master) override {
    emit({{"t", matchSeconds(world_.timeSeconds())},
          {"peer", nickname_},
          {"event", "master_switched"},
          {"actor", master.actorNumber}});
  }
  void onLeftRoom() override {
    emit({{"t", matchSeconds(world_.timeSeconds())}, {"peer", nickname_}, {"event", "left"}});
  }
  void onDisconnected(kh::relay::DisconnectCause cause) override {
    emit({{"t", matchSeconds(world_.timeSeconds())},
          {"peer", nickname_},
          {"event", "disconnected"},
          {"cause", static_cast<int>(cause)}});
  }

 private:
  kh::relay::Client& client_;
  kh::engine::World& world_;
  std::string nickname_;
  int map_;
  bool joined_ = false;
};

int runHeadless(const HeadlessOptions& options) {
  int peers = options.offline ? 1 : options.peers;
  bool external = !options.relay.empty();
  kh::sim::Harness harness({.peers = peers, .matchSeed = options.seed, .withRelay = !external});
  emit({{"t", 0.0},
        {"peer", "harness"},
        {"event", "notice"},
        {"text", "the match itself is not built yet: " + std::to_string(peers) +
                     " peers connect and meet in a room of " + options.map}});

  // A real relay answers in real time, so there the frames keep pace with the clock.
  auto start = std::chrono::steady_clock::now();
  auto advance = [&](double seconds) {
    if (!external) return harness.run(seconds);
    auto rounds = static_cast<long>(seconds / harness.frameSeconds() + 0.5);
    for (long r = 0; r < rounds; ++r) {
      harness.stepRound();
      std::this_thread::sleep_until(start + std::chrono::duration<double>(harness.now()));
    }
  };

  kh::relay::AppSettings settings;
  settings.serverAddress =
      external ? options.relay : std::string(kh::relay::SimNetwork::kDefaultServerAddress);
  std::vector<std::unique_ptr<PeerMatchmaker>> matchmakers;
  // Players arrive one after another, half a second apart, as they would.
  constexpr double kArrivalGap = 0.5;
  double elapsed = 0;
  for (int i = 0; i < peers; ++i) {
    if (external)
      harness.peer(i).addSystem<kh::relay::NetworkSystem>(
          std::make_unique<kh::relay::EnetClientTransport>());
    auto& client = *harness.client(i);
    matchmakers.push_back(std::make_unique<PeerMatchmaker>(
        client, harness.peer(i), "Player" + std::to_string(i + 1), mapId(options.map)));
    if (options.offline) {
      client.setOfflineMode(true);
      matchmakers.back()->onConnectedToMaster();
    } else if (!client.connect(settings)) {
      std::cerr << "keyhouse: cannot connect to " << settings.serverAddress << '\n';
      return 1;
    }
    if (i + 1 < peers && elapsed + kArrivalGap <= options.duration) {
      advance(kArrivalGap);
      elapsed += kArrivalGap;
    }
  }
  advance(options.duration - elapsed);

  nlohmann::json perPeer = nlohmann::json::array();
  int joined = 0;
  for (int i = 0; i < harness.peerCount(); ++i) {
    auto& client = *harness.client(i);
    joined += matchmakers[static_cast<std::size_t>(i)]->joined() ? 1 : 0;
    perPeer.push_back({{"peer", matchmakers[static_cast<std::size_t>(i)]->nickname()},
                       {"frames", harness.peer(i).frameCount()},
                       {"in_room", client.inRoom()},
                       {"master", client.isMasterClient()},
                       {"ping_ms", client.ping()}});
  }
  emit({{"t", matchSeconds(harness.now())},
        {"peer", "harness"},
        {"event", "summary"},
        {"map", options.map},
        {"seed", options.seed},
        {"countdown", options.countdown},
        {"offline", options.offline},
        {"joined", joined},
        {"peers", perPeer}});
  return joined == peers ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Keyhouse"};
  HeadlessOptions options;
  bool headless = false;
  app.add_flag("--headless", headless, "Run a match without a window, as JSON lines");
  app.add_option("--peers", options.peers, "Players in the headless match")
      ->check(CLI::Range(1, 4));
  app.add_option("--map", options.map, "Map scene")->check(CLI::IsMember(kMaps));
  app.add_flag("--countdown", options.countdown, "Use the start countdown");
  app.add_option("--relay", options.relay, "HOST:PORT of a running keyhouse-relay");
  app.add_option("--seed", options.seed, "Match seed");
  app.add_option("--duration", options.duration, "Simulated seconds")
      ->check(CLI::Range(0.0, 24.0 * 3600.0));
  app.add_flag("--offline", options.offline, "One peer in offline mode");
  CLI11_PARSE(app, argc, argv);

  if (!headless) {
    std::cerr << "keyhouse: the windowed client is not built yet; use --headless\n";
    return 2;
  }
  return runHeadless(options);
}
