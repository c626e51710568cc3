/*
 * Holds the collider shapes, answers geometric queries on them and builds their Bullet
 * counterparts. Setters store a dimension and then go through shapeChanged, which reaches the
 * physics world only while the collider is registered there, between onEnable and onDisable.
 * Queries start from frame(), build a world-space primitive and hand it to the geometry functions,
 * so boxes, spheres and capsules never consult their Bullet shape. A mesh collider has no such
 * primitive: it searches the tree of its simulated shape when that was built at the current scale,
 * and walks its triangles otherwise.
 */
#include "engine/physics/collider.h"

#include <algorithm>
#include <limits>
#include <string>

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include "engine/core/world.h"
#include "engine/physics/bullet_glue.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/rigidbody.h"

namespace kh::engine {
namespace {
using bullet::fromBt;
using bullet::toBt;

float maxComponent(Vec3 v) {
  return std::max({v.x, v.y, v.z});
}

// Bullet keeps a margin inside convex shapes; it must stay well below the smallest extent.
void fitMargin(btConvexInternalShape& shape, float smallestExtent) {
  // A fifth of the smallest extent, held between 0.0001 and 0.04: an extent of 0.05 gives 0.01,
  // while 0.5 would give 0.1 and is cut to 0.04.
  shape.setMargin(std::min(0.04f, std::max(1e-4f, smallestExtent * 0.2f)));
}

// A triangle mesh shape that owns its triangles.
struct OwnedTriangles {
  std::unique_ptr<btTriangleMesh> triangles;
};
// The order of the bases matters. Bullet's shape keeps a plain pointer to the triangles and builds
// its tree from them in its constructor, so their owner must be constructed before it and
// destroyed after it.
class OwnedMeshShape : private OwnedTriangles, public btBvhTriangleMeshShape {
 public:
  explicit OwnedMeshShape(std::unique_ptr<btTriangleMesh> mesh)
      : OwnedTriangles{std::move(mesh)}, btBvhTriangleMeshShape(triangles.get(), true) {}
};

// Keeps the nearest hit of a segment, as a fraction of its length. Bullet takes the value returned
// by reportHit as its new limit, so triangles farther than the best one are dropped early. A best
// of 1 doubles as "nothing hit".
struct RayTriangles : btTriangleRaycastCallback {
  using btTriangleRaycastCallback::btTriangleRaycastCallback;
  btScalar reportHit(const btVector3& normal, btScalar fraction, int, int) override {
    if (fraction < best) {
      best = fraction;
      bestNormal = normal;
    }
    return best;
  }
  btScalar best = 1;
  btVector3 bestNormal{0, 1, 0};
};

struct SphereTriangles : btTriangleCallback {
  SphereTriangles(Vec3 c, float r) : center(c), radius(r) {}
  void processTriangle(btVector3* t, int, int) override {
    // The traversal can't be stopped from here, so once a triangle is in reach the remaining calls
    // return at once.
    if (hit) return;
    Vec3 p = geometry::closestPointOnTriangle(fromBt(t[0]), fromBt(t[1]), fromBt(t[2]), center);
    hit = (p - center).sqrLength() <= radius * radius;
  }
  Vec3 center;
  float radius;
  bool hit = false;
};

// Möller-Trumbore; both faces count.
std::optional<float> rayTriangle(Vec3 o, Vec3 d, Vec3 a, Vec3 b, Vec3 c) {
  Vec3 e1 = b - a, e2 = c - a;
  Vec3 p = d.cross(e2);
  float det = e1.dot(p);
  // The determinant vanishes when the ray runs parallel to the triangle's plane or the triangle
  // has no area; dividing by it would make the values below meaningless. Its sign is ignored,
  // which is what lets both faces count.
  if (std::fabs(det) < 1e-12f) return std::nullopt;
  float inv = 1.0f / det;
  Vec3 s = o - a;
  // u and v are the weights of b and c at the crossing point. A negative weight, or a sum above 1,
  // puts the point outside one of the three edges.
  float u = s.dot(p) * inv;
  if (u < 0 || u > 1) return std::nullopt;
  Vec3 q = s.cross(e1);
  float v = d.dot(q) * inv;
  if (v < 0 || u + v > 1) return std::nullopt;
  float t = e2.dot(q) * inv;
  if (t < 0) return std::nullopt;
  return t;
}
}  // namespace

// --- Collider ------------------------------------------------------------------------------

Collider::Collider() = default;

Collider::~Collider() {
  // A collider that is still registered when it dies leaves the physics world here. One that was
  // never enabled has no world and an index of -1, and skips the call.
  if (physics_ && registryIndex_ >= 0) physics_->unregisterCollider(*this);
}

void Collider::setTrigger(bool trigger) {
  // Setting the same value again costs nothing, unlike the other setters, which report a change
  // even for an equal value.
  if (trigger == isTrigger_) return;
  isTrigger_ = trigger;
  shapeChanged();
}

void Collider::setCenter(Vec3 center) {
  center_ = center;
  shapeChanged();
}

void Collider::shapeChanged() {
  if (physics_ && registryIndex_ >= 0) physics_->colliderChanged(*this);
}

// Searches upwards from the collider's own object. An inactive or disabled body doesn't end the
// search: with a disabled body here and an enabled one on the parent, the parent's is returned.
Rigidbody* Collider::attachedRigidbody() const {
  for (const Transform* t = &transform(); t; t = t->parent())
    for (auto* body : t->gameObject().getComponents<Rigidbody>())
      if (body->isActiveAndEnabled()) return body;
  return nullptr;
}

// Relies on closestPoint returning the point itself when it lies inside, so a centre within the
// solid has distance 0 and overlaps at any radius. Touching counts as overlap.
bool Collider::overlapsSphere(Vec3 center, float radius) const {
  return (closestPoint(center) - center).sqrLength() <= radius * radius;
}

// The tolerance is on the squared difference, so scales up to about 0.00001 apart still match. On
// null the mesh queries fall back to their own triangles.
const btCollisionShape* Collider::simulatedShape(Vec3 scale) const {
  if (!shape_ || (shapeScale_ - scale).sqrLength() > 1e-10f) return nullptr;
  return shape_.get();
}

// The centre offset passes through the whole transform, scale included, while dimensions are
// multiplied by the absolute scale, so a mirrored object doesn't produce negative extents.
Collider::Frame Collider::frame() const {
  const Transform& t = transform();
  return {t.transformPoint(center_), t.rotation(), geometry::absolute(t.lossyScale())};
}

void Collider::onEnable() {
  world().requireSystem<PhysicsWorld>().registerCollider(*this);
}

void Collider::onDisable() {
  if (physics_ && registryIndex_ >= 0) physics_->unregisterCollider(*this);
}

// Tests only physics_, not the registry index, so a collider that is no longer registered but
// still has its world pointer reports its destruction too.
void Collider::onDestroy() {
  if (physics_) physics_->colliderDestroyed(*this);
}

// --- BoxCollider ---------------------------------------------------------------------------

void BoxCollider::setSize(Vec3 size) {
  // Half extents must not be negative: the box tests compare absolute coordinates with them and
  // clamp between -h and h.
  size_ = geometry::absolute(size);
  shapeChanged();
}

geometry::Box BoxCollider::worldBox() const {
  Frame f = frame();
  return {f.position, f.rotation, size_.scaled(f.scale) * 0.5f};
}

Bounds BoxCollider::bounds() const {
  return geometry::bounds(worldBox());
}

Vec3 BoxCollider::closestPoint(Vec3 point) const {
  return geometry::closestPoint(worldBox(), point);
}

std::optional<geometry::SurfaceHit> BoxCollider::intersectRay(Vec3 origin, Vec3 direction,
                                                              float maxDistance) const {
  return geometry::intersectRay(worldBox(), origin, direction, maxDistance);
}

std::unique_ptr<btCollisionShape> BoxCollider::createShape(Vec3 scale) const {
  Vec3 half = size_.scaled(scale) * 0.5f;
  // A flat box is legal, but its Bullet shape gets at least 0.0001 per half extent. Queries use
  // worldBox() and still see the true, flat size.
  half = {std::max(half.x, 1e-4f), std::max(half.y, 1e-4f), std::max(half.z, 1e-4f)};
  auto shape = std::make_unique<btBoxShape>(toBt(half));
  fitMargin(*shape, std::min({half.x, half.y, half.z}));
  return shape;
}

// --- SphereCollider ------------------------------------------------------------------------

void SphereCollider::setRadius(float radius) {
  radius_ = std::fabs(radius);
  shapeChanged();
}

geometry::Sphere SphereCollider::worldSphere() const {
  Frame f = frame();
  // A sphere stays a sphere under uneven scale by taking the largest axis: radius 0.5 at scale (1,
  // 3, 2) becomes 1.5. createShape applies the same rule, so simulation and queries agree.
  return {f.position, radius_ * maxComponent(f.scale)};
}

Bounds SphereCollider::bounds() const {
  return geometry::bounds(worldSphere());
}

Vec3 SphereCollider::closestPoint(Vec3 point) const {
  return geometry::closestPoint(worldSphere(), point);
}

std::optional<geometry::SurfaceHit> SphereCollider::intersectRay(Vec3 origin, Vec3 direction,
                                                                 float maxDistance) const {
  return geometry::intersectRay(worldSphere(), origin, direction, maxDistance);
}

std::unique_ptr<btCollisionShape> SphereCollider::createShape(Vec3 scale) const {
  return std::make_unique<btSphereShape>(std::max(radius_ * maxComponent(scale), 1e-4f));
}

// --- CapsuleCollider -----------------------------------------------------------------------

void CapsuleCollider::setRadius(float radius) {
  radius_ = std::fabs(radius);
  shapeChanged();
}

void CapsuleCollider::setHeight(float height) {
  height_ = std::fabs(height);
  shapeChanged();
}

void CapsuleCollider::setDirection(Axis axis) {
  direction_ = axis;
  shapeChanged();
}

// The radius follows the larger scale of the two axes across the capsule, the height the scale
// along it. With radius 0.5, height 2 and direction Y, scale (2, 3, 1) gives radius 1 and half
// segment 3 - 1 = 2. When the caps alone exceed the height, the half segment stops at 0 and the
// capsule is a sphere.
std::pair<float, float> CapsuleCollider::scaledDimensions(Vec3 scale) const {
  const float s[3] = {scale.x, scale.y, scale.z};
  int axis = static_cast<int>(direction_);
  float radius = radius_ * std::max(s[(axis + 1) % 3], s[(axis + 2) % 3]);
  float halfSegment = std::max(0.0f, height_ * s[axis] * 0.5f - radius);
  return {radius, halfSegment};
}

geometry::Capsule CapsuleCollider::worldCapsule() const {
  Frame f = frame();
  auto [radius, halfSegment] = scaledDimensions(f.scale);
  Vec3 axis = direction_ == Axis::X   ? Vec3::right()
              : direction_ == Axis::Y ? Vec3::up()
                                      : Vec3::forward();
  Vec3 offset = f.rotation * axis * halfSegment;
  return {f.position + offset, f.position - offset, radius};
}

Bounds CapsuleCollider::bounds() const {
  return geometry::bounds(worldCapsule());
}

Vec3 CapsuleCollider::closestPoint(Vec3 point) const {
  return geometry::closestPoint(worldCapsule(), point);
}

std::optional<geometry::SurfaceHit> CapsuleCollider::intersectRay(Vec3 origin, Vec3 direction,
                                                                  float maxDistance) const {
  return geometry::intersectRay(worldCapsule(), origin, direction, maxDistance);
}

std::unique_ptr<btCollisionShape> CapsuleCollider::createShape(Vec3 scale) const {
  auto [radius, halfSegment] = scaledDimensions(scale);
  radius = std::max(radius, 1e-4f);
  // Without a straight part between the caps a plain sphere describes the same solid.
  if (halfSegment < 1e-5f) return std::make_unique<btSphereShape>(radius);
  switch (direction_) {
    case Axis::X:
      // Bullet's capsule height is the distance between the cap centres, not end to end, hence
      // twice the half segment.
      return std::make_unique<btCapsuleShapeX>(radius, halfSegment * 2);
    case Axis::Z:
      return std::make_unique<btCapsuleShapeZ>(radius, halfSegment * 2);
    case Axis::Y:
      break;
  }
  return std::make_unique<btCapsuleShape>(radius, halfSegment * 2);
}

// --- MeshCollider --------------------------------------------------------------------------

bool MeshCollider::setMesh(std::vector<Vec3> vertices, std::vector<std::uint32_t> indices) {
  // Checks everything before taking the arguments over, because later loops index vertices_
  // without a range check. Seven indices fail, as does index 3 with three vertices or a coordinate
  // that isn't finite. An empty index list passes.
  bool valid = indices.size() % 3 == 0;
  for (std::uint32_t index : indices)
    if (index >= vertices.size()) valid = false;
  for (Vec3 v : vertices)
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) valid = false;
  if (valid) {
    vertices_ = std::move(vertices);
    indices_ = std::move(indices);
  } else {
    vertices_.clear();
    indices_.clear();
    world().log(Log::Level::Error, "mesh collider on '" + gameObject().name() +
                                       "': bad triangle list, the mesh is left empty");
  }
  // Reported after a failure too, since the previous mesh has been dropped by then.
  shapeChanged();
  return valid;
}

