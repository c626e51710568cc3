/*
 * Couples an engine component to a Bullet rigid body that exists from construction on. Mass,
 * gravity and kinematic setters store a field and ask the physics world to take the body up again,
 * while constraints, velocities and forces go straight to the Bullet body. Requested moves are
 * only parked here, and pose queries read the transform until inWorld_ is set, then Bullet.
 * onEnable registers with the physics world; physics_ and registryIndex_ are never written here,
 * and both must be set before the world is told of a change.
 */
#include "engine/physics/rigidbody.h"

#include <algorithm>

#include "engine/core/world.h"
#include "engine/physics/bullet_glue.h"
#include "engine/physics/physics_world.h"

namespace kh::engine {
namespace {
using bullet::fromBt;
using bullet::toBt;

// Gives a factor per axis, 0 for frozen and 1 for free: with X and Z frozen the result is (0, 1,
// 0).
Vec3 freeMask(RigidbodyConstraints c, RigidbodyConstraints x, RigidbodyConstraints y,
              RigidbodyConstraints z) {
  return {hasAny(c, x) ? 0.0f : 1.0f, hasAny(c, y) ? 0.0f : 1.0f, hasAny(c, z) ? 0.0f : 1.0f};
}
Vec3 linearMask(RigidbodyConstraints c) {
  return freeMask(c, RigidbodyConstraints::FreezePositionX, RigidbodyConstraints::FreezePositionY,
                  RigidbodyConstraints::FreezePositionZ);
}
Vec3 angularMask(RigidbodyConstraints c) {
  return freeMask(c, RigidbodyConstraints::FreezeRotationX, RigidbodyConstraints::FreezeRotationY,
                  RigidbodyConstraints::FreezeRotationZ);
}
}  // namespace

Rigidbody::Rigidbody() {
  // The body exists from the start so that velocities and forces set before the first step
  // are kept; the physics world gives it its shape and mass when it enters the simulation.
  compound_ = std::make_unique<btCompoundShape>();
  btRigidBody::btRigidBodyConstructionInfo info(mass_, nullptr, compound_.get());
  // Bullet itself damps nothing; drag_ and angularDrag_ are held apart from it.
  info.m_linearDamping = 0;
  info.m_angularDamping = 0;
  body_ = std::make_unique<btRigidBody>(info);
  body_->setUserPointer(this);
  body_->setUserIndex(bullet::kBodyObject);
}

Rigidbody::~Rigidbody() {
  // registryIndex_ starts at -1, so a body that never registered skips the call.
  if (physics_ && registryIndex_ >= 0) physics_->unregisterBody(*this);
}

void Rigidbody::setMass(float mass) {
  // The lower bound keeps the divisor in addForce above zero, and Bullet would treat a mass of 0
  // as a static body. A mass of 0 becomes 1e-4.
  mass_ = std::clamp(mass, 1e-4f, 1e9f);
  refreshInWorld();
}

void Rigidbody::setUseGravity(bool useGravity) {
  if (useGravity == useGravity_) return;
  useGravity_ = useGravity;
  refreshInWorld();
}

void Rigidbody::setKinematic(bool kinematic) {
  if (kinematic == kinematic_) return;
  kinematic_ = kinematic;
  refreshInWorld();
}

void Rigidbody::setConstraints(RigidbodyConstraints constraints) {
  constraints_ = constraints;
  applyConstraintFactors();
}

void Rigidbody::applyConstraintFactors() {
  Vec3 linear = linearMask(constraints_), angular = angularMask(constraints_);
  body_->setLinearFactor(toBt(linear));
  body_->setAngularFactor(toBt(angular));
  // The factors only limit later changes, so motion already under way on a frozen axis has to be
  // removed as well: (3, 4, 5) with Y frozen becomes (3, 0, 5).
  body_->setLinearVelocity(body_->getLinearVelocity() * toBt(linear));
  body_->setAngularVelocity(body_->getAngularVelocity() * toBt(angular));
}

void Rigidbody::refreshInWorld() {
  if (physics_ && registryIndex_ >= 0) physics_->bodyChanged(*this);
}

Vec3 Rigidbody::velocity() const {
  return fromBt(body_->getLinearVelocity());
}

void Rigidbody::setVelocity(Vec3 velocity) {
  if (kinematic_) return;
  // setLinearVelocity does not apply the linear factor, so it is multiplied in here to keep frozen
  // axes still.
  body_->setLinearVelocity(toBt(velocity) * body_->getLinearFactor());
  body_->activate(true);
}

Vec3 Rigidbody::angularVelocity() const {
  return fromBt(body_->getAngularVelocity());
}

void Rigidbody::setAngularVelocity(Vec3 velocity) {
  if (kinematic_) return;
  body_->setAngularVelocity(toBt(velocity) * body_->getAngularFactor());
  body_->activate(true);
}

void Rigidbody::addForce(Vec3 force, ForceMode mode) {
  if (kinematic_) return;
  btVector3 f = toBt(force);
  switch (mode) {
    case ForceMode::Force:
      body_->applyCentralForce(f);
      break;
    case ForceMode::Acceleration:
      // The solver divides by mass again, so an acceleration of 3 on mass 2 is stored as a force
      // of 6.
      body_->applyCentralForce(f * mass_);
      break;
    case ForceMode::Impulse:
      // Divides by mass_ rather than using Bullet's own impulse call, so a new mass counts even
      // before the world has passed it to Bullet. An impulse of 10 on mass 4 adds 2.5.
      body_->setLinearVelocity(body_->getLinearVelocity() + f * body_->getLinearFactor() / mass_);
      break;
    case ForceMode::VelocityChange:
      body_->setLinearVelocity(body_->getLinearVelocity() + f * body_->getLinearFactor());
      break;
  }
  body_->activate(true);
}

void Rigidbody::addTorque(Vec3 torque, ForceMode mode) {
  if (kinematic_) return;
  btVector3 t = toBt(torque);
  switch (mode) {
    case ForceMode::Force:
      body_->applyTorque(t);
      break;
    case ForceMode::Acceleration:
      body_->applyTorque(t * mass_);
      break;
    case ForceMode::Impulse:
      body_->applyTorqueImpulse(t);
      break;
    case ForceMode::VelocityChange:
      // Adds to the spin directly, so inertia plays no part; the factor must be applied by hand as
      // in setAngularVelocity.
      body_->setAngularVelocity(body_->getAngularVelocity() + t * body_->getAngularFactor());
      break;
  }
  body_->activate(true);
}

Vec3 Rigidbody::position() const {
  if (!inWorld_) return transform().position();
  return fromBt(body_->getWorldTransform().getOrigin());
}

Quat Rigidbody::rotation() const {
  if (!inWorld_) return transform().rotation();
  return fromBt(body_->getWorldTransform().getRotation());
}

void Rigidbody::setPosition(Vec3 position) {
  // Drops a parked move, which would otherwise carry the body away from the place it was just put.
  movePosition_.reset();
  transform().setPosition(position);
  if (physics_) physics_->syncTransforms();
}

void Rigidbody::setRotation(Quat rotation) {
  moveRotation_.reset();
  transform().setRotation(rotation);
  if (physics_) physics_->syncTransforms();
}

void Rigidbody::movePosition(Vec3 position) {
  // A later call before the move is taken up replaces this target.
  movePosition_ = position;
}

void Rigidbody::moveRotation(Quat rotation) {
  moveRotation_ = rotation.normalized();
}

bool Rigidbody::isSleeping() const {
  // Bodies outside the simulation and kinematic ones are never reported as sleeping.
  return inWorld_ && !kinematic_ && !body_->isActive();
}

void Rigidbody::wakeUp() {
  body_->activate(true);
}

void Rigidbody::onEnable() {
  world().requireSystem<PhysicsWorld>().registerBody(*this);
}

void Rigidbody::onDisable() {
  if (physics_ && registryIndex_ >= 0) physics_->unregisterBody(*this);
}

void Rigidbody::onDestroy() {}

}  // namespace kh::engine
