#include "engine/core/world.h"

#include <algorithm>
#include <cstdio>

namespace kh::engine {
namespace {
// One per thread, so worlds stepped on different threads do not see each other as current.
thread_local World* g_current = nullptr;

// Stands in when no library is given, so instantiate() can use `templates_` without a null check.
const std::shared_ptr<const TemplateLibrary>& emptyTemplates() {
  static const auto library = std::make_shared<const TemplateLibrary>();
  return library;
}
const std::shared_ptr<const SceneCatalogue>& emptyScenes() {
  static const auto catalogue = std::make_shared<const SceneCatalogue>();
  return catalogue;
}
}  // namespace

World::World(Options options)
    : name_(std::move(options.name)),
      random_(options.seed),
      templates_(options.templates ? std::move(options.templates) : emptyTemplates()),
      scenes_(options.scenes ? std::move(options.scenes) : emptyScenes()) {
  settings_.persistentDataPath = std::move(options.persistentDataPath);
}

// The scope keeps current() valid for the callbacks run here. Routines go first, because
// destroying their frames runs the destructors of their locals, which may still refer to
// components. Systems go last, from the back of the list.
World::~World() {
  Scope scope(*this);
  for (auto& state : routines_) cancelRoutine(*state);
  for (auto* root : rootObjects()) destroyNow(*root);
  routines_.clear();
  timers_.clear();
  objects_.clear();
  singletons_.clear();
  while (!systems_.empty()) systems_.pop_back();
}

World* World::current() {
  return g_current;
}

// Remembers the outer world, so a world stepped from inside another one gives the place back when
// its scope ends.
World::Scope::Scope(World& world) : previous_(g_current) {
  g_current = &world;
}
World::Scope::~Scope() {
  g_current = previous_;
}

void World::log(Log::Level level, std::string_view message) {
  if (!settings_.loggingEnabled) return;
  if (log_.sink) {
    log_.sink(level, message);
    return;
  }
  // Indexed by the numeric level, so the names must stay in the order of the enum.
  static constexpr const char* kLevels[] = {"info", "warning", "error"};
  // The explicit length is needed because a string_view need not end in a null character.
  std::fprintf(stderr, "[%s] %s: %.*s\n", name_.c_str(), kLevels[static_cast<int>(level)],
               static_cast<int>(message.size()), message.data());
}

void World::post(std::function<void()> fn) {
  std::lock_guard lock(postedMutex_);
  posted_.push_back(std::move(fn));
}

void World::drainPosted() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(postedMutex_);
    // Swapping lets the functions run without the lock. One that calls post() does not deadlock,
    // and what it posts runs at the next drain.
    batch.swap(posted_);
  }
  for (auto& fn : batch)
    if (fn) fn();
}

// --- frame -------------------------------------------------------------------------------------

template <class Fn>
void World::forEachSystem(Fn&& fn) {
  // By index: a hook may add a system (systems are created on first use), which may move the list.
  for (std::size_t i = 0; i < systems_.size(); ++i) fn(*systems_[i]);
}

