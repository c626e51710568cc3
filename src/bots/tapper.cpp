/*
 * Turns a request to aim into at most one finger tap, one step per frame. After aim(), update()
 * turns the view until it is on the point, waits for the character and the view to rest, casts the
 * ray and taps if it meets the target. An outcome other than Aiming stays until the next aim() or
 * cancel().
 */
#include "bots/tapper.h"

#include <cmath>

#include "kit/locomotion.h"

namespace kh::bots {

bool Tapper::lands(const engine::RaycastHit& hit, const engine::GameObject& target) {
  for (engine::Transform* t = hit.gameObject ? &hit.gameObject->transform() : nullptr; t;
       t = t->parent())
    if (&t->gameObject() == &target) return true;
  return false;
}

void Tapper::aim(engine::GameObject& target, engine::Vec3 point) {
  target_ = &target;
  blocker_ = nullptr;
  point_ = point;
  settled_ = 0;
  startedAt_ = world_.timeSeconds();
  status_ = Status::Aiming;
  controls_.steer({});
}

void Tapper::cancel() {
  status_ = Status::Idle;
  target_ = nullptr;
  blocker_ = nullptr;
}

Tapper::Status Tapper::update(double dt) {
  if (status_ != Status::Aiming) return status_;
  engine::GameObject* target = target_.get();
  if (!target || !target->activeInHierarchy() || !controls_.attached()) {
    cancel();
    return status_;
  }
  if (world_.timeSeconds() - startedAt_ > kGiveUpAfter) {
    status_ = Status::TimedOut;
    return status_;
  }
  controls_.steer({});
  // The view stops turning once it is on the target, so that the camera the game casts from
  // next frame is the one this frame sees.
  if (settled_ == 0) {
    const float error = controls_.lookAt(point_, dt);
    if (error < kOnTarget) settled_ = 1;
    return status_;
  }
  const auto* locomotion = controls_.locomotion();
  const bool still = !locomotion || (std::fabs(locomotion->velocity().x) < 0.05f &&
                                     std::fabs(locomotion->velocity().z) < 0.05f);
  if (!still || controls_.tapping()) return status_;
  // settled_ is 1 when the view arrives, so with kSettleFrames at 2 the first still frame makes it
  // 2 and returns; the second makes it 3 and goes on.
  if (++settled_ <= kSettleFrames) return status_;

  const auto pixel = controls_.screenPoint(point_);
  if (!pixel) {
    // Off the screen: turn again, still on the same time limit.
    settled_ = 0;
    return status_;
  }
  const auto hit = controls_.rayThrough(*pixel, ray_);
  if (!hit || !lands(*hit, *target)) {
    blocker_ = hit ? hit->gameObject : nullptr;
    status_ = Status::Blocked;
    return status_;
  }
  controls_.tap(*pixel);
  status_ = Status::Tapped;
  return status_;
}

}  // namespace kh::bots
