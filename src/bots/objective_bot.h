#pragma once
// The bot that plays the escape: it walks the house along navigation paths, opens the doors on
// its way, opens drawers that hold what it wants, picks up keys and escape items, fills the
// generator, fixes the fuse box, removes the planks, scans the card and escapes, all by the
// stick, the look and taps at screen positions (PlayerControls). It reads the World to decide
// where to go, never to act.
//
// Bots of one room share the work by a split every peer computes alike: a key, item or machine
// belongs to the player whose rank among the room's actor numbers is the thing's id modulo the
// number of players, so two bots do not run for the same key. A bot with nothing of its own to
// do looks round the house, and after a while helps with the others' errands (a player who
// cannot get to his must not stall the room). Everybody goes for the scanner once it can be
// used. Nothing here draws a random number: for one seed the match plays out the same.
//
// An enemy it notices takes the controls from the errands (Survival: shots, stones, hiding,
// running); the errand under way starts over once the danger has passed. What the player
// carries is used meanwhile (Gear: the torch where it is dark, a reload when empty), and a
// firearm or its ammunition lying near the way is picked up while no firearm is held.
//
// One per World, as a WorldSystem; it acts in the per-frame phase, after the components, and
// its input takes effect in the next frame, as a person's would.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bots/gear.h"
#include "bots/house_view.h"
#include "bots/personality.h"
#include "bots/player_controls.h"
#include "bots/survival.h"
#include "bots/tap_spots.h"
#include "bots/tapper.h"
#include "bots/traveller.h"
#include "engine/core/world.h"

namespace kh::bots {

class ObjectiveBot final : public engine::WorldSystem {
 public:
  // The house is read again this often, and an errand under way checked against it.
  static constexpr double kLookAroundEvery = 0.5;
  // An errand that failed this many times in a row is left alone for a while.
  static constexpr int kTriesBeforeAside = 2;
  static constexpr double kAsideSeconds = 20;
  // A bot without an errand of its own this long takes the others'.
  static constexpr double kHelpAfter = 20;
  // With nothing to do and nowhere to explore, it looks again this often.
  static constexpr double kIdleChoiceEvery = 1.0;
  // Seconds to wait for a tap to show its effect.
  static constexpr double kTapAnswerSeconds = 2.0;

  // The balanced player unless `personality` says how this one weighs danger and detours.
  explicit ObjectiveBot(engine::World& world, const BotPersonality& personality = {});

  void onUpdate(double dt) override;

  // Players who set out together: at the scanner the bot waits until that many are in the room
  // (or the room takes nobody any more), so that a friend who comes late or drops out for a
  // moment is not left behind in a room closed by the escape. 1 (the default) waits for nobody.
  void setPartySize(int players) { partySize_ = players; }

  // What it is doing, for diagnostics: "fetching RedKey", "opening a drawer", "exploring".
  const std::string& activity() const { return activity_; }
  // Why the last errand failed ("the ray meets Wall", "no way there"...), for diagnostics.
  const std::string& lastSetback() const { return lastSetback_; }
  // Its player escaped; it stops playing.
  bool escaped() const { return escaped_; }
  // Taps sent so far.
  std::uint64_t taps() const { return controls_.tapsSent(); }
  const Traveller& traveller() const { return traveller_; }
  const Survival& survival() const { return survival_; }
  const Gear& gear() const { return gear_; }
  const BotPersonality& personality() const { return personality_; }

 private:
  enum class Phase : std::uint8_t { Choosing, Travelling, Waiting, Tapping, Checking, Exploring };

  struct Errand {
    engine::Ref<engine::GameObject> target;  // what is tapped (the drawer before its item)
    engine::Ref<engine::GameObject> goal;    // what the errand is for
    ItemKind kind = ItemKind::RedKey;
    bool scanner = false;
    bool drawer = false;  // target is the drawer that holds the goal
    // Target and goal are a loose thing lying over the one wanted, which the tap meets first.
    bool clearing = false;
    engine::Vec3 aim;
    engine::Vec3 stand;
    float length = 0;  // of the path there, when planned
  };

  // What it does, told to the match's events ("bot", and "bot_setback" when an errand fails).
  void setActivity(const std::string& what);
  void lookAround();
  // Takes up the best errand; without one, looks round the house when `orExplore`. True when it
  // took one up.
  bool choose(bool orExplore);
  // The rank, among `players`, of the player a thing's errand belongs to.
  static int ownerOf(const Thing& thing, int players);
  bool plan(const Thing& thing, Errand& errand) const;
  // The thing cannot be tapped for what lies over it: the nearest of those that can be picked
  // up first.
  bool planClearing(engine::GameObject& target, engine::Vec3 aim, const engine::Bounds& bounds,
                    Errand& errand) const;
  bool stillWorthIt() const;
  // The card, the generator and the fuse box are done: scanning the card escapes.
  bool scannerReady() const;
  // ...and this player can get to the scanner now.
  bool scannerWithinReach() const;
  bool partyHere() const;
  bool done() const;
  void fail(std::string why);
  void explore();
  bool escapedHere() const;
  // Whether the player can act: spawned, alive, free to interact.
  bool playing() const;

  PlayerControls controls_;
  HouseView house_;
  Traveller traveller_;
  Tapper tapper_;
  TapSpots spots_;
  Gear gear_;
  Survival survival_;
  Phase phase_ = Phase::Choosing;
  // Things that failed lately: after kTriesBeforeAside failures in a row, left alone until
  // `until`.
  struct Setback {
    engine::Ref<engine::GameObject> object;
    int tries = 0;
    double until = 0;
  };
  Setback* setback(const engine::GameObject* object);
  bool asideNow(const engine::GameObject* object) const;

  std::optional<Errand> errand_;
  std::vector<Setback> setbacks_;
  double nextLook_ = 0;
  double nextChoice_ = 0;
  double lastOwnErrand_ = 0;
  int partySize_ = 1;
  double tappedAt_ = 0;
  int wayPoint_ = 0;
  bool escaped_ = false;
  std::string activity_ = "waiting";
  std::string lastSetback_;
  BotPersonality personality_;
};

// Puts an ObjectiveBot at the controls of a World (a headless pilot), with the match's `count`
// peers as its party.
void installObjectiveBot(engine::World& world, int index, int count);
// ...playing as `personality`.
void installObjectiveBotAs(engine::World& world, int index, int count,
                           const BotPersonality& personality);

}  // namespace kh::bots