void World::step(double unscaledSeconds) {
  Scope scope(*this);
  if (unscaledSeconds < 0) unscaledSeconds = 0;
  time_.frameCount++;
  time_.unscaledDeltaTime = unscaledSeconds;
  time_.unscaledTime += unscaledSeconds;
  // The cap affects scaled time alone. With a maximum of 0.1 and a scale of 0.5, a 2 second hitch
  // advances `time` by 0.05 but `unscaledTime` by 2.
  double scaled = std::min(unscaledSeconds, time_.maximumDeltaTime) * time_.timeScale;
  time_.deltaTime = scaled;
  time_.time += scaled;

  forEachSystem([&](WorldSystem& s) { s.onInput(); });

  drainPosted();
  forEachSystem([&](WorldSystem& s) { s.onNetworkDispatch(); });

  fixedAccumulator_ += scaled;
  runFixedSteps();

  runStarts();
  // The fixed steps left their own step length in here.
  time_.deltaTime = scaled;
  runPhase(kUpdatePhase, &Component::update, &Component::wantsUpdate_);
  forEachSystem([&](WorldSystem& s) { s.onUpdate(scaled); });

  runRoutines(WaitKind::NextFrame);
  runTimers();

  forEachSystem([&](WorldSystem& s) { s.onAnimate(scaled); });

  runPhase(kLatePhase, &Component::lateUpdate, &Component::wantsLateUpdate_);
  forEachSystem([&](WorldSystem& s) { s.onLateUpdate(scaled); });

  // Tells EndOfFrame waits made during this pass to aim for the next frame.
  inEndOfFrame_ = true;
  runRoutines(WaitKind::EndOfFrame);
  inEndOfFrame_ = false;

  runDestruction();
  runSceneLoad();

  forEachSystem([&](WorldSystem& s) { s.onNetworkSend(); });

  // The counter merely signals that there is something to sweep. A routine cancelled while running
  // is counted twice, by cancelRoutine and by resumeRoutine.
  if (finishedRoutines_ > 0) {
    finishedRoutines_ = 0;
    std::erase_if(routines_, [](const auto& r) { return r->finished && !r->running; });
  }
}

void World::run(double seconds, double frameRate) {
  double frame = 1.0 / frameRate;
  // Rounds to the nearest whole frame: 0.26 seconds at 10 frames per second gives 3 frames, so 0.3
  // seconds are simulated. `frameRate` must be positive.
  int frames = static_cast<int>(seconds * frameRate + 0.5);
  for (int i = 0; i < frames; ++i) step(frame);
}

void World::runFixedSteps() {
  const double fixed = time_.fixedDeltaTime;
  double scaledFrameEnd = time_.time;
  // Whole steps are taken and the rest is carried over: with a step of 0.02, a frame of 0.05 runs
  // two and leaves 0.01. The tolerance stops rounding error from pushing a due step into the next
  // frame. The step length must be positive for the loop to end.
  while (fixedAccumulator_ + 1e-9 >= fixed) {
    fixedAccumulator_ -= fixed;
    time_.inFixedStep = true;
    time_.fixedTime += fixed;
    time_.deltaTime = fixed;
    fixedStepCount_++;
    // runPhase skips components that have not started, so one enabled in the previous step needs
    // its start() here to take part in this one.
    runStarts();
    runPhase(kFixedPhase, &Component::fixedUpdate, &Component::wantsFixedUpdate_);
    forEachSystem([&](WorldSystem& s) { s.onFixedStep(fixed); });
    runRoutines(WaitKind::FixedStep);
    time_.inFixedStep = false;
  }
  time_.time = scaledFrameEnd;
}

void World::runStarts() {
  // A start() may enable further components, so batches are taken until none is left.
  while (!pendingStarts_.empty()) {
    std::vector<Component*> batch;
    batch.swap(pendingStarts_);
    for (Component* c : batch) {
      // A component switched off and on again before starting is queued twice; `started_` drops
      // the second entry. One that is off now is queued again when it is next enabled.
      if (c->started_ || !c->onEnableCalled_) continue;
      c->started_ = true;
      c->start();
    }
  }
}

void World::runPhase(int phase, void (Component::*work)(), bool Component::*wants) {
  PhaseList& list = phases_[phase];
  // Components enabled during the loop wait for the next round of this phase.
  std::size_t count = list.items.size();
  // Goes by index because the work may append to the list. Removal only empties a slot, so the
  // positions hold during the loop.
  for (std::size_t i = 0; i < count; ++i) {
    Component* c = list.items[i];
    if (!c || !c->started_) continue;
    (c->*work)();
    // A component whose flag is off after its call leaves this phase and is not visited again.
    if (!(c->*wants)) removeFromPhase(*c, phase);
  }
  compactPhase(phase);
}