Bounds MeshCollider::bounds() const {
  Frame f = frame();
  if (vertices_.empty()) return {f.position, {}};
  // Starts at the first vertex rather than at the frame's position, which may lie outside the mesh
  // and would stretch the box.
  Bounds b{f.position + f.rotation * vertices_[0].scaled(f.scale), {}};
  for (Vec3 v : vertices_) b.encapsulate(f.position + f.rotation * v.scaled(f.scale));
  return b;
}

Vec3 MeshCollider::closestPoint(Vec3 point) const {
  Frame f = frame();
  // Only position and rotation are undone here; the scale is applied to the vertices instead, so
  // that distances stay in world units under uneven scale.
  Vec3 local = f.rotation.inverse() * (point - f.position);
  Vec3 best = local;
  float bestSq = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i + 2 < indices_.size(); i += 3) {
    Vec3 p = geometry::closestPointOnTriangle(vertices_[indices_[i]].scaled(f.scale),
                                              vertices_[indices_[i + 1]].scaled(f.scale),
                                              vertices_[indices_[i + 2]].scaled(f.scale), local);
    float sq = (p - local).sqrLength();
    if (sq < bestSq) {
      bestSq = sq;
      best = p;
    }
  }
  // A point exactly on the surface is returned untouched, without the rounding of a trip through
  // local space.
  return bestSq == 0 ? point : f.position + f.rotation * best;
}

