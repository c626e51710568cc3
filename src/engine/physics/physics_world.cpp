#include "engine/physics/physics_world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "engine/physics/box_contact.h"
#include "engine/physics/bullet_glue.h"

namespace kh::engine {
namespace {
using bullet::fromBt;
using bullet::toBt;

// A pair counts as touching from this separation on; once touching it stays so while Bullet
// keeps contact points for it, so resting contacts do not flicker.
constexpr float kTouchDistance = 0.005f;
// Rays without a finite reach are cut here for the broadphase walk.
constexpr float kUnboundedReach = 1e5f;

constexpr int kStaticGroup = btBroadphaseProxy::StaticFilter;
constexpr int kDefaultGroup = btBroadphaseProxy::DefaultFilter;
constexpr int kAllGroups = btBroadphaseProxy::AllFilter;

bool finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
}  // namespace

// Bullet's dispatcher, noting which objects were active when it went through their pairs
// (getUserIndex2() holds the step). needsCollision refuses a pair of two inactive objects before
// anything else, so a manifold whose two objects both lack the mark was not worked on: it is
// exactly as the last step left it.
struct TouchingDispatcher : btCollisionDispatcher {
  using btCollisionDispatcher::btCollisionDispatcher;

  static void nearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                           const btDispatcherInfo& info) {
    const int step = static_cast<TouchingDispatcher&>(dispatcher).step;
    auto* o0 = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* o1 = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    const bool active0 = o0->isActive(), active1 = o1->isActive();
    // Most pairs are of two resting objects (a still trigger by a wall), which Bullet's own
    // callback would refuse too; it is left out of the hot loop here.
    if (!active0 && !active1) return;
    if (active0) o0->setUserIndex2(step);
    if (active1) o1->setUserIndex2(step);
    btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
  }

  bool wasTouched(const btPersistentManifold* m) const {
    return m->getBody0()->getUserIndex2() == step || m->getBody1()->getUserIndex2() == step;
  }

  // Of the dispatch under way or last made. After it wraps, an old mark may read as new:
  // that only sends a manifold the whole way.
  int step = 0;
};

struct PhysicsWorld::Bullet {
  // Keeps only pairs that can report something or push something: a trigger on either side,
  // or a dynamic body on either side; never two colliders of the same body.
  struct PairFilter : btOverlapFilterCallback {
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
      // With a filter callback installed, Bullet no longer does its own group and mask test, so it
      // is repeated here. This is what keeps static colliders apart from each other and bodies
      // without solids out of every pair.
      if (!(p0->m_collisionFilterGroup & p1->m_collisionFilterMask) ||
          !(p1->m_collisionFilterGroup & p0->m_collisionFilterMask))
        return false;
      return PhysicsWorld::canPair(static_cast<const btCollisionObject*>(p0->m_clientObject),
                                   static_cast<const btCollisionObject*>(p1->m_clientObject));
    }
  };

  Bullet() {
    bullet::registerBoxContacts(dispatcher);
    dispatcher.setNearCallback(&TouchingDispatcher::nearCallback);
    world.setForceUpdateAllAabbs(false);
    broadphase.getOverlappingPairCache()->setOverlapFilterCallback(&filter);
  }

  btDefaultCollisionConfiguration configuration;
  TouchingDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  PairFilter filter;
};

// Bullet objects carry either a Collider or a Rigidbody as user pointer, and the user index says
// which, so it has to be read before the cast. A body object stands for its solids and so never
// counts as a trigger; a collider object never counts as dynamic, even when its body is.
bool PhysicsWorld::canPair(const btCollisionObject* o0, const btCollisionObject* o1) {
  struct Side {
    bool trigger;
    const Rigidbody* body;
    bool dynamic;
  };
  auto side = [](const btCollisionObject* o) -> Side {
    if (o->getUserIndex() == bullet::kColliderObject) {
      auto* c = static_cast<const Collider*>(o->getUserPointer());
      return {c->isTrigger_, c->body_, false};
    }
    auto* b = static_cast<const Rigidbody*>(o->getUserPointer());
    return {false, b, !b->kinematic_};
  };
  Side a = side(o0), b = side(o1);
  // A trigger attached to a body has its own Bullet object and would otherwise report that same
  // body's solids for as long as they overlap.
  if (a.body && a.body == b.body) return false;
  return a.trigger || b.trigger || a.dynamic || b.dynamic;
}

PhysicsWorld::PhysicsWorld(World& world) : WorldSystem(world), bullet_(std::make_unique<Bullet>()) {
  bullet_->world.setGravity(toBt(gravity_));
}

PhysicsWorld::~PhysicsWorld() {
  // The World destroys its objects before its systems, so these lists are normally empty.
  for (Collider* c : std::vector<Collider*>(colliders_)) unregisterCollider(*c);
  for (Rigidbody* b : std::vector<Rigidbody*>(bodies_)) unregisterBody(*b);
  for (Collider* c : colliders_) c->physics_ = nullptr;
  for (Rigidbody* b : bodies_) b->physics_ = nullptr;
}

void PhysicsWorld::setGravity(Vec3 gravity) {
  gravity_ = gravity;
  bullet_->world.setGravity(toBt(gravity));
  // Bullet passes new world gravity on to active bodies only. Sleeping ones get it here and are
  // woken, since a resting body may have to start moving. Bodies waiting for a rebuild take
  // gravity_ again in rebuildBody.
  for (Rigidbody* b : bodies_) {
    if (b->kinematic_ || !b->useGravity_) continue;
    b->body_->setGravity(toBt(gravity));
    b->body_->activate(true);
  }
}