// Closes the gaps in place and keeps the order. [A, null, B] becomes [A, B], and B's stored slot
// changes from 2 to 1; without that update a later removal would clear the wrong entry.
void World::compactPhase(int phase) {
  PhaseList& list = phases_[phase];
  if (!list.dirty) return;
  list.dirty = false;
  std::size_t out = 0;
  for (Component* c : list.items) {
    if (!c) continue;
    c->phaseSlot_[phase] = static_cast<std::int32_t>(out);
    list.items[out++] = c;
  }
  list.items.resize(out);
}

void World::addToPhase(Component& c, int phase) {
  // A slot of -1 means not listed. This check keeps a component from being listed twice, which its
  // single stored slot could not describe.
  if (c.phaseSlot_[phase] >= 0) return;
  PhaseList& list = phases_[phase];
  c.phaseSlot_[phase] = static_cast<std::int32_t>(list.items.size());
  list.items.push_back(&c);
}

void World::removeFromPhase(Component& c, int phase) {
  std::int32_t slot = c.phaseSlot_[phase];
  if (slot < 0) return;
  phases_[phase].items[static_cast<std::size_t>(slot)] = nullptr;
  phases_[phase].dirty = true;
  c.phaseSlot_[phase] = -1;
}

void World::addBehaviour(Component& c) {
  // This list has no work method of its own; the pause and focus events are sent to its members.
  addToPhase(c, kEnabledPhase);
  if (c.wantsFixedUpdate_) addToPhase(c, kFixedPhase);
  if (c.wantsUpdate_) addToPhase(c, kUpdatePhase);
  if (c.wantsLateUpdate_) addToPhase(c, kLatePhase);
}

void World::removeBehaviour(Component& c) {
  // Tries all four lists rather than the flags, which may have changed since the component was
  // added.
  for (int phase = 0; phase < 4; ++phase) removeFromPhase(c, phase);
}

// --- routines ------------------------------------------------------------------------------------

RoutineHandle World::startRoutine(Component& owner, Routine routine) {
  if (!routine.valid()) return {};
  // On refusal the frame is freed by the destructor of `routine`, without having run any of its
  // body.
  if (!owner.gameObject().activeInHierarchy() || owner.destroying_) {
    log(Log::Level::Warning,
        "routine not started: object '" + owner.gameObject().name() + "' is inactive");
    return {};
  }
  auto state = std::make_shared<RoutineState>();
  state->owner = &owner;
  state->order = nextRoutineOrder_++;
  owner.routineCount_++;
  // From here on the state owns the frame; `routine` no longer destroys it.
  Routine::Handle h = routine.release();
  h.promise().state = state.get();
  state->stack.push_back(h);
  // Listed before the first resume, so a stopRoutines() call from the routine's own first stretch
  // finds it.
  routines_.push_back(state);
  resumeRoutine(state);
  return RoutineHandle(state);
}

// Runs the innermost frame until it next yields, then tears the routine down or queues it by the
// wait it recorded. Callers pass a pointer of their own, not a reference into a queue, since the
// routine may change the queues while it runs.
void World::resumeRoutine(const std::shared_ptr<RoutineState>& state) {
  state->wait = WaitKind::None;
  state->condition = nullptr;
  // While this is set, cancelRoutine leaves the frames alone; destroying a coroutine that is
  // executing is undefined behaviour.
  state->running = true;
  state->stack.back().resume();
  state->running = false;
  if (state->cancelled || state->done) {
    state->finish();
    state->destroyFrames();
    finishedRoutines_++;
    return;
  }
  enqueueRoutine(state);
}