std::optional<geometry::SurfaceHit> MeshCollider::intersectRay(Vec3 origin, Vec3 direction,
                                                               float maxDistance) const {
  if (indices_.empty()) return std::nullopt;
  Frame f = frame();
  Quat inverse = f.rotation.inverse();
  Vec3 o = inverse * (origin - f.position);
  Vec3 d = inverse * direction;
  float best = std::numeric_limits<float>::infinity();
  Vec3 normal;
  // The cast of a null pointer is null, so a missing shape and one built at another scale both
  // take the slower branch.
  if (auto* bvh = dynamic_cast<const btBvhTriangleMeshShape*>(simulatedShape(f.scale))) {
    // A finite segment keeps the hit fraction precise.
    Bounds b = bounds();
    // No part of the mesh is farther from the origin than the distance to the box centre plus the
    // box's half diagonal. At distance 10 with a half diagonal of 3 the segment is 14 long, even
    // if maxDistance is 1000.
    float reach = std::min(maxDistance, (origin - b.center).length() + b.extents.length() + 1);
    RayTriangles callback(toBt(o), toBt(o + d * reach));
    // performRaycast only reads the tree but is not declared const.
    const_cast<btBvhTriangleMeshShape*>(bvh)->performRaycast(&callback, callback.m_from,
                                                             callback.m_to);
    if (callback.best >= 1) return std::nullopt;
    best = callback.best * reach;
    normal = fromBt(callback.bestNormal);
  } else {
    for (std::size_t i = 0; i + 2 < indices_.size(); i += 3) {
      Vec3 a = vertices_[indices_[i]].scaled(f.scale),
           b = vertices_[indices_[i + 1]].scaled(f.scale),
           c = vertices_[indices_[i + 2]].scaled(f.scale);
      if (auto t = rayTriangle(o, d, a, b, c); t && *t < best) {
        best = *t;
        normal = (b - a).cross(c - a);
      }
    }
  }
  if (!(best <= maxDistance)) return std::nullopt;
  normal = (f.rotation * normal).normalized();
  // The winding decides which way the normal points, so it is turned against the ray when a
  // triangle is hit from behind.
  if (normal.dot(direction) > 0) normal = -normal;
  return geometry::SurfaceHit{best, origin + direction * best, normal};
}

