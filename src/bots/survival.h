#pragma once
// A bot's will to live: it notices an enemy only as a player would, by seeing it (within the
// camera's view, nothing in between) or by what the HUD shows and plays (the danger overlay and
// the heartbeat of the DangerWatch, which also tell where the steps come from), and then takes
// the controls from the errands: chased, it hides first in a hiding spot it can reach before
// the enemy does (a hidden player is left alone, and an enemy faster than the player is not
// outrun); else it shoots an enemy in view while it holds a loaded firearm (a patrol that a
// stone can reach only when the shots put it down before it arrives), throws a stone at a close
// one while it holds stones, hides, or else runs, along a path that leads away from the enemy,
// through doors as the traveller opens them. A stunned enemy in view is walked away from until it
// is out of sight. Once nothing threatens for a while it hands the controls back, and the errands
// go on.
//
// It acts only through the player's controls: the stick and the look (walking, aiming), finger
// taps (a hiding spot), keys (M throws a stone, F fires) and the HUD's buttons (leaving a hiding
// spot).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bots/gear.h"
#include "bots/house_view.h"
#include "bots/personality.h"
#include "bots/player_controls.h"
#include "bots/tap_spots.h"
#include "bots/tapper.h"
#include "bots/traveller.h"
#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/world.h"

namespace kh::game {
class AICharacterControl;
}  // namespace kh::game

namespace kh::bots {

class Survival {
 public:
  // How far it sees an enemy. One that chases the player is a threat this near; one that does
  // not only at arm's length.
  static constexpr float kSightRange = 30;
  static constexpr float kAlarmRange = 8;
  static constexpr float kCloseRange = 4;
  // With no threat this long it goes back to the errands.
  static constexpr double kCalmAfter = 1.5;
  // Hidden, it leaves by the HUD's button once nothing has threatened for this long (the game
  // itself ends a stay after 15 s).
  static constexpr double kLeaveHidingAfter = 3;
  // A stone is thrown at an awake enemy between these distances, at most this often.
  static constexpr float kThrowFrom = 1.5f;
  static constexpr float kThrowTo = 7;
  static constexpr double kThrowEvery = 1.2;
  // A coming enemy this much beyond the throw is waited for, aimed at.
  static constexpr float kThrowWait = 3;
  // A loaded firearm is fired at an awake enemy in view this near.
  static constexpr float kShootRange = 12;
  // A hiding spot is worth it within this walk, when the enemy is not nearer to it.
  static constexpr float kHideWithin = 9;
  // Leaving by the button lets the player hide again at once; the bot lets a moment pass first,
  // so that it does not step back into the spot the moment it left it.
  static constexpr double kHideAgainAfter = 1.2;
  // Hidden, it leaves by itself after this long at the latest, a second before the game's stay
  // of 15 s would put it out.
  static constexpr double kLongestStay = 14;
  // A patrol within a stone's reach is fired at only when it falls before it gets this near,
  // counting the aim and a share more for shots that miss: the first shot turns it on the
  // player, and a stone stuns it at once.
  static constexpr float kStrikeReach = 1.5f;
  static constexpr double kAimSeconds = 0.3;
  static constexpr double kKillMargin = 1.3;
  // A stunned enemy in view this near is walked away from: awake again, it looks round and
  // sees the player within about 20 m.
  static constexpr float kStunnedRange = 15;
  // A run is planned afresh this often.
  static constexpr double kRunReplanEvery = 2;

  // Heard but not seen, with something to hit it with: it turns round to look this long, at
  // most this often.
  static constexpr double kTurnFor = 0.7;
  static constexpr double kTurnEvery = 3;

  enum class Mode : std::uint8_t {
    Calm,
    Running,
    GoingToHide,
    Hidden,
    Throwing,
    Shooting,
    Turning
  };

  Survival(engine::World& world, PlayerControls& controls, const HouseView& house, Gear& gear);

  // One frame. True while it holds the controls; the errands wait meanwhile.
  bool update(double dt);
  // Hands off: the character is gone, struck or new.
  void reset();

  Mode mode() const { return mode_; }
  // What it does, for the match's events: "running from Dedoro", "hiding"...
  const std::string& activity() const { return activity_; }
  // Throws tried (the M key pressed at an enemy); the game says which flew.
  std::uint64_t throwsTried() const { return stonesThrown_; }
  std::uint64_t hides() const { return hides_; }
  // How it weighs danger: the ranges and waits above unless a personality says otherwise.
  void setPersonality(const BotPersonality& personality) { personality_ = personality; }
  const BotPersonality& personality() const { return personality_; }

 private:
  struct Threat {
    engine::Ref<game::AICharacterControl> enemy;
    engine::Vec3 position;
    float distance = 0;
    bool seen = false;
    bool awake = true;
    // The HUD says one is after the player.
    bool chasing = false;
  };

  // What the player knows of the enemies now: while the HUD says one chases the player, the
  // nearest it sees within the alarm range, else the one it hears; otherwise one it sees close.
  std::optional<Threat> perceive() const;
  bool sees(const game::AICharacterControl& enemy) const;
  bool hiding() const;
  int stones() const;
  void setActivity(std::string what);
  void calm();

  // The held firearm puts it down before it can strike (what it has taken already counted).
  bool killsInTime(const Threat& threat) const;
  bool shoot(const Threat& threat, double dt);
  // Damage it has dealt an enemy since that one last fell; a person counts the hits.
  float& dealt(game::AICharacterControl& enemy);
  bool tryThrow(const Threat& threat, double dt);
  bool tryHide(const Threat& threat);
  // False when there is nowhere to run to.
  bool run(const Threat& threat, double dt);
  // A waypoint to run to: one whose walk leads away from the enemy (strict), else any farther
  // from it.
  std::optional<engine::Vec3> runPoint(const Threat& threat, bool strict) const;
  void updateHiding(double dt);
  // The HUD's "leave the hiding spot" button, pressed; false when the HUD shows none.
  bool leaveHidingSpot();

  engine::World& world_;
  PlayerControls& controls_;
  const HouseView& house_;
  Gear& gear_;
  Traveller traveller_;
  Tapper tapper_;
  TapSpots spots_;
  Mode mode_ = Mode::Calm;
  std::string activity_;
  double threatAt_ = -1;
  std::optional<Threat> last_;
  double nextThrow_ = 0;
  double turnUntil_ = 0;
  double nextTurn_ = 0;
  double replanAt_ = 0;
  engine::Vec3 away_;  // from the enemy, across the floor, as last judged
  double hideAgainAt_ = 0;
  double nextHideLook_ = 0;
  double tappedAt_ = -1;
  engine::Ref<engine::GameObject> spot_;
  engine::Vec3 hideAim_;
  engine::Ref<engine::GameObject> failedSpot_;
  double failedSpotUntil_ = 0;
  bool wasHiding_ = false;
  double hiddenAt_ = 0;
  std::vector<std::pair<engine::Ref<game::AICharacterControl>, float>> dealt_;
  engine::Ref<game::AICharacterControl> engaged_;  // last shot at, with the rounds loaded then
  int engagedLoaded_ = 0;
  std::uint64_t stonesThrown_ = 0;  // throws tried
  std::uint64_t hides_ = 0;
  BotPersonality personality_;
};

}  // namespace kh::bots
