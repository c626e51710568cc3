/*
 * Supplies the Map4 counts and enemy order to the inherited population code, with initialiseRoom
 * as the one source of the room routine for both init and the joined-room check.
 */
#include "game/world/map4_instantiater.h"

namespace kh::game {

void Map4Instantiater::initialise() {
  init();
}

void Map4Instantiater::onJoinedRoomCheck() {
  startRoomRoutine(initialiseRoom());
}

void Map4Instantiater::initiateEnemySpawn() {
  spawnEnemies(EnemyRule::A);
}

void Map4Instantiater::init() {
  runInit({getShotgunSpawnAmt(), getPistolAmmoSpawnAmt(), kBatteries, kCoins}, initialiseRoom());
}

engine::Routine Map4Instantiater::initialiseRoom() {
  return populateRoom({kPistols, kShotguns, /*extraKeySetAllowed=*/true});
}

int Map4Instantiater::getShotgunSpawnAmt() {
  return 50 - 3 * levelChosen();
}

// Three fewer per level: 50 at level 0, 35 at level 5, 2 at level 16.
int Map4Instantiater::getPistolAmmoSpawnAmt() {
  return 50 - 3 * levelChosen();
}

}  // namespace kh::game
