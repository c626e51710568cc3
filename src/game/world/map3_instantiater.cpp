/*
 * Feeds the Map3 counts and enemy order to the inherited population code; initialisation and the
 * joined-room check both hand over the routine that initialiseRoom builds.
 */
#include "game/world/map3_instantiater.h"

namespace kh::game {

void Map3Instantiater::initialise() {
  init();
}

void Map3Instantiater::onJoinedRoomCheck() {
  startRoomRoutine(initialiseRoom());
}

void Map3Instantiater::initiateEnemySpawn() {
  spawnEnemies(EnemyRule::A);
}

void Map3Instantiater::init() {
  runInit({getShotgunSpawnAmt(), getPistolAmmoSpawnAmt(), kBatteries, kCoins}, initialiseRoom());
}

engine::Routine Map3Instantiater::initialiseRoom() {
  return populateRoom({kPistols, kShotguns, /*extraKeySetAllowed=*/true});
}

int Map3Instantiater::getShotgunSpawnAmt() {
  return 100 - 6 * levelChosen();
}

// Six fewer per level: 100 at level 0, 70 at level 5, 4 at level 16.
int Map3Instantiater::getPistolAmmoSpawnAmt() {
  return 100 - 6 * levelChosen();
}

}  // namespace kh::game
