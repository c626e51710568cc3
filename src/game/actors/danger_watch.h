#pragma once
// What the local player senses of the enemies, for the HUD to show and to make heard, and for
// anyone at the controls to go by: the danger overlay (an enemy close by on the player's floor,
// or one chasing the player), the "an enemy chases me" flag and the heartbeat that quickens as
// an awake enemy closes in.
//
// It reads this peer's own copies of the enemies, mirrors included, and never changes the game.
// On the peer that thinks for an enemy the chase is known; elsewhere only the body shows it, so
// a chase there is an awake enemy on the player's floor running towards the player faster than
// it patrols. A chase stays on for kChaseHold seconds after its last sign, so that a corner or a
// strike does not switch it off and on. The overlay's own search runs once a second, as the HUD
// does it; the chase and the heartbeat follow every frame. Time is the World's.
//
// One per World, made by the map scene (World::requireSystem); without a local player or a map
// it reads calm.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/world.h"

namespace kh::game {

class AICharacterControl;
class SyncPlayer;

class DangerWatch final : public engine::WorldSystem {
 public:
  // The overlay's search: enemies within this radius, and none more than kFloorHeight above or
  // below the player along its up axis (an enemy on another floor switches it off).
  static constexpr float kSearchRadius = 10;
  static constexpr float kFloorHeight = 3;
  static constexpr double kSearchEvery = 1;
  static constexpr double kFirstSearchAfter = 2;
  // An enemy farther than this is neither heard nor counted as chasing.
  static constexpr float kSenseRange = 20;
  // Faster than its patrol by this share counts as running.
  static constexpr float kRunningShare = 1.2f;
  static constexpr double kChaseHold = 2;
  // Beats per minute at rest, and with an awake enemy at arm's length.
  static constexpr float kRestingRate = 70;
  static constexpr float kRacingRate = 150;
  // A chased player's heart beats at least this fast.
  static constexpr float kChasedRate = 120;

  explicit DangerWatch(engine::World& world) : WorldSystem(world) {}

  // The danger overlay with its warning sound: the search found an enemy near, or one chases.
  bool danger() const { return near_ || chased(); }
  // The search alone (enemies close by on this floor, awake or not).
  bool enemyNear() const { return near_; }
  // An enemy chases the local player.
  bool chased() const;
  // The heartbeat, in beats per minute, and the beats so far; the HUD plays one beat when the
  // count goes up.
  float heartRate() const { return heartRate_; }
  std::uint64_t beats() const { return beats_; }

  // The enemy the player senses most: a chasing one first, else the nearest awake one on the
  // player's floor within kSenseRange. Where it stands is heard from its steps.
  struct Threat {
    engine::Ref<engine::GameObject> enemy;
    engine::Vec3 position;
    float distance = 0;
    bool chasing = false;
  };
  const std::optional<Threat>& threat() const { return threat_; }

  void onUpdate(double dt) override;

 private:
  struct Watched {
    engine::Ref<AICharacterControl> enemy;
    // Its pace, judged over windows of a fifth of a second: a mirror moves in steps.
    engine::Vec3 from;
    double fromAt = 0;
    engine::Vec3 velocity;
    bool paced = false;
  };
  SyncPlayer* localPlayer();
  void refreshEnemies();
  void search(const SyncPlayer& me);
  void pace(Watched& watched, double now);
  bool chasesMe(const Watched& watched, const SyncPlayer& me) const;

  std::vector<Watched> enemies_;
  engine::Ref<SyncPlayer> me_;
  double nextRefresh_ = 0;
  double nextSearch_ = -1;
  double chasedUntil_ = -1;
  bool near_ = false;
  float heartRate_ = kRestingRate;
  double beatPhase_ = 0;
  std::uint64_t beats_ = 0;
  std::optional<Threat> threat_;
};

}  // namespace kh::game
