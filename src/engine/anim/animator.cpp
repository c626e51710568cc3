#include "engine/anim/animator.h"

#include <algorithm>
#include <cmath>

namespace kh::engine {

namespace {

// A very long frame on a very short looping clip must not stall the frame.
constexpr int kMaxLoopsPerAdvance = 64;

const std::string kNoState;

}  // namespace

Animator::Animator(std::shared_ptr<const AnimatorController> controller)
    : controller_(std::move(controller)) {
  compile();
}

void Animator::setController(std::shared_ptr<const AnimatorController> controller) {
  controller_ = std::move(controller);
  compile();
  flushWarnings();
}

void Animator::compile() {
  ++generation_;
  values_.clear();
  valueIndex_.clear();
  names_.clear();
  layers_.clear();
  if (!controller_) return;
  const AnimatorController& description = *controller_;
  for (const auto& line : description.validate()) pendingWarnings_.push_back(line);

  for (const auto& parameter : description.parameters()) {
    if (parameter.name.empty()) continue;
    int id = animatorHash(parameter.name);
    if (valueIndex_.count(id)) continue;  // duplicate or clashing id: the first one wins
    Value value;
    value.kind = parameter.kind;
    value.floatValue = parameter.defaultFloat;
    value.intValue = parameter.defaultInt;
    value.boolValue = parameter.kind == AnimatorParameterKind::Bool && parameter.defaultBool;
    valueIndex_[id] = static_cast<int>(values_.size());
    values_.push_back(value);
    names_.push_back(parameter.name);
  }

  for (const auto& layerDescription : description.layers()) {
    Layer layer;
    layer.description = &layerDescription;
    auto stateIndex = [&](const std::string& name) {
      for (std::size_t i = 0; i < layerDescription.states.size(); ++i)
        if (layerDescription.states[i].name == name) return static_cast<int>(i);
      return -1;
    };
    for (const auto& state : layerDescription.states) {
      double length = state.clip.length;
      layer.lengths.push_back(std::isfinite(length) && length > 0 ? length : 1.0);
    }
    for (const auto& t : layerDescription.transitions) {
      Transition transition;
      transition.from = t.from.empty() ? -1 : stateIndex(t.from);
      transition.to = stateIndex(t.to);
      if ((!t.from.empty() && transition.from < 0) || transition.to < 0) continue;
      if (t.conditions.empty() && !t.exitTime) continue;
      bool usable = true;
      for (const auto& c : t.conditions) {
        const Value* value = nullptr;
        auto it = valueIndex_.find(animatorHash(c.parameter));
        if (it != valueIndex_.end() && names_[it->second] == c.parameter)
          value = &values_[it->second];
        if (!value) {
          usable = false;
          break;
        }
        transition.conditions.push_back({it->second, c.mode, c.threshold});
      }
      if (!usable) continue;
      transition.hasExitTime = t.exitTime.has_value() && std::isfinite(*t.exitTime);
      transition.exitTime = transition.hasExitTime ? std::max(0.0, *t.exitTime) : 0;
      transition.duration = std::isfinite(t.duration) ? std::max(0.0, t.duration) : 0;
      transition.canTransitionToSelf = t.canTransitionToSelf;
      layer.transitions.push_back(std::move(transition));
    }
    layer.defaultState = layerDescription.defaultState.empty()
                             ? 0
                             : std::max(0, stateIndex(layerDescription.defaultState));
    layers_.push_back(std::move(layer));
  }
  for (auto& layer : layers_)
    if (!layer.lengths.empty()) enter(layer, layer.current, layer.defaultState, 0);
}

void Animator::awake() {
  awoken_ = true;
  flushWarnings();
}

void Animator::onEnable() {
  auto& system = world().requireSystem<AnimatorSystem>();
  auto& list = system.animators_;
  std::erase_if(list, [](const Ref<Animator>& a) { return !a; });
  if (std::find(list.begin(), list.end(), this) == list.end()) list.emplace_back(this);
}

void Animator::onDisable() {
  if (auto* system = world().system<AnimatorSystem>())
    std::erase_if(system->animators_, [this](const Ref<Animator>& a) { return !a || a == this; });
}

void Animator::warnOnce(const std::string& message) const {
  if (!warned_.insert(message).second) return;
  pendingWarnings_.push_back(message);
  if (awoken_) const_cast<Animator*>(this)->flushWarnings();
}

void Animator::flushWarnings() {
  if (!awoken_) return;
  for (const auto& line : pendingWarnings_)
    world().log(Log::Level::Warning, "animator of '" + gameObject().name() + "': " + line);
  pendingWarnings_.clear();
}

// --- parameters --------------------------------------------------------------------------------

const Animator::Value* Animator::find(const AnimatorParameterKey& key,
                                      AnimatorParameterKind kind) const {
  auto it = valueIndex_.find(key.id());
  if (it == valueIndex_.end() || (!key.name().empty() && names_[it->second] != key.name())) {
    std::string label =
        key.name().empty() ? "#" + std::to_string(key.id()) : std::string(key.name());
    warnOnce("parameter '" + label + "' does not exist");
    return nullptr;
  }
  const Value& value = values_[it->second];
  bool fits = value.kind == kind ||
              (kind == AnimatorParameterKind::Bool && value.kind == AnimatorParameterKind::Trigger);
  if (!fits) {
    warnOnce("parameter '" + names_[it->second] + "' is a " + std::string(toString(value.kind)) +
             ", not a " + std::string(toString(kind)));
    return nullptr;
  }
  return &value;
}

Animator::Value* Animator::find(const AnimatorParameterKey& key, AnimatorParameterKind kind) {
  return const_cast<Value*>(static_cast<const Animator*>(this)->find(key, kind));
}

void Animator::setFloat(AnimatorParameterKey key, float value) {
  if (Value* v = find(key, AnimatorParameterKind::Float)) {
    v->floatValue = value;
    v->velocity = 0;
  }
}

void Animator::setFloat(AnimatorParameterKey key, float target, float dampTime, float deltaTime) {
  Value* v = find(key, AnimatorParameterKind::Float);
  if (!v) return;
  if (!(dampTime > 0)) {
    v->floatValue = target;
    v->velocity = 0;
    return;
  }
  if (!(deltaTime > 0)) return;
  // Critically damped spring, integrated exactly enough for any frame length.
  float omega = 2.0f / dampTime;
  float x = omega * deltaTime;
  float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
  float change = v->floatValue - target;
  float temp = (v->velocity + omega * change) * deltaTime;
  v->velocity = (v->velocity - omega * temp) * decay;
  float result = target + (change + temp) * decay;
  // Never step past the target.
  if ((target - v->floatValue > 0) == (result > target)) {
    result = target;
    v->velocity = 0;
  }
  v->floatValue = result;
}

float Animator::getFloat(AnimatorParameterKey key) const {
  const Value* v = find(key, AnimatorParameterKind::Float);
  return v ? v->floatValue : 0.0f;
}

void Animator::setInteger(AnimatorParameterKey key, int value) {
  if (Value* v = find(key, AnimatorParameterKind::Int)) v->intValue = value;
}

int Animator::getInteger(AnimatorParameterKey key) const {
  const Value* v = find(key, AnimatorParameterKind::Int);
  return v ? v->intValue : 0;
}

void Animator::setBool(AnimatorParameterKey key, bool value) {
  Value* v = find(key, AnimatorParameterKind::Bool);
  if (v && v->kind == AnimatorParameterKind::Bool) v->boolValue = value;
}

bool Animator::getBool(AnimatorParameterKey key) const {
  const Value* v = find(key, AnimatorParameterKind::Bool);
  return v && v->boolValue;
}

void Animator::setTrigger(AnimatorParameterKey key) {
  if (Value* v = find(key, AnimatorParameterKind::Trigger)) v->boolValue = true;
}

void Animator::resetTrigger(AnimatorParameterKey key) {
  if (Value* v = find(key, AnimatorParameterKind::Trigger)) v->boolValue = false;
}

void Animator::resetAllTriggers() {
  for (auto& v : values_)
    if (v.kind == AnimatorParameterKind::Trigger) v.boolValue = false;
}

bool Animator::hasParameter(AnimatorParameterKey key) const {
  auto it = valueIndex_.find(key.id());
  return it != valueIndex_.end() && (key.name().empty() || names_[it->second] == key.name());
}

std::vector<AnimatorParameterInfo> Animator::parameters() const {
  std::vector<AnimatorParameterInfo> out;
  out.reserve(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i)
    out.push_back({names_[i], values_[i].kind, animatorHash(names_[i])});
  return out;
}

// --- states ------------------------------------------------------------------------------------

void Animator::enter(Layer& layer, Playback& playback, int state, double normalisedTime) {
  playback.state = state;
  double start = std::isfinite(normalisedTime) && normalisedTime > 0 ? normalisedTime : 0;
  playback.time = start * layer.lengths[state];
  playback.previousTime = playback.time;
  playback.fresh = true;
}

bool Animator::play(std::string_view stateName, int layerIndex, double normalisedTime) {
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    if (layerIndex >= 0 && static_cast<int>(i) != layerIndex) continue;
    Layer& layer = layers_[i];
    const auto& states = layer.description->states;
    for (std::size_t s = 0; s < states.size(); ++s) {
      if (states[s].name != stateName) continue;
      enter(layer, layer.current, static_cast<int>(s), normalisedTime);
      layer.inTransition = false;
      ++generation_;
      return true;
    }
  }
  warnOnce("state '" + std::string(stateName) + "' does not exist");
  return false;
}

