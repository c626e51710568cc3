/*
 * Computes closest points, containment, bounding boxes and first ray entries for boxes, spheres
 * and capsules. Box queries are rotated into the box's own frame, compared with the half extents
 * axis by axis, and rotated back. Capsule queries mostly reduce to the nearest point of the axis
 * segment, from which the capsule behaves like a sphere. The ray functions first reject an origin
 * inside the solid, then look for the smallest entry parameter, which equals the distance only
 * because the direction has unit length.
 */
#include "engine/physics/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kh::engine::geometry {
namespace {
// Parameter of the first entry of a ray into a sphere, for an origin outside it.
std::optional<float> enterSphere(Vec3 center, float radius, Vec3 origin, Vec3 direction) {
  // Solves t² + 2bt + c = 0, whose leading coefficient is 1 for a unit direction. A sphere of
  // radius 1 centred 5 ahead gives b = -5, c = 24, h = 1 and an entry at 5 - 1 = 4.
  Vec3 oc = origin - center;
  float b = oc.dot(direction);
  float c = oc.sqrLength() - radius * radius;
  if (c > 0 && b > 0) return std::nullopt;  // outside and pointing away
  float h = b * b - c;
  if (h < 0) return std::nullopt;
  return std::max(0.0f, -b - std::sqrt(h));
}
}  // namespace

Vec3 closestPointOnSegment(Vec3 a, Vec3 b, Vec3 point) {
  Vec3 ab = b - a;
  float lengthSq = ab.sqrLength();
  // Ends that coincide would divide by zero below. This is the normal case for a capsule that has
  // shrunk to a sphere.
  if (lengthSq < 1e-12f) return a;
  float t = std::clamp((point - a).dot(ab) / lengthSq, 0.0f, 1.0f);
  return a + ab * t;
}

// Region tests on the triangle's Voronoi regions.
Vec3 closestPointOnTriangle(Vec3 a, Vec3 b, Vec3 c, Vec3 p) {
  // The dot products place p along ab and ac as seen from each corner. Corners and edges are ruled
  // out in turn, so reaching the end means that p projects into the face.
  Vec3 ab = b - a, ac = c - a, ap = p - a;
  float d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return a;
  Vec3 bp = p - b;
  float d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return b;
  float vc = d1 * d4 - d3 * d2;
  // Edge ab. For a = (0, 0, 0), b = (2, 0, 0), c = (0, 2, 0) and p = (1, -1, 0), d1 is 2, d3 is -2
  // and vc is -8, so the result lies 2 / 4 along the edge, at (1, 0, 0).
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  Vec3 cp = p - c;
  float d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return c;
  float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  float va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  float denom = va + vb + vc;
  if (std::fabs(denom) < 1e-20f) return a;  // degenerate triangle
  // va, vb and vc are proportional to the weights of a, b and c; dividing by their sum makes the
  // weights add up to 1.
  float v = vb / denom, w = vc / denom;
  return a + ab * v + ac * w;
}

bool contains(const Box& box, Vec3 point) {
  Vec3 local = box.rotation.inverse() * (point - box.center);
  return std::fabs(local.x) <= box.halfExtents.x && std::fabs(local.y) <= box.halfExtents.y &&
         std::fabs(local.z) <= box.halfExtents.z;
}

bool contains(const Sphere& sphere, Vec3 point) {
  return (point - sphere.center).sqrLength() <= sphere.radius * sphere.radius;
}

bool contains(const Capsule& capsule, Vec3 point) {
  return (point - closestPointOnSegment(capsule.a, capsule.b, point)).sqrLength() <=
         capsule.radius * capsule.radius;
}

Vec3 closestPoint(const Box& box, Vec3 point) {
  Quat inverse = box.rotation.inverse();
  Vec3 local = inverse * (point - box.center);
  Vec3 h = box.halfExtents;
  if (std::fabs(local.x) <= h.x && std::fabs(local.y) <= h.y && std::fabs(local.z) <= h.z)
    return point;
  // Clamping each axis on its own gives the nearest point: with half extents of 1, local (3, 0.5,
  // -2) becomes (1, 0.5, -1).
  Vec3 clamped{std::clamp(local.x, -h.x, h.x), std::clamp(local.y, -h.y, h.y),
               std::clamp(local.z, -h.z, h.z)};
  return box.center + box.rotation * clamped;
}

Vec3 closestPoint(const Sphere& sphere, Vec3 point) {
  Vec3 d = point - sphere.center;
  float lengthSq = d.sqrLength();
  if (lengthSq <= sphere.radius * sphere.radius) return point;
  // The length can't be 0 here, because a point at the centre has already returned above.
  return sphere.center + d * (sphere.radius / std::sqrt(lengthSq));
}

Vec3 closestPoint(const Capsule& capsule, Vec3 point) {
  Vec3 axisPoint = closestPointOnSegment(capsule.a, capsule.b, point);
  Vec3 d = point - axisPoint;
  float lengthSq = d.sqrLength();
  if (lengthSq <= capsule.radius * capsule.radius) return point;
  return axisPoint + d * (capsule.radius / std::sqrt(lengthSq));
}

Bounds bounds(const Box& box) {
  Vec3 ax = box.rotation * Vec3::right(), ay = box.rotation * Vec3::up(),
       az = box.rotation * Vec3::forward();
  Vec3 h = box.halfExtents;
  // Each rotated axis adds its absolute reach to every world axis. A cube with half extents of 1,
  // turned 45 degrees about Y, reaches about 1.41 along X and Z and still 1 along Y.
  Vec3 extents = absolute(ax) * h.x + absolute(ay) * h.y + absolute(az) * h.z;
  return {box.center, extents};
}

