#include "game/world/map4_instantiater.h"

namespace kh::game {

void Map4Instantiater::Initialise() {
  Init();
}

void Map4Instantiater::OnJoinedRoomCheck() {
  StartRoomRoutine(InitialiseRoom());
}

void Map4Instantiater::InitiateEnemySpawn() {
  SpawnEnemies(EnemyRule::A);
}

void Map4Instantiater::Init() {
  RunInit({GetShotgunSpawnAmt(), GetPistolAmmoSpawnAmt(), kBatteries, kCoins}, InitialiseRoom());
}

engine::Routine Map4Instantiater::InitialiseRoom() {
  return PopulateRoom({kPistols, kShotguns, /*extraKeySetAllowed=*/true});
}

int Map4Instantiater::GetShotgunSpawnAmt() {
  return 50 - 3 * LevelChosen();
}

int Map4Instantiater::GetPistolAmmoSpawnAmt() {
  return 50 - 3 * LevelChosen();
}

}  // namespace kh::game
