#pragma once
// The physics of one World, on Bullet's discrete dynamics world. Colliders and rigid bodies
// register themselves when enabled. Each fixed step (0.02 s) it pushes moved transforms into
// the simulation, steps once, writes dynamic bodies back to their transforms, then reports
// trigger enters and exits and the first collision of each pair to every component of the
// objects involved. Queries see the current transforms: moved colliders are synced first.
//
// Rules the game can rely on:
// - Reports go to every component of the collider's object and of its body's object, enabled or
//   not, while that object is active and not destroyed. Reactions may destroy, deactivate,
//   disable or change colliders and bodies; events that lose a side on the way are dropped.
// - Trigger pairs report when either side is a trigger, unless both are colliders of static
//   objects without a body. Collisions need a dynamic (non-kinematic) body on one side.
// - An exit follows every reported enter once: on separation, when either collider is
//   disabled or its object deactivated (at the next step), or when it is destroyed (at once,
//   while it still exists, since a later step could not name it).
// - Colliders of static objects (GameObject::isStatic) are placed when first enabled and after
//   a change of their own shape, never re-synced to their transform.
// - Contacts come from the poses at the start of the step, as Bullet detects before it solves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/core/layers.h"
#include "engine/core/world.h"
#include "engine/physics/collider.h"
#include "engine/physics/pair_index.h"
#include "engine/physics/rigidbody.h"

namespace kh::engine {

enum class TriggerQuery : std::uint8_t { Collide, Ignore };

inline constexpr float kInfiniteDistance = std::numeric_limits<float>::infinity();

struct RaycastHit {
  Collider* collider = nullptr;
  GameObject* gameObject = nullptr;
  Rigidbody* rigidbody = nullptr;  // the collider's attached body, if any
  Vec3 point;
  Vec3 normal;  // of the surface hit, facing the ray's origin
  float distance = 0;
};

struct ContactPoint {
  Vec3 point;
  Vec3 normal;  // points from the other collider towards this one
  float separation = 0;
  Collider* thisCollider = nullptr;
  Collider* otherCollider = nullptr;
};

// What one side of a new collision is told; the fields describe the other side.
struct Collision {
  Collider* collider = nullptr;
  GameObject* gameObject = nullptr;
  Rigidbody* rigidbody = nullptr;
  std::vector<ContactPoint> contacts;
  Vec3 relativeVelocity;  // the other side's velocity relative to this side, before the step
  Vec3 impulse;           // total impulse the contact applied to this side in the step
};

class PhysicsWorld : public WorldSystem {
 public:
  explicit PhysicsWorld(World& world);
  ~PhysicsWorld() override;

  Vec3 gravity() const { return gravity_; }
  void setGravity(Vec3 gravity);

  void onFixedStep(double dt) override;

  // Nearest hit along the ray. A ray starting inside a collider does not hit that collider.
  std::optional<RaycastHit> raycast(Vec3 origin, Vec3 direction,
                                    float maxDistance = kInfiniteDistance,
                                    LayerMask layerMask = kDefaultRaycastLayers,
                                    TriggerQuery triggers = TriggerQuery::Collide);
  std::optional<RaycastHit> raycast(const Ray& ray, float maxDistance = kInfiniteDistance,
                                    LayerMask layerMask = kDefaultRaycastLayers,
                                    TriggerQuery triggers = TriggerQuery::Collide) {
    return raycast(ray.origin, ray.direction, maxDistance, layerMask, triggers);
  }
  // Every collider the ray meets (its first hit on each), nearest first.
  std::vector<RaycastHit> raycastAll(Vec3 origin, Vec3 direction,
                                     float maxDistance = kInfiniteDistance,
                                     LayerMask layerMask = kDefaultRaycastLayers,
                                     TriggerQuery triggers = TriggerQuery::Collide);
  // Colliders touching or inside the sphere, in the order they were first enabled.
  std::vector<Collider*> overlapSphere(Vec3 center, float radius, LayerMask layerMask = kAllLayers,
                                       TriggerQuery triggers = TriggerQuery::Collide);

  // Pushes pending changes and moved transforms into the simulation; steps and queries call it.
  void syncTransforms();