const std::string& Animator::currentStateName(int layer) const {
  if (layer < 0 || layer >= layerCount() || layers_[layer].current.state < 0) return kNoState;
  return layers_[layer].description->states[layers_[layer].current.state].name;
}

double Animator::normalisedTime(int layer) const {
  if (layer < 0 || layer >= layerCount() || layers_[layer].current.state < 0) return 0;
  const Layer& l = layers_[layer];
  return l.current.time / l.lengths[l.current.state];
}

bool Animator::isInTransition(int layer) const {
  return layer >= 0 && layer < layerCount() && layers_[layer].inTransition;
}

const std::string& Animator::nextStateName(int layer) const {
  if (!isInTransition(layer)) return kNoState;
  return layers_[layer].description->states[layers_[layer].next.state].name;
}

// --- playback ----------------------------------------------------------------------------------

void Animator::collectEvents(const Layer& layer, const Playback& playback,
                             std::vector<PendingEvent>& out) const {
  const AnimatorState& state = layer.description->states[playback.state];
  const double length = layer.lengths[playback.state];
  const double from = playback.previousTime;
  const double to = playback.time;
  // An event exactly at the start fires once, on the first advance of the state.
  auto after = [&](double t) { return playback.fresh ? t >= from : t > from; };
  for (const auto& event : state.clip.events) {
    if (!std::isfinite(event.time) || event.time < 0 || event.time > length) continue;
    if (!state.clip.loop) {
      if (after(event.time) && event.time <= to) out.push_back({event.time, &event});
      continue;
    }
    double k = std::max(0.0, std::floor((from - event.time) / length));
    for (int n = 0; n <= kMaxLoopsPerAdvance; ++n, ++k) {
      double at = event.time + k * length;
      if (at > to) break;
      if (after(at)) out.push_back({at, &event});
    }
  }
}

