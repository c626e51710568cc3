#pragma once
// Map4: 50 - 3L of each ammunition for level L, no batteries, 30 coins, 3 pistols and
// 3 shotguns, a second key set when spawnExtraKeys, enemy rule A.

#include "game/world/instantiation_manager_base.h"

namespace kh::game {

class Map4Instantiater final : public InstantiationManagerBase {
 public:
  static constexpr int kBatteries = 0;
  static constexpr int kCoins = 30;
  static constexpr int kPistols = 3;
  static constexpr int kShotguns = 3;

  void initiateEnemySpawn() override;

 protected:
  void initialise() override;
  void onJoinedRoomCheck() override;

 private:
  void init();
  engine::Routine initialiseRoom();
  int getShotgunSpawnAmt();
  int getPistolAmmoSpawnAmt();
};

}  // namespace kh::game
