#pragma once
// Hit points of a character or an enemy. Damage takes health down to zero, where the character
// dies once; an immediate death skips the countdown. Healing a dead character brings it back
// (an enemy is healed at once when its health runs out); revive() restores full health.

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"

namespace kh::kit {

struct DamageInfo {
  engine::Vec3 position;  // where the hit landed
  engine::Vec3 force;
  engine::GameObject* attacker = nullptr;  // may be null
};

class Health : public engine::Component {
 public:
  float maxHealth() const { return maxHealth_; }
  // Also fills the health when it was full; clamps the current value otherwise.
  void setMaxHealth(float value);
  float current() const { return current_; }
  bool alive() const { return !dead_; }
  bool dead() const { return dead_; }
  // Takes `amount` (> 0) off; dies at zero. False when ignored (dead or a bad amount).
  bool damage(float amount, const DamageInfo& info = {});
  // Dies now whatever the health. False when already dead.
  bool kill(const DamageInfo& info = {});
  // Adds `amount` (> 0) up to the maximum; a dead character comes back alive.
  bool heal(float amount);
  // Full health and alive.
  void revive();

  // (amount, info) after the health went down, before any death.
  engine::Signal<float, const DamageInfo&>& damaged() { return damaged_; }
  // Once per life.
  engine::Signal<const DamageInfo&>& died() { return died_; }
  engine::Signal<float>& healed() { return healed_; }
  engine::Signal<>& revived() { return revived_; }

 private:
  void die(const DamageInfo& info);

  float maxHealth_ = 100;
  float current_ = 100;
  bool dead_ = false;
  engine::Signal<float, const DamageInfo&> damaged_;
  engine::Signal<const DamageInfo&> died_;
  engine::Signal<float> healed_;
  engine::Signal<> revived_;
};

}  // namespace kh::kit
