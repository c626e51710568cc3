/*
 * Moves a health value between zero and its maximum and tells listeners through signals. Damage
 * and kill both end in die(), while heal and revive clear the dead flag; handlers may call back
 * into them.
 */
#include "kit/health.h"

#include <algorithm>
#include <cmath>

namespace kh::kit {

void Health::setMaxHealth(float value) {
  if (!std::isfinite(value) || value <= 0) return;
  const bool wasFull = current_ >= maxHealth_;
  maxHealth_ = value;
  if (dead_) return;
  current_ = wasFull ? maxHealth_ : std::min(current_, maxHealth_);
}

bool Health::damage(float amount, const DamageInfo& info) {
  if (dead_ || !std::isfinite(amount) || amount <= 0) return false;
  current_ = std::max(0.0f, current_ - amount);
  damaged_(amount, info);
  // A handler may have healed, killed or revived meanwhile.
  if (!dead_ && current_ <= 0) die(info);
  return true;
}

bool Health::kill(const DamageInfo& info) {
  if (dead_) return false;
  current_ = 0;
  die(info);
  return true;
}

bool Health::heal(float amount) {
  if (!std::isfinite(amount) || amount <= 0) return false;
  current_ = std::min(maxHealth_, current_ + amount);
  dead_ = current_ <= 0;
  healed_(amount);
  return true;
}

void Health::revive() {
  current_ = maxHealth_;
  dead_ = false;
  revived_();
}

void Health::die(const DamageInfo& info) {
  // Set before the signal so that a handler calling damage() or kill() is refused instead of dying
  // twice.
  dead_ = true;
  died_(info);
}

}  // namespace kh::kit