void World::enqueueRoutine(const std::shared_ptr<RoutineState>& state) {
  switch (state->wait) {
    case WaitKind::ScaledSeconds:
      scaledWaits_.push_back({state->wakeTime, state->order, state});
      // LaterWake makes this a heap with the earliest wake time in front, so runRoutines can stop
      // at the first entry that is not due.
      std::push_heap(scaledWaits_.begin(), scaledWaits_.end(), LaterWake{});
      break;
    case WaitKind::RealSeconds:
      realWaits_.push_back({state->wakeTime, state->order, state});
      std::push_heap(realWaits_.begin(), realWaits_.end(), LaterWake{});
      break;
    case WaitKind::EndOfFrame:
      endOfFrameWaits_.push_back(state);
      break;
    case WaitKind::FixedStep:
      fixedWaits_.push_back(state);
      break;
    // NextFrame and Condition waits share this list; runRoutines tells them apart by `wait`.
    default:
      frameWaits_.push_back(state);
      break;
  }
}

// Does not search the wait queues. The entry left there is dropped when runRoutines reaches it and
// finds the state finished.
void World::cancelRoutine(RoutineState& state) {
  if (state.finished) return;
  state.cancelled = true;
  state.finish();
  finishedRoutines_++;
  // A running routine is torn down by resumeRoutine once it yields.
  if (!state.running) state.destroyFrames();
}

void World::runRoutines(WaitKind phase) {
  auto live = [](const std::shared_ptr<RoutineState>& s) { return !s->finished; };
  auto resumeDueList = [&](std::vector<std::shared_ptr<RoutineState>>& queue, auto isDue) {
    std::vector<std::shared_ptr<RoutineState>> batch;
    // Works on a detached batch, so a routine that waits again goes into the emptied queue and is
    // not looked at twice in one pass.
    batch.swap(queue);
    for (auto& s : batch) {
      if (!live(s)) continue;
      if (isDue(*s))
        resumeRoutine(s);
      else
        queue.push_back(std::move(s));
    }
  };
  auto resumeDueHeap = [&](std::vector<TimedWait>& heap, double now) {
    // Entries that are due by time but not by frame are set aside, otherwise the loop would keep
    // popping them. WaitSeconds{0} awaited in update of frame 7 is due at once but has wake frame
    // 8, so it goes back on the heap until then.
    std::vector<TimedWait> notThisFrame;
    while (!heap.empty() && heap.front().wakeTime <= now + 1e-9) {
      std::pop_heap(heap.begin(), heap.end(), LaterWake{});
      TimedWait wait = std::move(heap.back());
      heap.pop_back();
      if (!live(wait.state)) continue;
      if (time_.frameCount < wait.state->wakeFrame)
        notThisFrame.push_back(std::move(wait));  // started this frame: waits at least one
      else
        resumeRoutine(wait.state);
    }
    for (auto& wait : notThisFrame) {
      heap.push_back(std::move(wait));
      std::push_heap(heap.begin(), heap.end(), LaterWake{});
    }
  };

  switch (phase) {
    case WaitKind::FixedStep:
      resumeDueList(fixedWaits_, [&](RoutineState& s) { return fixedStepCount_ >= s.wakeFrame; });
      break;
    case WaitKind::EndOfFrame:
      resumeDueList(endOfFrameWaits_,
                    [&](RoutineState& s) { return time_.frameCount >= s.wakeFrame; });
      break;
    default:
      resumeDueList(frameWaits_, [&](RoutineState& s) {
        if (time_.frameCount < s.wakeFrame) return false;
        if (s.wait != WaitKind::Condition) return true;
        // WaitUntil resumes on true and WaitWhile on false, which is what comparing with
        // `conditionWhile` yields. An empty condition never comes due.
        return s.condition && (s.condition() != s.conditionWhile);
      });
      resumeDueHeap(scaledWaits_, time_.time);
      resumeDueHeap(realWaits_, time_.unscaledTime);
      break;
  }
}

void World::stopRoutine(RoutineHandle& handle) {
  if (auto s = handle.state_.lock()) cancelRoutine(*s);
  // The handle is cleared even if the routine had already ended.
  handle.reset();
}