bool Animator::exitTimeReached(const Layer& layer, const Transition& transition,
                               bool enteredThisAdvance) const {
  if (!transition.hasExitTime) return true;
  const Playback& p = layer.current;
  const double length = layer.lengths[p.state];
  const double before = p.previousTime / length;
  const double now = p.time / length;
  const bool loops = layer.description->states[p.state].clip.loop;
  if (!loops || transition.exitTime >= 1) return now >= transition.exitTime;
  // Looping state: once per loop, when playback crosses the exit fraction.
  double crossing = std::floor(before) + transition.exitTime;
  if (crossing < before || (crossing == before && !enteredThisAdvance)) crossing += 1;
  return crossing <= now;
}

bool Animator::conditionsHold(const Transition& transition) const {
  for (const auto& c : transition.conditions) {
    const Value& v = values_[c.parameter];
    const float number =
        v.kind == AnimatorParameterKind::Int ? static_cast<float>(v.intValue) : v.floatValue;
    bool holds = false;
    switch (c.mode) {
      case AnimatorConditionMode::If:
        holds = v.boolValue;
        break;
      case AnimatorConditionMode::IfNot:
        holds = !v.boolValue;
        break;
      case AnimatorConditionMode::Greater:
        holds = number > c.threshold;
        break;
      case AnimatorConditionMode::Less:
        holds = number < c.threshold;
        break;
      case AnimatorConditionMode::Equals:
        holds = number == c.threshold;
        break;
      case AnimatorConditionMode::NotEqual:
        holds = number != c.threshold;
        break;
    }
    if (!holds) return false;
  }
  return true;
}

