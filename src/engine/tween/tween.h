#pragma once
// Tweens: values, positions, rotations and transparency changed over time, stepped by the
// TweenSystem in the animation phase of the frame.
//
//   TweenSystem::of(world)
//       .tweenLocalRotationAround(door.transform(), Vec3::up(), 90, 0.5)
//       .setEase(Ease::OutQuad)
//       .onComplete([this] { swinging_ = false; });
//
// A tween reads its start value when it starts (after its delay). Tweens of a transform, or with
// a target object, stop without completing once that object is destroyed or deactivated; a tween
// of a float* stops once the owner given with it is destroyed. Handles stay safe to use after the
// tween has ended.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/world.h"

namespace kh::engine {

enum class Ease : std::uint8_t {
  Linear,
  InSine,
  OutSine,
  InOutSine,
  InQuad,
  OutQuad,
  InOutQuad,
  InCubic,
  OutCubic,
  InOutCubic,
};

// Eased progress for t in [0, 1]; 0 at 0 and 1 at 1 for every ease.
float evaluateEase(Ease ease, float t);

enum class LoopType : std::uint8_t {
  Restart,  // every loop runs from the start value to the end value
  Yoyo,     // every other loop runs backwards (ping-pong)
};

struct TweenState;
struct TweenStatus;

class TweenHandle {
 public:
  TweenHandle() = default;

  // Exists and has neither completed nor been killed.
  bool isActive() const;
  // Played all its loops, or was killed with completion.
  bool isComplete() const;
  int completedLoops() const;
  // Stops the tween; with `complete` it first jumps to its end value and runs onComplete.
  void kill(bool complete = false);

  // Settings. Changing them on an ended tween does nothing; the delay and the relative option
  // only count before the tween has started.
  TweenHandle& setEase(Ease ease);
  TweenHandle& setDelay(double seconds);
  // Number of plays; -1 (any negative) loops forever.
  TweenHandle& setLoops(int loops, LoopType type = LoopType::Restart);
  // The end value is an offset from the start value.
  TweenHandle& setRelative(bool relative = true);
  // Runs on real time, untouched by the time scale.
  TweenHandle& setUnscaled(bool unscaled = true);
  // Stops the tween safely once this object is destroyed or deactivated.
  TweenHandle& setTarget(GameObject& target);
  TweenHandle& onUpdate(std::function<void()> fn);
  // After each finished loop.
  TweenHandle& onStepComplete(std::function<void()> fn);
  // Once, after the last loop (never for endless loops unless killed with completion).
  TweenHandle& onComplete(std::function<void()> fn);

 private:
  friend class TweenSystem;
  TweenHandle(std::weak_ptr<TweenState> state, std::shared_ptr<const TweenStatus> status)
      : state_(std::move(state)), status_(std::move(status)) {}
  TweenState* live() const;

  std::weak_ptr<TweenState> state_;
  std::shared_ptr<const TweenStatus> status_;
};

class TweenSystem : public WorldSystem {
 public:
  explicit TweenSystem(World& world);
  ~TweenSystem() override;

  static TweenSystem& of(World& world) { return world.requireSystem<TweenSystem>(); }

  // A float through a getter and a setter.
  TweenHandle tweenFloat(std::function<float()> getter, std::function<void(float)> setter, float to,
                         double duration);
  // A float from a fixed start value (the getter is not needed).
  TweenHandle tweenFloat(float from, float to, double duration, std::function<void(float)> setter);
  // A float in memory kept alive by `owner` (a component or object that holds it).
  TweenHandle tweenFloat(float* value, Object& owner, float to, double duration);
  // A transparency in [0, 1] through a setter, such as a canvas group's alpha.
  TweenHandle tweenAlpha(std::function<float()> getter, std::function<void(float)> setter, float to,
                         double duration);

  TweenHandle tweenPosition(Transform& transform, Vec3 to, double duration);
  TweenHandle tweenLocalPosition(Transform& transform, Vec3 to, double duration);
  // Along the shortest arc; relative: `to` is applied after the start rotation.
  TweenHandle tweenLocalRotation(Transform& transform, Quat to, double duration);
  // Interpolates the local euler angles as written, so it can turn by more than half a turn.
  TweenHandle tweenLocalEulerAngles(Transform& transform, Vec3 toDegrees, double duration);
  // Turns by `degrees` about an axis of the transform's own frame (always relative).
  TweenHandle tweenLocalRotationAround(Transform& transform, Vec3 localAxis, float degrees,
                                       double duration);

  // Kills every tween whose target is `target`; returns how many.
  int killTweensOf(const GameObject& target, bool complete = false);
  void killAll(bool complete = false);
  std::size_t activeTweenCount() const;

  void onAnimate(double dt) override;

 private:
  TweenHandle add(std::shared_ptr<TweenState> state);

  std::vector<std::shared_ptr<TweenState>> tweens_;
};

}  // namespace kh::engine
