/*
 * Feeds this house's amounts and rules to the shared base routines; init hands the room routine to
 * runInit together with the amounts, while onJoinedRoomCheck starts that routine alone.
 */
#include "game/world/veldmoor_instantiater.h"

namespace kh::game {

void VeldmoorInstantiater::initialise() {
  init();
}

void VeldmoorInstantiater::onJoinedRoomCheck() {
  startRoomRoutine(initialiseRoom());
}

void VeldmoorInstantiater::initiateEnemySpawn() {
  spawnEnemies(EnemyRule::A);
}

void VeldmoorInstantiater::init() {
  runInit({getShotgunSpawnAmt(), getPistolAmmoSpawnAmt(), kBatteries, kCoins}, initialiseRoom());
}

engine::Routine VeldmoorInstantiater::initialiseRoom() {
  return populateRoom({kPistols, kShotguns, /*extraKeySetAllowed=*/true});
}

int VeldmoorInstantiater::getShotgunSpawnAmt() {
  // Higher levels give less: level 5 yields 40 - 10 = 30.
  return 40 - 2 * levelChosen();
}

int VeldmoorInstantiater::getPistolAmmoSpawnAmt() {
  return 60 - 2 * levelChosen();
}

}  // namespace kh::game
