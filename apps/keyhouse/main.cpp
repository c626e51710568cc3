// keyhouse: the game. `--headless` runs a match without a window and prints it as JSON lines.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "game/actors/spawn_manager.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/net/game_content.h"
#include "game/world/map/map_check_command.h"
#include "relay/transport/enet_transport.h"
#include "sim/harness.h"

namespace {

struct HeadlessOptions {
  int peers = 4;
  std::string map = "Veldmoor";
  bool countdown = false;
  std::string relay;
  std::string config;
  std::uint64_t seed = 1;
  double duration = 60;
  bool offline = false;
  std::string mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps";
};

const std::vector<std::string> kMaps = {"Map3", "Scene", "Veldmoor", "Map4"};

int mapId(const std::string& map) {
  for (std::size_t i = 0; i < kMaps.size(); ++i)
    if (kMaps[i] == map) return static_cast<int>(i);
  return 2;
}

double matchSeconds(double t) {
  return std::round(t * 1000.0) / 1000.0;
}

void print(const nlohmann::json& line) {
  std::cout << line.dump() << '\n';
}

int runHeadless(const HeadlessOptions& options) {
  using namespace kh;
  const int peers = options.offline ? 1 : options.peers;
  const bool external = !options.relay.empty();

  game::GameContent content = game::buildGameContent({.mapsDir = options.mapsDir});
  for (auto& error : content.errors) std::cerr << "keyhouse: " << error << '\n';
  if (content.scenes->indexOf(options.map) < 0) {
    std::cerr << "keyhouse: no map scene '" << options.map << "' in " << options.mapsDir << '\n';
    return 2;
  }

  std::shared_ptr<device::RemoteServiceTransport> remoteService;
  if (!options.config.empty()) {
    auto address = relay::parseHostPort(options.config);
    if (!address) {
      std::cerr << "keyhouse: --config wants HOST:PORT, got '" << options.config << "'\n";
      return 2;
    }
    remoteService = std::make_shared<device::HttpRemoteService>(
        device::HttpRemoteServiceOptions{.host = address->host, .port = address->port});
  }

  sim::Harness harness({.peers = peers,
                        .matchSeed = options.seed,
                        .templates = content.templates,
                        .scenes = content.scenes,
                        .withRelay = !external});
  std::vector<std::string> names;
  for (int i = 0; i < peers; ++i) {
    auto& world = harness.peer(i);
    if (external)
      world.addSystem<relay::NetworkSystem>(std::make_unique<relay::EnetClientTransport>());
    // Diagnostics go to stderr; stdout carries only the match.
    world.logger().sink = [name = world.name()](engine::Log::Level level, std::string_view text) {
      if (level != engine::Log::Level::Info) std::cerr << name << ": " << std::string(text) << '\n';
    };
    game::prepareWorld(world, remoteService);
    names.push_back("Player" + std::to_string(i + 1));
    auto* events = world.system<game::MatchEvents>();
    events->setPeerName(names.back());
    events->setSink(print);
    engine::World::Scope scope(world);
    auto& gm = game::GameManager::instance(world);
    auto tuning = gm.tuning();
    tuning.countDownEnabled = options.countdown;
    gm.applyTuning(tuning);
    world.loadScene(0);
  }

  // A real relay answers in real time, so there the frames keep pace with the clock.
  auto start = std::chrono::steady_clock::now();
  auto advance = [&](double seconds) {
    auto rounds = static_cast<long>(seconds / harness.frameSeconds() + 0.5);
    for (long r = 0; r < rounds; ++r) {
      harness.stepRound();
      if (external)
        std::this_thread::sleep_until(start + std::chrono::duration<double>(harness.now()));
    }
  };

  game::StartMenuOptions choice;
  choice.online = !options.offline;
  choice.mapId = mapId(options.map);
  choice.connection.serverAddress =
      external ? options.relay : std::string(relay::SimNetwork::kDefaultServerAddress);
  // Players press play one after another, half a second apart, as people would.
  constexpr double kArrivalGap = 0.5;
  double elapsed = 0;
  advance(harness.frameSeconds());
  elapsed += harness.frameSeconds();
  for (int i = 0; i < peers; ++i) {
    choice.nickname = names[static_cast<std::size_t>(i)];
    if (!game::playFromStartMenu(harness.peer(i), choice)) {
      std::cerr << "keyhouse: the start menu did not load on " << choice.nickname << '\n';
      return 1;
    }
    if (i + 1 < peers && elapsed + kArrivalGap <= options.duration) {
      advance(kArrivalGap);
      elapsed += kArrivalGap;
    }
  }
  if (options.duration > elapsed) advance(options.duration - elapsed);

  nlohmann::json perPeer = nlohmann::json::array();
  int inRoom = 0;
  int spawned = 0;
  for (int i = 0; i < peers; ++i) {
    auto& world = harness.peer(i);
    auto* client = harness.client(i);
    auto* spawner = world.findObjectOfType<game::SpawnManager>();
    bool hasCharacter = spawner && spawner->myView();
    inRoom += client && client->inRoom() ? 1 : 0;
    spawned += hasCharacter ? 1 : 0;
    perPeer.push_back({{"peer", names[static_cast<std::size_t>(i)]},
                       {"scene", world.activeSceneName()},
                       {"in_room", client && client->inRoom()},
                       {"master", client && client->isMasterClient()},
                       {"actor", client ? client->localActorNumber() : 0},
                       {"characters", spawner ? spawner->playerCount() : 0},
                       {"view_id", hasCharacter ? spawner->myView()->viewId() : 0},
                       {"frames", world.frameCount()}});
  }
  print({{"t", matchSeconds(harness.now())},
         {"peer", "harness"},
         {"event", "summary"},
         {"map", options.map},
         {"seed", options.seed},
         {"countdown", options.countdown},
         {"offline", options.offline},
         {"peers_in_room", inRoom},
         {"peers_spawned", spawned},
         {"peers", perPeer}});
  return inRoom == peers && spawned == peers ? 0 : 1;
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
  app.add_option("--config", options.config,
                 "HOST:PORT of the remote configuration and analytics service (keyhouse-relay "
                 "--http-port); built-in values without it");
  app.add_option("--seed", options.seed, "Match seed");
  app.add_option("--duration", options.duration, "Simulated seconds")
      ->check(CLI::Range(0.0, 24.0 * 3600.0));
  app.add_flag("--offline", options.offline, "One peer in offline mode");
  app.add_option("--maps-dir", options.mapsDir, "Folder of the map files")
      ->check(CLI::ExistingDirectory);

  CLI::App* checkMaps = app.add_subcommand("check-maps", "Prove every map file playable");
  int level = 0;
  checkMaps->add_option("--maps-dir", options.mapsDir, "Folder of the map files")
      ->check(CLI::ExistingDirectory);
  checkMaps->add_option("--level", level, "Level whose counts the lists must hold")
      ->check(CLI::Range(0, 14));
  CLI11_PARSE(app, argc, argv);

  if (*checkMaps) return kh::game::map::runMapCheck(options.mapsDir, level, std::cout, std::cerr);
  if (!headless) {
    std::cerr << "keyhouse: the windowed client is not built yet; use --headless or check-maps\n";
    return 2;
  }
  return runHeadless(options);
}
