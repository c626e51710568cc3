// keyhouse: the game. `--headless` runs a match without a window and prints it as JSON lines.

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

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

// Match seconds to the millisecond: virtual time accumulates frame lengths in binary floating point.
double matchSeconds(double t) { return std::round(t * 1000.0) / 1000.0; }

void emit(const nlohmann::json& line) { std::cout << line.dump() << '\n'; }

int runHeadless(const HeadlessOptions& options) {
  int peers = options.offline ? 1 : options.peers;
  if (!options.relay.empty()) {
    std::cerr << "keyhouse: --relay is not available in this build yet\n";
    return 2;
  }
  // The match itself is not built yet: run the engine peers in the harness so that the frame
  // loop, clocks and per-peer seeds are exercised end to end.
  emit({{"t", 0.0},
        {"peer", "harness"},
        {"event", "notice"},
        {"text", "the match is not built yet; running " + std::to_string(peers) +
                     " engine peers in virtual time"}});
  kh::sim::Harness harness({.peers = peers, .matchSeed = options.seed});
  harness.run(options.duration);
  nlohmann::json perPeer = nlohmann::json::array();
  for (int i = 0; i < harness.peerCount(); ++i) {
    auto& world = harness.peer(i);
    perPeer.push_back({{"peer", world.name()},
                       {"frames", world.frameCount()},
                       {"time", matchSeconds(world.timeSeconds())}});
  }
  emit({{"t", matchSeconds(harness.now())},
        {"peer", "harness"},
        {"event", "summary"},
        {"map", options.map},
        {"seed", options.seed},
        {"countdown", options.countdown},
        {"offline", options.offline},
        {"peers", perPeer}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Keyhouse"};
  HeadlessOptions options;
  bool headless = false;
  app.add_flag("--headless", headless, "Run a match without a window, as JSON lines");
  app.add_option("--peers", options.peers, "Players in the headless match")
      ->check(CLI::Range(1, 4));
  app.add_option("--map", options.map, "Map scene")
      ->check(CLI::IsMember({"Map3", "Scene", "Veldmoor", "Map4"}));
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