std::size_t PhysicsWorld::simulatedObjectCount() const {
  return static_cast<std::size_t>(bullet_->world.getNumCollisionObjects());
}

// The lower id fills the upper 32 bits, so the argument order does not matter: ids 7 and 3 give 3
// * 2^32 + 7 either way. Sorting by key then orders pairs by lower id first and higher id second.
std::uint64_t PhysicsWorld::pairKey(const Collider& a, const Collider& b) {
  std::uint64_t lo = std::min(a.id_, b.id_), hi = std::max(a.id_, b.id_);
  return lo << 32 | hi;
}

// Walks up from the collider's own object and takes the first registered body, so the nearest one
// wins. Unregistered bodies are passed over, which lets colliders fall to a body further up once
// theirs is unregistered.
Rigidbody* PhysicsWorld::bodyFor(const Collider& collider) const {
  for (const Transform* t = &collider.transform(); t; t = t->parent())
    for (Rigidbody* body : t->gameObject().getComponents<Rigidbody>())
      if (body->registryIndex_ >= 0) return body;
  return nullptr;
}

// The answer depends only on the transforms up the chain and on which bodies are registered; a
// registered body's object outlives its registration, so equal pointers mean the same objects.
Rigidbody* PhysicsWorld::bodyOf(Collider& collider) const {
  std::array<const Transform*, Collider::kAncestryCached> chain{};
  std::size_t depth = 0;
  const Transform* t = &collider.transform();
  for (; t && depth < chain.size(); t = t->parent()) chain[depth++] = t;
  if (t) return bodyFor(collider);  // deeper than remembered
  if (collider.ancestryBodies_ == bodiesVersion_ && chain == collider.ancestry_)
    return collider.ancestryBody_;
  collider.ancestry_ = chain;
  collider.ancestryBodies_ = bodiesVersion_;
  collider.ancestryBody_ = bodyFor(collider);
  return collider.ancestryBody_;
}

// --- registration ------------------------------------------------------------------------

void PhysicsWorld::registerCollider(Collider& c) {
  c.physics_ = this;
  if (c.registryIndex_ >= 0) return;
  // The id is given once and survives unregistering, so a collider that is disabled and enabled
  // again keeps its place in sorted results and events.
  if (c.id_ == 0) c.id_ = nextColliderId_++;
  c.registryIndex_ = static_cast<std::int32_t>(colliders_.size());
  colliders_.push_back(&c);
  colliderChanged(c);
}

void PhysicsWorld::unregisterCollider(Collider& c) {
  if (c.registryIndex_ < 0) return;
  detachCollider(c);
  auto index = static_cast<std::size_t>(c.registryIndex_);
  // The last entry fills the gap, which keeps removal constant in time: taking index 1 out of 4
  // moves entry 3 to slot 1. When c itself is last it is written onto itself, so its index may be
  // set to -1 only after this.
  colliders_[index] = colliders_.back();
  colliders_[index]->registryIndex_ = static_cast<std::int32_t>(index);
  colliders_.pop_back();
  c.registryIndex_ = -1;
  if (c.pending_) {
    std::erase(pendingColliders_, &c);
    c.pending_ = false;
  }
  dropPairsOf(c);
}

void PhysicsWorld::colliderDestroyed(Collider& c) {
  unregisterCollider(c);
  // Exits owed to the other side cannot wait for the next step: the collider is going now.
  std::vector<PendingExit> owed;
  // The exits are moved to a local list before any is delivered, because a receiver may disable
  // another collider and so append to pendingExits_.
  std::erase_if(pendingExits_, [&](PendingExit& e) {
    if (e.a.get() != &c && e.b.get() != &c) return false;
    owed.push_back(std::move(e));
    return true;
  });
  for (auto& e : owed)
    if (e.a && e.b) deliverExit(*e.a, *e.b);
}

void PhysicsWorld::colliderChanged(Collider& c) {
  // The flag keeps a collider in the queue at most once. Unregistered colliders are ignored, as
  // registering them queues a rebuild anyway.
  if (c.pending_ || c.registryIndex_ < 0) return;
  c.pending_ = true;
  pendingColliders_.push_back(&c);
}

void PhysicsWorld::registerBody(Rigidbody& b) {
  b.physics_ = this;
  if (b.registryIndex_ >= 0) return;
  b.registryIndex_ = static_cast<std::int32_t>(bodies_.size());
  bodies_.push_back(&b);
  ++bodiesVersion_;
  bodyChanged(b);
  // Colliders below may belong to this body from now on.
  for (Collider* c : b.gameObject().getComponentsInChildren<Collider>()) colliderChanged(*c);
}

void PhysicsWorld::unregisterBody(Rigidbody& b) {
  if (b.registryIndex_ < 0) return;
  removeBodyFromWorld(b);
  std::vector<Collider*> attached = b.solids_;
  attached.insert(attached.end(), b.triggers_.begin(), b.triggers_.end());
  b.solids_.clear();
  b.triggers_.clear();
  for (Collider* c : attached) {
    c->body_ = nullptr;
    colliderChanged(*c);
  }
  auto index = static_cast<std::size_t>(b.registryIndex_);
  bodies_[index] = bodies_.back();
  bodies_[index]->registryIndex_ = static_cast<std::int32_t>(index);
  bodies_.pop_back();
  b.registryIndex_ = -1;
  ++bodiesVersion_;
  if (b.pending_) {
    std::erase(pendingBodies_, &b);
    b.pending_ = false;
  }
}

