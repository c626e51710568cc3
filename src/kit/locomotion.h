#pragma once
// A kinematic character: a capsule standing on its object's origin, moved each fixed step by
// its move input (relative to where it faces) × walk speed × speed multiplier, pulled by gravity,
// kept on the ground while it walks over steps and down ramps, and slid along walls. Only the
// peer with authority over the character moves it; mirror copies follow their network transform.
//
// The position restriction holds the character inside X and Z bounds (a single point when the
// bounds are equal, for a pin or a hiding spot) and can also stop it from turning.
//
// A character whose Health is dead neither walks nor turns until it is revived.

#include "engine/core/layers.h"
#include "engine/core/math.h"
#include "engine/core/object.h"

namespace kh::kit {

struct PositionRestriction {
  float minX = 0, maxX = 0, minZ = 0, maxZ = 0;
  bool allowRotation = true;
};

class CharacterLocomotion : public engine::Component {
 public:
  // Capsule at scale 1; the object's scale shrinks or grows it.
  float radius() const { return radius_; }
  void setRadius(float radius);
  float height() const { return height_; }
  void setHeight(float height);
  // Ledges up to this height are stepped onto; taller ones block.
  float stepOffset() const { return stepOffset_; }
  void setStepOffset(float offset);
  // How far below its feet a walking character looks for ground to stay on.
  float groundSnapDistance() const { return groundSnap_; }
  void setGroundSnapDistance(float distance);
  float walkSpeed() const { return walkSpeed_; }
  void setWalkSpeed(float metresPerSecond);
  // The speed-change ability.
  float speedMultiplier() const { return speedMultiplier_; }
  void setSpeedMultiplier(float multiplier);
  // Downward pull in m/s²; a negative value takes the physics world's (the default).
  void setGravity(float metresPerSecondSquared) { gravity_ = metresPerSecondSquared; }
  // Layers it collides with and stands on (triggers never count).
  engine::LayerMask collisionMask() const { return mask_; }
  void setCollisionMask(engine::LayerMask mask) { mask_ = mask; }

  // x to the right, y forward, relative to the character's facing; longer than 1 is shortened.
  void setMoveInput(engine::Vec2 input);
  engine::Vec2 moveInput() const { return moveInput_; }

  bool grounded() const { return grounded_; }
  engine::Vec3 velocity() const { return velocity_; }

  // Puts the character at a position (and rotation) at once, with no motion left over.
  void teleport(engine::Vec3 position);
  void teleport(engine::Vec3 position, engine::Quat rotation);

  // The position-restriction ability. Bounds set while it runs apply at once.
  void setRestriction(const PositionRestriction& restriction);
  const PositionRestriction& restriction() const { return restriction_; }
  void setRestrictionAllowsRotation(bool allow) { restriction_.allowRotation = allow; }
  void startRestriction();
  void stopRestriction() { restricted_ = false; }
  bool restricted() const { return restricted_; }
  // Whether look input may turn the character now.
  bool rotationAllowed() const;

  // One motion step of `dt` seconds; the fixed step calls it.
  void simulate(float dt);
  void fixedUpdate() override;

 private:
  struct Shape {
    float radius, height, step;
  };
  Shape scaledShape() const;
  engine::Vec3 pushOutOfWalls(engine::Vec3 feet, const Shape& shape) const;
  bool ignores(const engine::GameObject& object) const;
  bool dead() const;
  engine::Vec3 clampToRestriction(engine::Vec3 p) const;

  float radius_ = 0.3f;
  float height_ = 1.8f;
  float stepOffset_ = 0.3f;
  float groundSnap_ = 0.3f;
  float walkSpeed_ = 3.0f;
  float speedMultiplier_ = 1.0f;
  float gravity_ = -1;  // < 0: the physics world's
  engine::LayerMask mask_ = engine::kDefaultRaycastLayers;
  engine::Vec2 moveInput_;
  engine::Vec3 velocity_;
  bool grounded_ = false;
  PositionRestriction restriction_;
  bool restricted_ = false;
};

// A walker's body on `o`: a capsule collider of `radius` and `height` standing on the object's
// origin, and the locomotion that moves it, of the same size.
CharacterLocomotion& addWalkingBody(engine::GameObject& o, float radius, float height);

}  // namespace kh::kit
