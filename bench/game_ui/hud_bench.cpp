// Figures for the HUD of a Veldmoor match with four players on the in-process relay, on the
// first peer: the local player's HUD update of one frame (stone counter and danger overlay)
// when nothing changed and when the stone count changed, the pause menu's player list filled
// once, and one whole round of frames of the four peers for scale.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "game/actors/enemy_ai.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/net/game_content.h"
#include "game/net/start_menu_scene.h"
#include "game/ui/hud_install.h"
#include "game/ui/hud_player.h"
#include "game/ui/pause_menu.h"
#include "menu_start.h"
#include "relay/transport/sim_network.h"
#include "sim/harness.h"

namespace kh::game {
namespace {

constexpr int kPeers = 4;

struct House {
  GameContent content;
  std::unique_ptr<sim::Harness> harness;

  House() {
    content = buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
    installHud(content);
    harness = std::make_unique<sim::Harness>(sim::HarnessOptions{
        .peers = kPeers, .matchSeed = 3, .templates = content.templates, .scenes = content.scenes});
    bench::showStartMenus(*harness, true);
    for (int i = 0; i < kPeers; ++i) {
      bench::pressPlay(*harness, i, 2, "Player" + std::to_string(i + 1));
      harness->run(0.5);
    }
    harness->run(3);
  }
  engine::World& first() { return harness->peer(0); }
  InGameMenuHandler& hud() {
    for (auto* s : first().findObjectsOfType<SyncPlayer>())
      if (s->pView()) return *s->getComponent<InGameMenuHandler>();
    throw std::runtime_error("no local player on the first peer");
  }
  GameMenuHandler& menu() { return *first().findObjectOfType<GameMenuHandler>(true); }
};

House& house() {
  static House h;
  return h;
}

void BM_HudUpdateUnchanged(benchmark::State& state) {
  House& h = house();
  engine::World::Scope scope(h.first());
  InGameMenuHandler& hud = h.hud();
  for (auto _ : state) hud.update();
}
BENCHMARK(BM_HudUpdateUnchanged);

void BM_HudUpdateStonesChanged(benchmark::State& state) {
  House& h = house();
  engine::World::Scope scope(h.first());
  InGameMenuHandler& hud = h.hud();
  GameManager& game = GameManager::instance(h.first());
  int n = 0;
  for (auto _ : state) {
    game.junkNo = 5 + (++n & 1);
    hud.update();
  }
  game.junkNo = GameMenuHandler::kStartStones;
}
BENCHMARK(BM_HudUpdateStonesChanged);

void BM_PlayerListOfFour(benchmark::State& state) {
  House& h = house();
  engine::World::Scope scope(h.first());
  GameMenuHandler& menu = h.menu();
  for (auto _ : state) menu.setPlayerText();
  state.counters["chars"] = static_cast<double>(menu.playerText->text().size());
}
BENCHMARK(BM_PlayerListOfFour);

// A frame of every peer and the relay (the match goes on; one peer alone would lose its link).
void BM_WholeRoundOfFourPeers(benchmark::State& state) {
  House& h = house();
  for (auto _ : state) h.harness->stepRound();
  state.counters["in_map"] = h.first().activeSceneIndex() > 0 ? 1 : 0;
}
BENCHMARK(BM_WholeRoundOfFourPeers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kh::game

BENCHMARK_MAIN();
