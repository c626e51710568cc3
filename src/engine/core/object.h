#pragma once
// Scene objects, their transforms and components, and weak references that turn null once the
// object they point at has been destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/routine.h"
#include "engine/core/type_id.h"

namespace kh::engine {

class World;
class GameObject;
class Component;
class Collider;
struct Collision;

// Liveness shared between an object and every reference to it.
struct Liveness {
  bool alive = true;
};

// Base of everything that can be destroyed and referred to weakly.
class Object {
 public:
  Object() : liveness_(std::make_shared<Liveness>()) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() { liveness_->alive = false; }

  bool alive() const { return liveness_->alive; }
  const std::shared_ptr<Liveness>& liveness() const { return liveness_; }

 private:
  friend class World;
  void markDead() { liveness_->alive = false; }

 private:
  std::shared_ptr<Liveness> liveness_;
};

// A weak reference: null after the object is destroyed (at the end of the frame of the destroy).
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* object) : object_(object), liveness_(object ? object->liveness() : nullptr) {}
  Ref(T& object) : Ref(&object) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other) : Ref(other.get()) {}

  T* get() const { return liveness_ && liveness_->alive ? object_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* o) const { return get() == o; }
  void reset() {
    object_ = nullptr;
    liveness_.reset();
  }

 private:
  T* object_ = nullptr;
  std::shared_ptr<Liveness> liveness_;
};

// Position, rotation and scale relative to the parent, and the hierarchy.
class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(owner) {}

  GameObject& gameObject() const { return owner_; }

  Vec3 localPosition() const { return localPosition_; }
  Quat localRotation() const { return localRotation_; }
  Vec3 localScale() const { return localScale_; }
  Vec3 localEulerAngles() const { return localRotation_.eulerAngles(); }
  void setLocalPosition(Vec3 p);
  void setLocalRotation(Quat q);
  void setLocalScale(Vec3 s);
  void setLocalEulerAngles(Vec3 deg) { setLocalRotation(Quat::euler(deg)); }

  Vec3 position() const;
  Quat rotation() const;
  Vec3 lossyScale() const;
  Vec3 eulerAngles() const { return rotation().eulerAngles(); }
  void setPosition(Vec3 p);
  void setRotation(Quat q);
  void setPositionAndRotation(Vec3 p, Quat q);
  void setEulerAngles(Vec3 deg) { setRotation(Quat::euler(deg)); }

  Vec3 forward() const { return rotation() * Vec3::forward(); }
  Vec3 up() const { return rotation() * Vec3::up(); }
  Vec3 right() const { return rotation() * Vec3::right(); }
  void setForward(Vec3 f) { setRotation(Quat::lookRotation(f)); }

  void translate(Vec3 worldDelta) { setPosition(position() + worldDelta); }
  void rotate(Vec3 localEulerDeg) { setLocalRotation(localRotation_ * Quat::euler(localEulerDeg)); }
  // Turns so that forward points at `target`.
  void lookAt(Vec3 target, Vec3 worldUp = Vec3::up());

  Vec3 transformPoint(Vec3 local) const;
  Vec3 inverseTransformPoint(Vec3 world) const;
  Vec3 transformDirection(Vec3 local) const { return rotation() * local; }
  Vec3 inverseTransformDirection(Vec3 world) const { return rotation().inverse() * world; }

  Transform* parent() const { return parent_; }
  // Keeps the world pose when worldPositionStays, otherwise the local one.
  void setParent(Transform* parent, bool worldPositionStays = true);
  const std::vector<Transform*>& children() const { return children_; }
  std::size_t childCount() const { return children_.size(); }
  Transform* child(std::size_t index) const {
    return index < children_.size() ? children_[index] : nullptr;
  }
  // Direct child by name, or a path "a/b/c" of names.
  Transform* find(std::string_view path) const;
  bool isChildOf(const Transform& ancestor) const;
  Transform& root();

  // Changes whenever this transform or any ancestor moves; lets systems skip unchanged objects.
  std::uint64_t poseStamp() const;
  // The newest stamp handed out to any transform: while it stays the same, nothing has moved.
  static std::uint64_t latestPoseStamp();

 private:
  friend class GameObject;
  friend class World;

  GameObject& owner_;
  Vec3 localPosition_;
  Quat localRotation_;
  Vec3 localScale_ = Vec3::one();
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  std::uint64_t stamp_ = 0;
  // poseStamp() as it was when latestPoseStamp() was poseCachedAt_: still true while no stamp
  // has been handed out since.
  mutable std::uint64_t poseCache_ = 0;
  mutable std::uint64_t poseCachedAt_ = ~std::uint64_t{0};
};

