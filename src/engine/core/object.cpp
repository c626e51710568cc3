#include "engine/core/object.h"

#include <algorithm>

#include "engine/core/world.h"

namespace kh::engine {
namespace {
// Fresh stamps are strictly greater than every earlier one, so the largest stamp along a
// transform's chain of ancestors changes whenever any of them moves.
std::uint64_t poseStampCounter = 0;

std::uint64_t nextPoseStamp() {
  return ++poseStampCounter;
}
}  // namespace

// --- Transform ---------------------------------------------------------------------------------

void Transform::setLocalPosition(Vec3 p) {
  localPosition_ = p;
  stamp_ = nextPoseStamp();
}

void Transform::setLocalRotation(Quat q) {
  // Normalizing here keeps rounding from building up over repeated turns, and rotating a vector
  // relies on unit length.
  localRotation_ = q.normalized();
  stamp_ = nextPoseStamp();
}

void Transform::setLocalScale(Vec3 s) {
  localScale_ = s;
  stamp_ = nextPoseStamp();
}

Vec3 Transform::position() const {
  return parent_ ? parent_->transformPoint(localPosition_) : localPosition_;
}

Quat Transform::rotation() const {
  return parent_ ? parent_->rotation() * localRotation_ : localRotation_;
}

// Multiplies the scales axis by axis and ignores rotation, so it is only approximate when a
// rotated child sits under an unevenly scaled parent.
Vec3 Transform::lossyScale() const {
  return parent_ ? parent_->lossyScale().scaled(localScale_) : localScale_;
}

Vec3 Transform::transformPoint(Vec3 local) const {
  // The order is scale, rotate, translate. With scale 2, a 90 degree turn about y and position (0,
  // 0, 5), the point (1, 0, 0) becomes (2, 0, 0), then (0, 0, -2), then (0, 0, 3).
  Vec3 p = localRotation_ * local.scaled(localScale_) + localPosition_;
  return parent_ ? parent_->transformPoint(p) : p;
}

Vec3 Transform::inverseTransformPoint(Vec3 world) const {
  // Undoes the steps of transformPoint in reverse, outermost ancestor first.
  Vec3 p = parent_ ? parent_->inverseTransformPoint(world) : world;
  p = localRotation_.inverse() * (p - localPosition_);
  // An axis scaled to zero has lost its coordinate, so it comes back as 0 instead of infinity.
  auto safeDiv = [](float v, float s) { return std::fabs(s) > 1e-9f ? v / s : 0.0f; };
  return {safeDiv(p.x, localScale_.x), safeDiv(p.y, localScale_.y), safeDiv(p.z, localScale_.z)};
}

void Transform::setPosition(Vec3 p) {
  setLocalPosition(parent_ ? parent_->inverseTransformPoint(p) : p);
}

void Transform::setRotation(Quat q) {
  // Since the world rotation is parent * local, the local one is the parent's inverse times the
  // world rotation, in that order.
  setLocalRotation(parent_ ? parent_->rotation().inverse() * q : q);
}

void Transform::setPositionAndRotation(Vec3 p, Quat q) {
  setPosition(p);
  setRotation(q);
}

void Transform::lookAt(Vec3 target, Vec3 worldUp) {
  Vec3 dir = target - position();
  // A target closer than 0.001 gives no usable direction, so the current rotation stays.
  if (dir.sqrLength() < kEpsilon) return;
  setRotation(Quat::lookRotation(dir, worldUp));
}

void Transform::setParent(Transform* parent, bool worldPositionStays) {
  // Setting the same parent again is a complete no-op: sibling order, stamp and scene stay as they
  // are.
  if (parent == parent_ || parent == this) return;
  if (parent && parent->isChildOf(*this)) return;  // would make a cycle
  // The world pose has to be read before relinking, because afterwards these calls would go
  // through the new parent.
  Vec3 worldPos = position();
  Quat worldRot = rotation();
  Vec3 worldScale = lossyScale();
  if (parent_) std::erase(parent_->children_, this);
  parent_ = parent;
  if (parent_) parent_->children_.push_back(this);
  if (worldPositionStays) {
    setPosition(worldPos);
    setRotation(worldRot);
    Vec3 ps = parent_ ? parent_->lossyScale() : Vec3::one();
    // Where the new parent's scale is zero no local scale can restore the world scale, so the
    // value is kept undivided. A world scale of 4 under a parent scaled by 2 becomes 2.
    auto safeDiv = [](float v, float s) { return std::fabs(s) > 1e-9f ? v / s : v; };
    setLocalScale(
        {safeDiv(worldScale.x, ps.x), safeDiv(worldScale.y, ps.y), safeDiv(worldScale.z, ps.z)});
  } else {
    // The local pose is untouched, but the world pose now comes from other ancestors, so it needs
    // a fresh stamp. The other branch gets one from the setters.
    stamp_ = nextPoseStamp();
  }
  // Comes last so that the scene and active state are worked out from the finished links and pose.
  owner_.parentChanged();
}

Transform* Transform::find(std::string_view path) const {
  const Transform* at = this;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Transform* next = nullptr;
    for (auto* c : at->children_)
      if (c->owner_.name() == part) {
        // Only the first child with a matching name is followed, without backtracking: if two
        // children are called "a" and just the second has a "b", "a/b" finds nothing.
        next = c;
        break;
      }
    if (!next) return nullptr;
    at = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  // An empty path yields null, not this transform.
  return at == this ? nullptr : const_cast<Transform*>(at);
}

// A transform counts as a child of itself, so the cycle check in setParent covers that case too.
bool Transform::isChildOf(const Transform& ancestor) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == &ancestor) return true;
  return false;
}

Transform& Transform::root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return *t;
}