void World::stopRoutines(const Component& owner) {
  // Spares the scan of all routines for owners with none running.
  if (owner.routineCount_ == 0) return;
  for (auto& s : routines_)
    if (s->owner == &owner) cancelRoutine(*s);
}

std::size_t World::runningRoutineCount() const {
  // Finished routines stay in the list until the end of step(), so its size would be too high.
  return static_cast<std::size_t>(
      std::count_if(routines_.begin(), routines_.end(), [](auto& s) { return !s->finished; }));
}

// --- timers --------------------------------------------------------------------------------------

World::TimerId World::scheduleTimer(Component& owner, std::string methodName,
                                    std::function<void()> fn, double delay, double interval) {
  // A negative delay counts as zero, and an interval of zero or less makes the timer fire once.
  // Delays run on scaled time.
  Timer t{nextTimerId_++,
          &owner,
          std::move(methodName),
          std::move(fn),
          time_.time + std::max(0.0, delay),
          std::max(0.0, interval)};
  timers_.push_back(std::move(t));
  return {timers_.back().id};
}

void World::cancelTimers(const Component& owner, const std::string* methodName) {
  // Flags rather than erases, because a timer callback may call this while runTimers is walking
  // the list. A null `methodName` matches all timers of the owner.
  for (auto& t : timers_)
    if (t.owner == &owner && (!methodName || t.methodName == *methodName)) t.cancelled = true;
}

bool World::hasTimer(const Component& owner, const std::string* methodName) const {
  for (auto& t : timers_)
    if (!t.cancelled && t.owner == &owner && (!methodName || t.methodName == *methodName))
      return true;
  return false;
}

void World::runTimers() {
  // Timers added by a callback lie beyond this count and wait for the next pass.
  std::size_t count = timers_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (timers_[i].cancelled || time_.time + 1e-9 < timers_[i].due) continue;
    Component* owner = timers_[i].owner;
    // Copied, because the callback may add timers and so move the list that holds the original.
    std::function<void()> fn = timers_[i].fn;
    std::string method = timers_[i].methodName;
    // Rescheduling comes before the call, so a callback can cancel its own repetition. The next
    // due time builds on the last one, not on the clock: with an interval of 0.1 and a due time of
    // 1.0, a pass at 1.35 fires once and sets 1.1, so the backlog is worked off one call per
    // frame.
    if (timers_[i].interval > 0)
      timers_[i].due += timers_[i].interval;
    else
      timers_[i].cancelled = true;
    // `timers_` may grow while the callback runs; index again afterwards.
    if (fn)
      fn();
    else
      owner->sendMessage(method);
  }
  std::erase_if(timers_, [](const Timer& t) { return t.cancelled; });
}

// --- objects -------------------------------------------------------------------------------------

GameObject& World::createObject(std::string name, Transform* parent) {
  auto object = std::make_unique<GameObject>(*this, std::move(name));
  // The object lives on the heap, so this reference survives growth of `objects_`.
  GameObject& ref = *object;
  ref.sceneHandle_ = activeSceneHandle_;
  objects_.push_back(std::move(object));
  if (parent) ref.transform().setParent(parent, false);
  return ref;
}

GameObject* World::instantiate(const std::string& templateName, Vec3 position, Quat rotation,
                               Transform* parent) {
  const TemplateRecipe* recipe = templates_->find(templateName);
  if (!recipe) {
    log(Log::Level::Warning, "unknown template '" + templateName + "'");
    return nullptr;
  }
  Scope scope(*this);
  // Holds back awake() while the recipe adds its components, so they wake with the whole object in
  // place. It is declared after the scope and thus ends first, which keeps this world current
  // while they wake.
  Construction construction(*this);
  GameObject& root = createObject(templateName, parent);
  root.templateName_ = templateName;
  root.transform().setPositionAndRotation(position, rotation);
  (*recipe)(root);
  return &root;
}

