#pragma once
// The game state of a World: the player's choices, the tuning values the remote configuration
// may overwrite, the local player's per-match counters, typed room- and player-property access
// and the coin-collected notification.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/object.h"
#include "game/core/atomic_event.h"
#include "game/core/singleton.h"

namespace kh::game {

class ReferenceHolder;  // the scene reference hub of a map (game/world)

// Values the remote configuration overwrites once per process; the initial values are the
// built-in ones.
struct GameTuning {
  float enemyAISpeed = 3.5f;
  float playerSpeed = 1.2f;
  float enemySpeed = 6;
  float noOfEnemies = 2;
  std::int32_t noOfCoins = 15;
  std::int32_t maxPlayers = 4;
  std::int32_t noOfStonesToSpawn = 70;
  std::int32_t countDownTime = 30;
  std::int32_t noOfStonesToReward = 1;
  std::int32_t noOfStonesAtStart = 0;
  bool enableEnemies = false;
  bool enableTutorial = false;
  bool enableBannerAds = false;
  bool enableThirdEnemy = false;
  bool enableRewardedAds = true;
  bool enableAllPatrolWaypoints = false;
  bool spawnExtraKeys = true;
  bool countDownEnabled = false;
  bool showInterstitialAtStart = true;
  bool enableNativeRating = false;
  float patrolSpeed = 2;
  bool enableLevelManager = false;
  bool enablePauseMenuAds = false;
  bool enableDeathInterstitialAds = false;
  float iosVersionCode = 0;
  float androidVersionCode = 0;

  bool operator==(const GameTuning&) const = default;
};

class GameManager : public Singleton<GameManager> {
 public:
  static constexpr const char* kObjectName = "GameManager";

  // --- choices and mode
  bool IsOfflineMode = false;
  bool ghostMode = false;
  bool tutorialMode = false;
  bool privateRoom = false;
  int region = 0;  // 0: the service's best region
  int selectedMap = 0;
  std::string skin = "Default";

  // --- enemy settings of the chosen mode
  float enemyAiSpeed = 2;
  int enemyNos = 1;
  float EnemyAiSpeed() const { return enemyAiSpeed; }

  // --- per-match state of the local player
  int junkNo = 0;
  int JunkNo() const { return junkNo; }
  void JunkNo(int value) { junkNo = value; }
  int RespawnTimes = 0;
  bool IsEnemy = false;
  bool IsTeamSet = false;
  int trapCount = 0;
  engine::Ref<::kh::game::ReferenceHolder> ReferenceHolder;
  bool RemoteConfigApplied = false;

  // --- tuning values (read-only; written by the remote configuration or a configured scene)
  float EnemyAISpeed() const { return tuning_.enemyAISpeed; }
  float PlayerSpeed() const { return tuning_.playerSpeed; }
  float EnemySpeed() const { return tuning_.enemySpeed; }
  float NoOfEnemies() const { return tuning_.noOfEnemies; }
  int NoOfCoins() const { return tuning_.noOfCoins; }
  int MaxPlayers() const { return tuning_.maxPlayers; }
  int NoOfStonesToSpawn() const { return tuning_.noOfStonesToSpawn; }
  int CountDownTime() const { return tuning_.countDownTime; }
  int NoOfStonesToReward() const { return tuning_.noOfStonesToReward; }
  int NoOfStonesAtStart() const { return tuning_.noOfStonesAtStart; }
  bool EnableEnemies() const { return tuning_.enableEnemies; }
  bool EnableTutorial() const { return tuning_.enableTutorial; }
  bool EnableBannerAds() const { return tuning_.enableBannerAds; }
  bool EnableThirdEnemy() const { return tuning_.enableThirdEnemy; }
  bool EnableRewardedAds() const { return tuning_.enableRewardedAds; }
  bool EnableAllPatrolWaypoints() const { return tuning_.enableAllPatrolWaypoints; }
  bool SpawnExtraKeys() const { return tuning_.spawnExtraKeys; }
  bool CountDownEnabled() const { return tuning_.countDownEnabled; }
  bool ShowInterstitialAtStart() const { return tuning_.showInterstitialAtStart; }
  bool EnableNativeRating() const { return tuning_.enableNativeRating; }
  float PatrolSpeed() const { return tuning_.patrolSpeed; }
  bool EnableLevelManager() const { return tuning_.enableLevelManager; }
  bool EnablePauseMenuAds() const { return tuning_.enablePauseMenuAds; }
  bool EnableDeathInterstitialAds() const { return tuning_.enableDeathInterstitialAds; }
  // Store version numbers; the start menu compares the installed version with AndroidVersionCode.
  float IOSVersionCode() const { return tuning_.iosVersionCode; }
  float AndroidVersionCode() const { return tuning_.androidVersionCode; }

  const GameTuning& Tuning() const { return tuning_; }
  void ApplyTuning(const GameTuning& tuning) { tuning_ = tuning; }

  // --- coins
  // Subscribers get the number of coins collected; the coin counter subscribes while enabled.
  // The list belongs to the World, not to the object, so that it outlives every subscriber.
  static AtomicEvent<int>& OnCoinCollected();
  static AtomicEvent<int>& OnCoinCollected(engine::World& world);
  // Without a subscriber the coins are dropped.
  void AddCoins(int amt);

  // --- room and player custom properties of the current room
  // The value when the key holds exactly that type; otherwise (missing key, another type, no
  // room) 0 or false.
  float GetRoomPropertyFloat(std::string_view key) const;
  bool GetRoomPropertyBool(std::string_view key) const;
  int GetRoomPropertyInt(std::string_view key) const;
  double GetRoomPropertyDouble(std::string_view key) const;
  // One-key changes, without an expected value; every peer, this one included, sees them
  // through the properties-changed callbacks. Nothing is sent outside a room.
  void SetPropertyInt(int val, std::string_view key);
  void SetPropertyBool(bool val, std::string_view key);
  void SetPlayerPropertyInt(int val, std::string_view key);
  void SetPlayerPropertyBool(bool val, std::string_view key);

  void onEnable() override;

 private:
  GameTuning tuning_;
  bool enabledOnce_ = false;
};

}  // namespace kh::game
