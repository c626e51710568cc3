#pragma once
// A rigid body: the physics world moves its object (dynamic) or follows it (kinematic). The
// colliders on its object and on descendants without a body of their own move with it.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/object.h"

class btRigidBody;
class btCompoundShape;

namespace kh::engine {

class Collider;
class PhysicsWorld;

enum class ForceMode : std::uint8_t {
  Force,          // newtons, over the next step
  Acceleration,   // metres per second squared, over the next step, whatever the mass
  Impulse,        // newton seconds, at once
  VelocityChange  // metres per second, at once, whatever the mass
};

// Axes (in world space) along which the simulation does not move or turn the body.
enum class RigidbodyConstraints : std::uint8_t {
  None = 0,
  FreezePositionX = 1 << 0,
  FreezePositionY = 1 << 1,
  FreezePositionZ = 1 << 2,
  FreezeRotationX = 1 << 3,
  FreezeRotationY = 1 << 4,
  FreezeRotationZ = 1 << 5,
  FreezePosition = FreezePositionX | FreezePositionY | FreezePositionZ,
  FreezeRotation = FreezeRotationX | FreezeRotationY | FreezeRotationZ,
  FreezeAll = FreezePosition | FreezeRotation,
};
constexpr RigidbodyConstraints operator|(RigidbodyConstraints a, RigidbodyConstraints b) {
  return static_cast<RigidbodyConstraints>(static_cast<std::uint8_t>(a) |
                                           static_cast<std::uint8_t>(b));
}
constexpr RigidbodyConstraints operator&(RigidbodyConstraints a, RigidbodyConstraints b) {
  return static_cast<RigidbodyConstraints>(static_cast<std::uint8_t>(a) &
                                           static_cast<std::uint8_t>(b));
}
constexpr RigidbodyConstraints operator~(RigidbodyConstraints a) {
  return static_cast<RigidbodyConstraints>(~static_cast<std::uint8_t>(a) & 0x3f);
}
constexpr bool hasAny(RigidbodyConstraints set, RigidbodyConstraints flags) {
  return (set & flags) != RigidbodyConstraints::None;
}

class Rigidbody : public Component {
 public:
  Rigidbody();
  ~Rigidbody() override;

  float mass() const { return mass_; }
  void setMass(float mass);
  bool useGravity() const { return useGravity_; }
  void setUseGravity(bool useGravity);
  // Kinematic bodies follow their transform and push dynamic bodies without being pushed.
  bool isKinematic() const { return kinematic_; }
  void setKinematic(bool kinematic);
  // Fraction of the velocity lost per second.
  float drag() const { return drag_; }
  void setDrag(float drag) { drag_ = drag < 0 ? 0 : drag; }
  float angularDrag() const { return angularDrag_; }
  void setAngularDrag(float drag) { angularDrag_ = drag < 0 ? 0 : drag; }
  RigidbodyConstraints constraints() const { return constraints_; }
  void setConstraints(RigidbodyConstraints constraints);

  Vec3 velocity() const;
  void setVelocity(Vec3 velocity);
  // Radians per second about each world axis.
  Vec3 angularVelocity() const;
  void setAngularVelocity(Vec3 velocity);
  void addForce(Vec3 force, ForceMode mode = ForceMode::Force);
  void addTorque(Vec3 torque, ForceMode mode = ForceMode::Force);

  // The body's pose in the simulation.
  Vec3 position() const;
  Quat rotation() const;
  // Teleports body and transform at once.
  void setPosition(Vec3 position);
  void setRotation(Quat rotation);
  // Moves there during the next step; a kinematic body pushes what is in the way.
  void movePosition(Vec3 position);
  void moveRotation(Quat rotation);

  bool isSleeping() const;
  void wakeUp();

  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  friend class PhysicsWorld;
  friend class Collider;

  void applyConstraintFactors();
  void refreshInWorld();  // mass, kinematic or gravity changed: re-add before the next step

  float mass_ = 1;
  float drag_ = 0;
  float angularDrag_ = 0.05f;
  bool useGravity_ = true;
  bool kinematic_ = false;
  RigidbodyConstraints constraints_ = RigidbodyConstraints::None;
  std::optional<Vec3> movePosition_;
  std::optional<Quat> moveRotation_;

  // Owned by the physics world while registered.
  PhysicsWorld* physics_ = nullptr;
  std::unique_ptr<btRigidBody> body_;
  std::unique_ptr<btCompoundShape> compound_;
  std::vector<Collider*> solids_;    // children of the compound shape, in child order
  std::vector<Collider*> triggers_;  // own collision objects that ride along
  Vec3 preStepVelocity_;
  std::uint64_t syncedStamp_ = 0;
  std::int32_t registryIndex_ = -1;
  bool pending_ = false;
  bool inWorld_ = false;
  bool directShape_ = false;  // the one solid collider's shape stands in for the compound
};

}  // namespace kh::engine