// Queues the object for runDestruction. Without a delay it is flagged at once and disappears from
// the tag searches; with one, it stays visible until due. A delay of 2 requested at time 5 falls
// due at 7, in scaled time.
void World::destroy(GameObject& object, double delaySeconds) {
  if (object.removed_) return;
  if (delaySeconds <= 0) object.pendingDestroy_ = true;
  pendingDestroys_.push_back({Ref<GameObject>(object), time_.time + std::max(0.0, delaySeconds)});
}

void World::destroy(Component& component) {
  if (component.destroying_) return;
  pendingComponentDestroys_.push_back(&component);
  component.markDestroying();
}

void World::dontDestroyOnLoad(GameObject& object) {
  // Acts on the root, since a scene load decides by the root's handle whether a tree stays.
  object.transform().root().gameObject().setSceneRecursively(kPersistentScene);
}

std::vector<GameObject*> World::rootObjects() const {
  std::vector<GameObject*> roots;
  for (auto& o : objects_)
    if (!o->removed_ && !o->transform().parent()) roots.push_back(o.get());
  return roots;
}

GameObject* World::find(std::string_view name) const {
  // For "A/B/C" the active root "A" is looked up and "B/C" is searched below it. Without a slash,
  // an active object at any depth matches, and the earliest created one wins.
  auto slash = name.find('/');
  std::string_view head = name.substr(0, slash);
  for (auto& o : objects_) {
    if (o->removed_ || !o->activeInHierarchy()) continue;
    if (slash == std::string_view::npos) {
      if (o->name() == name) return o.get();
    } else if (!o->transform().parent() && o->name() == head) {
      if (Transform* t = o->transform().find(name.substr(slash + 1));
          t && t->gameObject().activeInHierarchy())
        return &t->gameObject();
    }
  }
  return nullptr;
}

GameObject* World::findWithTag(std::string_view tag) const {
  for (auto& o : objects_)
    if (!o->removed_ && !o->pendingDestroy_ && o->activeInHierarchy() && o->tag() == tag)
      return o.get();
  return nullptr;
}

std::vector<GameObject*> World::findObjectsWithTag(std::string_view tag) const {
  std::vector<GameObject*> out;
  for (auto& o : objects_)
    if (!o->removed_ && !o->pendingDestroy_ && o->activeInHierarchy() && o->tag() == tag)
      out.push_back(o.get());
  return out;
}

// --- lifecycle -----------------------------------------------------------------------------------

void World::componentAttached(Component& c) {
  // Waking now would let awake() run before the rest of the object has been built.
  if (constructionDepth_ > 0) {
    pendingWake_.push_back(&c);
    return;
  }
  if (c.gameObject().activeInHierarchy()) activateComponent(c);
}

// Takes a component through awake(), once in its life, and onEnable(), once per activation, and
// queues start() for runStarts. Calling it again on an active component does nothing.
void World::activateComponent(Component& c) {
  if (c.destroying_) return;
  if (constructionDepth_ > 0 && !c.awoken_) return;  // woken when construction ends
  GameObject& object = c.gameObject();
  if (!c.awoken_) {
    c.awoken_ = true;
    c.awake();
    // awake() may have destroyed the component or switched its object off, in which case
    // onEnable() must not follow.
    if (c.destroying_ || !object.activeInHierarchy()) return;
  }
  if (c.enabled_ && !c.onEnableCalled_) {
    // Set before the callback, so switching the component off inside onEnable() still gets its
    // matching onDisable().
    c.onEnableCalled_ = true;
    addBehaviour(c);
    c.onEnable();
    if (!c.started_) pendingStarts_.push_back(&c);
  }
}

void World::deactivateComponent(Component& c) {
  if (!c.onEnableCalled_) return;
  // Cleared first, so a nested call from onDisable() returns at once.
  c.onEnableCalled_ = false;
  removeBehaviour(c);
  c.onDisable();
}

