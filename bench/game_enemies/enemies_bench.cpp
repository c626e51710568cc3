// Figures for the enemies of a Veldmoor match with four players and three enemies on the
// in-process relay: one think tick of all three on the master client (the sphere overlap, the
// sight and proximity rays, the speed), with every player close enough to be sensed; one frame
// of all three enemies on the master client while they chase (destination, claim, motor); and
// one whole 20 ms frame of the four peers, enemies, players and network included.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "game/actors/enemy_ai.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/net/game_content.h"
#include "game/world/reference_holder.h"
#include "menu_start.h"
#include "relay/transport/sim_network.h"
#include "sim/harness.h"

namespace kh::game {
namespace {

constexpr int kPeers = 4;

struct House {
  GameContent content = buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
  std::unique_ptr<sim::Harness> harness;

  House() {
    harness = std::make_unique<sim::Harness>(sim::HarnessOptions{
        .peers = kPeers, .matchSeed = 7, .templates = content.templates, .scenes = content.scenes});
    bench::showStartMenus(*harness, false);
    for (int i = 0; i < kPeers; ++i) {
      bench::pressPlay(*harness, i, 2, "p" + std::to_string(i));
      harness->runUntil([&] { return local(i) != nullptr && harness->client(i)->inRoom(); }, 10);
    }
    harness->run(1.0);
    ReferenceHolder& hub = *GameManager::instance(world()).referenceHolder;
    const engine::Transform* at[] = {hub.groundFloorEnemyPos, hub.upperFloorEnemyPos,
                                     hub.baseFloorEnemy};
    const char* names[] = {"Dedoro", "Zavezid", "Rizov"};
    // The start of the match put some in; the missing kinds join them.
    for (int k = 0; k < 3; ++k) {
      bool present = false;
      for (auto* e : enemies(0)) present |= e->gameObject().name().starts_with(names[k]);
      if (present) continue;
      const engine::Vec3 p = at[k] ? at[k]->position() : engine::Vec3{};
      harness->client(0)->instantiate(names[k], relay::Vector3{p.x, p.y, p.z}, relay::Quaternion{},
                                      {}, true);
    }
    harness->run(3.0);
    // Every player near an enemy, so the search has someone to see.
    for (int i = 0; i < kPeers; ++i) {
      engine::World::Scope scope(harness->peer(i));
      AICharacterControl* e = enemies(i)[static_cast<std::size_t>(i) % enemies(i).size()];
      local(i)->teleport(e->transform().position() + e->transform().forward() * 4);
    }
    harness->run(0.5);
  }

  engine::World& world() { return harness->peer(0); }
  SyncPlayer* local(int i) {
    for (auto* s : harness->peer(i).findObjectsOfType<SyncPlayer>())
      if (s->isLocalPlayer()) return s;
    return nullptr;
  }
  std::vector<AICharacterControl*> enemies(int i) {
    return harness->peer(i).findObjectsOfType<AICharacterControl>();
  }
};

House& house() {
  static House h;
  return h;
}

void BM_ThinkTick(benchmark::State& state) {
  House& h = house();
  auto enemies = h.enemies(0);
  engine::World::Scope scope(h.world());
  for (auto _ : state)
    for (auto* e : enemies) e->onFixedUpdate(e->thinkStep());
  state.counters["enemies"] = static_cast<double>(enemies.size());
}
BENCHMARK(BM_ThinkTick);

void BM_EnemiesFrame(benchmark::State& state) {
  House& h = house();
  auto enemies = h.enemies(0);
  int chasing = 0;
  for (auto* e : enemies) chasing += e->follows();
  engine::World::Scope scope(h.world());
  for (auto _ : state)
    for (auto* e : enemies) e->update();
  state.counters["chasing"] = chasing;
}
BENCHMARK(BM_EnemiesFrame);

void BM_MatchFrame(benchmark::State& state) {
  House& h = house();
  for (auto _ : state) h.harness->run(0.02);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MatchFrame);

}  // namespace
}  // namespace kh::game

BENCHMARK_MAIN();
