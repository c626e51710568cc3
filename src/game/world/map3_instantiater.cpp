#include "game/world/map3_instantiater.h"

namespace kh::game {

void Map3Instantiater::Initialise() {
  Init();
}

void Map3Instantiater::OnJoinedRoomCheck() {
  StartRoomRoutine(InitialiseRoom());
}

void Map3Instantiater::InitiateEnemySpawn() {
  SpawnEnemies(EnemyRule::A);
}

void Map3Instantiater::Init() {
  RunInit({GetShotgunSpawnAmt(), GetPistolAmmoSpawnAmt(), kBatteries, kCoins}, InitialiseRoom());
}

engine::Routine Map3Instantiater::InitialiseRoom() {
  return PopulateRoom({kPistols, kShotguns, /*extraKeySetAllowed=*/true});
}

int Map3Instantiater::GetShotgunSpawnAmt() {
  return 100 - 6 * LevelChosen();
}

int Map3Instantiater::GetPistolAmmoSpawnAmt() {
  return 100 - 6 * LevelChosen();
}

}  // namespace kh::game