void World::hierarchyActivated(GameObject& object) {
  // By index, as a callback may add components to this object.
  for (std::size_t i = 0; i < object.components_.size(); ++i) {
    Component& c = *object.components_[i];
    activateComponent(c);
    if (!object.activeInHierarchy()) return;  // a component turned it off again
  }
}

void World::hierarchyDeactivated(GameObject& object) {
  for (std::size_t i = 0; i < object.components_.size(); ++i) {
    Component& c = *object.components_[i];
    deactivateComponent(c);
    // Turning an object off ends its routines, while its timers stay scheduled. Disabling through
    // deactivateComponent alone leaves the routines going.
    stopRoutines(c);
  }
}

void World::endConstruction() {
  // Nested constructions wake nothing; the outermost one wakes the whole batch. The depth is
  // already zero by then, so components attached from an awake() are woken directly.
  if (--constructionDepth_ > 0) return;
  std::vector<Component*> batch;
  batch.swap(pendingWake_);
  for (Component* c : batch)
    if (!c->destroying_ && c->gameObject().activeInHierarchy()) activateComponent(*c);
}

void World::destroyComponentNow(Component& c) {
  c.markDestroying();
  deactivateComponent(c);
  stopRoutines(c);
  cancelTimers(c, nullptr);
  if (c.awoken_) c.onDestroy();
  std::erase(pendingStarts_, &c);
  std::erase(pendingWake_, &c);
  c.markDead();
}

void World::destroyNow(GameObject& object) {
  if (object.removed_) return;
  object.pendingDestroy_ = true;
  object.removed_ = true;
  objectsRemoved_ = true;
  for (Transform* child : std::vector<Transform*>(object.transform().children()))
    destroyNow(child->gameObject());
  for (auto& c : object.components_) {
    c->markDestroying();
    deactivateComponent(*c);
  }
  for (auto& c : object.components_) {
    stopRoutines(*c);
    cancelTimers(*c, nullptr);
    if (c->awoken_) c->onDestroy();
    std::erase(pendingStarts_, c.get());
    std::erase(pendingWake_, c.get());
    c->markDead();
  }
  if (Transform* parent = object.transform().parent())
    std::erase(parent->children_, &object.transform());
  object.transform().parent_ = nullptr;
  object.markDead();
}

void World::runDestruction() {
  if (!pendingComponentDestroys_.empty()) {
    std::vector<Component*> batch;
    batch.swap(pendingComponentDestroys_);
    for (Component* c : batch) {
      GameObject& owner = c->gameObject();
      if (owner.removed_) continue;
      destroyComponentNow(*c);
      std::erase_if(owner.components_, [c](const auto& p) { return p.get() == c; });
      owner.forgetLookups();
    }
  }
  if (!pendingDestroys_.empty()) {
    std::vector<PendingDestroy> keep;
    std::vector<PendingDestroy> batch;
    batch.swap(pendingDestroys_);
    for (auto& p : batch) {
      GameObject* object = p.object.get();
      if (!object) continue;
      if (time_.time + 1e-9 < p.due) {
        keep.push_back(std::move(p));
        continue;
      }
      destroyNow(*object);
    }
    for (auto& p : pendingDestroys_) keep.push_back(std::move(p));
    pendingDestroys_ = std::move(keep);
  }
  if (objectsRemoved_) {
    objectsRemoved_ = false;
    std::erase_if(objects_, [](const auto& o) { return o->removed_; });
  }
}

// --- scenes --------------------------------------------------------------------------------------

bool World::loadScene(int index) {
  if (index < 0 || index >= scenes_->count()) {
    log(Log::Level::Warning, "unknown scene index " + std::to_string(index));
    return false;
  }
  // Just a request: the load happens near the end of step(), and a later request in the same frame
  // replaces this one.
  requestedScene_ = index;
  return true;
}

