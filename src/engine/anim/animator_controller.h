#pragma once
// Description of an animated character's state machine, declared once with its template and
// shared (read-only) by every Animator that plays it: parameters, layers of states with their
// clips and events, and the transitions between states.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kh::engine {

enum class AnimatorParameterKind : std::uint8_t { Float, Int, Bool, Trigger };

std::string_view toString(AnimatorParameterKind kind);

// Stable 32-bit id of a parameter or state name, so hot paths can skip string hashing.
int animatorHash(std::string_view name);

struct AnimatorParameter {
  std::string name;
  AnimatorParameterKind kind = AnimatorParameterKind::Float;
  float defaultFloat = 0;
  int defaultInt = 0;
  bool defaultBool = false;
};

// Optional argument of an animation event.
using AnimationEventArgument = std::variant<std::monostate, int, float, std::string>;

struct AnimationEvent {
  double time = 0;  // seconds from the start of the clip, within [0, length]
  std::string functionName;
  AnimationEventArgument argument;
};

struct AnimationClip {
  std::string name;
  double length = 1;  // seconds at speed 1
  bool loop = false;
  std::vector<AnimationEvent> events;
};

struct AnimatorState {
  std::string name;
  AnimationClip clip;
  double speed = 1;
};

enum class AnimatorConditionMode : std::uint8_t {
  If,        // bool true, or trigger set
  IfNot,     // bool false
  Greater,   // float or int above the threshold
  Less,      // float or int below the threshold
  Equals,    // int equal to the threshold
  NotEqual,  // int different from the threshold
};

struct AnimatorCondition {
  std::string parameter;
  AnimatorConditionMode mode = AnimatorConditionMode::If;
  float threshold = 0;
};

struct AnimatorTransition {
  std::string from;  // empty: from any state of the layer
  std::string to;
  std::vector<AnimatorCondition> conditions;
  // Normalised time of the source state from which the transition may fire. Below 1 on a looping
  // state it is checked once per loop, when playback crosses that fraction.
  std::optional<double> exitTime;
  double duration = 0;  // seconds during which both states play before the destination takes over
  bool canTransitionToSelf = false;  // only for any-state transitions

  AnimatorTransition& when(std::string parameter, AnimatorConditionMode mode, float threshold = 0) {
    conditions.push_back({std::move(parameter), mode, threshold});
    return *this;
  }
  AnimatorTransition& withExitTime(double normalised) {
    exitTime = normalised;
    return *this;
  }
  AnimatorTransition& withDuration(double seconds) {
    duration = seconds;
    return *this;
  }
};

struct AnimatorLayer {
  std::string name;
  std::string defaultState;  // the first state added when left empty
  float weight = 1;
  std::vector<AnimatorState> states;
  std::vector<AnimatorTransition> transitions;

  AnimatorState& addState(std::string stateName, AnimationClip clip, double speed = 1);
  // Transition between two states; from "" means from any state.
  AnimatorTransition& addTransition(std::string fromState, std::string toState);
  AnimatorTransition& addAnyStateTransition(std::string toState) {
    return addTransition("", std::move(toState));
  }
  const AnimatorState* findState(std::string_view stateName) const;
};

class AnimatorController {
 public:
  explicit AnimatorController(std::string name = "controller") : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  AnimatorController& addFloat(std::string name, float defaultValue = 0);
  AnimatorController& addInt(std::string name, int defaultValue = 0);
  AnimatorController& addBool(std::string name, bool defaultValue = false);
  AnimatorController& addTrigger(std::string name);

  // The first layer is the base layer; it is created on first use.
  AnimatorLayer& baseLayer();
  AnimatorLayer& addLayer(std::string name);

  // Shorthands on the base layer.
  AnimatorState& addState(std::string stateName, AnimationClip clip, double speed = 1) {
    return baseLayer().addState(std::move(stateName), std::move(clip), speed);
  }
  AnimatorTransition& addTransition(std::string fromState, std::string toState) {
    return baseLayer().addTransition(std::move(fromState), std::move(toState));
  }
  AnimatorTransition& addAnyStateTransition(std::string toState) {
    return baseLayer().addAnyStateTransition(std::move(toState));
  }

  const std::vector<AnimatorParameter>& parameters() const { return parameters_; }
  const std::vector<AnimatorLayer>& layers() const { return layers_; }
  const AnimatorParameter* findParameter(std::string_view name) const;

  // Every problem of the description, one line each; empty when it is sound. An Animator skips
  // what is broken (and logs these lines) instead of failing.
  std::vector<std::string> validate() const;

 private:
  AnimatorController& addParameter(AnimatorParameter parameter);

  std::string name_;
  std::vector<AnimatorParameter> parameters_;
  std::vector<AnimatorLayer> layers_;
};

}  // namespace kh::engine
