#pragma once
// Exact closest points and ray hits for the primitive shapes, in world space. Colliders and the
// physics queries use these so that results do not depend on collision margins.

#include <optional>

#include "engine/core/math.h"

namespace kh::engine::geometry {

struct SurfaceHit {
  float distance = 0;
  Vec3 point;
  Vec3 normal;  // unit, facing the ray's origin
};

inline Vec3 absolute(Vec3 v) {
  return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

// Oriented box: centre, rotation and half extents.
struct Box {
  Vec3 center;
  Quat rotation;
  Vec3 halfExtents;
};
struct Sphere {
  Vec3 center;
  float radius = 0;
};
// The points within `radius` of the segment from `a` to `b`.
struct Capsule {
  Vec3 a;
  Vec3 b;
  float radius = 0;
};

Vec3 closestPointOnSegment(Vec3 a, Vec3 b, Vec3 point);
Vec3 closestPointOnTriangle(Vec3 a, Vec3 b, Vec3 c, Vec3 point);

// Closest point of the solid; the point itself when it lies inside or on the surface.
Vec3 closestPoint(const Box& box, Vec3 point);
Vec3 closestPoint(const Sphere& sphere, Vec3 point);
Vec3 closestPoint(const Capsule& capsule, Vec3 point);

bool contains(const Box& box, Vec3 point);
bool contains(const Sphere& sphere, Vec3 point);
bool contains(const Capsule& capsule, Vec3 point);

Bounds bounds(const Box& box);
Bounds bounds(const Sphere& sphere);
Bounds bounds(const Capsule& capsule);

// First entry of a ray (unit direction) into the solid within maxDistance. A ray whose origin
// is inside the solid does not hit it.
std::optional<SurfaceHit> intersectRay(const Box& box, Vec3 origin, Vec3 direction,
                                       float maxDistance);
std::optional<SurfaceHit> intersectRay(const Sphere& sphere, Vec3 origin, Vec3 direction,
                                       float maxDistance);
std::optional<SurfaceHit> intersectRay(const Capsule& capsule, Vec3 origin, Vec3 direction,
                                       float maxDistance);

}  // namespace kh::engine::geometry