std::uint64_t Transform::latestPoseStamp() {
  return poseStampCounter;
}

std::uint64_t Transform::poseStamp() const {
  // The physics asks this of every collider that can move, many times a frame; children of one
  // parent (every trigger of a house) then share the walk up their common ancestors.
  if (poseCachedAt_ == poseStampCounter) return poseCache_;
  poseCache_ = parent_ ? std::max(stamp_, parent_->poseStamp()) : stamp_;
  poseCachedAt_ = poseStampCounter;
  return poseCache_;
}

// --- Component ---------------------------------------------------------------------------------

Component::~Component() = default;

void Component::markDestroying() {
  destroying_ = true;
  if (gameObject_) gameObject_->forgetLookups();
}

Transform& Component::transform() const {
  return gameObject_->transform();
}

World& Component::world() const {
  return gameObject_->world();
}

void Component::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  // The flag changes before the World is told, so code that runs during the call already sees the
  // new state.
  enabled_ = enabled;
  // While the object is inactive or the component is being destroyed, only the flag is recorded.
  if (destroying_ || !gameObject_->activeInHierarchy()) return;
  if (enabled)
    world().activateComponent(*this);
  else
    world().deactivateComponent(*this);
}

bool Component::isActiveAndEnabled() const {
  return enabled_ && !destroying_ && gameObject_->activeInHierarchy();
}

RoutineHandle Component::startRoutine(Routine routine) {
  return world().startRoutine(*this, std::move(routine));
}

void Component::stopRoutine(RoutineHandle& handle) {
  world().stopRoutine(handle);
}

void Component::stopAllRoutines() {
  world().stopRoutines(*this);
}

void Component::registerMethod(const std::string& name, std::function<void()> method) {
  // Registering a name again replaces the earlier method.
  methods_[name] = std::move(method);
}

void Component::invoke(const std::string& methodName, double delaySeconds) {
  world().scheduleTimer(*this, methodName, nullptr, delaySeconds, 0);
}

void Component::invokeRepeating(const std::string& methodName, double delaySeconds,
                                double repeatSeconds) {
  world().scheduleTimer(*this, methodName, nullptr, delaySeconds, repeatSeconds);
}

void Component::invoke(std::function<void()> fn, double delaySeconds) {
  world().scheduleTimer(*this, {}, std::move(fn), delaySeconds, 0);
}

void Component::cancelInvoke(const std::string& methodName) {
  world().cancelTimers(*this, &methodName);
}

void Component::cancelInvoke() {
  world().cancelTimers(*this, nullptr);
}

bool Component::isInvoking(const std::string& methodName) const {
  return world().hasTimer(*this, &methodName);
}

bool Component::isInvoking() const {
  return world().hasTimer(*this, nullptr);
}

bool Component::sendMessage(const std::string& methodName) {
  auto it = methods_.find(methodName);
  // A name registered with an empty function counts as missing, since calling it would throw.
  if (it == methods_.end() || !it->second) return false;
  auto fn = it->second;  // the method may re-register itself
  fn();
  return true;
}

// --- GameObject --------------------------------------------------------------------------------

GameObject::GameObject(World& world, std::string name)
    : world_(world), name_(std::move(name)), transform_(*this) {}

GameObject::~GameObject() {
  // Components go first, newest first, while the object is still whole. Lookups made while one
  // goes may name the ones still here, not those gone before.
  while (!components_.empty()) {
    forgetLookups();
    components_.pop_back();
  }
  forgetLookups();
}

void GameObject::setLayer(int layer) {
  // An index outside 0 to 31 falls back to layer 0, so layer_ can always be used as a mask bit.
  layer_ = layer >= 0 && layer < 32 ? layer : 0;
}

void GameObject::setLayerRecursively(int layer) {
  setLayer(layer);
  for (auto* child : transform_.children()) child->gameObject().setLayerRecursively(layer);
}

void GameObject::setActive(bool active) {
  if (active == activeSelf_) return;
  activeSelf_ = active;
  refreshActiveInHierarchy();
}

void GameObject::attach(std::unique_ptr<Component> component) {
  component->gameObject_ = this;
  components_.push_back(std::move(component));
  forgetLookups();  // a kept "none" may now be wrong
  world_.componentAttached(*components_.back());
}

void GameObject::parentChanged() {
  // An object that gains a parent takes over its scene along with all descendants; one that
  // becomes a root keeps the scene it had.
  if (Transform* parent = transform_.parent())
    setSceneRecursively(parent->gameObject().sceneHandle_);
  refreshActiveInHierarchy();
}

void GameObject::setSceneRecursively(int handle) {
  sceneHandle_ = handle;
  for (auto* child : transform_.children()) child->gameObject().setSceneRecursively(handle);
}

void GameObject::refreshActiveInHierarchy() {
  if (pendingDestroy_ && removed_) return;
  Transform* parent = transform_.parent();
  // Reads the parent's stored result instead of walking up, so a parent has to be refreshed before
  // its children. Activating a child of an inactive parent leaves this false, and the World is not
  // called.
  bool now = activeSelf_ && (!parent || parent->gameObject().activeInHierarchy_);
  // Children depend on this object only through this value, so when it is unchanged the whole
  // subtree can be skipped.
  if (now == activeInHierarchy_) return;
  activeInHierarchy_ = now;
  if (now)
    world_.hierarchyActivated(*this);
  else
    world_.hierarchyDeactivated(*this);
  // Iterates over a copy because a change to the child list during a refresh would invalidate
  // iterators into the original.
  for (auto* child : std::vector<Transform*>(transform_.children()))
    child->gameObject().refreshActiveInHierarchy();
}

}  // namespace kh::engine
