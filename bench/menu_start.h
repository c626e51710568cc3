#pragma once
// How the benchmarks put peers into a house: through the start menu, as players do. Every peer
// of a harness first shows its start menu; then each presses play for an online room of a map.

#include <string>

#include "engine/core/world.h"
#include "game/actors/enemy_ai.h"
#include "game/net/game_content.h"
#include "game/net/start_menu_scene.h"
#include "relay/transport/sim_network.h"
#include "sim/harness.h"

namespace kh::bench {

// Every peer at its start menu; `holdEnemies` keeps the enemies where they spawn.
inline void showStartMenus(sim::Harness& harness, bool holdEnemies) {
  for (int i = 0; i < harness.peerCount(); ++i) {
    engine::World& world = harness.peer(i);
    game::prepareWorld(world);
    if (holdEnemies) game::holdEnemies(world);
    engine::World::Scope scope(world);
    world.loadScene(0);
  }
  harness.run(0.1);
}

// Peer `peer` types `nickname` and presses play for an online room of map `mapId`.
inline void pressPlay(sim::Harness& harness, int peer, int mapId, const std::string& nickname) {
  game::StartMenuOptions choice;
  choice.mapId = mapId;
  choice.nickname = nickname;
  choice.connection.serverAddress = std::string(relay::SimNetwork::kDefaultServerAddress);
  game::playFromStartMenu(harness.peer(peer), choice);
}

}  // namespace kh::bench