bool World::loadScene(std::string_view name) {
  int index = scenes_->indexOf(name);
  if (index < 0) {
    log(Log::Level::Warning, "unknown scene '" + std::string(name) + "'");
    return false;
  }
  return loadScene(index);
}

std::shared_ptr<SceneLoadOperation> World::loadSceneAsync(int index) {
  auto op = std::make_shared<SceneLoadOperation>();
  op->sceneIndex = index;
  if (index < 0 || index >= scenes_->count()) {
    log(Log::Level::Warning, "unknown scene index " + std::to_string(index));
    // A failed request returns a finished operation, so code waiting for it does not hang.
    op->isDone = true;
    return op;
  }
  op->progress = 0.1f;
  asyncLoads_.push_back({op, time_.frameCount});
  return op;
}

std::shared_ptr<SceneLoadOperation> World::loadSceneAsync(std::string_view name) {
  // An unknown name has a negative index, which the other overload rejects.
  return loadSceneAsync(scenes_->indexOf(name));
}

void World::runSceneLoad() {
  int index = requestedScene_;
  // Cleared before loading, so a request made while the new scene is built survives until the next
  // frame.
  requestedScene_ = -1;
  std::shared_ptr<SceneLoadOperation> asyncDone;
  if (index < 0) {
    for (auto it = asyncLoads_.begin(); it != asyncLoads_.end(); ++it) {
      // An asynchronous load waits at least one frame: requested in frame 10, it reports 0.9 at
      // the end of that frame and loads in frame 11. One scene is loaded per frame, and a direct
      // request goes first.
      if (it->requestFrame < time_.frameCount) {
        asyncDone = it->operation;
        index = asyncDone->sceneIndex;
        asyncLoads_.erase(it);
        break;
      }
      it->operation->progress = 0.9f;
    }
  }
  if (index < 0) return;
  performSceneLoad(index);
  if (asyncDone) {
    asyncDone->progress = 1;
    asyncDone->isDone = true;
  }
}

void World::performSceneLoad(int index) {
  for (GameObject* root : rootObjects())
    if (root->sceneHandle() != kPersistentScene) destroyNow(*root);
  std::erase_if(objects_, [](const auto& o) { return o->removed_; });
  // Their objects were torn down above, so these entries would never find a target.
  std::erase_if(pendingDestroys_, [](const PendingDestroy& p) { return !p.object; });

  activeSceneIndex_ = index;
  // A new handle per load tells two loads of the same scene index apart.
  activeSceneHandle_ = nextSceneHandle_++;
  activeSceneName_ = scenes_->name(index);
  {
    // The inner block ends the construction, and so wakes the components, before the systems and
    // listeners hear of the scene.
    Construction construction(*this);
    if (const auto& build = scenes_->builder(index)) build(*this);
  }
  forEachSystem([&](WorldSystem& s) { s.onSceneLoaded(activeSceneHandle_); });
  sceneLoaded_(index);
}

// --- application events ----------------------------------------------------------------------

void World::setApplicationPaused(bool paused) {
  Scope scope(*this);
  paused_ = paused;
  // A copy, since callbacks may enable or disable components. One disabled by an earlier callback
  // is still told.
  std::vector<Component*> targets = phases_[kEnabledPhase].items;
  for (Component* c : targets)
    if (c && !c->destroying_) c->onApplicationPause(paused);
  forEachSystem([&](WorldSystem& s) { s.onApplicationPause(paused); });
}

void World::setApplicationFocused(bool focused) {
  Scope scope(*this);
  // Copied for the same reason as in setApplicationPaused; empty slots left by removed components
  // are skipped.
  std::vector<Component*> targets = phases_[kEnabledPhase].items;
  for (Component* c : targets)
    if (c && !c->destroying_) c->onApplicationFocus(focused);
  forEachSystem([&](WorldSystem& s) { s.onApplicationFocus(focused); });
}

}  // namespace kh::engine
