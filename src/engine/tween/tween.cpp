/*
 * Runs tweens: timed changes of a value, driven once per animation pass. A TweenSystem factory
 * builds a state with its getter and setter and stores it through add(); onAnimate then steps it
 * through delay, start capture, easing and callbacks until it ends. Handles refer to the state
 * weakly but share its status, so they can still report the result after the state is gone. Ending
 * only marks the state, and onAnimate removes it after its loop, so callbacks may add or kill
 * tweens while others are being stepped.
 */
#include "engine/tween/tween.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kh::engine {

// Maps linear progress to eased progress, with 0 giving 0 and 1 giving 1 up to float rounding. At
// t = 0.5, InQuad gives 0.25 and OutQuad 0.75.
float evaluateEase(Ease ease, float t) {
  constexpr float pi = std::numbers::pi_v<float>;
  t = std::clamp(t, 0.0f, 1.0f);
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InSine:
      return 1 - std::cos(t * pi / 2);
    case Ease::OutSine:
      return std::sin(t * pi / 2);
    case Ease::InOutSine:
      return -(std::cos(pi * t) - 1) / 2;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return 1 - (1 - t) * (1 - t);
    case Ease::InOutQuad: {
      // The second half is the first one mirrored: t = 0.75 gives u = 0.5 and 1 - 0.125 = 0.875.
      float u = -2 * t + 2;
      return t < 0.5f ? 2 * t * t : 1 - u * u / 2;
    }
    case Ease::InCubic:
      return t * t * t;
    case Ease::OutCubic: {
      float u = 1 - t;
      return 1 - u * u * u;
    }
    case Ease::InOutCubic: {
      float u = -2 * t + 2;
      return t < 0.5f ? 4 * t * t * t : 1 - u * u * u / 2;
    }
  }
  // Reached only by a value outside the enumerators, which then acts as Linear.
  return t;
}

// Held by shared pointer from both the state and its handles, so it outlives the state.
struct TweenStatus {
  bool ended = false;
  bool complete = false;
  int completedLoops = 0;
};

// Timing and callbacks of one tween; the value it drives lives in a subclass.
struct TweenState {
  virtual ~TweenState() = default;
  virtual void captureStart() = 0;
  virtual void apply(float easedProgress) = 0;

  double duration = 0;
  // Seconds still to wait; captureStart runs after they have passed.
  double delayLeft = 0;
  Ease ease = Ease::OutQuad;
  int loops = 1;  // negative: endless
  LoopType loopType = LoopType::Restart;
  bool relative = false;
  bool unscaled = false;
  bool started = false;
  double elapsed = 0;
  std::uint64_t createdFrame = 0;

  Ref<GameObject> subject;  // object of the transform being driven
  Ref<GameObject> target;
  // Tells "no subject was set" from "the subject is gone", since the reference is empty in both
  // cases. hasTarget and hasOwner do the same.
  bool hasSubject = false;
  bool hasTarget = false;
  Ref<Object> owner;  // keeps a float* valid
  bool hasOwner = false;

  std::function<void()> onUpdate, onStepComplete, onComplete;
  std::shared_ptr<TweenStatus> status = std::make_shared<TweenStatus>();
};