void PhysicsWorld::bodyChanged(Rigidbody& b) {
  if (b.registryIndex_ < 0) return;
  // The body leaves Bullet at once, even if its rebuild is already queued: rebuildCollider
  // replaces a solid's shape right after detaching it, and Bullet must not step or query a body
  // that still refers to the old one. It returns in rebuildBody.
  removeBodyFromWorld(b);
  if (b.pending_) return;
  b.pending_ = true;
  pendingBodies_.push_back(&b);
}

// --- building the simulation --------------------------------------------------------------

void PhysicsWorld::addMover(Collider& c) {
  c.moverIndex_ = static_cast<std::int32_t>(movers_.size());
  movers_.push_back(&c);
}

void PhysicsWorld::removeMover(Collider& c) {
  if (c.moverIndex_ < 0) return;
  auto index = static_cast<std::size_t>(c.moverIndex_);
  movers_[index] = movers_.back();
  movers_[index]->moverIndex_ = static_cast<std::int32_t>(index);
  movers_.pop_back();
  c.moverIndex_ = -1;
}

void PhysicsWorld::wakeBodiesIn(const btCollisionObject& object) {
  struct Waker : btBroadphaseAabbCallback {
    bool process(const btBroadphaseProxy* proxy) override {
      auto* o = static_cast<btCollisionObject*>(proxy->m_clientObject);
      if (o->getUserIndex() == bullet::kBodyObject && !o->isActive()) o->activate(true);
      return true;
    }
  } waker;
  btVector3 lo, hi;
  // The box comes from the object's shape and pose rather than from its broadphase proxy, because
  // detachCollider calls this after the object has left the world. The old shape must still be set
  // at that point.
  object.getCollisionShape()->getAabb(object.getWorldTransform(), lo, hi);
  bullet_->broadphase.aabbTest(lo, hi, waker);
}

void PhysicsWorld::detachCollider(Collider& c) {
  if (c.inWorld_) {
    bullet_->world.removeCollisionObject(c.object_.get());
    c.inWorld_ = false;
    removeMover(c);
    if (c.static_) wakeBodiesIn(*c.object_);  // what rested on it must fall
  }
  if (Rigidbody* body = c.body_) {
    c.body_ = nullptr;
    // Losing a solid changes the body's shape and inertia and calls for a rebuild. Losing a
    // trigger does not, since triggers are no part of the body's shape.
    if (std::erase(body->solids_, &c)) bodyChanged(*body);
    std::erase(body->triggers_, &c);
  }
}

void PhysicsWorld::removeBodyFromWorld(Rigidbody& b) {
  if (!b.inWorld_) return;
  bullet_->world.removeRigidBody(b.body_.get());
  b.inWorld_ = false;
}

void PhysicsWorld::processPending() {
  while (!pendingColliders_.empty() || !pendingBodies_.empty()) {
    // Each queue is swapped out before it is walked, as rebuilding may append to the queues.
    // Colliders go first: they fill solids_ and queue their bodies, and those bodies are then
    // built in the same pass with their solids complete.
    std::vector<Collider*> colliders;
    colliders.swap(pendingColliders_);
    for (Collider* c : colliders)
      if (c->pending_) rebuildCollider(*c);
    std::vector<Rigidbody*> bodies;
    bodies.swap(pendingBodies_);
    for (Rigidbody* b : bodies)
      if (b->pending_) rebuildBody(*b);
  }
}

void PhysicsWorld::rebuildCollider(Collider& c) {
  c.pending_ = false;
  detachCollider(c);
  Collider::Frame f = c.frame();
  c.shape_ = c.createShape(f.scale);
  c.shapeScale_ = f.scale;
  c.syncedStamp_ = c.transform().poseStamp();
  if (!c.shape_) return;  // an empty mesh

  Rigidbody* body = bodyOf(c);
  c.body_ = body;
  if (body && !c.isTrigger_) {
    body->solids_.push_back(&c);
    bodyChanged(*body);
    return;
  }
  if (body) body->triggers_.push_back(&c);

  if (!c.object_) {
    c.object_ = std::make_unique<btCollisionObject>();
    c.object_->setUserPointer(&c);
    c.object_->setUserIndex(bullet::kColliderObject);
  }
  btCollisionObject& object = *c.object_;
  object.setCollisionShape(c.shape_.get());
  object.setWorldTransform(toBt(f.position, f.rotation));
  c.static_ = !body && c.gameObject().isStatic();
  int flags =
      c.static_ ? btCollisionObject::CF_STATIC_OBJECT : btCollisionObject::CF_KINEMATIC_OBJECT;
  if (c.isTrigger_) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
  object.setCollisionFlags(flags);
  // Static colliders never pair with each other.
  bullet_->world.addCollisionObject(&object, c.static_ ? kStaticGroup : kDefaultGroup,
                                    c.static_ ? kAllGroups ^ kStaticGroup : kAllGroups);
  c.inWorld_ = true;
  if (c.static_) {
    // Asleep: only active objects are checked against it, and its box is never recomputed.
    object.forceActivationState(ISLAND_SLEEPING);
    wakeBodiesIn(object);
  } else {
    object.forceActivationState(ACTIVE_TAG);
    addMover(c);
  }
}

