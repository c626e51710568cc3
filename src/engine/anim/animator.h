#pragma once
// The Animator plays an AnimatorController on its object: it holds the parameter values, runs the
// state machine of every layer in the animation phase of the frame, and delivers clip events to
// the components of its object.
//
// Clip events reach a component in one of two ways: a component that implements
// AnimationEventReceiver gets every event with its argument; otherwise the event calls the
// method registered under the event's function name (Component::registerMethod), without the
// argument. Every live component of the object is offered the event.
//
// An Animator keeps its states and parameters while its object is inactive and carries on from
// there when it is active again.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/anim/animator_controller.h"
#include "engine/core/world.h"

namespace kh::engine {

class AnimationEventReceiver {
 public:
  virtual ~AnimationEventReceiver() = default;
  // True when this component handled the event; false lets it fall back to registered methods.
  virtual bool onAnimationEvent(const AnimationEvent& event) = 0;
};

// Names a parameter by its name or by its animatorHash id.
class AnimatorParameterKey {
 public:
  AnimatorParameterKey(const char* name) : AnimatorParameterKey(std::string_view(name)) {}
  AnimatorParameterKey(const std::string& name) : AnimatorParameterKey(std::string_view(name)) {}
  AnimatorParameterKey(std::string_view name) : name_(name), id_(animatorHash(name)) {}
  AnimatorParameterKey(int id) : id_(id) {}

  int id() const { return id_; }
  // Empty when the key was made from an id.
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
  int id_ = 0;
};

struct AnimatorParameterInfo {
  std::string name;
  AnimatorParameterKind kind;
  int id;
};

enum class AnimatorUpdateMode : std::uint8_t { ScaledTime, UnscaledTime };

class Animator : public Component {
 public:
  Animator() = default;
  explicit Animator(std::shared_ptr<const AnimatorController> controller);

  // Resets every parameter to its default and every layer to its default state.
  void setController(std::shared_ptr<const AnimatorController> controller);
  const std::shared_ptr<const AnimatorController>& controller() const { return controller_; }

  // --- parameters --------------------------------------------------------------------------
  // Unknown names and kind mismatches are ignored (reads give 0 / false) with one warning each.
  void setFloat(AnimatorParameterKey key, float value);
  // Moves the value towards `target` with critically damped smoothing: `dampTime` is roughly the
  // time to get there; calling it every frame with the frame time converges without overshoot.
  void setFloat(AnimatorParameterKey key, float target, float dampTime, float deltaTime);
  float getFloat(AnimatorParameterKey key) const;
  void setInteger(AnimatorParameterKey key, int value);
  int getInteger(AnimatorParameterKey key) const;
  void setBool(AnimatorParameterKey key, bool value);
  // For a trigger: whether it is set.
  bool getBool(AnimatorParameterKey key) const;
  void setTrigger(AnimatorParameterKey key);
  void resetTrigger(AnimatorParameterKey key);
  void resetAllTriggers();
  bool hasParameter(AnimatorParameterKey key) const;
  std::vector<AnimatorParameterInfo> parameters() const;

  // --- states --------------------------------------------------------------------------------
  // Jumps to a state now (cancelling a transition). layer -1: the first layer that has the
  // state. False for an unknown state.
  bool play(std::string_view stateName, int layer = -1, double normalisedTime = 0);
  int layerCount() const { return static_cast<int>(layers_.size()); }
  // "" without a controller or for an unknown layer.
  const std::string& currentStateName(int layer = 0) const;
  bool isInState(std::string_view stateName, int layer = 0) const {
    return currentStateName(layer) == stateName;
  }
  // Seconds played divided by the clip length; its whole part counts finished loops and it
  // keeps growing past 1 on a clip that does not loop.
  double normalisedTime(int layer = 0) const;
  bool isInTransition(int layer = 0) const;
  // Destination of the running transition; "" when none.
  const std::string& nextStateName(int layer = 0) const;

  double speed() const { return speed_; }
  void setSpeed(double speed) { speed_ = speed > 0 ? speed : 0; }
  AnimatorUpdateMode updateMode() const { return updateMode_; }
  void setUpdateMode(AnimatorUpdateMode mode) { updateMode_ = mode; }
  // Kept for the render side; root motion is not applied by the engine.
  bool applyRootMotion() const { return applyRootMotion_; }
  void setApplyRootMotion(bool apply) { applyRootMotion_ = apply; }

  // Advances every layer by `deltaTime` seconds (before speed). The AnimatorSystem calls this in
  // the animation phase; tests may call it directly.
  void advance(double deltaTime);

  void awake() override;
  void onEnable() override;
  void onDisable() override;

 private:
  struct Value {
    AnimatorParameterKind kind = AnimatorParameterKind::Float;
    float floatValue = 0;
    int intValue = 0;
    bool boolValue = false;  // bool value, or trigger set
    float velocity = 0;      // of the damped float
  };
  struct Condition {
    int parameter;  // index into values_
    AnimatorConditionMode mode;
    float threshold;
  };
  struct Transition {
    int from;  // -1: any state
    int to;
    std::vector<Condition> conditions;
    bool hasExitTime;
    double exitTime;
    double duration;
    bool canTransitionToSelf;
  };
  struct Playback {
    int state = -1;
    double time = 0;          // seconds into the state
    double previousTime = 0;  // before the last advance
    bool fresh = true;        // events at the very start have not been offered yet
  };
  struct Layer {
    const AnimatorLayer* description = nullptr;
    std::vector<double> lengths;  // sanitised clip lengths by state
    std::vector<Transition> transitions;
    int defaultState = 0;
    Playback current;
    Playback next;
    bool inTransition = false;
    double transitionElapsed = 0;
    double transitionDuration = 0;
  };
  struct PendingEvent {
    double at;
    const AnimationEvent* event;
  };

  void compile();
  const Value* find(const AnimatorParameterKey& key, AnimatorParameterKind kind) const;
  Value* find(const AnimatorParameterKey& key, AnimatorParameterKind kind);
  void warnOnce(const std::string& message) const;
  void flushWarnings();
  void enter(Layer& layer, Playback& playback, int state, double normalisedTime);
  void collectEvents(const Layer& layer, const Playback& playback,
                     std::vector<PendingEvent>& out) const;
  bool exitTimeReached(const Layer& layer, const Transition& transition,
                       bool enteredThisAdvance) const;
  double stateSpeed(const Layer& layer, const Playback& playback) const;
  bool conditionsHold(const Transition& transition) const;
  void fire(Layer& layer, const Transition& transition);
  void evaluateTransitions(Layer& layer, bool enteredThisAdvance);
  void dispatch(const AnimationEvent& event);

  std::shared_ptr<const AnimatorController> controller_;
  std::vector<Value> values_;
  std::unordered_map<int, int> valueIndex_;  // parameter id -> index
  std::vector<std::string> names_;           // parameter names by index
  std::vector<Layer> layers_;
  double speed_ = 1;
  AnimatorUpdateMode updateMode_ = AnimatorUpdateMode::ScaledTime;
  bool applyRootMotion_ = false;
  bool awoken_ = false;
  std::uint64_t generation_ = 0;  // bumped by play and setController
  mutable std::vector<std::string> pendingWarnings_;
  mutable std::unordered_set<std::string> warned_;
};

// Steps every enabled Animator of active objects in the animation phase of the frame.
class AnimatorSystem : public WorldSystem {
 public:
  using WorldSystem::WorldSystem;
  void onAnimate(double dt) override;

 private:
  friend class Animator;
  std::vector<Ref<Animator>> animators_;
};

}  // namespace kh::engine
