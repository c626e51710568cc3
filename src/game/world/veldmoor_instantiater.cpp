#include "game/world/veldmoor_instantiater.h"

namespace kh::game {

void VeldmoorInstantiater::Initialise() {
  Init();
}

void VeldmoorInstantiater::OnJoinedRoomCheck() {
  StartRoomRoutine(InitialiseRoom());
}

void VeldmoorInstantiater::InitiateEnemySpawn() {
  SpawnEnemies(EnemyRule::A);
}

void VeldmoorInstantiater::Init() {
  RunInit({GetShotgunSpawnAmt(), GetPistolAmmoSpawnAmt(), kBatteries, kCoins}, InitialiseRoom());
}

engine::Routine VeldmoorInstantiater::InitialiseRoom() {
  return PopulateRoom({kPistols, kShotguns, /*extraKeySetAllowed=*/true});
}

int VeldmoorInstantiater::GetShotgunSpawnAmt() {
  return 40 - 2 * LevelChosen();
}

int VeldmoorInstantiater::GetPistolAmmoSpawnAmt() {
  return 60 - 2 * LevelChosen();
}

}  // namespace kh::game
