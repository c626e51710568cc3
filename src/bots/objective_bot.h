#pragma once
// The bot that plays the escape: it walks the house along navigation paths, opens the doors on
// its way, opens drawers that hold what it wants, picks up keys and escape items, fills the
// generator, fixes the fuse box, removes the planks, scans the card and escapes, all by the
// stick, the look and taps at screen positions (PlayerControls). It reads the World to decide
// where to go, never to act.
//
// Bots of one room share the work through what a player can see: each takes the errand it is
// nearest to among those nobody nearer has, in an order every peer computes alike (path length,
// then actor number, then the thing's id), so two bots do not run for the same key. Everybody
// goes for the scanner once it can be used. Nothing here draws a random number: for one seed
// the match plays out the same.
//
// One per World, as a WorldSystem; it acts in the per-frame phase, after the components, and
// its input takes effect in the next frame, as a person's would.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bots/house_view.h"
#include "bots/player_controls.h"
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
  // With nothing to do and nowhere to explore, it looks again this often.
  static constexpr double kIdleChoiceEvery = 1.0;
  // Seconds to wait for a tap to show its effect.
  static constexpr double kTapAnswerSeconds = 2.0;

  explicit ObjectiveBot(engine::World& world);

  void onUpdate(double dt) override;

  // What it is doing, for diagnostics: "fetching RedKey", "opening a drawer", "exploring".
  const std::string& activity() const { return activity_; }
  // Why the last errand failed ("the ray meets Wall", "no way there"...), for diagnostics.
  const std::string& lastSetback() const { return lastSetback_; }
  // Its player escaped; it stops playing.
  bool escaped() const { return escaped_; }
  // Taps sent so far.
  std::uint64_t taps() const { return controls_.tapsSent(); }
  const Traveller& traveller() const { return traveller_; }

 private:
  enum class Phase : std::uint8_t { Choosing, Travelling, Tapping, Checking, Exploring };

  struct Errand {
    engine::Ref<engine::GameObject> target;  // what is tapped (the drawer before its item)
    engine::Ref<engine::GameObject> goal;    // what the errand is for
    ItemKind kind = ItemKind::RedKey;
    bool scanner = false;
    bool drawer = false;  // target is the drawer that holds the goal
    engine::Vec3 aim;
    engine::Vec3 stand;
  };

  void lookAround();
  void choose();
  bool plan(const Thing& thing, Errand& errand) const;
  // Where to stand to tap `target` at `aim` from within reach with nothing in between.
  std::optional<engine::Vec3> standFor(engine::GameObject& target, engine::Vec3 aim,
                                       const engine::Bounds& bounds) const;
  bool stillWorthIt() const;
  // The card, the generator and the fuse box are done: scanning the card escapes.
  bool scannerReady() const;
  // ...and this player can get to the scanner now.
  bool scannerWithinReach() const;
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
  double tappedAt_ = 0;
  int wayPoint_ = 0;
  bool escaped_ = false;
  bool scannerTapped_ = false;
  std::string activity_ = "waiting";
  std::string lastSetback_;
};

// Puts an ObjectiveBot at the controls of a World (a headless pilot).
void installObjectiveBot(engine::World& world, int index, int count);

}  // namespace kh::bots
