#pragma once
// A World is one peer: its scenes and objects, clock, routines, timers, random source and
// systems (physics, navigation, audio, network client...). Several Worlds can live in one process
// and are stepped in turn on one thread; nothing in a World reads the wall clock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/layers.h"
#include "engine/core/object.h"
#include "engine/core/random.h"
#include "engine/core/routine.h"
#include "engine/core/signal.h"
#include "engine/core/type_id.h"

namespace kh::engine {

class World;

// Handle of the scene that holds objects kept across scene loads.
inline constexpr int kPersistentScene = -1;

// Engine-wide services with hooks into the frame. A World calls the hooks of its systems in the
// order they were added.
class WorldSystem {
 public:
  explicit WorldSystem(World& world) : world_(world) {}
  WorldSystem(const WorldSystem&) = delete;
  WorldSystem& operator=(const WorldSystem&) = delete;
  virtual ~WorldSystem() = default;

  World& world() const { return world_; }

  virtual void onInput() {}
  virtual void onNetworkDispatch() {}
  // After the fixed-step work of components; physics steps and reports contacts here.
  virtual void onFixedStep(double dt) { (void)dt; }
  // After the per-frame work of components.
  virtual void onUpdate(double dt) { (void)dt; }
  // Tweens and animators.
  virtual void onAnimate(double dt) { (void)dt; }
  virtual void onLateUpdate(double dt) { (void)dt; }
  // Periodic serialisation and the flush of outgoing network messages.
  virtual void onNetworkSend() {}
  virtual void onSceneLoaded(int sceneHandle) { (void)sceneHandle; }
  virtual void onApplicationPause(bool paused) { (void)paused; }
  virtual void onApplicationFocus(bool focused) { (void)focused; }

 private:
  World& world_;
};

struct Time {
  double time = 0;          // scaled seconds since the World started
  double unscaledTime = 0;  // real seconds since the World started
  double deltaTime = 0;     // scaled length of this frame (the fixed step inside fixed work)
  double unscaledDeltaTime = 0;
  double fixedDeltaTime = 0.02;
  double fixedTime = 0;
  double timeScale = 1;
  double maximumDeltaTime = 1.0 / 3.0;  // longest scaled frame the fixed steps catch up with
  std::uint64_t frameCount = 0;
  bool inFixedStep = false;
};

enum class InternetReachability : std::uint8_t {
  NotReachable,
  ViaCarrierData,
  ViaLocalAreaNetwork
};

// Engine settings that the game reads and changes; tests set the device facts.
struct ApplicationSettings {
  int targetFrameRate = -1;
  int qualityLevel = 2;
  bool neverSleep = false;
  bool loggingEnabled = true;
  int systemMemoryMb = 4096;
  InternetReachability internetReachability = InternetReachability::ViaLocalAreaNetwork;
  std::string persistentDataPath;  // the save-store folder of this World
  std::string version = "1.0";
  bool quitRequested = false;
};

// Builds the objects of a spawn template under the given root object.
using TemplateRecipe = std::function<void(GameObject& root)>;

// Spawn templates by name. Immutable recipes; can be shared by several Worlds.
class TemplateLibrary {
 public:
  void add(const std::string& name, TemplateRecipe recipe) { recipes_[name] = std::move(recipe); }
  const TemplateRecipe* find(const std::string& name) const {
    auto it = recipes_.find(name);
    return it == recipes_.end() ? nullptr : &it->second;
  }
  bool contains(const std::string& name) const { return recipes_.count(name) != 0; }

 private:
  std::map<std::string, TemplateRecipe> recipes_;
};

// Builds a scene's objects into the World.
using SceneBuilder = std::function<void(World& world)>;

// Scenes in build order: index 0 is the first scene (the start menu).
class SceneCatalogue {
 public:
  int add(const std::string& name, SceneBuilder builder) {
    entries_.push_back({name, std::move(builder)});
    return static_cast<int>(entries_.size()) - 1;
  }
  int indexOf(std::string_view name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].name == name) return static_cast<int>(i);
    return -1;
  }
  int count() const { return static_cast<int>(entries_.size()); }
  const std::string& name(int index) const { return entries_.at(index).name; }
  const SceneBuilder& builder(int index) const { return entries_.at(index).builder; }

 private:
  struct Entry {
    std::string name;
    SceneBuilder builder;
  };
  std::vector<Entry> entries_;
};

