#include "game/world/veldmoor_old_map_instantiater.h"

namespace kh::game {

void VeldmoorOldMapInstantiater::Initialise() {
  Init();
}

void VeldmoorOldMapInstantiater::OnJoinedRoomCheck() {
  StartRoomRoutine(InitialiseRoom());
}

void VeldmoorOldMapInstantiater::InitiateEnemySpawn() {
  SpawnEnemies(EnemyRule::B);
}

void VeldmoorOldMapInstantiater::Init() {
  RunInit({GetShotgunSpawnAmt(), GetPistolAmmoSpawnAmt(), kBatteries, kCoins}, InitialiseRoom());
}

engine::Routine VeldmoorOldMapInstantiater::InitialiseRoom() {
  return PopulateRoom({kPistols, kShotguns, /*extraKeySetAllowed=*/false});
}

int VeldmoorOldMapInstantiater::GetShotgunSpawnAmt() {
  return 40 - 2 * LevelChosen();
}

int VeldmoorOldMapInstantiater::GetPistolAmmoSpawnAmt() {
  return 40 - 2 * LevelChosen();
}

}  // namespace kh::game
