// What a bot costs: one decision per frame of a bot playing an offline match (its look at the
// house, the choice of errand, the path, the aim, and with three enemies about what it sees and
// hears of them and how it gets away), what the danger watch costs a frame, and how fast a
// four-peer match with bots runs against real time on one core, beside the same match with
// players who stand.
//
// The maps are the game's own (maps/ of the source tree).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bots/objective_bot.h"
#include "game/actors/danger_watch.h"
#include "game/net/game_content.h"
#include "game/ui/hud_install.h"
#include "runtime/headless_match.h"

using namespace kh;

namespace {

// As the program plays it: with the HUD.
const game::GameContent& content() {
  static const game::GameContent built = [] {
    game::GameContent c =
        game::buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
    game::installHud(c);
    return c;
  }();
  return built;
}

void objectiveBot(engine::World& world, int index, int count) {
  bots::installObjectiveBot(world, index, count);
}

std::unique_ptr<runtime::HeadlessMatch> makeMatch(runtime::HeadlessOptions options,
                                                  double seconds) {
  options.diagnostics = [](std::string_view) {};
  options.assetsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/assets";  // as the game finds them
  std::string error;
  auto match = runtime::HeadlessMatch::create(options, content(), {}, error);
  if (!match || !match->play(seconds, error)) return nullptr;
  return match;
}

// The bot is kept outside the World, so that the timer sees its decision and nothing else; the
// World's frame runs between decisions with the clock stopped. A minute of play, from the spawn.
// Easy (one enemy) and NightMare (three).
void BM_BotDecisionPerFrame(benchmark::State& state) {
  const auto mode =
      state.range(0) == 0 ? runtime::SinglePlayerMode::Easy : runtime::SinglePlayerMode::NightMare;
  state.SetLabel(std::string(runtime::singlePlayerModeName(mode)));
  auto match = makeMatch({.seed = 1, .offline = true, .mode = mode}, 1);
  if (!match) {
    state.SkipWithError("no match");
    return;
  }
  engine::World& world = match->peer(0);
  bots::ObjectiveBot bot(world);
  const double frame = 1.0 / 60;
  for (auto _ : state) {
    state.PauseTiming();
    match->advance(frame);
    state.ResumeTiming();
    bot.onUpdate(frame);
  }
  state.counters["taps"] = static_cast<double>(bot.taps());
  state.counters["escaped"] = bot.escaped() ? 1 : 0;
  state.counters["hides"] = static_cast<double>(bot.survival().hides());
  state.counters["throws"] = static_cast<double>(bot.survival().throwsTried());
}
BENCHMARK(BM_BotDecisionPerFrame)
    ->DenseRange(0, 1)
    ->Iterations(3600)
    ->Unit(benchmark::kMicrosecond);

// The danger watch of a NightMare match's player, a frame: three enemies' pace and distance,
// and the overlay's search once a second. Timed alone, as the decision above.
void BM_DangerWatchPerFrame(benchmark::State& state) {
  auto match = makeMatch({.seed = 1,
                          .offline = true,
                          .bots = true,
                          .pilot = objectiveBot,
                          .mode = runtime::SinglePlayerMode::NightMare},
                         1);
  if (!match) {
    state.SkipWithError("no match");
    return;
  }
  engine::World& world = match->peer(0);
  game::DangerWatch watch(world);
  const double frame = 1.0 / 60;
  std::uint64_t chasedFrames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    match->advance(frame);
    state.ResumeTiming();
    watch.onUpdate(frame);
    chasedFrames += watch.chased() ? 1 : 0;
  }
  state.counters["chased_frames"] = static_cast<double>(chasedFrames);
}
BENCHMARK(BM_DangerWatchPerFrame)->Iterations(3600)->Unit(benchmark::kMicrosecond);

// Simulated seconds of a four-peer online match per second of wall time, from the moment all
// four are in, over two minutes of play, on each of the four maps (by map id).
const char* const kMaps[] = {"Map3", "Scene", "Veldmoor", "Map4"};

void fourPeers(benchmark::State& state, bool bots) {
  const auto mapId = static_cast<int>(state.range(0));
  state.SetLabel(kMaps[mapId]);
  runtime::HeadlessOptions options{.peers = 4, .map = kMaps[mapId], .mapId = mapId, .seed = 1};
  if (bots) {
    options.bots = true;
    options.pilot = objectiveBot;
  }
  auto match = makeMatch(options, 3);
  if (!match) {
    state.SkipWithError("no match");
    return;
  }
  for (auto _ : state) match->advance(1);
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_FourPeerMatchWithBots(benchmark::State& state) {
  fourPeers(state, true);
}
void BM_FourPeerMatchStanding(benchmark::State& state) {
  fourPeers(state, false);
}
BENCHMARK(BM_FourPeerMatchWithBots)
    ->DenseRange(0, 3)
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourPeerMatchStanding)
    ->DenseRange(0, 3)
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