namespace {

// Limits the callbacks run in one step when a long frame spans very many short loops.
constexpr int kMaxStepCallbacksPerFrame = 1000;

// An object counts as usable when it exists, is active in the hierarchy, and neither it nor an
// ancestor is marked destroyed.
bool usable(const Ref<GameObject>& ref) {
  GameObject* object = ref.get();
  if (!object || !object->activeInHierarchy()) return false;
  for (Transform* t = &object->transform(); t; t = t->parent())
    if (t->gameObject().destroyed()) return false;
  return true;
}

// Must hold before a getter or setter runs, because those may use raw pointers into the subject or
// owner. The owner need only exist, while subject and target must also be active.
bool guardHolds(const TweenState& t) {
  if (t.hasSubject && !usable(t.subject)) return false;
  if (t.hasTarget && !usable(t.target)) return false;
  if (t.hasOwner && !t.owner) return false;
  return true;
}

// Progress at which the last loop stops. A yoyo of 2 loops ends back at the start (0), one of 3 at
// the far end (1).
float finalProgress(const TweenState& t) {
  if (t.loopType == LoopType::Yoyo && t.loops > 0 && t.loops % 2 == 0) return 0;
  return 1;
}

void end(TweenState& t, bool complete) {
  if (t.status->ended) return;
  // Marked before onComplete runs, so a callback that kills this tween again finds it ended and
  // does nothing.
  t.status->ended = true;
  t.status->complete = complete;
  // Moved out first so that the state drops its callbacks, and whatever they captured, before the
  // call.
  auto onComplete = std::move(t.onComplete);
  t.onUpdate = nullptr;
  t.onStepComplete = nullptr;
  t.onComplete = nullptr;
  if (complete && onComplete) onComplete();
}

// With complete set, jumps to the final value and runs onComplete, but not onUpdate or
// onStepComplete. If a guard fails, the tween ends as not complete and the value is left alone.
void killState(TweenState& t, bool complete) {
  if (t.status->ended) return;
  if (!complete || !guardHolds(t)) {
    end(t, false);
    return;
  }
  // A tween killed during its delay has no start value yet, and apply() needs one.
  if (!t.started) {
    t.captureStart();
    t.started = true;
  }
  t.apply(evaluateEase(t.ease, finalProgress(t)));
  // Endless tweens keep the count they had reached.
  if (t.loops >= 0) t.status->completedLoops = t.loops;
  end(t, true);
}

// Advances one tween by dt seconds. The guard comes first, so a lost object ends the tween before
// its value is touched, even during the delay.
void step(TweenState& t, double dt, bool createdThisFrame) {
  if (t.status->ended) return;
  if (!guardHolds(t)) {
    end(t, false);
    return;
  }
  // A tween made earlier in this frame starts counting from the next one.
  if (createdThisFrame) dt = 0;
  if (t.delayLeft > 0) {
    t.delayLeft -= dt;
    if (t.delayLeft > 0) return;
    // Time beyond the delay counts as play: 0.1 s left and a 0.25 s frame start the tween 0.15 s
    // in.
    dt = -t.delayLeft;
    t.delayLeft = 0;
  }
  // Captured at the first step after the delay, so changes made to the value in the meantime are
  // taken as the start.
  if (!t.started) {
    t.captureStart();
    t.started = true;
  }
  t.elapsed += dt;

  const int total = t.loops < 0 ? -1 : std::max(1, t.loops);
  int finished = 0;
  bool done = false;
  float progress = 0;
  // Avoids dividing by zero. The tween finishes in this step, and an endless one counts as a
  // single loop, since it would otherwise have no end.
  if (t.duration <= 0) {
    finished = total < 0 ? 1 : total;
    done = true;
    progress = finalProgress(t);
  } else {
    // The epsilon keeps a sum of frame times from landing just short of a loop boundary.
    const double played = std::floor(t.elapsed / t.duration + 1e-9);
    if (total >= 0 && played >= total) {
      finished = total;
      done = true;
      progress = finalProgress(t);
    } else {
      // Keeps the conversion to int in range.
      const double capped = std::min(played, 1e9);
      finished = static_cast<int>(capped);
      // Position within the current loop. With a duration of 2 and 2.5 elapsed, one loop is
      // finished and local is 0.25; a yoyo is then on its way back, at 0.75. The clamp absorbs the
      // slightly negative result the epsilon can cause at a boundary.
      float local =
          static_cast<float>(std::clamp((t.elapsed - capped * t.duration) / t.duration, 0.0, 1.0));
      bool backwards = t.loopType == LoopType::Yoyo && finished % 2 == 1;
      progress = backwards ? 1 - local : local;
    }
  }
  // Easing is applied along the direction of play, so a yoyo loop mirrors the forward one.
  t.apply(evaluateEase(t.ease, progress));
  // Called through a copy, because the callback may kill the tween or replace onUpdate, which
  // would destroy the function while it runs.
  if (auto fn = t.onUpdate) fn();
  if (t.status->ended) return;

  // One step can finish several loops. Callbacks beyond the limit are dropped, not postponed,
  // because the stored count moves straight to finished.
  int newlyFinished = std::min(finished - t.status->completedLoops, kMaxStepCallbacksPerFrame);
  t.status->completedLoops = finished;
  // Checked again on each round, since a callback may kill the tween.
  for (int i = 0; i < newlyFinished && !t.status->ended; ++i)
    if (auto fn = t.onStepComplete) fn();
  if (done) end(t, true);
}

// Interpolates a T between a start and an end, reaching the value only through the functions its
// factory supplies.
template <class T>
struct ValueTween : TweenState {
  std::function<T()> get;
  std::function<void(const T&)> set;
  std::function<T(const T&, const T&, float)> interpolate;
  std::function<T(const T&, const T&)> offset;  // start combined with a relative end
  // When set, from was given by the caller and get stays empty.
  bool fixedFrom = false;
  T from{}, to{}, endValue{};

