// What one league match costs: a four-peer online match on Scene (whose online play has all
// three enemies) with the bots seated by the match seed, played whole in one thread, from the
// start menus until every player has escaped or the match's time is up. x_real_time is the
// simulated seconds per second of wall time; a league of N matches on J cores takes about
// N x match seconds / (x_real_time x J).
//
// The maps are the game's own (maps/ of the source tree).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bots/objective_bot.h"
#include "bots/personality.h"
#include "game/actors/enemy_ai.h"
#include "game/net/game_content.h"
#include "game/ui/hud_install.h"
#include "runtime/headless_match.h"

using namespace kh;

namespace {

const game::GameContent& content() {
  static const game::GameContent built = [] {
    game::GameContent c =
        game::buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
    game::installHud(c);
    return c;
  }();
  return built;
}

constexpr double kMatchSeconds = 1800;

void BM_LeagueMatchFourPeersThreeEnemies(benchmark::State& state) {
  const auto seed = static_cast<std::uint64_t>(state.range(0));
  double simulated = 0;
  int enemies = 0, escaped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    runtime::HeadlessOptions options{.peers = 4, .map = "Scene", .mapId = 1, .seed = seed};
    options.bots = true;
    options.pilot = [seed](engine::World& world, int index, int count) {
      bots::installObjectiveBotAs(world, index, count,
                                  bots::personalityOf(bots::personalityFor(seed, index)));
    };
    options.diagnostics = [](std::string_view) {};
    options.assetsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/assets";  // as the game finds them
    std::string error;
    auto match = runtime::HeadlessMatch::create(options, content(), {}, error);
    if (!match) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.ResumeTiming();
    if (!match->play(kMatchSeconds, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.PauseTiming();
    simulated += match->now();
    enemies = static_cast<int>(match->peer(0).findObjectsOfType<game::AICharacterControl>().size());
    escaped = 0;
    for (int i = 0; i < match->peerCount(); ++i) escaped += match->escaped(i) ? 1 : 0;
    match.reset();
    state.ResumeTiming();
  }
  state.counters["x_real_time"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
  state.counters["match_s"] = simulated / static_cast<double>(state.iterations());
  state.counters["enemies"] = enemies;
  state.counters["escaped"] = escaped;
}
BENCHMARK(BM_LeagueMatchFourPeersThreeEnemies)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
