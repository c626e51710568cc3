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
  // Store version numbers; the start menu compares the installed version with androidVersionCode.
  float iosVersionCode = 0;
  float androidVersionCode = 0;

  bool operator==(const GameTuning&) const = default;
};

class GameManager : public Singleton<GameManager> {
 public:
  static constexpr const char* kObjectName = "GameManager";

  // --- choices and mode
  bool isOfflineMode = false;
  bool ghostMode = false;
  bool tutorialMode = false;
  bool privateRoom = false;
  int region = 0;  // 0: the service's best region
  int selectedMap = 0;
  std::string skin = "Default";

  // --- enemy settings of the chosen mode
  float enemyAiSpeed = 2;
  int enemyNos = 1;

  // --- per-match state of the local player
  int junkNo = 0;
  int respawnTimes = 0;
  bool isEnemy = false;
  bool isTeamSet = false;
  int trapCount = 0;
  engine::Ref<::kh::game::ReferenceHolder> referenceHolder;
  bool remoteConfigApplied = false;

  // --- tuning values (read-only; written by the remote configuration or a configured scene)
  const GameTuning& tuning() const { return tuning_; }
  void applyTuning(const GameTuning& tuning) { tuning_ = tuning; }

  // --- coins
  // Subscribers get the number of coins collected; the coin counter subscribes while enabled.
  // The list belongs to the World, not to the object, so that it outlives every subscriber.
  static AtomicEvent<int>& onCoinCollected();
  static AtomicEvent<int>& onCoinCollected(engine::World& world);
  // Without a subscriber the coins go straight to the saved total ("Coins").
  void addCoins(int amt);

  // --- room and player custom properties of the current room
  // The value when the key holds exactly that type; otherwise (missing key, another type, no
  // room) 0 or false.
  float getRoomPropertyFloat(std::string_view key) const;
  bool getRoomPropertyBool(std::string_view key) const;
  int getRoomPropertyInt(std::string_view key) const;
  double getRoomPropertyDouble(std::string_view key) const;
  // One-key changes, without an expected value; every peer, this one included, sees them
  // through the properties-changed callbacks. Nothing is sent outside a room.
  void setPropertyInt(int val, std::string_view key);
  void setPropertyBool(bool val, std::string_view key);
  void setPlayerPropertyInt(int val, std::string_view key);
  void setPlayerPropertyBool(bool val, std::string_view key);

  void onEnable() override;

 private:
  GameTuning tuning_;
  bool enabledOnce_ = false;
};

}  // namespace kh::game