void Animator::fire(Layer& layer, const Transition& transition) {
  for (const auto& c : transition.conditions)
    if (values_[c.parameter].kind == AnimatorParameterKind::Trigger)
      values_[c.parameter].boolValue = false;
  if (transition.duration <= 0) {
    enter(layer, layer.current, transition.to, 0);
    return;
  }
  enter(layer, layer.next, transition.to, 0);
  layer.inTransition = true;
  layer.transitionElapsed = 0;
  layer.transitionDuration = transition.duration;
}

void Animator::evaluateTransitions(Layer& layer, bool enteredThisAdvance) {
  if (layer.inTransition) {
    if (layer.transitionElapsed + 1e-9 >= layer.transitionDuration) {
      layer.current = layer.next;
      layer.inTransition = false;
    }
    return;
  }
  // Any-state transitions take precedence over those of the current state.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& transition : layer.transitions) {
      bool anyState = transition.from < 0;
      if (anyState != (pass == 0)) continue;
      if (!anyState && transition.from != layer.current.state) continue;
      if (anyState && transition.to == layer.current.state && !transition.canTransitionToSelf)
        continue;
      if (!exitTimeReached(layer, transition, enteredThisAdvance) || !conditionsHold(transition))
        continue;
      fire(layer, transition);
      return;
    }
  }
}

double Animator::stateSpeed(const Layer& layer, const Playback& playback) const {
  double speed = layer.description->states[playback.state].speed;
  return std::isfinite(speed) && speed > 0 ? speed : 0.0;
}

void Animator::advance(double deltaTime) {
  if (!(deltaTime >= 0) || !std::isfinite(deltaTime)) return;
  const double step = deltaTime * speed_;
  const std::uint64_t generation = generation_;
  // An event handler may replace the controller; the clips we walk must outlive this advance.
  const std::shared_ptr<const AnimatorController> keepAlive = controller_;
  std::vector<PendingEvent> events;
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    Layer& layer = layers_[i];
    if (layer.current.state < 0) continue;
    layer.current.previousTime = layer.current.time;
    layer.current.time += step * stateSpeed(layer, layer.current);
    events.clear();
    collectEvents(layer, layer.current, events);
    if (layer.inTransition) {
      layer.next.previousTime = layer.next.time;
      layer.next.time += step * stateSpeed(layer, layer.next);
      layer.transitionElapsed += step;
      collectEvents(layer, layer.next, events);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const PendingEvent& a, const PendingEvent& b) { return a.at < b.at; });
    for (const auto& pending : events) {
      dispatch(*pending.event);
      // A handler may have replaced the controller, jumped to a state or turned us off.
      if (generation_ != generation || !isActiveAndEnabled()) break;
    }
    if (generation_ != generation) return;
    const bool entered = layer.current.fresh;
    layer.current.fresh = false;
    layer.next.fresh = false;
    if (!isActiveAndEnabled()) return;
    evaluateTransitions(layer, entered);
  }
}

void Animator::dispatch(const AnimationEvent& event) {
  // Handlers may add or destroy components, so walk a snapshot of weak references.
  std::vector<Ref<Component>> targets;
  for (Component* c : gameObject().getComponents<Component>()) targets.emplace_back(c);
  bool handled = false;
  for (auto& ref : targets) {
    Component* c = ref.get();
    if (!c) continue;
    bool done = false;
    if (auto* receiver = dynamic_cast<AnimationEventReceiver*>(c))
      done = receiver->onAnimationEvent(event);
    if (!done) done = c->sendMessage(event.functionName);
    handled = handled || done;
  }
  if (!handled) warnOnce("animation event '" + event.functionName + "' has no receiver");
}

// --- system ------------------------------------------------------------------------------------

void AnimatorSystem::onAnimate(double dt) {
  const double unscaled = world().time().unscaledDeltaTime;
  // Handlers may enable or disable animators while we walk.
  std::vector<Ref<Animator>> snapshot = animators_;
  for (auto& ref : snapshot) {
    Animator* animator = ref.get();
    if (!animator || !animator->isActiveAndEnabled()) continue;
    animator->advance(animator->updateMode() == AnimatorUpdateMode::UnscaledTime ? unscaled : dt);
  }
}

}  // namespace kh::engine
