#pragma once
// Collider components: the shapes that the physics world collides, triggers and queries. A
// collider follows its object's transform (world scale included) and moves with the nearest
// rigid body on its object or an ancestor.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/object.h"
#include "engine/physics/geometry.h"

class btCollisionShape;
class btCollisionObject;

namespace kh::engine {

class PhysicsWorld;
class Rigidbody;

class Collider : public Component {
 public:
  Collider();
  ~Collider() override;

  // Triggers report overlaps instead of colliding.
  bool isTrigger() const { return isTrigger_; }
  void setTrigger(bool trigger);
  // Offset of the shape in the object's local space.
  Vec3 center() const { return center_; }
  void setCenter(Vec3 center);

  // The enabled rigid body on this object or the nearest ancestor; null when none.
  Rigidbody* attachedRigidbody() const;
  // World-space box around the collider as its transform stands now.
  virtual Bounds bounds() const = 0;
  // The point of the collider nearest to `point`; `point` itself when it lies inside.
  virtual Vec3 closestPoint(Vec3 point) const = 0;
  // First hit of a ray (unit direction) within maxDistance; none for a ray starting inside.
  virtual std::optional<geometry::SurfaceHit> intersectRay(Vec3 origin, Vec3 direction,
                                                           float maxDistance) const = 0;
  virtual bool overlapsSphere(Vec3 center, float radius) const;

  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 protected:
  // World position of the shape's centre, world rotation and absolute world scale.
  struct Frame {
    Vec3 position;
    Quat rotation;
    Vec3 scale;
  };
  Frame frame() const;
  // The collision shape at this absolute world scale, centred on the frame; null for none.
  virtual std::unique_ptr<btCollisionShape> createShape(Vec3 scale) const = 0;
  // Call after any change of the shape's dimensions.
  void shapeChanged();
  // The shape in the simulation if it was built at this scale, else null.
  const btCollisionShape* simulatedShape(Vec3 scale) const;

 private:
  friend class PhysicsWorld;
  friend class Rigidbody;

  Vec3 center_;
  bool isTrigger_ = false;

  // Owned by the physics world while registered.
  PhysicsWorld* physics_ = nullptr;
  std::unique_ptr<btCollisionShape> shape_;
  std::unique_ptr<btCollisionObject> object_;  // when not part of a body's compound shape
  Rigidbody* body_ = nullptr;                  // body it is attached to in the simulation
  Vec3 shapeScale_;
  std::uint64_t syncedStamp_ = 0;
  // The chain of transforms up to the root and the body registry's version when bodyOf last
  // looked along it for a body; while both stay the same, so does the answer.
  static constexpr std::size_t kAncestryCached = 8;
  std::array<const Transform*, kAncestryCached> ancestry_{};
  std::uint64_t ancestryBodies_ = 0;  // 0: nothing looked up yet
  Rigidbody* ancestryBody_ = nullptr;
  std::uint32_t id_ = 0;
  std::int32_t registryIndex_ = -1;
  std::int32_t moverIndex_ = -1;  // in the world's list of colliders checked for moves
  bool pending_ = false;          // waits for a rebuild before the next step or query
  bool inWorld_ = false;
  bool static_ = false;
};

class BoxCollider : public Collider {
 public:
  Vec3 size() const { return size_; }
  void setSize(Vec3 size);

  Bounds bounds() const override;
  Vec3 closestPoint(Vec3 point) const override;
  std::optional<geometry::SurfaceHit> intersectRay(Vec3 origin, Vec3 direction,
                                                   float maxDistance) const override;
  geometry::Box worldBox() const;

 protected:
  std::unique_ptr<btCollisionShape> createShape(Vec3 scale) const override;

 private:
  Vec3 size_ = Vec3::one();
};

class SphereCollider : public Collider {
 public:
  float radius() const { return radius_; }
  void setRadius(float radius);

  Bounds bounds() const override;
  Vec3 closestPoint(Vec3 point) const override;
  std::optional<geometry::SurfaceHit> intersectRay(Vec3 origin, Vec3 direction,
                                                   float maxDistance) const override;
  geometry::Sphere worldSphere() const;

 protected:
  std::unique_ptr<btCollisionShape> createShape(Vec3 scale) const override;

 private:
  float radius_ = 0.5f;
};

class CapsuleCollider : public Collider {
 public:
  enum class Axis : std::uint8_t { X = 0, Y = 1, Z = 2 };

  float radius() const { return radius_; }
  void setRadius(float radius);
  // End to end, caps included.
  float height() const { return height_; }
  void setHeight(float height);
  Axis direction() const { return direction_; }
  void setDirection(Axis axis);

  Bounds bounds() const override;
  Vec3 closestPoint(Vec3 point) const override;
  std::optional<geometry::SurfaceHit> intersectRay(Vec3 origin, Vec3 direction,
                                                   float maxDistance) const override;
  geometry::Capsule worldCapsule() const;

 protected:
  std::unique_ptr<btCollisionShape> createShape(Vec3 scale) const override;

 private:
  // Radius and half the distance between the cap centres at this absolute scale.
  std::pair<float, float> scaledDimensions(Vec3 scale) const;

  float radius_ = 0.5f;
  float height_ = 2.0f;
  Axis direction_ = Axis::Y;
};

// A fixed triangle mesh in the object's local space, for level geometry. It has no inside:
// closest points and sphere overlaps use its surface, rays hit both faces of a triangle.
// As part of a dynamic body it only collides with the primitive shapes.
class MeshCollider : public Collider {
 public:
  // False (and an empty mesh) when an index is out of range or the count is not a multiple of 3.
  bool setMesh(std::vector<Vec3> vertices, std::vector<std::uint32_t> indices);
  const std::vector<Vec3>& vertices() const { return vertices_; }
  const std::vector<std::uint32_t>& indices() const { return indices_; }

  Bounds bounds() const override;
  Vec3 closestPoint(Vec3 point) const override;
  std::optional<geometry::SurfaceHit> intersectRay(Vec3 origin, Vec3 direction,
                                                   float maxDistance) const override;
  bool overlapsSphere(Vec3 center, float radius) const override;

 protected:
  std::unique_ptr<btCollisionShape> createShape(Vec3 scale) const override;

 private:
  std::vector<Vec3> vertices_;
  std::vector<std::uint32_t> indices_;
};

}  // namespace kh::engine
