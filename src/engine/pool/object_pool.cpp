/*
 * Hands out instances of spawn templates and takes them back for reuse. members_ records each
 * object created here and whether it is waiting, while waiting_ holds a stack of returned objects
 * per template. spawn pops from that stack or instantiates, then tells the Poolable components;
 * despawn tells them first, then deactivates the object and pushes it. Both tables can hold
 * references to objects that have since died, so lookups check for that and prune clears them out.
 */
#include "engine/pool/object_pool.h"

#include <algorithm>

namespace kh::engine {

const ObjectPool::Member* ObjectPool::find(const GameObject& object) const {
  auto it = members_.find(&object);
  if (it == members_.end() || it->second.object.get() != &object) return nullptr;
  return &it->second;
}

bool ObjectPool::owns(const GameObject& object) const {
  return find(object) != nullptr;
}

bool ObjectPool::isPooled(const GameObject& object) const {
  const Member* member = find(object);
  return member && member->waiting;
}

// Pops from the back until a live member still marked as waiting turns up; dead or mismatched
// entries are dropped on the way. The mark is cleared before the object is handed out.
GameObject* ObjectPool::takeWaiting(const std::string& templateName) {
  auto it = waiting_.find(templateName);
  if (it == waiting_.end()) return nullptr;
  auto& list = it->second;
  while (!list.empty()) {
    GameObject* object = list.back().get();
    list.pop_back();
    if (!object || object->destroyed()) continue;
    if (Member* member = find(*object); member && member->waiting) {
      member->waiting = false;
      return object;
    }
  }
  return nullptr;
}

GameObject* ObjectPool::create(const std::string& templateName, Vec3 position, Quat rotation,
                               Transform* parent) {
  GameObject* object = world().instantiate(templateName, position, rotation, parent);
  if (!object) return nullptr;
  // Doubling the limit keeps pruning rare as the pool grows: if 50 members survive, the next prune
  // comes at 100; if 20 survive, at 64.
  if (members_.size() >= pruneAt_) {
    prune();
    pruneAt_ = std::max<std::size_t>(64, members_.size() * 2);
  }
  members_[object] = {Ref<GameObject>(object), templateName, false};
  return object;
}

GameObject* ObjectPool::spawn(const std::string& templateName, Vec3 position, Quat rotation,
                              Transform* parent) {
  GameObject* object = takeWaiting(templateName);
  if (object) {
    // Parent and pose are set while the object is still inactive, so it wakes up in its final
    // place.
    object->transform().setParent(parent, false);
    object->transform().setPositionAndRotation(position, rotation);
    object->setActive(true);
  } else {
    object = create(templateName, position, rotation, parent);
    if (!object) return nullptr;
  }
  notify(*object, true);
  return object;
}

void ObjectPool::despawn(GameObject& object) {
  if (object.destroyed()) return;
  Member* member = find(object);
  if (!member) {
    world().destroy(object);
    return;
  }
  if (member->waiting) return;
  notify(object, false);
  // A handler may have destroyed or despawned the object, or spawned others (moving members_).
  member = find(object);
  if (!member || member->waiting || object.destroyed()) return;
  // Marked before deactivation, so a despawn of the same object made from within setActive returns
  // early.
  member->waiting = true;
  object.setActive(false);
  // Unparented, so that a waiting object is never found among its last parent's children.
  object.transform().setParent(nullptr, true);
  // Pushed last, so takeWaiting cannot hand the object out while it is still being put away.
  waiting_[member->templateName].push_back(Ref<GameObject>(object));
}

bool ObjectPool::prewarm(const std::string& templateName, std::size_t count) {
  if (!world().templates().contains(templateName)) return false;
  // Only the shortfall is created: with 2 waiting and a count of 5, three are added. If creation
  // fails midway, those already made stay in the pool.
  for (std::size_t have = pooledCount(templateName); have < count; ++have) {
    GameObject* object = create(templateName, {}, {}, nullptr);
    if (!object) return false;
    // Parked without notify, so onDespawned does not run for an object that was never spawned.
    members_[object].waiting = true;
    object->setActive(false);
    waiting_[templateName].push_back(Ref<GameObject>(object));
  }
  return true;
}

std::size_t ObjectPool::pooledCount(const std::string& templateName) const {
  auto it = waiting_.find(templateName);
  if (it == waiting_.end()) return 0;
  // The list may still hold destroyed objects, so its size would be too high.
  return static_cast<std::size_t>(std::count_if(it->second.begin(), it->second.end(),
                                                [](auto& r) { return r && !r->destroyed(); }));
}

std::size_t ObjectPool::spawnedCount(const std::string& templateName) const {
  std::size_t count = 0;
  // Walks the members of all templates, so the cost grows with the whole pool.
  for (const auto& [address, member] : members_)
    if (member.templateName == templateName && !member.waiting && member.object &&
        !member.object->destroyed())
      ++count;
  return count;
}

void ObjectPool::prune() {
  std::erase_if(members_, [](const auto& entry) { return !entry.second.object; });
  for (auto& [name, list] : waiting_) std::erase_if(list, [](const auto& r) { return !r; });
}

void ObjectPool::onSceneLoaded(int sceneHandle) {
  (void)sceneHandle;
  // A scene load can kill many members at once; their entries go now rather than at the next
  // limit.
  prune();
}

void ObjectPool::notify(GameObject& object, bool spawned) {
  // Targets are gathered before any handler runs, because a handler may change the hierarchy. The
  // reference beside each raw Poolable pointer shows whether its component is still alive.
  std::vector<std::pair<Ref<Component>, Poolable*>> targets;
  for (Component* component : object.getComponentsInChildren<Component>(true))
    if (auto* poolable = dynamic_cast<Poolable*>(component))
      targets.emplace_back(Ref<Component>(component), poolable);
  for (auto& [component, poolable] : targets) {
    if (!component) continue;
    if (spawned)
      poolable->onSpawned();
    else
      poolable->onDespawned();
  }
}

}  // namespace kh::engine
