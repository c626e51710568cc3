#pragma once
// Reuse of spawn-template instances for objects that come and go often (loose items). A pooled
// object waits inactive and unparented until the next spawn of its template. The pool holds only
// weak references, so objects destroyed by anyone (a scene load included) simply drop out of it.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/world.h"

namespace kh::engine {

// Components that reset themselves when their object is taken from or returned to the pool.
class Poolable {
 public:
  virtual ~Poolable() = default;
  // The object is active at its new pose.
  virtual void onSpawned() {}
  // The object is still active; it is deactivated right after.
  virtual void onDespawned() {}
};

class ObjectPool : public WorldSystem {
 public:
  explicit ObjectPool(World& world) : WorldSystem(world) {}

  // An inactive pooled instance of the template made active at the pose, or a new instance;
  // null for an unknown template.
  GameObject* spawn(const std::string& templateName, Vec3 position = {}, Quat rotation = {},
                    Transform* parent = nullptr);
  // Returns a spawned object to its template's pool; an object that did not come from this pool
  // is destroyed instead. Returning an object already in the pool does nothing.
  void despawn(GameObject& object);
  // Makes sure at least `count` inactive instances wait in the template's pool; false for an
  // unknown template.
  bool prewarm(const std::string& templateName, std::size_t count);

  // Instances waiting in the template's pool.
  std::size_t pooledCount(const std::string& templateName) const;
  // Instances of the template handed out and not yet returned.
  std::size_t spawnedCount(const std::string& templateName) const;
  // Whether the object belongs to this pool (waiting or handed out).
  bool owns(const GameObject& object) const;
  bool isPooled(const GameObject& object) const;

  void onSceneLoaded(int sceneHandle) override;

 private:
  struct Member {
    Ref<GameObject> object;
    std::string templateName;
    bool waiting = false;
  };

  const Member* find(const GameObject& object) const;
  Member* find(const GameObject& object) {
    return const_cast<Member*>(std::as_const(*this).find(object));
  }
  GameObject* takeWaiting(const std::string& templateName);
  GameObject* create(const std::string& templateName, Vec3 position, Quat rotation,
                     Transform* parent);
  void prune();
  static void notify(GameObject& object, bool spawned);

  // Keyed by address; an entry counts only while its reference is alive, so an address reused by
  // a new object never matches a destroyed member.
  std::unordered_map<const GameObject*, Member> members_;
  std::size_t pruneAt_ = 64;
  // Waiting instances per template, the most recently returned last.
  std::unordered_map<std::string, std::vector<Ref<GameObject>>> waiting_;
};

}  // namespace kh::engine
