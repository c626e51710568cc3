/*
 * Builds the description of an animated state machine piece by piece and checks it as a whole
 * afterwards. The add functions append to vectors and accept whatever they are given, so
 * duplicates, dangling names and bad numbers stay in place until validate() turns them into
 * messages. States, transitions and conditions refer to each other by name, resolved by linear
 * search where the first match wins. References returned while building point into those vectors,
 * so a later add to the same vector can invalidate them.
 */
#include "engine/anim/animator_controller.h"

#include <cmath>
#include <set>
#include <unordered_map>

namespace kh::engine {

std::string_view toString(AnimatorParameterKind kind) {
  switch (kind) {
    case AnimatorParameterKind::Float:
      return "float";
    case AnimatorParameterKind::Int:
      return "int";
    case AnimatorParameterKind::Bool:
      return "bool";
    case AnimatorParameterKind::Trigger:
      return "trigger";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "unknown";
}

int animatorHash(std::string_view name) {
  // FNV-1a: cheap, stable across runs and platforms.
  std::uint32_t hash = 2166136261u;
  // Reading bytes as unsigned keeps non-ASCII names platform independent: a signed 0xE9 would be
  // widened to 0xFFFFFFE9 and flip the upper bits of the hash.
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 16777619u;
  }
  // The 32 bits are kept, so hashes above 2147483647 come out as negative ids, which are valid.
  return static_cast<int>(hash);
}

AnimatorState& AnimatorLayer::addState(std::string stateName, AnimationClip clip, double speed) {
  // Must run before the push below, which moves stateName away.
  if (clip.name.empty()) clip.name = stateName;
  states.push_back({std::move(stateName), std::move(clip), speed});
  return states.back();
}

AnimatorTransition& AnimatorLayer::addTransition(std::string fromState, std::string toState) {
  AnimatorTransition transition;
  transition.from = std::move(fromState);
  transition.to = std::move(toState);
  transitions.push_back(std::move(transition));
  return transitions.back();
}

// The pointer refers into states, so it is good only until that vector changes.
const AnimatorState* AnimatorLayer::findState(std::string_view stateName) const {
  for (const auto& state : states)
    if (state.name == stateName) return &state;
  return nullptr;
}

AnimatorController& AnimatorController::addParameter(AnimatorParameter parameter) {
  parameters_.push_back(std::move(parameter));
  return *this;
}

AnimatorController& AnimatorController::addFloat(std::string name, float defaultValue) {
  return addParameter({std::move(name), AnimatorParameterKind::Float, defaultValue, 0, false});
}

AnimatorController& AnimatorController::addInt(std::string name, int defaultValue) {
  return addParameter({std::move(name), AnimatorParameterKind::Int, 0, defaultValue, false});
}

AnimatorController& AnimatorController::addBool(std::string name, bool defaultValue) {
  return addParameter({std::move(name), AnimatorParameterKind::Bool, 0, 0, defaultValue});
}

AnimatorController& AnimatorController::addTrigger(std::string name) {
  return addParameter({std::move(name), AnimatorParameterKind::Trigger, 0, 0, false});
}

AnimatorLayer& AnimatorController::baseLayer() {
  // An empty default state, weight 1, and no states or transitions yet.
  if (layers_.empty()) layers_.push_back({"Base Layer", "", 1, {}, {}});
  return layers_.front();
}

// The first layer added here becomes the one baseLayer() returns. If baseLayer() or a shorthand
// ran earlier, "Base Layer" already holds that place and the new layer goes behind it.
AnimatorLayer& AnimatorController::addLayer(std::string name) {
  if (layers_.empty()) {
    layers_.push_back({std::move(name), "", 1, {}, {}});
    return layers_.front();
  }
  layers_.push_back({std::move(name), "", 1, {}, {}});
  return layers_.back();
}

const AnimatorParameter* AnimatorController::findParameter(std::string_view name) const {
  for (const auto& parameter : parameters_)
    if (parameter.name == name) return &parameter;
  return nullptr;
}

namespace {

// Tells validate() whether a condition can be tested against a parameter. Triggers accept only If,
// and equality tests are kept to ints, so Equals on a float parameter is rejected.
bool modeFitsKind(AnimatorConditionMode mode, AnimatorParameterKind kind) {
  using Mode = AnimatorConditionMode;
  using Kind = AnimatorParameterKind;
  switch (mode) {
    case Mode::If:
      return kind == Kind::Bool || kind == Kind::Trigger;
    case Mode::IfNot:
      return kind == Kind::Bool;
    case Mode::Greater:
    case Mode::Less:
      return kind == Kind::Float || kind == Kind::Int;
    case Mode::Equals:
    case Mode::NotEqual:
      return kind == Kind::Int;
  }
  return false;
}

}  // namespace

// Collects messages without stopping at the first, so one broken state or transition can yield
// several. Parameters come first, then each layer with its states before its transitions.
std::vector<std::string> AnimatorController::validate() const {
  std::vector<std::string> errors;
  const std::string prefix = "animator controller '" + name_ + "': ";

  std::set<std::string> parameterNames;
  std::unordered_map<int, std::string> hashes;
  for (const auto& parameter : parameters_) {
    if (parameter.name.empty()) {
      errors.push_back(prefix + "a parameter has no name");
      // Skipping here keeps nameless parameters out of the duplicate and id checks.
      continue;
    }
    if (!parameterNames.insert(parameter.name).second)
      errors.push_back(prefix + "parameter '" + parameter.name + "' is declared twice");
    // emplace keeps the first name stored under an id. A repeated name finds itself there, and the
    // comparison below stops it from being reported a second time as an id clash.
    auto [it, inserted] = hashes.emplace(animatorHash(parameter.name), parameter.name);
    if (!inserted && it->second != parameter.name)
      errors.push_back(prefix + "parameters '" + it->second + "' and '" + parameter.name +
                       "' have the same id");
  }

  for (const auto& layer : layers_) {
    const std::string where = prefix + "layer '" + layer.name + "': ";
    if (layer.states.empty()) errors.push_back(where + "has no states");
    std::set<std::string> stateNames;
    for (const auto& state : layer.states) {
      if (state.name.empty()) errors.push_back(where + "a state has no name");
      if (!stateNames.insert(state.name).second)
        errors.push_back(where + "state '" + state.name + "' is declared twice");
      // The finite test is needed because NaN <= 0 is false and would otherwise pass; the checks
      // below do the same.
      if (!std::isfinite(state.clip.length) || state.clip.length <= 0)
        errors.push_back(where + "state '" + state.name + "' has a clip without a positive length");
      // Speed 0 is accepted.
      if (!std::isfinite(state.speed) || state.speed < 0)
        errors.push_back(where + "state '" + state.name + "' has a negative or invalid speed");
      for (const auto& event : state.clip.events) {
        if (event.functionName.empty())
          errors.push_back(where + "state '" + state.name + "' has an event without a function");
        // Both ends of the clip count as inside: with length 2, an event at 2 passes and one at
        // 2.1 is reported.
        if (!std::isfinite(event.time) || event.time < 0 || event.time > state.clip.length)
          errors.push_back(where + "event '" + event.functionName + "' of state '" + state.name +
                           "' lies outside its clip");
      }
    }
    if (!layer.defaultState.empty() && !layer.findState(layer.defaultState))
      errors.push_back(where + "default state '" + layer.defaultState + "' does not exist");

    for (const auto& transition : layer.transitions) {
      const std::string label = where + "transition '" +
                                (transition.from.empty() ? "any" : transition.from) + "' -> '" +
                                transition.to + "': ";
      // An empty source stands for any state, so only a named one has to exist.
      if (!transition.from.empty() && !layer.findState(transition.from))
        errors.push_back(label + "unknown source state");
      if (!layer.findState(transition.to)) errors.push_back(label + "unknown destination state");
      // Tests whether an exit time is present, not its value, so an exit time of 0 is enough for a
      // transition without conditions.
      if (transition.conditions.empty() && !transition.exitTime)
        errors.push_back(label + "needs a condition or an exit time");
      // There is no upper limit: 1.5 passes.
      if (transition.exitTime && (!std::isfinite(*transition.exitTime) || *transition.exitTime < 0))
        errors.push_back(label + "negative or invalid exit time");
      if (!std::isfinite(transition.duration) || transition.duration < 0)
        errors.push_back(label + "negative or invalid duration");
      for (const auto& condition : transition.conditions) {
        const AnimatorParameter* parameter = findParameter(condition.parameter);
        if (!parameter)
          errors.push_back(label + "unknown parameter '" + condition.parameter + "'");
        else if (!modeFitsKind(condition.mode, parameter->kind))
          errors.push_back(label + "condition does not fit the " +
                           std::string(toString(parameter->kind)) + " parameter '" +
                           condition.parameter + "'");
      }
    }
  }
  return errors;
}

}  // namespace kh::engine
