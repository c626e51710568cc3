/*
 * Feeds this layout's amounts and rules to the shared base routines, with enemy rule B and no
 * extra key set; init and onJoinedRoomCheck both build their room routine through initialiseRoom.
 */
#include "game/world/veldmoor_old_map_instantiater.h"

namespace kh::game {

void VeldmoorOldMapInstantiater::initialise() {
  init();
}

void VeldmoorOldMapInstantiater::onJoinedRoomCheck() {
  startRoomRoutine(initialiseRoom());
}

void VeldmoorOldMapInstantiater::initiateEnemySpawn() {
  spawnEnemies(EnemyRule::B);
}

void VeldmoorOldMapInstantiater::init() {
  runInit({getShotgunSpawnAmt(), getPistolAmmoSpawnAmt(), kBatteries, kCoins}, initialiseRoom());
}

engine::Routine VeldmoorOldMapInstantiater::initialiseRoom() {
  return populateRoom({kPistols, kShotguns, /*extraKeySetAllowed=*/false});
}

int VeldmoorOldMapInstantiater::getShotgunSpawnAmt() {
  return 40 - 2 * levelChosen();
}

int VeldmoorOldMapInstantiater::getPistolAmmoSpawnAmt() {
  // Starts at 40 like the shotgun amount, so level 5 yields 30 for both.
  return 40 - 2 * levelChosen();
}

}  // namespace kh::game