// Progress of an asynchronous scene load.
struct SceneLoadOperation {
  bool isDone = false;
  float progress = 0;
  int sceneIndex = -1;
};

struct Log {
  enum class Level : std::uint8_t { Info, Warning, Error };
  std::function<void(Level, std::string_view)> sink;  // stderr when empty
};

class World {
 public:
  struct Options {
    std::uint64_t seed = 1;
    std::string name = "world";
    std::shared_ptr<const TemplateLibrary> templates;
    std::shared_ptr<const SceneCatalogue> scenes;
    std::string persistentDataPath;
  };

  explicit World(Options options);
  World() : World(Options{}) {}
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World();

  const std::string& name() const { return name_; }

  // The World whose frame (or scope) is running on this thread; null outside any.
  static World* current();
  class Scope {
   public:
    explicit Scope(World& world);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    World* previous_;
  };

  // --- frames -------------------------------------------------------------------------------
  // Runs one frame that lasts `unscaledSeconds` of real time.
  void step(double unscaledSeconds);
  // Frames of 1/frameRate seconds until `seconds` have passed.
  void run(double seconds, double frameRate = 60);

  const Time& time() const { return time_; }
  double timeSeconds() const { return time_.time; }
  double unscaledTime() const { return time_.unscaledTime; }
  double deltaTime() const { return time_.deltaTime; }
  std::uint64_t frameCount() const { return time_.frameCount; }
  void setTimeScale(double scale) { time_.timeScale = scale < 0 ? 0 : scale; }

  Random& random() { return random_; }
  ApplicationSettings& settings() { return settings_; }
  const ApplicationSettings& settings() const { return settings_; }

  // Application focus and pause, reported to every component and system.
  void setApplicationPaused(bool paused);
  void setApplicationFocused(bool focused);
  bool applicationPaused() const { return paused_; }

  // Runs `fn` on this World's thread in the next frame's network dispatch. Safe from any thread.
  void post(std::function<void()> fn);

  void log(Log::Level level, std::string_view message);
  Log& logger() { return log_; }

  // --- systems ------------------------------------------------------------------------------
  template <class T, class... Args>
  T& addSystem(Args&&... args) {
    auto system = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T& ref = *system;
    // After construction: the constructor may add the systems it needs first.
    const std::uint32_t type = TypeIds<SystemTypes>::of<std::remove_cv_t<T>>();
    if (systemsByType_.size() <= type) systemsByType_.resize(type + 1, nullptr);
    systemsByType_[type] = system.get();
    systems_.push_back(std::move(system));
    return ref;
  }
  // The system last added as a T; null when none. Looked up very often, so by a dense type id.
  template <class T>
  T* system() const {
    const std::uint32_t type = TypeIds<SystemTypes>::of<std::remove_cv_t<T>>();
    return type < systemsByType_.size() ? static_cast<T*>(systemsByType_[type]) : nullptr;
  }
  // The system of type T, created with T(World&) on first use.
  template <class T>
  T& requireSystem() {
    if (T* existing = system<T>()) return *existing;
    return addSystem<T>();
  }

  // Per-World singletons (the game's process-wide objects), keyed by type.
  template <class T>
  void setSingleton(T* instance) {
    const std::uint32_t type = TypeIds<SingletonTypes>::of<std::remove_cv_t<T>>();
    if (singletons_.size() <= type) singletons_.resize(type + 1, nullptr);
    singletons_[type] = instance;
  }
  template <class T>
  T* singleton() const {
    const std::uint32_t type = TypeIds<SingletonTypes>::of<std::remove_cv_t<T>>();
    return type < singletons_.size() ? static_cast<T*>(singletons_[type]) : nullptr;
  }
  template <class T>
  void clearSingleton(const T* instance) {
    const std::uint32_t type = TypeIds<SingletonTypes>::of<std::remove_cv_t<T>>();
    if (type < singletons_.size() && singletons_[type] == instance) singletons_[type] = nullptr;
  }