Bounds bounds(const Sphere& sphere) {
  return {sphere.center, Vec3::one() * sphere.radius};
}

Bounds bounds(const Capsule& capsule) {
  Vec3 lo{std::min(capsule.a.x, capsule.b.x), std::min(capsule.a.y, capsule.b.y),
          std::min(capsule.a.z, capsule.b.z)};
  Vec3 hi{std::max(capsule.a.x, capsule.b.x), std::max(capsule.a.y, capsule.b.y),
          std::max(capsule.a.z, capsule.b.z)};
  Vec3 r = Vec3::one() * capsule.radius;
  return Bounds::fromMinMax(lo - r, hi + r);
}

std::optional<SurfaceHit> intersectRay(const Box& box, Vec3 origin, Vec3 direction,
                                       float maxDistance) {
  Quat inverse = box.rotation.inverse();
  Vec3 o = inverse * (origin - box.center);
  Vec3 d = inverse * direction;
  const float lo[3] = {-box.halfExtents.x, -box.halfExtents.y, -box.halfExtents.z};
  const float oc[3] = {o.x, o.y, o.z};
  const float dc[3] = {d.x, d.y, d.z};
  if (std::fabs(o.x) <= -lo[0] && std::fabs(o.y) <= -lo[1] && std::fabs(o.z) <= -lo[2])
    return std::nullopt;
  // The ray is inside the box while it is between both planes of every axis: from the latest near
  // crossing to the earliest far one.
  float enter = -std::numeric_limits<float>::infinity();
  float exit = std::numeric_limits<float>::infinity();
  int enterAxis = -1;
  float enterSign = 0;
  for (int i = 0; i < 3; ++i) {
    float h = -lo[i];
    // A ray parallel to these planes never crosses them, so it either misses outright or leaves
    // this axis without a say.
    if (std::fabs(dc[i]) < 1e-12f) {
      if (std::fabs(oc[i]) > h) return std::nullopt;
      continue;
    }
    // The sign of the direction picks the plane met first. With h = 1, an origin at -5 and
    // direction 1, the crossings are at 4 and 6, and the face entered looks towards -1.
    float tNear = ((dc[i] > 0 ? -h : h) - oc[i]) / dc[i];
    float tFar = ((dc[i] > 0 ? h : -h) - oc[i]) / dc[i];
    if (tNear > enter) {
      enter = tNear;
      enterAxis = i;
      enterSign = dc[i] > 0 ? -1.0f : 1.0f;
    }
    exit = std::min(exit, tFar);
  }
  // An entry after the exit means the ray leaves one pair of planes before it gets between
  // another; a negative entry lies behind the origin.
  if (enterAxis < 0 || enter > exit || enter < 0 || enter > maxDistance) return std::nullopt;
  Vec3 localNormal;
  (enterAxis == 0 ? localNormal.x : enterAxis == 1 ? localNormal.y : localNormal.z) = enterSign;
  return SurfaceHit{enter, origin + direction * enter, box.rotation * localNormal};
}

std::optional<SurfaceHit> intersectRay(const Sphere& sphere, Vec3 origin, Vec3 direction,
                                       float maxDistance) {
  // Must come first: for an origin inside, enterSphere would clamp the entry to 0 and report a
  // hit.
  if (contains(sphere, origin)) return std::nullopt;
  auto t = enterSphere(sphere.center, sphere.radius, origin, direction);
  if (!t || *t > maxDistance) return std::nullopt;
  Vec3 point = origin + direction * *t;
  return SurfaceHit{*t, point, (point - sphere.center).normalized()};
}

std::optional<SurfaceHit> intersectRay(const Capsule& capsule, Vec3 origin, Vec3 direction,
                                       float maxDistance) {
  if (contains(capsule, origin)) return std::nullopt;
  // The origin is outside every part, so the first entry is the nearest entry of the parts:
  // the two end spheres and the cylinder between them.
  float best = std::numeric_limits<float>::infinity();
  if (auto t = enterSphere(capsule.a, capsule.radius, origin, direction)) best = *t;
  if (auto t = enterSphere(capsule.b, capsule.radius, origin, direction)) best = std::min(best, *t);
  Vec3 ba = capsule.b - capsule.a;
  Vec3 oa = origin - capsule.a;
  float baba = ba.dot(ba), bard = ba.dot(direction), baoa = ba.dot(oa);
  // Becomes 0 when the ray runs along the axis. It can then enter only through an end sphere, so
  // the cylinder is skipped, as it is when the segment has no length.
  float a = baba - bard * bard;
  if (baba > 1e-12f && a > 1e-12f) {
    float b = baba * direction.dot(oa) - baoa * bard;
    float c = baba * oa.dot(oa) - baoa * baoa - capsule.radius * capsule.radius * baba;
    float h = b * b - a * c;
    if (h >= 0) {
      float t = (-b - std::sqrt(h)) / a;
      // The position along the axis, scaled so that b lies at baba. For a segment from (0, 0, 0)
      // to (0, 2, 0), radius 1, and a ray from (-5, 1, 0) along +X, t is 4 and y is 2, between 0
      // and 4. Outside that range the endless cylinder was hit beyond the capsule, and only the
      // spheres count.
      float y = baoa + t * bard;
      if (t >= 0 && y > 0 && y < baba) best = std::min(best, t);
    }
  }
  if (!(best <= maxDistance)) return std::nullopt;
  Vec3 point = origin + direction * best;
  Vec3 normal = (point - closestPointOnSegment(capsule.a, capsule.b, point)).normalized();
  return SurfaceHit{best, point, normal};
}

}  // namespace kh::engine::geometry
