// Figures for one shot in a Veldmoor match of two peers on the in-process relay, with the
// enemies standing still and the shooter three metres before one: a shot fired on the master
// client (the ray, the damage to the enemy's health and its hit reaction, the call to the other
// peer) and one fired on the other peer (the ray, the hit reaction it shows, the call). Counted
// once, untimed: the messages and bytes the relay receives per shot, and the health one shot
// takes on the master client.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "game/actors/enemy_ai.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/net/game_content.h"
#include "game/player/inventory_manager.h"
#include "kit/camera_controller.h"
#include "kit/health.h"
#include "menu_start.h"
#include "relay/room/relay_core.h"
#include "relay/transport/sim_network.h"
#include "sim/harness.h"

namespace kh::game {
namespace {

constexpr int kPeers = 2;
// Shots between two refills of the clip (and heals of the enemy, so that it never dies).
constexpr int kRefillEvery = 5;

struct House {
  GameContent content = buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
  std::unique_ptr<sim::Harness> harness;
  engine::Ref<AICharacterControl> target;

  House() {
    harness = std::make_unique<sim::Harness>(sim::HarnessOptions{
        .peers = kPeers, .matchSeed = 7, .templates = content.templates, .scenes = content.scenes});
    bench::showStartMenus(*harness, true);
    for (int i = 0; i < kPeers; ++i) {
      bench::pressPlay(*harness, i, 2, "p" + std::to_string(i));
      harness->runUntil([&] { return local(i) != nullptr && harness->client(i)->inRoom(); }, 10);
    }
    harness->run(4.0);
    auto enemies = harness->peer(0).findObjectsOfType<AICharacterControl>();
    if (!enemies.empty()) target = enemies.front();
    for (int i = 0; i < kPeers; ++i) {
      engine::World::Scope scope(harness->peer(i));
      InventoryManager& bag = *local(i)->getComponent<InventoryManager>();
      bag.setCurWeapon(2);
      bag.weaponPickUp();
      // Shots as fast as the loop asks for them.
      kit::FirearmStats stats = equipment::statsOf(equipment::pistol());
      stats.fireInterval = 0;
      bag.firearm()->addFirearm(stats);
    }
  }

  SyncPlayer* local(int i) {
    for (auto* s : harness->peer(i).findObjectsOfType<SyncPlayer>())
      if (s->isLocalPlayer()) return s;
    return nullptr;
  }
  InventoryManager& bag(int i) { return *local(i)->getComponent<InventoryManager>(); }
  AICharacterControl* enemyOn(int i) {
    for (auto* e : harness->peer(i).findObjectsOfType<AICharacterControl>())
      if (target && e->viewID() == target->viewID()) return e;
    return nullptr;
  }
  // Peer i's player three metres before the enemy, looking at its chest.
  void aim(int i) {
    AICharacterControl* e = enemyOn(i);
    if (!e) return;
    engine::World::Scope scope(harness->peer(i));
    SyncPlayer& me = *local(i);
    const engine::Vec3 at = e->transform().position();
    const engine::Vec3 ahead = e->transform().forward();
    me.teleport(at + ahead * 3);
    me.transform().setRotation(engine::Quat::lookRotation(-ahead));
    if (auto* camera = me.cameraController()) {
      camera->setPitch(0);
      camera->follow();
    }
  }
  // A full clip, the shots on their way delivered, the enemy healed.
  void refill(int i) {
    harness->run(0.1);
    engine::World::Scope scope(harness->peer(i));
    kit::Inventory& inventory = *bag(i).inventoryBase();
    inventory.pickUp(equipment::pistolAmmo(), 6);
    if (kit::Item* gun = bag(i).firearm()->held()) inventory.reload(gun->slot());
    if (target)
      if (auto* health = target->getComponent<kit::Health>()) health->revive();
    aim(i);
  }
  // What the relay receives while peer i fires `shots` shots (and three rounds go by).
  std::pair<double, double> traffic(int i, int shots) {
    refill(i);
    const relay::RelayStats before = harness->relay()->stats();
    {
      engine::World::Scope scope(harness->peer(i));
      for (int k = 0; k < shots; ++k) bag(i).fire();
    }
    harness->client(i)->flush();
    for (int round = 0; round < 3; ++round) harness->stepRound();
    const relay::RelayStats after = harness->relay()->stats();
    return {static_cast<double>(after.messagesIn - before.messagesIn),
            static_cast<double>(after.bytesIn - before.bytesIn)};
  }
};

House& house() {
  static House h;
  return h;
}

void shotLoop(benchmark::State& state, int shooter) {
  House& h = house();
  h.refill(shooter);
  kit::Health* health = h.target ? h.target->getComponent<kit::Health>() : nullptr;
  // Counted once: what a shot sends (against as many rounds without one) and what it takes.
  {
    const auto quiet = h.traffic(shooter, 0);
    const auto busy = h.traffic(shooter, kRefillEvery);
    state.counters["messages_per_shot"] = (busy.first - quiet.first) / kRefillEvery;
    state.counters["bytes_per_shot"] = (busy.second - quiet.second) / kRefillEvery;
    h.refill(shooter);
    const float before = health ? health->current() : 0;
    {
      engine::World::Scope scope(h.harness->peer(shooter));
      state.counters["fired"] = h.bag(shooter).fire() == kit::FireResult::Fired ? 1 : 0;
    }
    h.harness->run(0.2);
    state.counters["health_taken"] = health ? before - health->current() : 0;
  }
  h.refill(shooter);
  engine::World::Scope scope(h.harness->peer(shooter));
  InventoryManager& bag = h.bag(shooter);
  std::int64_t shots = 0, landed = 0;
  for (auto _ : state) {
    landed += bag.fire() == kit::FireResult::Fired;
    if (++shots % kRefillEvery == 0) {
      state.PauseTiming();
      h.refill(shooter);
      state.ResumeTiming();
    }
  }
  state.counters["fired_share"] = shots ? static_cast<double>(landed) / shots : 0;
}

void BM_ShotOnMaster(benchmark::State& state) {
  shotLoop(state, 0);
}
BENCHMARK(BM_ShotOnMaster);

void BM_ShotOnOtherPeer(benchmark::State& state) {
  shotLoop(state, 1);
}
BENCHMARK(BM_ShotOnOtherPeer);

}  // namespace
}  // namespace kh::game

BENCHMARK_MAIN();
