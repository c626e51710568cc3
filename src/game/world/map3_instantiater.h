#pragma once
// Map3: 100 - 6L of each ammunition for level L, 20 batteries, 60 coins, 3 pistols and
// 3 shotguns, a second key set when spawnExtraKeys, enemy rule A.

#include "game/world/instantiation_manager_base.h"

namespace kh::game {

class Map3Instantiater final : public InstantiationManagerBase {
 public:
  static constexpr int kBatteries = 20;
  static constexpr int kCoins = 60;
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