  // --- objects ------------------------------------------------------------------------------
  // A new empty object in the active scene.
  GameObject& createObject(std::string name, Transform* parent = nullptr);
  // A copy of a spawn template; null for an unknown template.
  GameObject* instantiate(const std::string& templateName, Vec3 position = {}, Quat rotation = {},
                          Transform* parent = nullptr);
  // The object goes at the end of this frame (after `delaySeconds` of scaled time if given).
  void destroy(GameObject& object, double delaySeconds = 0);
  void destroy(Component& component);
  // Keeps a root object (and its children) across scene loads.
  void dontDestroyOnLoad(GameObject& object);
  // Builds objects without waking their components until the outermost construction ends, so
  // that every component finds its siblings in awake.
  class Construction {
   public:
    explicit Construction(World& world) : world_(world) { ++world_.constructionDepth_; }
    ~Construction() { world_.endConstruction(); }
    Construction(const Construction&) = delete;
    Construction& operator=(const Construction&) = delete;

   private:
    World& world_;
  };

  std::vector<GameObject*> rootObjects() const;
  std::size_t objectCount() const { return objects_.size(); }
  // Active object by name (or "a/b" path from a root); null when none.
  GameObject* find(std::string_view name) const;
  GameObject* findWithTag(std::string_view tag) const;
  std::vector<GameObject*> findObjectsWithTag(std::string_view tag) const;

  template <class T>
  std::vector<T*> findObjectsOfType(bool includeInactive = false) const {
    std::vector<T*> out;
    for (auto& object : objects_) {
      if (object->pendingDestroy_ || (!includeInactive && !object->activeInHierarchy())) continue;
      for (auto& c : object->components())
        if (auto* t = dynamic_cast<T*>(c.get());
            t && !c->destroying_ && (includeInactive || c->enabled()))
          out.push_back(t);
    }
    return out;
  }
  template <class T>
  T* findObjectOfType(bool includeInactive = false) const {
    for (auto& object : objects_) {
      if (object->pendingDestroy_ || (!includeInactive && !object->activeInHierarchy())) continue;
      for (auto& c : object->components())
        if (auto* t = dynamic_cast<T*>(c.get());
            t && !c->destroying_ && (includeInactive || c->enabled()))
          return t;
    }
    return nullptr;
  }

  const TemplateLibrary& templates() const { return *templates_; }

  // --- scenes -------------------------------------------------------------------------------
  const SceneCatalogue& scenes() const { return *scenes_; }
  // Replaces the loaded scenes at the end of this frame; false for an unknown scene.
  bool loadScene(int index);
  bool loadScene(std::string_view name);
  // Loads at the end of the next frame; the operation reports when it is done.
  std::shared_ptr<SceneLoadOperation> loadSceneAsync(int index);
  std::shared_ptr<SceneLoadOperation> loadSceneAsync(std::string_view name);
  // Name and build index of the active scene ("" and -1 before the first load).
  const std::string& activeSceneName() const { return activeSceneName_; }
  int activeSceneIndex() const { return activeSceneIndex_; }
  int activeSceneHandle() const { return activeSceneHandle_; }
  // Raised after a scene's objects are built and awake, with the build index.
  Signal<int>& sceneLoaded() { return sceneLoaded_; }

  // --- routines and timers (components use their own methods) -------------------------------
  RoutineHandle startRoutine(Component& owner, Routine routine);
  void stopRoutine(RoutineHandle& handle);
  void stopRoutines(const Component& owner);
  std::size_t runningRoutineCount() const;

  struct TimerId {
    std::uint64_t value = 0;
  };
  TimerId scheduleTimer(Component& owner, std::string methodName, std::function<void()> fn,
                        double delay, double interval);
  void cancelTimers(const Component& owner, const std::string* methodName);
  bool hasTimer(const Component& owner, const std::string* methodName) const;

 private:
  friend class GameObject;
  friend class Component;
  friend struct WaitSeconds;
  friend struct WaitRealSeconds;
  friend struct NextFrame;
  friend struct EndOfFrame;
  friend struct NextFixedStep;
  friend struct WaitUntil;
  friend struct WaitWhile;

  struct Timer {
    std::uint64_t id;
    Component* owner;
    std::string methodName;
    std::function<void()> fn;
    double due;
    double interval;  // 0 for one-shot
    bool cancelled = false;
  };
  struct PendingDestroy {
    Ref<GameObject> object;
    double due;
  };