bool MeshCollider::overlapsSphere(Vec3 center, float radius) const {
  // Needed because closestPoint falls back to the query point on an empty mesh, which would read
  // as an overlap.
  if (indices_.empty()) return false;
  Frame f = frame();
  Vec3 local = f.rotation.inverse() * (center - f.position);
  if (auto* bvh = dynamic_cast<const btBvhTriangleMeshShape*>(simulatedShape(f.scale))) {
    SphereTriangles callback(local, radius);
    Vec3 r = Vec3::one() * radius;
    // The tree only finds triangles near the box around the sphere; the callback then measures the
    // real distance, which rules out those near the box's corners.
    bvh->processAllTriangles(&callback, toBt(local - r), toBt(local + r));
    return callback.hit;
  }
  Vec3 p = closestPoint(center);
  return (p - center).sqrLength() <= radius * radius;
}

// The scale is baked into the triangles, so the shape fits this scale alone. An empty mesh has no
// shape.
std::unique_ptr<btCollisionShape> MeshCollider::createShape(Vec3 scale) const {
  if (indices_.empty()) return nullptr;
  auto mesh = std::make_unique<btTriangleMesh>();
  for (std::size_t i = 0; i + 2 < indices_.size(); i += 3)
    mesh->addTriangle(toBt(vertices_[indices_[i]].scaled(scale)),
                      toBt(vertices_[indices_[i + 1]].scaled(scale)),
                      toBt(vertices_[indices_[i + 2]].scaled(scale)));
  return std::make_unique<OwnedMeshShape>(std::move(mesh));
}

}  // namespace kh::engine