  // Bullet's collision objects, for diagnostics and benchmarks.
  std::size_t simulatedObjectCount() const;

 private:
  friend class Collider;
  friend class Rigidbody;
  struct Bullet;
  struct Pair {
    Collider* a = nullptr;  // lower id
    Collider* b = nullptr;
    bool trigger = false;
    bool entered = false;  // enter reported, so an exit is owed
    std::uint64_t seenStep = 0;
  };
  struct PendingExit {
    Ref<Collider> a;
    Ref<Collider> b;
  };
  struct TriggerEvent {
    std::uint64_t key;
    Collider* a;
    Collider* b;
  };
  struct CollisionEvent {
    std::uint64_t key;
    Collision forA;  // what collider a is told
    Collision forB;
  };
  // What the groups of the manifold at one index came to when it was last collected: the key
  // of each and whether a pair of that key (trigger or not) stood afterwards.
  static constexpr std::size_t kManifoldPoints = 4;
  struct ManifoldRecord {
    const void* manifold = nullptr;
    std::uint8_t groups = 0;
    std::uint8_t present = 0;  // a bit per group
    std::uint8_t trigger = 0;  // a bit per group
    std::array<std::uint64_t, kManifoldPoints> keys{};
  };

  // Called by the components.
  void registerCollider(Collider& collider);
  void unregisterCollider(Collider& collider);
  void colliderDestroyed(Collider& collider);
  void colliderChanged(Collider& collider);
  void registerBody(Rigidbody& body);
  void unregisterBody(Rigidbody& body);
  void bodyChanged(Rigidbody& body);

  void processPending();
  void rebuildCollider(Collider& collider);
  void rebuildBody(Rigidbody& body);
  void detachCollider(Collider& collider);
  void removeBodyFromWorld(Rigidbody& body);
  void addMover(Collider& collider);
  void removeMover(Collider& collider);
  void syncCollider(Collider& collider);
  void syncBody(Rigidbody& body);
  void writeBack();
  void dropPairsOf(Collider& collider);
  void collectContacts();
  void deliverEvents();
  void deliverExit(Collider& a, Collider& b);
  template <class Fn>
  void forEachReceiver(Collider& collider, Fn&& fn);
  template <class Fn>
  void forEachCandidate(const btCollisionObject* object, Fn&& fn);
  std::vector<RaycastHit> castRay(Vec3 origin, Vec3 direction, float maxDistance,
                                  LayerMask layerMask, TriggerQuery triggers, bool nearestOnly);
  void wakeBodiesIn(const btCollisionObject& object);
  Rigidbody* bodyFor(const Collider& collider) const;
  Rigidbody* bodyOf(Collider& collider) const;  // bodyFor, remembered per collider
  static bool canPair(const btCollisionObject* a, const btCollisionObject* b);
  static bool canReport(const Collider& collider);
  static std::uint64_t pairKey(const Collider& a, const Collider& b);

  std::unique_ptr<Bullet> bullet_;
  Vec3 gravity_{0, -9.81f, 0};
  std::uint32_t nextColliderId_ = 1;
  std::uint64_t stepIndex_ = 0;
  std::uint64_t bodiesVersion_ = 1;  // changes whenever a body registers or unregisters
  std::uint64_t syncedThrough_ = 0;  // the latest pose stamp when the last sync ended

  std::vector<Collider*> colliders_;  // registered
  std::vector<Rigidbody*> bodies_;    // registered
  std::vector<Collider*> movers_;     // own collision objects that follow a transform
  std::vector<Collider*> pendingColliders_;
  std::vector<Rigidbody*> pendingBodies_;

  std::unordered_map<std::uint64_t, Pair> pairs_;
  physics::PairIndex<Pair> pairIndex_;  // the same pairs, for the lookups of every step
  std::vector<PendingExit> pendingExits_;
  std::vector<TriggerEvent> exitEvents_;
  std::vector<TriggerEvent> enterEvents_;
  std::vector<CollisionEvent> collisionEvents_;
  std::vector<ManifoldRecord> manifoldRecords_;  // by the dispatcher's manifold index
};

}  // namespace kh::engine
