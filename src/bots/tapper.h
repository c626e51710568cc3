#pragma once
// Taps one object the way a person does: stand still, turn the view until the object sits at a
// steady point of the screen, and tap that pixel. Before tapping it casts the ray the game will
// cast through that pixel; when something else would be hit first (a wall, a closed drawer in
// front of an item), it does not tap and says what is in the way, so the bot can move or deal
// with the obstacle instead of touching the wrong thing.

#include <cstdint>

#include "bots/player_controls.h"

namespace kh::bots {

class Tapper {
 public:
  enum class Status : std::uint8_t {
    Idle,
    Aiming,   // turning toward the target, standing still
    Tapped,   // the finger went down on the target; the game decides what happens
    Blocked,  // the ray would meet something else first (blocker()), or nothing in reach
    TimedOut  // the view never settled on the target
  };

  // Degrees from the target that count as on it; the view must rest there this many frames.
  static constexpr float kOnTarget = 1.5f;
  static constexpr int kSettleFrames = 2;
  static constexpr double kGiveUpAfter = 3.0;

  Tapper(engine::World& world, PlayerControls& controls, TapRay ray = TapRay::standard())
      : world_(world), controls_(controls), ray_(ray) {}

  // Starts aiming at `point` of `target` (a point of its collider that the ray should meet).
  void aim(engine::GameObject& target, engine::Vec3 point);
  void cancel();
  Status update(double dt);

  Status status() const { return status_; }
  engine::GameObject* target() const { return target_.get(); }
  // What the ray met instead of the target; null when it met nothing in reach.
  engine::GameObject* blocker() const { return blocker_.get(); }
  const TapRay& ray() const { return ray_; }

  // Whether a ray hit lands on the object or one of its children.
  static bool lands(const engine::RaycastHit& hit, const engine::GameObject& target);

 private:
  engine::World& world_;
  PlayerControls& controls_;
  TapRay ray_;
  Status status_ = Status::Idle;
  engine::Ref<engine::GameObject> target_;
  engine::Ref<engine::GameObject> blocker_;
  engine::Vec3 point_;
  int settled_ = 0;
  double startedAt_ = 0;
};

}  // namespace kh::bots
