#include "kit/locomotion.h"

#include <algorithm>
#include <cmath>

#include "engine/core/world.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "kit/health.h"
#include "kit/network_link.h"

namespace kh::kit {

using engine::Vec2;
using engine::Vec3;

namespace {
constexpr float kSkin = 1e-3f;
constexpr int kMaxSubsteps = 16;
constexpr float kDefaultGravity = 9.81f;
constexpr float kMaxFallSpeed = 50.0f;

bool finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
}  // namespace

void CharacterLocomotion::setRadius(float radius) {
  if (std::isfinite(radius) && radius > 0) radius_ = radius;
}
void CharacterLocomotion::setHeight(float height) {
  if (std::isfinite(height) && height > 0) height_ = height;
}
void CharacterLocomotion::setStepOffset(float offset) {
  if (std::isfinite(offset) && offset >= 0) stepOffset_ = offset;
}
void CharacterLocomotion::setGroundSnapDistance(float distance) {
  if (std::isfinite(distance) && distance >= 0) groundSnap_ = distance;
}
void CharacterLocomotion::setWalkSpeed(float metresPerSecond) {
  if (std::isfinite(metresPerSecond) && metresPerSecond >= 0) walkSpeed_ = metresPerSecond;
}
void CharacterLocomotion::setSpeedMultiplier(float multiplier) {
  if (std::isfinite(multiplier) && multiplier >= 0) speedMultiplier_ = multiplier;
}

void CharacterLocomotion::setMoveInput(Vec2 input) {
  if (!std::isfinite(input.x) || !std::isfinite(input.y)) input = {};
  const float len = input.length();
  // Only long input is shortened, so a half-pushed stick walks slower: (3, 4) becomes (0.6, 0.8),
  // while (0.3, 0.4) stays as it is.
  moveInput_ = len > 1 ? input * (1 / len) : input;
}

void CharacterLocomotion::teleport(Vec3 position) {
  if (!finite(position)) return;
  transform().setPosition(position);
  velocity_ = {};
  // Ungrounded, the character falls from the new place under gravity in the next step instead of
  // snapping down to nearby ground.
  grounded_ = false;
}

void CharacterLocomotion::teleport(Vec3 position, engine::Quat rotation) {
  if (!finite(position)) return;
  transform().setPositionAndRotation(position, rotation.normalized());
  velocity_ = {};
  grounded_ = false;
}

void CharacterLocomotion::setRestriction(const PositionRestriction& restriction) {
  restriction_ = restriction;
  // Swapped bounds are put in order because std::clamp requires the lower one first.
  if (restriction_.minX > restriction_.maxX) std::swap(restriction_.minX, restriction_.maxX);
  if (restriction_.minZ > restriction_.maxZ) std::swap(restriction_.minZ, restriction_.maxZ);
}

void CharacterLocomotion::startRestriction() {
  restricted_ = true;
  Vec3 p = transform().position();
  Vec3 held = clampToRestriction(p);
  if (!(held == p)) transform().setPosition(held);
}

bool CharacterLocomotion::dead() const {
  const auto* health = getComponent<Health>();
  return health && health->dead();
}

bool CharacterLocomotion::rotationAllowed() const {
  return (!restricted_ || restriction_.allowRotation) && !dead();
}

Vec3 CharacterLocomotion::clampToRestriction(Vec3 p) const {
  if (!restricted_) return p;
  p.x = std::clamp(p.x, restriction_.minX, restriction_.maxX);
  p.z = std::clamp(p.z, restriction_.minZ, restriction_.maxZ);
  return p;
}

// The wider of the X and Z scales sets the radius, and the height never goes below two radii, so
// the sphere centres stay within the capsule.
CharacterLocomotion::Shape CharacterLocomotion::scaledShape() const {
  const Vec3 s = transform().lossyScale();
  const float across = std::max(std::fabs(s.x), std::fabs(s.z));
  const float up = std::fabs(s.y);
  Shape shape{radius_ * across, height_ * up, stepOffset_ * up};
  shape.radius = std::max(shape.radius, 1e-3f);
  shape.height = std::max(shape.height, shape.radius * 2);
  return shape;
}

bool CharacterLocomotion::ignores(const engine::GameObject& object) const {
  // Our own colliders, and other characters: mirror copies lag behind their owners, so bumping
  // into them would only make both jitter.
  return object.getComponentInParent<CharacterLocomotion>() != nullptr;
}

Vec3 CharacterLocomotion::pushOutOfWalls(Vec3 feet, const Shape& shape) const {
  auto* physics = world().system<engine::PhysicsWorld>();
  if (!physics) return feet;
  const float r = shape.radius;
  // Spheres from just above the step height to the top: lower obstacles are stepped onto.
  const float low = std::min(shape.step + r, shape.height - r);
  const float high = shape.height - r;
  // With the default sizes at scale 1 the centres sit 0.6, 1.05 and 1.5 above the feet, so the
  // lowest sphere begins at the step height of 0.3.
  float centres[3] = {low, (low + high) * 0.5f, high};
  for (int pass = 0; pass < 3; ++pass) {
    bool moved = false;
    for (float h : centres) {
      const Vec3 c = feet + Vec3{0, h, 0};
      for (engine::Collider* collider :
           physics->overlapSphere(c, r, mask_, engine::TriggerQuery::Ignore)) {
        if (ignores(collider->gameObject())) continue;
        const Vec3 p = collider->closestPoint(c);
        const Vec3 d = c - p;
        const Vec3 flat{d.x, 0, d.z};
        const float flatLen = flat.length();
        // Floors and ceilings touch from straight below or above; only walls push sideways.
        if (flatLen < 1e-5f) continue;
        // Half-width of the sphere at the height of the contact: radius 0.3 and a contact 0.18
        // higher or lower give 0.24. The push leaves the centre that far away plus the skin, so
        // the same contact is skipped in the next pass.
        const float reach = std::sqrt(std::max(0.0f, r * r - d.y * d.y));
        if (flatLen >= reach - kSkin) continue;
        feet += flat * ((reach - flatLen + kSkin) / flatLen);
        moved = true;
      }
    }
    if (!moved) break;
  }
  return feet;
}

void CharacterLocomotion::fixedUpdate() {
  if (!hasAuthority(gameObject())) return;
  simulate(static_cast<float>(world().time().fixedDeltaTime));
}

// Does not check authority itself; fixedUpdate does. The test below also drops a NaN dt.
void CharacterLocomotion::simulate(float dt) {
  if (!(dt > 0)) return;
  auto* physics = world().system<engine::PhysicsWorld>();
  const Shape shape = scaledShape();
  Vec3 feet = transform().position();

  // Horizontal wish from the facing, flattened so that a pitched body still walks level.
  Vec3 forward = transform().forward();
  forward.y = 0;
  forward = forward.normalized();
  // Facing straight up or down leaves no level direction, so world forward stands in.
  if (forward.sqrLength() < 0.5f) forward = Vec3::forward();
  const Vec3 right = Vec3::up().cross(forward);  // left-handed: up × forward = right
  Vec3 wish = (right * moveInput_.x + forward * moveInput_.y) * (walkSpeed_ * speedMultiplier_);
  const bool pinned = restricted_ && restriction_.minX == restriction_.maxX &&
                      restriction_.minZ == restriction_.maxZ;
  // Only walking stops; falling and ground contact still run.
  if (pinned || dead()) wish = {};

  const Vec3 move = wish * dt;
  const float moveLen = move.length();
  // Substeps of about half a radius or less keep a fast character from jumping over thin walls,
  // until the cap of 16 is reached: moving 0.4 with radius 0.3 gives 3.
  const int steps =
      std::clamp(static_cast<int>(std::ceil(moveLen / (shape.radius * 0.5f))), 1, kMaxSubsteps);
  const Vec3 before = feet;
  for (int i = 0; i < steps; ++i) {
    feet += move * (1.0f / static_cast<float>(steps));
    feet = pushOutOfWalls(feet, shape);
  }
  if (moveLen == 0 && physics) feet = pushOutOfWalls(feet, shape);
  feet = clampToRestriction(feet);

  // Vertical: stay on the ground within the snap distance, else fall.
  const float pull = gravity_ >= 0 ? gravity_
                     : physics     ? std::max(0.0f, -physics->gravity().y)
                                   : kDefaultGravity;
  float vy = velocity_.y;
  // Gravity builds up only in the air, capped at 50 downward, so standing still stores no fall
  // speed.
  if (!grounded_ || vy > 0) vy = std::max(vy - pull * dt, -kMaxFallSpeed);
  float drop = vy < 0 ? -vy * dt : 0;
  // Looks further down than the fall itself, so walking down a ramp keeps contact instead of
  // hopping.
  if (grounded_ && vy <= 0)
    drop = std::max(drop, groundSnap_ * std::fabs(transform().lossyScale().y));

  bool landed = false;
  if (physics) {
    const float half = shape.height * 0.5f;
    // Starting at mid height, the ray with the default sizes also finds ground up to a step above
    // the feet.
    const Vec3 origin = feet + Vec3{0, half, 0};
    const float reach = half + drop;
    std::optional<engine::RaycastHit> ground;
    for (auto& hit :
         physics->raycastAll(origin, Vec3::down(), reach, mask_, engine::TriggerQuery::Ignore)) {
      if (ignores(*hit.gameObject)) continue;
      ground = hit;
      break;
    }
    // Ground above the feet is a step up, if it is low enough.
    if (ground && vy <= 0 && ground->point.y <= feet.y + shape.step + kSkin) {
      feet.y = ground->point.y;
      landed = true;
    }
  } else if (vy <= 0) {
    // Nothing to stand on without physics: keep the height the character has.
    landed = true;
  }
  if (landed) {
    vy = 0;
  } else {
    feet.y += vy * dt;
  }
  grounded_ = landed;

  if (!finite(feet)) return;
  // Taken from the distance covered, so a character blocked by a wall reports no speed into it.
  velocity_ = Vec3{(feet.x - before.x) / dt, vy, (feet.z - before.z) / dt};
  if (!(feet == transform().position())) transform().setPosition(feet);
}

CharacterLocomotion& addWalkingBody(engine::GameObject& o, float radius, float height) {
  auto& capsule = o.addComponent<engine::CapsuleCollider>();
  capsule.setRadius(radius);
  capsule.setHeight(height);
  capsule.setCenter({0, height / 2, 0});
  auto& locomotion = o.addComponent<CharacterLocomotion>();
  locomotion.setRadius(radius);
  locomotion.setHeight(height);
  return locomotion;
}

}  // namespace kh::kit