void PhysicsWorld::rebuildBody(Rigidbody& b) {
  b.pending_ = false;
  removeBodyFromWorld(b);
  btRigidBody& body = *b.body_;
  const Transform& t = b.transform();
  btTransform pose = toBt(t.position(), t.rotation());
  btTransform inverse = pose.inverse();

  auto compound = std::make_unique<btCompoundShape>(true, static_cast<int>(b.solids_.size()));
  // Children are added in the order of solids_, and the two must stay in step: collectContacts
  // turns a child index into a collider through solids_, and syncBody updates child i from
  // solids_[i]. Poses are relative to the body: with an unrotated body at (1, 0, 0), a collider at
  // (1, 2, 0) becomes a child at (0, 2, 0).
  for (Collider* c : b.solids_) {
    Collider::Frame f = c->frame();
    compound->addChildShape(inverse * toBt(f.position, f.rotation), c->shape_.get());
    c->syncedStamp_ = c->transform().poseStamp();
  }
  // One collider centred on the body's own object needs no compound around it: contacts and
  // inertia are cheaper and exact.
  b.directShape_ = b.solids_.size() == 1 && &b.solids_[0]->gameObject() == &b.gameObject() &&
                   b.solids_[0]->center_ == Vec3{};
  // The new shape is set before compound_ is overwritten, since that assignment frees the compound
  // the body may have been using until now.
  body.setCollisionShape(b.directShape_ ? b.solids_[0]->shape_.get() : compound.get());
  b.compound_ = std::move(compound);

  int flags = body.getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT;
  if (b.kinematic_) {
    body.setMassProps(0, btVector3(0, 0, 0));
    flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
  } else {
    // Without solids there is no shape to take inertia from, so it grows with mass alone: a mass
    // of 5 gives 0.5 about each axis.
    btVector3 inertia(1, 1, 1);
    if (!b.solids_.empty())
      body.getCollisionShape()->calculateLocalInertia(b.mass_, inertia);
    else
      inertia *= 0.1f * b.mass_;  // a small ball, so that torques still turn it
    body.setMassProps(b.mass_, inertia);
    // Bullet marks a body of zero mass as static. These flags were read before setMassProps, so a
    // body that was kinematic until now could get the stale static bit back without this.
    flags &= ~btCollisionObject::CF_STATIC_OBJECT;
  }
  body.setCollisionFlags(flags);
  body.updateInertiaTensor();
  bool gravity = b.useGravity_ && !b.kinematic_;
  // addRigidBody gives a dynamic body the world's gravity unless this flag is set, which would
  // undo the zero gravity of a body that does not use it.
  body.setFlags(gravity ? body.getFlags() & ~BT_DISABLE_WORLD_GRAVITY
                        : body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
  body.setGravity(gravity ? toBt(gravity_) : btVector3(0, 0, 0));
  b.applyConstraintFactors();
  // Setting both transforms to the same pose keeps a kinematic body from getting a velocity out of
  // being placed, since Bullet derives that velocity from the difference between them.
  body.setWorldTransform(pose);
  body.setInterpolationWorldTransform(pose);
  body.setInterpolationLinearVelocity(body.getLinearVelocity());
  body.setInterpolationAngularVelocity(body.getAngularVelocity());

  // A body without solid colliders falls and carries its triggers but touches nothing.
  bool solid = !b.solids_.empty();
  bullet_->world.addRigidBody(&body, solid ? kDefaultGroup : 0, solid ? kAllGroups : 0);
  // Kinematic bodies never sleep, because Bullet derives no velocity for a sleeping one. This also
  // means isActive says nothing about whether such a body has moved, which writeBack has to allow
  // for.
  body.forceActivationState(b.kinematic_ ? DISABLE_DEACTIVATION : ACTIVE_TAG);
  body.setDeactivationTime(0);
  b.inWorld_ = true;
  b.syncedStamp_ = t.poseStamp();
}

// --- following transforms -----------------------------------------------------------------

void PhysicsWorld::syncTransforms() {
  // Queries come many to a frame; when no transform anywhere has moved and nothing waits to be
  // built since the last pass, another pass would find nothing.
  if (syncedThrough_ == Transform::latestPoseStamp() && pendingColliders_.empty() &&
      pendingBodies_.empty())
    return;
  processPending();
  for (Collider* c : movers_)
    if (c->transform().poseStamp() != c->syncedStamp_) syncCollider(*c);
  for (Rigidbody* b : bodies_)
    if (b->inWorld_) syncBody(*b);
  processPending();
  syncedThrough_ = Transform::latestPoseStamp();
}

void PhysicsWorld::syncCollider(Collider& c) {
  c.syncedStamp_ = c.transform().poseStamp();
  Collider::Frame f = c.frame();
  if (bodyOf(c) != c.body_ || (f.scale - c.shapeScale_).sqrLength() > 1e-10f) {
    colliderChanged(c);  // moved to another body or rescaled: rebuild
    return;
  }
  btCollisionObject& object = *c.object_;
  object.setWorldTransform(toBt(f.position, f.rotation));
  bullet_->world.updateSingleAabb(&object);
  object.setActivationState(ACTIVE_TAG);
}

void PhysicsWorld::syncBody(Rigidbody& b) {
  btRigidBody& body = *b.body_;
  const Transform& t = b.transform();
  if (std::uint64_t stamp = t.poseStamp(); stamp != b.syncedStamp_) {
    b.syncedStamp_ = stamp;
    btTransform pose = toBt(t.position(), t.rotation());
    body.setWorldTransform(pose);
    if (!b.kinematic_) {
      body.setInterpolationWorldTransform(pose);
      body.activate(true);
    }
    bullet_->world.updateSingleAabb(&body);
  }
  bool childMoved = false;
  for (std::size_t i = 0; i < b.solids_.size(); ++i) {
    Collider& c = *b.solids_[i];
    std::uint64_t stamp = c.transform().poseStamp();
    if (stamp == c.syncedStamp_) continue;
    c.syncedStamp_ = stamp;
    Collider::Frame f = c.frame();
    if (bodyOf(c) != &b || (f.scale - c.shapeScale_).sqrLength() > 1e-10f) {
      colliderChanged(c);
      continue;
    }
    if (b.directShape_) continue;  // it sits on the body's own transform
    b.compound_->updateChildTransform(
        static_cast<int>(i), body.getWorldTransform().inverse() * toBt(f.position, f.rotation),
        false);
    childMoved = true;
  }
  if (childMoved) {
    b.compound_->recalculateLocalAabb();
    bullet_->world.updateSingleAabb(&body);
    body.activate(true);
  }
}

void PhysicsWorld::writeBack() {
  for (Rigidbody* b : bodies_) {
    if (!b->inWorld_) continue;
    btRigidBody& body = *b->body_;
    // A kinematic body's pose came from its transform unless a move was requested, so only then is
    // there something to write. A sleeping dynamic body has not moved, and its transform is left
    // untouched.
    bool moved = b->kinematic_ ? b->movePosition_ || b->moveRotation_ : body.isActive();
    b->movePosition_.reset();
    b->moveRotation_.reset();
    if (!moved) continue;
    const btTransform& pose = body.getWorldTransform();
    Transform& t = b->transform();
    t.setPositionAndRotation(fromBt(pose.getOrigin()), fromBt(pose.getRotation()));
    // Taking the new stamps marks this move as already known. Otherwise the next sync would take
    // it for a change from outside and wake the body on each step, so it could never fall asleep.
    b->syncedStamp_ = t.poseStamp();
    for (Collider* c : b->solids_) c->syncedStamp_ = c->transform().poseStamp();
    // Triggers have their own Bullet objects, which the step does not move along with the body.
    // They are placed and woken here, and their stamps are taken so that the next sync has nothing
    // left to do for them.
    for (Collider* c : b->triggers_) {
      if (!c->inWorld_) continue;
      Collider::Frame f = c->frame();
      c->object_->setWorldTransform(toBt(f.position, f.rotation));
      bullet_->world.updateSingleAabb(c->object_.get());
      c->object_->setActivationState(ACTIVE_TAG);
      c->syncedStamp_ = c->transform().poseStamp();
    }
    // Bullet computed the box before integrating; queries until the next step need the new one.
    bullet_->world.updateSingleAabb(&body);
  }
}

// --- the step -----------------------------------------------------------------------------

void PhysicsWorld::onFixedStep(double dt) {
  syncTransforms();
  const auto step = static_cast<float>(dt);
  for (Rigidbody* b : bodies_) {
    if (!b->inWorld_) continue;
    btRigidBody& body = *b->body_;
    if (b->movePosition_ || b->moveRotation_) {
      btTransform pose = body.getWorldTransform();
      if (b->movePosition_) pose.setOrigin(toBt(*b->movePosition_));
      if (b->moveRotation_) pose.setRotation(toBt(*b->moveRotation_));
      body.setWorldTransform(pose);  // a kinematic body gets its velocity from this move
      if (!b->kinematic_) {
        body.setInterpolationWorldTransform(pose);
        body.activate(true);
      }
      bullet_->world.updateSingleAabb(&body);
    }
    if (b->kinematic_ || !body.isActive()) continue;
    b->preStepVelocity_ = fromBt(body.getLinearVelocity());
    body.setLinearVelocity(body.getLinearVelocity() * std::max(0.0f, 1 - b->drag_ * step));
    body.setAngularVelocity(body.getAngularVelocity() * std::max(0.0f, 1 - b->angularDrag_ * step));
  }
  int& dispatch = bullet_->dispatcher.step;
  dispatch = dispatch == std::numeric_limits<int>::max() ? 1 : dispatch + 1;
  bullet_->world.stepSimulation(step, 0);
  // Colliders that follow transforms sleep until they move again, so pairs of unmoved ones are
  // not checked again.
  for (Collider* c : movers_) c->object_->setActivationState(ISLAND_SLEEPING);
  writeBack();
  collectContacts();
  deliverEvents();
}

// --- contacts -----------------------------------------------------------------------------

void PhysicsWorld::dropPairsOf(Collider& c) {
  for (auto it = pairs_.begin(); it != pairs_.end();) {
    Pair& p = it->second;
    if (p.a != &c && p.b != &c) {
      ++it;
      continue;
    }
    if (p.trigger && p.entered) pendingExits_.push_back({Ref<Collider>(p.a), Ref<Collider>(p.b)});
    pairIndex_.erase(it->first);
    it = pairs_.erase(it);
  }
}

void PhysicsWorld::collectContacts() {
  ++stepIndex_;
  auto resolve = [](const btCollisionObject* o, int index) -> Collider* {
    if (o->getUserIndex() == bullet::kColliderObject)
      return static_cast<Collider*>(o->getUserPointer());
    auto* body = static_cast<Rigidbody*>(o->getUserPointer());
    if (index >= 0 && static_cast<std::size_t>(index) < body->solids_.size())
      return body->solids_[static_cast<std::size_t>(index)];
    return body->solids_.size() == 1 ? body->solids_[0] : nullptr;
  };
  auto velocityOf = [](const Collider& c) {
    if (!c.body_) return Vec3{};
    return c.body_->kinematic_ ? fromBt(c.body_->body_->getLinearVelocity())
                               : c.body_->preStepVelocity_;
  };
  // A manifold holds at most a handful of points, so its groups live on the stack: this runs
  // for every touching pair every step.
  struct Group {
    Collider* c0;
    Collider* c1;
    float minDistance;
    int count;
    std::array<int, MANIFOLD_CACHE_SIZE> points;
  };
  std::array<Group, MANIFOLD_CACHE_SIZE> groupStore;
  static_assert(kManifoldPoints == MANIFOLD_CACHE_SIZE);

  // A manifold that Bullet left alone this step holds the points it held at the last
  // collection, so it would come to the same pairs again: while those pairs still stand as they
  // did, marking them seen is all there is to do. Anything else goes the whole way.
  auto replay = [&](const ManifoldRecord& record) {
    std::array<Pair*, kManifoldPoints> found{};
    for (std::size_t k = 0; k < record.groups; ++k) {
      found[k] = pairIndex_.find(record.keys[k]);
      const bool present = (record.present >> k) & 1;
      if (present != (found[k] != nullptr)) return false;
      if (present && found[k]->trigger != static_cast<bool>((record.trigger >> k) & 1))
        return false;
    }
    for (std::size_t k = 0; k < record.groups; ++k)
      if (found[k]) found[k]->seenStep = stepIndex_;
    return true;
  };

  TouchingDispatcher& dispatcher = bullet_->dispatcher;
  const int manifolds = dispatcher.getNumManifolds();
  if (manifoldRecords_.size() < static_cast<std::size_t>(manifolds))
    manifoldRecords_.resize(static_cast<std::size_t>(manifolds));
  for (int i = 0; i < manifolds; ++i) {
    btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
    ManifoldRecord& record = manifoldRecords_[static_cast<std::size_t>(i)];
    // A record is kept only for a manifold with points, and one left alone still has them.
    if (record.manifold == m && !dispatcher.wasTouched(m) && replay(record)) continue;
    const int count = m->getNumContacts();
    if (count == 0) {
      record.manifold = nullptr;
      continue;
    }
    record = ManifoldRecord{m, 0, 0, 0, {}};
    std::size_t groupCount = 0;
    for (int j = 0; j < count; ++j) {
      const btManifoldPoint& point = m->getContactPoint(j);
      Collider* c0 = resolve(m->getBody0(), point.m_index0);
      Collider* c1 = resolve(m->getBody1(), point.m_index1);
      if (!c0 || !c1 || c0 == c1) continue;
      Group* g = groupStore.data();
      Group* end = g + groupCount;
      while (g != end && !(g->c0 == c0 && g->c1 == c1)) ++g;
      if (g == end) {
        *g = Group{c0, c1, point.getDistance(), 0, {}};
        ++groupCount;
      }
      g->minDistance = std::min(g->minDistance, point.getDistance());
      g->points[static_cast<std::size_t>(g->count++)] = j;
    }
    for (Group& g : std::span(groupStore.data(), groupCount)) {
      const std::uint64_t key = pairKey(*g.c0, *g.c1);
      const bool trigger = g.c0->isTrigger_ || g.c1->isTrigger_;
      const auto bit = static_cast<std::uint8_t>(1u << record.groups);
      record.keys[record.groups++] = key;
      if (trigger) record.trigger |= bit;
      if (Pair* known = pairIndex_.find(key)) {
        if (known->trigger == trigger) {
          known->seenStep = stepIndex_;
          record.present |= bit;
          continue;
        }
        // Turned into or out of a trigger: the old contact ends here.
        if (known->trigger && known->entered) exitEvents_.push_back({key, known->a, known->b});
        pairIndex_.erase(key);
        pairs_.erase(key);
      }
      if (g.minDistance > kTouchDistance) continue;
      record.present |= bit;
      Collider* a = g.c0->id_ < g.c1->id_ ? g.c0 : g.c1;
      Collider* b = a == g.c0 ? g.c1 : g.c0;
      pairIndex_.insert(key,
                        &pairs_.emplace(key, Pair{a, b, trigger, false, stepIndex_}).first->second);
      if (trigger) {
        enterEvents_.push_back({key, a, b});
        continue;
      }
      // Seen from c0: Bullet's normal points from body 1 towards body 0.
      Collision for0, for1;
      for0.collider = g.c1;
      for0.gameObject = &g.c1->gameObject();
      for0.rigidbody = g.c1->body_;
      for1.collider = g.c0;
      for1.gameObject = &g.c0->gameObject();
      for1.rigidbody = g.c0->body_;
      for (int j : std::span(g.points.data(), static_cast<std::size_t>(g.count))) {
        const btManifoldPoint& point = m->getContactPoint(j);
        Vec3 where = fromBt((point.getPositionWorldOnA() + point.getPositionWorldOnB()) * 0.5f);
        Vec3 normal = fromBt(point.m_normalWorldOnB);
        for0.contacts.push_back({where, normal, point.getDistance(), g.c0, g.c1});
        for1.contacts.push_back({where, -normal, point.getDistance(), g.c1, g.c0});
        for0.impulse += normal * point.getAppliedImpulse();
      }
      for1.impulse = -for0.impulse;
      for0.relativeVelocity = velocityOf(*g.c1) - velocityOf(*g.c0);
      for1.relativeVelocity = -for0.relativeVelocity;
      if (a == g.c0)
        collisionEvents_.push_back({key, std::move(for0), std::move(for1)});
      else
        collisionEvents_.push_back({key, std::move(for1), std::move(for0)});
    }
  }

  for (auto it = pairs_.begin(); it != pairs_.end();) {
    if (it->second.seenStep == stepIndex_) {
      ++it;
      continue;
    }
    if (it->second.trigger && it->second.entered)
      exitEvents_.push_back({it->first, it->second.a, it->second.b});
    pairIndex_.erase(it->first);
    it = pairs_.erase(it);
  }
}

template <class Fn>
void PhysicsWorld::forEachReceiver(Collider& c, Fn&& fn) {
  // Collected first: reactions may add components or (deferred) destroy them.
  std::vector<Component*> receivers = c.gameObject().getComponents<Component>();
  if (c.body_ && &c.body_->gameObject() != &c.gameObject())
    for (Component* r : c.body_->gameObject().getComponents<Component>()) receivers.push_back(r);
  for (Component* r : receivers) {
    GameObject& object = r->gameObject();
    // Checked right before each call, because an earlier receiver of the same event may have
    // destroyed or deactivated this object.
    if (object.destroyed() || !object.activeInHierarchy()) continue;
    fn(*r);
  }
}

void PhysicsWorld::deliverExit(Collider& a, Collider& b) {
  forEachReceiver(a, [&](Component& r) { r.onTriggerExit(b); });
  forEachReceiver(b, [&](Component& r) { r.onTriggerExit(a); });
}

bool PhysicsWorld::canReport(const Collider& c) {
  return c.registryIndex_ >= 0 && !c.gameObject().destroyed();
}

void PhysicsWorld::deliverEvents() {
  auto byKey = [](const auto& x, const auto& y) { return x.key < y.key; };
  std::vector<PendingExit> disabled;
  disabled.swap(pendingExits_);
  for (auto& e : disabled)
    if (e.a && e.b) deliverExit(*e.a, *e.b);

  std::vector<TriggerEvent> exits, enters;
  exits.swap(exitEvents_);
  enters.swap(enterEvents_);
  std::vector<CollisionEvent> collisions;
  collisions.swap(collisionEvents_);
  std::sort(exits.begin(), exits.end(), byKey);
  std::sort(enters.begin(), enters.end(), byKey);
  std::sort(collisions.begin(), collisions.end(), byKey);

  // Colliders of ended pairs are still alive: nothing is freed inside the fixed step.
  for (auto& e : exits) deliverExit(*e.a, *e.b);

  // A reaction may disable or destroy a collider of a later event: check each before it goes.
  auto claim = [&](std::uint64_t key, const Collider* a) {
    Pair* pair = pairIndex_.find(key);
    if (!pair || pair->a != a || pair->entered) return false;
    if (!canReport(*pair->a) || !canReport(*pair->b)) return false;
    pair->entered = true;
    return true;
  };
  for (auto& e : enters) {
    if (!claim(e.key, e.a)) continue;
    forEachReceiver(*e.a, [&](Component& r) { r.onTriggerEnter(*e.b); });
    forEachReceiver(*e.b, [&](Component& r) { r.onTriggerEnter(*e.a); });
  }
  for (auto& e : collisions) {
    Collider* a = e.forB.collider;
    Collider* b = e.forA.collider;
    if (!claim(e.key, a)) continue;
    forEachReceiver(*a, [&](Component& r) { r.onCollisionEnter(e.forA); });
    forEachReceiver(*b, [&](Component& r) { r.onCollisionEnter(e.forB); });
  }
}

// --- queries ------------------------------------------------------------------------------

namespace {
struct QueryFilter {
  LayerMask mask;
  TriggerQuery triggers;
  bool accepts(const Collider& c) const {
    return (layerBit(c.gameObject().layer()) & mask) != 0 &&
           !(c.isTrigger() && triggers == TriggerQuery::Ignore);
  }
};
}  // namespace

template <class Fn>
void PhysicsWorld::forEachCandidate(const btCollisionObject* object, Fn&& fn) {
  // Solids of a body share one Bullet object, so a hit on its box makes each of them a candidate,
  // and the callback has to test them one by one.
  if (object->getUserIndex() == bullet::kColliderObject) {
    fn(*static_cast<Collider*>(object->getUserPointer()));
    return;
  }
  for (Collider* c : static_cast<Rigidbody*>(object->getUserPointer())->solids_) fn(*c);
}

std::vector<RaycastHit> PhysicsWorld::castRay(Vec3 origin, Vec3 direction, float maxDistance,
                                              LayerMask layerMask, TriggerQuery triggers,
                                              bool nearestOnly) {
  std::vector<RaycastHit> hits;
  direction = direction.normalized();
  // Written as a negated comparison so that NaN is refused along with zero and negative distances.
  if (!finite(origin) || !finite(direction) || direction == Vec3{} || !(maxDistance > 0))
    return hits;
  syncTransforms();

  struct Walk : btBroadphaseRayCallback {
    PhysicsWorld* physics;
    QueryFilter filter;
    Vec3 origin, direction;
    float reach;
    bool nearestOnly;
    std::vector<RaycastHit>* hits;
    std::uint32_t bestId = 0;
    bool process(const btBroadphaseProxy* proxy) override {
      physics->forEachCandidate(
          static_cast<const btCollisionObject*>(proxy->m_clientObject), [&](Collider& c) {
            if (!filter.accepts(c)) return;
            auto hit = c.intersectRay(origin, direction, reach);
            if (!hit) return;
            RaycastHit result{&c, &c.gameObject(), c.body_, hit->point, hit->normal, hit->distance};
            if (!nearestOnly) {
              hits->push_back(result);
              return;
            }
            // reach shrinks to the best distance so far, so later candidates are tested against a
            // shorter ray. On a tie the lower id wins, whatever order the broadphase visits them
            // in: if id 9 hits at 4.0, id 3 at 4.0 replaces it and id 12 does not.
            if (!hits->empty() &&
                (hit->distance > reach || (hit->distance == reach && c.id_ > bestId)))
              return;
            hits->assign(1, result);
            reach = hit->distance;
            bestId = c.id_;
          });
      return true;
    }
  } walk;
  walk.physics = this;
  walk.filter = {layerMask, triggers};
  walk.origin = origin;
  walk.direction = direction;
  walk.reach = maxDistance;
  walk.nearestOnly = nearestOnly;
  walk.hits = &hits;

  btVector3 from = toBt(origin);
  // An infinite distance would give an end point that cannot be computed with, so the broadphase
  // ray is cut. The exact tests still get the full maxDistance through reach.
  btVector3 to = toBt(origin + direction * std::min(maxDistance, kUnboundedReach));
  btVector3 d = toBt(direction);
  // Bullet's tree walk expects the caller to fill in these fields. An axis with no movement gets a
  // very large inverse instead of a division by zero. The direction has unit length, so
  // m_lambda_max is simply the ray's length.
  for (int i = 0; i < 3; ++i) {
    walk.m_rayDirectionInverse[i] = d[i] == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / d[i];
    walk.m_signs[i] = walk.m_rayDirectionInverse[i] < 0;
  }
  walk.m_lambda_max = d.dot(to - from);
  bullet_->broadphase.rayTest(from, to, walk);
  return hits;
}

std::optional<RaycastHit> PhysicsWorld::raycast(Vec3 origin, Vec3 direction, float maxDistance,
                                                LayerMask layerMask, TriggerQuery triggers) {
  auto hits = castRay(origin, direction, maxDistance, layerMask, triggers, true);
  if (hits.empty()) return std::nullopt;
  return hits.front();
}

std::vector<RaycastHit> PhysicsWorld::raycastAll(Vec3 origin, Vec3 direction, float maxDistance,
                                                 LayerMask layerMask, TriggerQuery triggers) {
  auto hits = castRay(origin, direction, maxDistance, layerMask, triggers, false);
  std::sort(hits.begin(), hits.end(), [](const RaycastHit& x, const RaycastHit& y) {
    return x.distance != y.distance ? x.distance < y.distance : x.collider->id_ < y.collider->id_;
  });
  return hits;
}

std::vector<Collider*> PhysicsWorld::overlapSphere(Vec3 center, float radius, LayerMask layerMask,
                                                   TriggerQuery triggers) {
  std::vector<Collider*> found;
  // A radius of zero is allowed and tests a single point; negative, NaN and infinite radii find
  // nothing.
  if (!finite(center) || !(radius >= 0) || !std::isfinite(radius)) return found;
  syncTransforms();
  struct Walk : btBroadphaseAabbCallback {
    PhysicsWorld* physics;
    QueryFilter filter;
    Vec3 center;
    float radius;
    std::vector<Collider*>* found;
    bool process(const btBroadphaseProxy* proxy) override {
      physics->forEachCandidate(static_cast<const btCollisionObject*>(proxy->m_clientObject),
                                [&](Collider& c) {
                                  if (filter.accepts(c) && c.overlapsSphere(center, radius))
                                    found->push_back(&c);
                                });
      return true;
    }
  } walk;
  walk.physics = this;
  walk.filter = {layerMask, triggers};
  walk.center = center;
  walk.radius = radius;
  walk.found = &found;
  // The broadphase only knows boxes, so it is asked for the cube around the sphere: centre (0, 1,
  // 0) with radius 2 gives (-2, -1, -2) to (2, 3, 2). overlapsSphere then rules out what lies only
  // in the corners.
  Vec3 r = Vec3::one() * radius;
  bullet_->broadphase.aabbTest(toBt(center - r), toBt(center + r), walk);
  std::sort(found.begin(), found.end(), [](Collider* x, Collider* y) { return x->id_ < y->id_; });
  return found;
}

}  // namespace kh::engine
