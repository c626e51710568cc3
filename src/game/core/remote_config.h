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

// The values of a numeric key the game can use: from `lowest` (or just above it, for a speed,
// which must be positive) to `highest`. NaN and the infinities are never in range.
struct ValidRange {
  double lowest = 0;
  double highest = 0;
  bool lowestIncluded = true;

  bool contains(double value) const {
    return (lowestIncluded ? value >= lowest : value > lowest) && value <= highest;
  }
};

// A remote key and the tuning field it feeds. Bool keys are read back as bool; float keys are
// registered and read back as double and kept as float; int keys as 64-bit and kept as their low
// 32 bits. A numeric value outside `range` is not taken.
struct RemoteKey {
  std::string_view key;
  std::variant<bool GameTuning::*, float GameTuning::*, std::int32_t GameTuning::*> field;
  ValidRange range{};
};

namespace remote_ranges {
inline constexpr ValidRange kSpeed{0, 50, false};       // metres per second
inline constexpr ValidRange kMultiplier{0, 10, false};  // of the player's walking speed
inline constexpr ValidRange kPlayers{1, 4};             // the game is for one to four players
inline constexpr ValidRange kEnemies{0, 10};
inline constexpr ValidRange kItems{0, 1000};  // coins and stones placed on a map
inline constexpr ValidRange kStonesPerPickUp{0, 100};
inline constexpr ValidRange kCountDownSeconds{1, 300};
inline constexpr ValidRange kVersionCode{0, 1e9};
}  // namespace remote_ranges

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
    {"PatrolSpeed", &GameTuning::patrolSpeed, remote_ranges::kSpeed},
    {"EnemyAISpeed", &GameTuning::enemyAISpeed, remote_ranges::kSpeed},
    {"PlayerSpeedMultiplier", &GameTuning::playerSpeed, remote_ranges::kMultiplier},
    {"EnemySpeed", &GameTuning::enemySpeed, remote_ranges::kSpeed},
    {"NoOfEnemies", &GameTuning::noOfEnemies, remote_ranges::kEnemies},
    {"NoOfCoins", &GameTuning::noOfCoins, remote_ranges::kItems},
    {"NoOfStonesToSpawn", &GameTuning::noOfStonesToSpawn, remote_ranges::kItems},
    {"CountDownTime", &GameTuning::countDownTime, remote_ranges::kCountDownSeconds},
    {"NoOfStonesToReward", &GameTuning::noOfStonesToReward, remote_ranges::kStonesPerPickUp},
    {"NoOfStonesAtStart", &GameTuning::noOfStonesAtStart, remote_ranges::kStonesPerPickUp},
    {"IOSVersionCode", &GameTuning::iosVersionCode, remote_ranges::kVersionCode},
    {"AndroidVersionCode", &GameTuning::androidVersionCode, remote_ranges::kVersionCode},
    {"MaxPlayers", &GameTuning::maxPlayers, remote_ranges::kPlayers},
    {"EnableEnemies", &GameTuning::enableEnemies},
    {"EnableTutorial", &GameTuning::enableTutorial},
    {"EnableBannerAds", &GameTuning::enableBannerAds},
    {"EnableThirdEnemy", &GameTuning::enableThirdEnemy},
    {"EnableRewardedAds", &GameTuning::enableRewardedAds},
}};

// The defaults table from the game state's current values.
std::vector<std::pair<std::string, device::RemoteValue>> remoteDefaults(const GameManager& game);

// Copies the active values into the game state and sets RemoteConfigApplied. A numeric value
// outside its key's range (after the conversion to the field's type) keeps the game state's
// value and is reported: a warning in the log and the analytics event "remote_value_rejected"
// with the key as its parameter.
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
  // The result of the platform's dependency check; unavailable until it answers.
  device::DependencyStatus dependencyStatus() const { return dependencyStatus_; }

  void onEnable() override;

 private:
  device::DependencyStatus dependencyStatus_ = device::DependencyStatus::UnavailableOther;
  bool enabledOnce_ = false;
};

}  // namespace kh::game
