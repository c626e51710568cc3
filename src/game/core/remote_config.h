#pragma once
// The game's tuning values from the remote configuration service: registered as defaults from
// the game state's current values, fetched (always asking the server), activated and copied into
// the game state once per process. Each asynchronous step continues on the World's main thread.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "device/remote_config_client.h"
#include "engine/core/object.h"
#include "game/core/game_manager.h"

namespace kh::game {

// A remote key and the tuning field it feeds. Bool keys are read back as bool; float keys are
// registered and read back as double and kept as float; int keys as 64-bit and kept as their low
// 32 bits.
struct RemoteKey {
  std::string_view key;
  std::variant<bool GameTuning::*, float GameTuning::*, std::int32_t GameTuning::*> field;
};

// In the order the defaults are registered. "PlayerSpeedMultiplier" feeds PlayerSpeed.
inline constexpr std::array<RemoteKey, 26> kRemoteKeys{{
    {"ShowInterstitialAtStart", &GameTuning::showInterstitialAtStart},
    {"EnableNativeRating", &GameTuning::enableNativeRating},
    {"EnableLevelManager", &GameTuning::enableLevelManager},
    {"EnableDeathInterstitialAds", &GameTuning::enableDeathInterstitialAds},
    {"EnablePauseMenuAds", &GameTuning::enablePauseMenuAds},
    {"CountDownEnabled", &GameTuning::countDownEnabled},
    {"SpawnExtraKeys", &GameTuning::spawnExtraKeys},
    {"EnableAllPatrolWaypoints", &GameTuning::enableAllPatrolWaypoints},
    {"PatrolSpeed", &GameTuning::patrolSpeed},
    {"EnemyAISpeed", &GameTuning::enemyAISpeed},
    {"PlayerSpeedMultiplier", &GameTuning::playerSpeed},
    {"EnemySpeed", &GameTuning::enemySpeed},
    {"NoOfEnemies", &GameTuning::noOfEnemies},
    {"NoOfCoins", &GameTuning::noOfCoins},
    {"NoOfStonesToSpawn", &GameTuning::noOfStonesToSpawn},
    {"CountDownTime", &GameTuning::countDownTime},
    {"NoOfStonesToReward", &GameTuning::noOfStonesToReward},
    {"NoOfStonesAtStart", &GameTuning::noOfStonesAtStart},
    {"IOSVersionCode", &GameTuning::iosVersionCode},
    {"AndroidVersionCode", &GameTuning::androidVersionCode},
    {"MaxPlayers", &GameTuning::maxPlayers},
    {"EnableEnemies", &GameTuning::enableEnemies},
    {"EnableTutorial", &GameTuning::enableTutorial},
    {"EnableBannerAds", &GameTuning::enableBannerAds},
    {"EnableThirdEnemy", &GameTuning::enableThirdEnemy},
    {"EnableRewardedAds", &GameTuning::enableRewardedAds},
}};

// The defaults table from the game state's current values.
std::vector<std::pair<std::string, device::RemoteValue>> remoteDefaults(const GameManager& game);

// Copies the active values into the game state and sets RemoteConfigApplied. A float value out
// of the float range keeps the game state's value.
void applyRemoteConfig(GameManager& game, const device::RemoteConfigClient& client);

// Implemented by the start-menu component that offers a newer version from the store.
class UpdateDialogHost {
 public:
  virtual ~UpdateDialogHost() = default;
  virtual void showUpdateDialog(float val) = 0;
};

// Component of the start-menu scene: runs the remote configuration flow when first enabled,
// until one fetch has been applied in this World.
class RemoteConfigInitializer : public engine::Component {
 public:
  device::DependencyStatus dependencyStatus = device::DependencyStatus::UnavailableOther;

  void onEnable() override;

 private:
  bool enabledOnce_ = false;
};

}  // namespace kh::game