  void captureStart() override {
    if (!fixedFrom) from = get();
    // A relative tween treats to as an offset: a start of 3 and a to of 2 end at 5.
    endValue = relative ? offset(from, to) : to;
  }
  void apply(float p) override { set(interpolate(from, endValue, p)); }
};

float lerpFloat(const float& a, const float& b, float t) {
  return a + (b - a) * t;
}
Vec3 lerpVec3(const Vec3& a, const Vec3& b, float t) {
  return a + (b - a) * t;
}
float addFloat(const float& a, const float& b) {
  return a + b;
}
Vec3 addVec3(const Vec3& a, const Vec3& b) {
  return a + b;
}

// Turns by an angle about a local axis from the rotation it started with. The transform is only
// touched while the subject guard holds, so the raw pointer never outlives its object.
struct RotateAroundTween : TweenState {
  Transform* transform = nullptr;
  Vec3 axis;
  float degrees = 0;
  Quat start;

  void captureStart() override { start = transform->localRotation(); }
  void apply(float p) override {
    // Computed from the start rotation and the angle so far, so full turns are kept: 720 degrees
    // is at 360 halfway. Interpolating between the two end rotations would lose them.
    transform->setLocalRotation((start * Quat::angleAxis(degrees * p, axis)).normalized());
  }
};

// Turns negative, infinite and NaN times into 0, which means no delay or an immediate finish.
double sanitiseSeconds(double seconds) {
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

}  // namespace

// --- handle ------------------------------------------------------------------------------------

TweenState* TweenHandle::live() const {
  // The lock is released on return, so the pointer relies on the system's list still owning the
  // state; use it at once and do not store it.
  auto state = state_.lock();
  return state && !state->status->ended ? state.get() : nullptr;
}

bool TweenHandle::isActive() const {
  return live() != nullptr;
}

bool TweenHandle::isComplete() const {
  return status_ && status_->complete;
}

int TweenHandle::completedLoops() const {
  return status_ ? status_->completedLoops : 0;
}

void TweenHandle::kill(bool complete) {
  // The lock keeps the state alive while onComplete runs.
  if (auto state = state_.lock()) killState(*state, complete);
}

TweenHandle& TweenHandle::setEase(Ease ease) {
  if (auto* t = live()) t->ease = ease;
  return *this;
}

TweenHandle& TweenHandle::setDelay(double seconds) {
  // Ignored once the start is captured. During the wait it replaces the time left.
  if (auto* t = live(); t && !t->started) t->delayLeft = sanitiseSeconds(seconds);
  return *this;
}

TweenHandle& TweenHandle::setLoops(int loops, LoopType type) {
  if (auto* t = live()) {
    // Zero becomes one loop, and any negative count becomes -1 for endless.
    t->loops = loops < 0 ? -1 : std::max(1, loops);
    t->loopType = type;
  }
  return *this;
}

TweenHandle& TweenHandle::setRelative(bool relative) {
  // The end value is computed when the tween starts, so a later change would have no effect.
  if (auto* t = live(); t && !t->started) t->relative = relative;
  return *this;
}

TweenHandle& TweenHandle::setUnscaled(bool unscaled) {
  if (auto* t = live()) t->unscaled = unscaled;
  return *this;
}

TweenHandle& TweenHandle::setTarget(GameObject& target) {
  // Ties the tween to a further object: it ends when that object becomes unusable, and
  // killTweensOf finds it by that object too.
  if (auto* t = live()) {
    t->target = Ref<GameObject>(target);
    t->hasTarget = true;
  }
  return *this;
}

TweenHandle& TweenHandle::onUpdate(std::function<void()> fn) {
  if (auto* t = live()) t->onUpdate = std::move(fn);
  return *this;
}

TweenHandle& TweenHandle::onStepComplete(std::function<void()> fn) {
  if (auto* t = live()) t->onStepComplete = std::move(fn);
  return *this;
}

TweenHandle& TweenHandle::onComplete(std::function<void()> fn) {
  if (auto* t = live()) t->onComplete = std::move(fn);
  return *this;
}

// --- system ------------------------------------------------------------------------------------

TweenSystem::TweenSystem(World& world) : WorldSystem(world) {}

TweenSystem::~TweenSystem() = default;

TweenHandle TweenSystem::add(std::shared_ptr<TweenState> state) {
  // Lets onAnimate give a tween no elapsed time in the frame that created it.
  state->createdFrame = world().frameCount();
  TweenHandle handle(state, state->status);
  tweens_.push_back(std::move(state));
  return handle;
}

namespace {

// Leaves get and set to the caller, which must fill them before the tween is stepped.
std::shared_ptr<ValueTween<float>> floatTween(float to, double duration) {
  auto tween = std::make_shared<ValueTween<float>>();
  tween->to = to;
  tween->duration = sanitiseSeconds(duration);
  tween->interpolate = lerpFloat;
  tween->offset = addFloat;
  return tween;
}

std::shared_ptr<ValueTween<Vec3>> vectorTween(Transform& transform, Vec3 to, double duration) {
  auto tween = std::make_shared<ValueTween<Vec3>>();
  tween->to = to;
  tween->duration = sanitiseSeconds(duration);
  tween->interpolate = lerpVec3;
  tween->offset = addVec3;
  // The subject guard is what allows the getters and setters to capture the transform by
  // reference.
  tween->subject = Ref<GameObject>(transform.gameObject());
  tween->hasSubject = true;
  return tween;
}

std::shared_ptr<ValueTween<Quat>> rotationTween(Transform& transform, Quat to, double duration) {
  auto tween = std::make_shared<ValueTween<Quat>>();
  tween->to = to;
  tween->duration = sanitiseSeconds(duration);
  tween->interpolate = [](const Quat& a, const Quat& b, float t) { return Quat::slerp(a, b, t); };
  // The relative turn is multiplied on the right, so it acts in the local frame of the start
  // rotation.
  tween->offset = [](const Quat& a, const Quat& b) { return (a * b).normalized(); };
  tween->subject = Ref<GameObject>(transform.gameObject());
  tween->hasSubject = true;
  tween->get = [&transform] { return transform.localRotation(); };
  tween->set = [&transform](const Quat& q) { transform.setLocalRotation(q); };
  return tween;
}

}  // namespace

TweenHandle TweenSystem::tweenFloat(std::function<float()> getter,
                                    std::function<void(float)> setter, float to, double duration) {
  // Without a usable function no tween is made; the empty handle accepts further calls and ignores
  // them.
  if (!getter || !setter) return {};
  auto tween = floatTween(to, duration);
  tween->get = std::move(getter);
  tween->set = [setter = std::move(setter)](const float& v) { setter(v); };
  return add(std::move(tween));
}

TweenHandle TweenSystem::tweenFloat(float from, float to, double duration,
                                    std::function<void(float)> setter) {
  if (!setter) return {};
  auto tween = floatTween(to, duration);
  tween->from = from;
  tween->fixedFrom = true;
  tween->set = [setter = std::move(setter)](const float& v) { setter(v); };
  return add(std::move(tween));
}

TweenHandle TweenSystem::tweenFloat(float* value, Object& owner, float to, double duration) {
  if (!value) return {};
  auto tween = floatTween(to, duration);
  // The pointer is followed only while the owner exists, so the float must live at least as long
  // as the owner.
  tween->owner = Ref<Object>(owner);
  tween->hasOwner = true;
  tween->get = [value] { return *value; };
  tween->set = [value](const float& v) { *value = v; };
  return add(std::move(tween));
}

TweenHandle TweenSystem::tweenAlpha(std::function<float()> getter,
                                    std::function<void(float)> setter, float to, double duration) {
  if (!getter || !setter) return {};
  auto tween = floatTween(std::clamp(to, 0.0f, 1.0f), duration);
  tween->get = std::move(getter);
  // Clamped again here, because the getter's start or a relative end can lie outside 0 to 1.
  tween->set = [setter = std::move(setter)](const float& v) { setter(std::clamp(v, 0.0f, 1.0f)); };
  return add(std::move(tween));
}

TweenHandle TweenSystem::tweenPosition(Transform& transform, Vec3 to, double duration) {
  auto tween = vectorTween(transform, to, duration);
  tween->get = [&transform] { return transform.position(); };
  tween->set = [&transform](const Vec3& p) { transform.setPosition(p); };
  return add(std::move(tween));
}

TweenHandle TweenSystem::tweenLocalPosition(Transform& transform, Vec3 to, double duration) {
  auto tween = vectorTween(transform, to, duration);
  tween->get = [&transform] { return transform.localPosition(); };
  tween->set = [&transform](const Vec3& p) { transform.setLocalPosition(p); };
  return add(std::move(tween));
}

TweenHandle TweenSystem::tweenLocalRotation(Transform& transform, Quat to, double duration) {
  return add(rotationTween(transform, to.normalized(), duration));
}

// Interpolates the three angles as plain numbers, without taking the shorter way round: from 350
// to 10 it turns back through 180.
TweenHandle TweenSystem::tweenLocalEulerAngles(Transform& transform, Vec3 toDegrees,
                                               double duration) {
  auto tween = vectorTween(transform, toDegrees, duration);
  tween->get = [&transform] { return transform.localEulerAngles(); };
  tween->set = [&transform](const Vec3& deg) { transform.setLocalEulerAngles(deg); };
  return add(std::move(tween));
}

TweenHandle TweenSystem::tweenLocalRotationAround(Transform& transform, Vec3 localAxis,
                                                  float degrees, double duration) {
  auto tween = std::make_shared<RotateAroundTween>();
  tween->duration = sanitiseSeconds(duration);
  tween->subject = Ref<GameObject>(transform.gameObject());
  tween->hasSubject = true;
  tween->transform = &transform;
  tween->axis = localAxis;
  tween->degrees = degrees;
  return add(std::move(tween));
}

int TweenSystem::killTweensOf(const GameObject& target, bool complete) {
  int killed = 0;
  // The copy keeps the states alive and the loop valid when an onComplete callback adds tweens.
  std::vector<std::shared_ptr<TweenState>> snapshot = tweens_;
  for (auto& t : snapshot) {
    // An earlier callback in this loop may already have ended it.
    if (t->status->ended) continue;
    bool matches = (t->hasSubject && t->subject.get() == &target) ||
                   (t->hasTarget && t->target.get() == &target);
    if (!matches) continue;
    killState(*t, complete);
    // Counts the tween even if a failed guard made it end as not complete.
    ++killed;
  }
  return killed;
}

void TweenSystem::killAll(bool complete) {
  // Tweens that callbacks add during the loop are not in the copy and survive.
  std::vector<std::shared_ptr<TweenState>> snapshot = tweens_;
  for (auto& t : snapshot) killState(*t, complete);
}

// Ended tweens can stay in the list until the next onAnimate, so its size would be too high.
std::size_t TweenSystem::activeTweenCount() const {
  return static_cast<std::size_t>(std::count_if(tweens_.begin(), tweens_.end(),
                                                [](const auto& t) { return !t->status->ended; }));
}

void TweenSystem::onAnimate(double dt) {
  const Time& time = world().time();
  // Callbacks may add tweens; those start stepping in the next frame.
  const std::size_t count = tweens_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // A copy, not a reference: a callback that adds a tween can reallocate the list.
    std::shared_ptr<TweenState> tween = tweens_[i];
    step(*tween, tween->unscaled ? time.unscaledDeltaTime : dt,
         tween->createdFrame == time.frameCount);
  }
  // Removal waits until here so that the indices stay valid during the loop.
  std::erase_if(tweens_, [](const auto& t) { return t->status->ended; });
}

}  // namespace kh::engine