// Behaviour attached to a GameObject. Override the lifecycle hooks that the component needs.
class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  GameObject& gameObject() const { return *gameObject_; }
  Transform& transform() const;
  World& world() const;

  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isActiveAndEnabled() const;

  // Lifecycle, in this order: awake, onEnable, start (before the first frame), per frame,
  // onDisable, onDestroy.
  virtual void awake() {}
  virtual void onEnable() {}
  virtual void start() {}
  virtual void fixedUpdate() { wantsFixedUpdate_ = false; }
  virtual void update() { wantsUpdate_ = false; }
  virtual void lateUpdate() { wantsLateUpdate_ = false; }
  virtual void onDisable() {}
  virtual void onDestroy() {}

  // Physics reactions, with the other collider.
  virtual void onTriggerEnter(Collider& other) { (void)other; }
  virtual void onTriggerExit(Collider& other) { (void)other; }
  virtual void onCollisionEnter(const Collision& collision) { (void)collision; }

  virtual void onApplicationPause(bool paused) { (void)paused; }
  virtual void onApplicationFocus(bool focused) { (void)focused; }

  // Routines run until they finish, are stopped, or the object is deactivated or destroyed.
  RoutineHandle startRoutine(Routine routine);
  void stopRoutine(RoutineHandle& handle);
  void stopAllRoutines();

  // Timers on scaled time. By-name timers call a method registered with registerMethod.
  void registerMethod(const std::string& name, std::function<void()> method);
  void invoke(const std::string& methodName, double delaySeconds);
  void invokeRepeating(const std::string& methodName, double delaySeconds, double repeatSeconds);
  void invoke(std::function<void()> fn, double delaySeconds);
  void cancelInvoke(const std::string& methodName);
  void cancelInvoke();
  bool isInvoking(const std::string& methodName) const;
  bool isInvoking() const;
  // Calls a registered method now; false when there is none by that name.
  bool sendMessage(const std::string& methodName);

  template <class T>
  T* getComponent() const;

 private:
  friend class GameObject;
  friend class World;
  friend class Transform;
  friend struct RoutineState;

  // Hides the component from lookups from now on.
  void markDestroying();

  GameObject* gameObject_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool onEnableCalled_ = false;
  bool destroying_ = false;
  bool wantsUpdate_ = true;
  bool wantsFixedUpdate_ = true;
  bool wantsLateUpdate_ = true;
  std::int32_t phaseSlot_[4] = {-1, -1, -1, -1};  // index in each of World's per-phase lists
  std::uint32_t routineCount_ = 0;                // routines running for this component
  std::unordered_map<std::string, std::function<void()>> methods_;
};

class GameObject : public Object {
 public:
  GameObject(World& world, std::string name);
  ~GameObject() override;

  World& world() const { return world_; }
  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const std::string& tag() const { return tag_; }
  void setTag(std::string tag) { tag_ = std::move(tag); }
  bool compareTag(std::string_view tag) const { return tag_ == tag; }
  int layer() const { return layer_; }
  void setLayer(int layer);
  // Sets this object's layer and every descendant's.
  void setLayerRecursively(int layer);

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void setActive(bool active);

  // Scene this object belongs to; kPersistentScene for objects kept across scene loads.
  int sceneHandle() const { return sceneHandle_; }
  bool isStatic() const { return isStatic_; }
  void setStatic(bool isStatic) { isStatic_ = isStatic; }
  bool destroyed() const { return pendingDestroy_; }
  // Name of the spawn template this object was instantiated from, if any.
  const std::string& templateName() const { return templateName_; }

  template <class T, class... Args>
  T& addComponent(Args&&... args) {
    auto component = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *component;
    attach(std::move(component));
    return ref;
  }

  // The first component, in the order they were added, that is a T and not being destroyed.
  // Called very often, so each answer (found or none) is kept per type until the component list
  // changes or a component starts being destroyed.
  template <class T>
  T* getComponent() const {
    using Plain = std::remove_cv_t<T>;
    const std::uint32_t type = TypeIds<LookupTypes>::of<Plain>();
    for (const Lookup& lookup : lookups_)
      if (lookup.type == type) return static_cast<Plain*>(lookup.found);
    Plain* found = nullptr;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<Plain*>(c.get()); t && !c->destroying_) {
        found = t;
        break;
      }
    lookups_.push_back({type, found});
    return found;
  }
  template <class T>
  std::vector<T*> getComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->destroying_) out.push_back(t);
    return out;
  }
  // This object first, then descendants depth-first.
  template <class T>
  T* getComponentInChildren(bool includeInactive = false) const {
    if (!includeInactive && !activeInHierarchy_) return nullptr;
    if (auto* t = getComponent<T>()) return t;
    for (auto* child : transform_.children())
      if (auto* t = child->gameObject().getComponentInChildren<T>(includeInactive)) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> getComponentsInChildren(bool includeInactive = false) const {
    std::vector<T*> out;
    collectInChildren<T>(out, includeInactive);
    return out;
  }
  // This object first, then its ancestors.
  template <class T>
  T* getComponentInParent() const {
    for (const Transform* t = &transform_; t; t = t->parent())
      if (auto* c = t->gameObject().getComponent<T>()) return c;
    return nullptr;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

 private:
  friend class World;
  friend class Transform;
  friend class Component;

  template <class T>
  void collectInChildren(std::vector<T*>& out, bool includeInactive) const {
    if (!includeInactive && !activeInHierarchy_) return;
    for (auto* t : getComponents<T>()) out.push_back(t);
    for (auto* child : transform_.children())
      child->gameObject().collectInChildren<T>(out, includeInactive);
  }
  void attach(std::unique_ptr<Component> component);
  // Drops the kept lookups; due whenever components_ or a component's destroying_ changes.
  void forgetLookups() const { lookups_.clear(); }
  void refreshActiveInHierarchy();
  void parentChanged();
  void setSceneRecursively(int handle);

  World& world_;
  std::string name_;
  std::string tag_ = "Untagged";
  std::string templateName_;
  int layer_ = 0;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  bool isStatic_ = false;
  bool pendingDestroy_ = false;
  bool removed_ = false;
  int sceneHandle_ = 0;
  Transform transform_;
  std::vector<std::unique_ptr<Component>> components_;
  struct LookupTypes;
  struct Lookup {
    std::uint32_t type;
    void* found;  // the T* found, or null for none
  };
  mutable std::vector<Lookup> lookups_;
};

template <class T>
T* Component::getComponent() const {
  return gameObject_->getComponent<T>();
}

}  // namespace kh::engine