  // Lifecycle plumbing.
  void registerObject(std::unique_ptr<GameObject> object);
  void componentAttached(Component& component);
  void activateComponent(Component& component);
  void deactivateComponent(Component& component);
  void hierarchyActivated(GameObject& object);
  void hierarchyDeactivated(GameObject& object);
  void wake(GameObject& object);
  void endConstruction();
  void addBehaviour(Component& component);
  void removeBehaviour(Component& component);
  void addToPhase(Component& component, int phase);
  void removeFromPhase(Component& component, int phase);
  void compactPhase(int phase);
  void runPhase(int phase, void (Component::*work)(), bool Component::*wants);
  void destroyNow(GameObject& object);
  void destroyComponentNow(Component& component);
  void runStarts();

  // Frame phases.
  void runFixedSteps();
  void runRoutines(WaitKind phase);
  void runTimers();
  void runDestruction();
  void runSceneLoad();
  void drainPosted();
  void performSceneLoad(int index);
  void resumeRoutine(const std::shared_ptr<RoutineState>& state);
  void enqueueRoutine(const std::shared_ptr<RoutineState>& state);
  void cancelRoutine(RoutineState& state);
  template <class Fn>
  void forEachSystem(Fn&& fn);

  std::string name_;
  Time time_;
  Random random_;
  ApplicationSettings settings_;
  Log log_;
  bool paused_ = false;
  bool inEndOfFrame_ = false;
  double fixedAccumulator_ = 0;
  std::uint64_t fixedStepCount_ = 0;

  std::vector<std::unique_ptr<WorldSystem>> systems_;
  struct SystemTypes;
  std::vector<WorldSystem*> systemsByType_;  // by TypeIds<SystemTypes>; null where none
  struct SingletonTypes;
  std::vector<void*> singletons_;  // by TypeIds<SingletonTypes>; null where none

  std::vector<std::unique_ptr<GameObject>> objects_;
  bool objectsRemoved_ = false;
  // Enabled components of active objects: every one, and those with fixed-step, per-frame and
  // late per-frame work. A component leaves a work list the first time it turns out to have
  // no work of that kind, so idle components cost nothing per frame.
  enum Phase { kEnabledPhase = 0, kFixedPhase = 1, kUpdatePhase = 2, kLatePhase = 3 };
  struct PhaseList {
    std::vector<Component*> items;
    bool dirty = false;
  };
  PhaseList phases_[4];
  std::vector<Component*> pendingStarts_;
  std::vector<Component*> pendingWake_;
  int constructionDepth_ = 0;
  std::vector<PendingDestroy> pendingDestroys_;
  std::vector<Component*> pendingComponentDestroys_;

  std::shared_ptr<const TemplateLibrary> templates_;
  std::shared_ptr<const SceneCatalogue> scenes_;
  int activeSceneIndex_ = -1;
  int activeSceneHandle_ = 0;
  int nextSceneHandle_ = 1;
  std::string activeSceneName_;
  int requestedScene_ = -1;
  struct AsyncLoad {
    std::shared_ptr<SceneLoadOperation> operation;
    std::uint64_t requestFrame;
  };
  std::vector<AsyncLoad> asyncLoads_;
  Signal<int> sceneLoaded_;

  // Every routine started and not yet swept, and the waiting ones queued by what they wait for.
  std::vector<std::shared_ptr<RoutineState>> routines_;
  std::size_t finishedRoutines_ = 0;
  std::uint64_t nextRoutineOrder_ = 0;
  struct TimedWait {
    double wakeTime;
    std::uint64_t order;
    std::shared_ptr<RoutineState> state;
  };
  struct LaterWake {
    bool operator()(const TimedWait& a, const TimedWait& b) const {
      return a.wakeTime != b.wakeTime ? a.wakeTime > b.wakeTime : a.order > b.order;
    }
  };
  std::vector<std::shared_ptr<RoutineState>> frameWaits_;  // next frame and conditions
  std::vector<TimedWait> scaledWaits_;                     // heaps on wake time
  std::vector<TimedWait> realWaits_;
  std::vector<std::shared_ptr<RoutineState>> endOfFrameWaits_;
  std::vector<std::shared_ptr<RoutineState>> fixedWaits_;
  std::vector<Timer> timers_;
  std::uint64_t nextTimerId_ = 1;

  std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace kh::engine
