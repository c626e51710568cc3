#pragma once
// The old Veldmoor layout: 40 - 2L of each ammunition for level L, 10 batteries, 30 coins,
// 2 pistols and 4 shotguns, always one key set, enemy rule B.

#include "game/world/instantiation_manager_base.h"

namespace kh::game {

class VeldmoorOldMapInstantiater final : public InstantiationManagerBase {
 public:
  static constexpr int kBatteries = 10;
  static constexpr int kCoins = 30;
  static constexpr int kPistols = 2;
  static constexpr int kShotguns = 4;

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
