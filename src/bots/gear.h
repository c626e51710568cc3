#pragma once
// What a bot does with what its player carries, with the keys a person has: the torch on where
// it is dark and off again once the lamps light the way (L), a reload when the held firearm is
// empty and ammunition is carried (R), and shots (F) through the middle of the view at what the
// survival has in its sights. It reads only what the HUD shows a person: the firearm held, the
// ammunition loaded and carried, whether the torch is on, and how light it is where the player
// looks from.

#include <cstdint>
#include <optional>

#include "bots/player_controls.h"
#include "engine/core/math.h"
#include "engine/core/world.h"

namespace kh::game {
class InventoryManager;
}  // namespace kh::game

namespace kh::bots {

class Gear {
 public:
  // Light at the eye (lamps at their falloff, nothing in between) below which it is dark, and
  // above which it is light enough again for this long before the torch goes off.
  // (A room's dim lamp gives about 0.3 to 0.4 beneath it: the house is dark but where the
  // lamps crowd.)
  static constexpr float kDarkBelow = 0.35f;
  static constexpr float kLitAbove = 0.6f;
  static constexpr double kLitFor = 3;
  static constexpr double kLookEvery = 0.5;
  // Degrees off the target at which a shot goes.
  static constexpr float kOnTarget = 2;

  Gear(engine::World& world, PlayerControls& controls) : world_(world), controls_(controls) {}

  // Once per frame while the player plays: the torch and the reload.
  void update();

  // The firearm held (1 assault rifle, 2 pistol, 3 shotgun; 0 none), and held with rounds loaded.
  int heldWeapon() const;
  bool armed() const;
  // Rounds loaded in the held firearm (the label's first number).
  int loaded() const;
  // Rounds of the held firearm carried beside the loaded ones (the label's second number).
  int carried() const;
  // Seconds from the first shot of the held firearm to the last that puts down an enemy of
  // `health`: the shots between, and a reload when the clip runs dry first. None when no firearm
  // is held or it cannot reach `distance`.
  std::optional<double> secondsToKill(float health, float distance) const;
  // Turns the view to `point` and fires when the middle of the view is on it. Returns whether it
  // fired this frame.
  bool shootAt(engine::Vec3 point, double dt);

  // How light it is at the player's eye, own torch left out.
  float lightHere() const;
  bool torchOn() const;
  std::uint64_t shotsTried() const { return shots_; }
  std::uint64_t torchSwitches() const { return switches_; }

 private:
  game::InventoryManager* inventory() const;

  engine::World& world_;
  PlayerControls& controls_;
  double nextLook_ = 0;
  double litSince_ = -1;
  std::uint64_t shots_ = 0;
  std::uint64_t switches_ = 0;
};

}  // namespace kh::bots
