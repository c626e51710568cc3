/*
 * Supplies the value types and scalar helpers that positions, rotations, colours, rays and boxes
 * are computed with, nearly all inline and free of shared state. Vec3 carries the basic
 * arithmetic; Quat builds on it to compose rotations and turn vectors, and Bounds and Ray to
 * describe space. Angles cross the interfaces in degrees and become radians only around the
 * trigonometric calls. Several operations replace degenerate input, such as a vector too short to
 * normalize, with zero or identity, so callers have to expect those results.
 */
#pragma once
// Small vector, rotation and colour types shared by every layer. Rotations are unit quaternions;
// the frame is left-handed with y up and z forward, so "forward" is +z and "right" is +x.

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kh::engine {

inline constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
inline constexpr float kRadToDeg = 180.0f / std::numbers::pi_v<float>;
// Compared with lengths, squared lengths and cosines alike, so its meaning depends on the use:
// against sqrLength() it stands for a length of 0.001.
inline constexpr float kEpsilon = 1e-6f;

struct Vec2 {
  float x = 0, y = 0;
  constexpr Vec2() = default;
  constexpr Vec2(float ax, float ay) : x(ax), y(ay) {}
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  constexpr bool operator==(const Vec2&) const = default;
  float length() const { return std::sqrt(x * x + y * y); }
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
  constexpr Vec3() = default;
  constexpr Vec3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

  static constexpr Vec3 zero() { return {0, 0, 0}; }
  static constexpr Vec3 one() { return {1, 1, 1}; }
  static constexpr Vec3 up() { return {0, 1, 0}; }
  static constexpr Vec3 down() { return {0, -1, 0}; }
  static constexpr Vec3 forward() { return {0, 0, 1}; }
  static constexpr Vec3 back() { return {0, 0, -1}; }
  static constexpr Vec3 right() { return {1, 0, 0}; }
  static constexpr Vec3 left() { return {-1, 0, 0}; }

  constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vec3 operator-() const { return {-x, -y, -z}; }
  constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
  constexpr Vec3& operator+=(Vec3 o) { return *this = *this + o; }
  constexpr Vec3& operator-=(Vec3 o) { return *this = *this - o; }
  constexpr Vec3& operator*=(float s) { return *this = *this * s; }
  // Exact comparison of the components, without tolerance; computed positions that should coincide
  // may still differ by rounding.
  constexpr bool operator==(const Vec3&) const = default;

  constexpr float dot(Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
  // The order of the operands sets the sign: right cross up is forward, and up cross right is
  // back.
  constexpr Vec3 cross(Vec3 o) const {
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  constexpr Vec3 scaled(Vec3 o) const { return {x * o.x, y * o.y, z * o.z}; }
  constexpr float sqrLength() const { return dot(*this); }
  float length() const { return std::sqrt(sqrLength()); }
  Vec3 normalized() const {
    float len = length();
    // Vectors of length 1e-5 or less give zero instead of a unit vector, so callers that need a
    // direction must check for it.
    return len > 1e-5f ? *this / len : Vec3{};
  }
  static float distance(Vec3 a, Vec3 b) { return (a - b).length(); }
  static constexpr Vec3 lerp(Vec3 a, Vec3 b, float t) {
    // Clamping keeps the result between a and b; t = 1.5 gives b, not a point beyond it.
    t = std::clamp(t, 0.0f, 1.0f);
    return a + (b - a) * t;
  }
  static Vec3 moveTowards(Vec3 current, Vec3 target, float maxDelta) {
    Vec3 d = target - current;
    float len = d.length();
    // Returning the target itself prevents overshoot and lets callers test for arrival with ==.
    // From x = 0 to x = 10 with a step of 3 the result is 3; from x = 8 it is 10.
    if (len <= maxDelta || len < kEpsilon) return target;
    return current + d / len * maxDelta;
  }
  // Unsigned angle in degrees.
  static float angle(Vec3 a, Vec3 b) {
    float denom = std::sqrt(a.sqrLength() * b.sqrLength());
    if (denom < 1e-15f) return 0;
    // Rounding may take the cosine of parallel vectors slightly outside [-1, 1], where acos gives
    // NaN.
    return std::acos(std::clamp(a.dot(b) / denom, -1.0f, 1.0f)) * kRadToDeg;
  }
  // Dividing by the squared length means onNormal need not be a unit vector: (3, 4, 0) on (2, 0,
  // 0) gives 6 / 4 = 1.5 times the normal, (3, 0, 0). A zero normal gives zero, which makes
  // projectOnPlane return v unchanged.
  static constexpr Vec3 project(Vec3 v, Vec3 onNormal) {
    float sq = onNormal.sqrLength();
    return sq < 1e-15f ? Vec3{} : onNormal * (v.dot(onNormal) / sq);
  }
  static constexpr Vec3 projectOnPlane(Vec3 v, Vec3 planeNormal) {
    return v - project(v, planeNormal);
  }
};
constexpr Vec3 operator*(float s, Vec3 v) {
  return v * s;
}

struct Quat {
  // The default is the identity rotation, not an all-zero quaternion.
  float x = 0, y = 0, z = 0, w = 1;
  constexpr Quat() = default;
  constexpr Quat(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
  static constexpr Quat identity() { return {}; }
  constexpr bool operator==(const Quat&) const = default;

  // The axis may have any length above the limit of normalized(); below it the vector part
  // vanishes and only the cosine remains. 90 degrees about up gives (0, 0.707, 0, 0.707).
  static Quat angleAxis(float degrees, Vec3 axis) {
    Vec3 n = axis.normalized();
    float half = degrees * kDegToRad * 0.5f;
    float s = std::sin(half);
    return {n.x * s, n.y * s, n.z * s, std::cos(half)};
  }
  // Rotation by z, then x, then y degrees (roll, pitch, yaw).
  static Quat euler(float xDeg, float yDeg, float zDeg) {
    return angleAxis(yDeg, Vec3::up()) * angleAxis(xDeg, Vec3::right()) *
           angleAxis(zDeg, Vec3::forward());
  }
  static Quat euler(Vec3 deg) { return euler(deg.x, deg.y, deg.z); }
  // Angles in degrees in [0, 360) that euler() turns back into this rotation.
  Vec3 eulerAngles() const;
  // The rotation whose forward is `forward` and whose up is as close to `up` as it can be.
  static Quat lookRotation(Vec3 forward, Vec3 up = Vec3::up());
  static Quat fromToRotation(Vec3 from, Vec3 to);
  static Quat slerp(Quat a, Quat b, float t);
  static Quat rotateTowards(Quat from, Quat to, float maxDegrees);
  // Angle in degrees between two rotations.
  static float angle(Quat a, Quat b) {
    // The absolute value treats q and -q as equal, so the result is at most 180 degrees; the cap
    // keeps acos in its domain.
    float d = std::min(std::fabs(a.dot(b)), 1.0f);
    // Close to 1, acos magnifies rounding noise, so rotations less than about 0.16 degrees apart
    // count as equal.
    return d > 1.0f - kEpsilon ? 0.0f : std::acos(d) * 2.0f * kRadToDeg;
  }

  constexpr float dot(Quat o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
  constexpr Quat conjugate() const { return {-x, -y, -z, w}; }
  // Dividing the conjugate by the squared length gives a true inverse for non-unit values too; an
  // all-zero quaternion yields identity.
  Quat inverse() const {
    float n = dot(*this);
    return n > 0 ? Quat{-x / n, -y / n, -z / n, w / n} : Quat{};
  }
  Quat normalized() const {
    float n = std::sqrt(dot(*this));
    return n > 1e-9f ? Quat{x / n, y / n, z / n, w / n} : Quat{};
  }
  // The right operand acts first: (a * b) * v equals a * (b * v) for unit quaternions. Swapping
  // the operands gives a different rotation in general.
  constexpr Quat operator*(Quat o) const {
    return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
            w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z};
  }
  // Rotates with two cross products instead of two quaternion products. This form holds only for
  // unit quaternions; other lengths distort the result.
  constexpr Vec3 operator*(Vec3 v) const {
    Vec3 q{x, y, z};
    Vec3 t = q.cross(v) * 2.0f;
    return v + t * w + q.cross(t);
  }
};

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  constexpr Color() = default;
  constexpr Color(float ar, float ag, float ab, float aa = 1) : r(ar), g(ag), b(ab), a(aa) {}
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color red() { return {1, 0, 0, 1}; }
  static constexpr Color green() { return {0, 1, 0, 1}; }
  static constexpr Color blue() { return {0, 0, 1, 1}; }
  static constexpr Color yellow() { return {1, 0.92f, 0.016f, 1}; }
  static constexpr Color clear() { return {0, 0, 0, 0}; }
  // Scales alpha along with the colour channels, so halving an opaque colour also makes it half
  // transparent.
  constexpr Color operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
  constexpr bool operator==(const Color&) const = default;
  static constexpr Color lerp(Color p, Color q, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
            p.a + (q.a - p.a) * t};
  }
};

struct Ray {
  Vec3 origin;
  Vec3 direction;  // unit length
  // The parameter is a true distance only while direction has unit length, which the struct does
  // not enforce.
  constexpr Vec3 point(float distance) const { return origin + direction * distance; }
};

// Axis-aligned box.
struct Bounds {
  // A default box is a single point at the origin, so growing it with encapsulate keeps the origin
  // inside. Start from the first point instead when the origin should not count.
  Vec3 center;
  Vec3 extents;  // half the size
  constexpr Vec3 min() const { return center - extents; }
  constexpr Vec3 max() const { return center + extents; }
  constexpr Vec3 size() const { return extents * 2.0f; }
  // Points on the faces count as inside.
  constexpr bool contains(Vec3 p) const {
    Vec3 lo = min(), hi = max();
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
  }
  // Expects lo <= hi on each axis; a swapped pair gives negative extents, and contains() then
  // rejects every point. Corners 0 and 4 on an axis give center 2 and extent 2.
  static constexpr Bounds fromMinMax(Vec3 lo, Vec3 hi) {
    return {(lo + hi) * 0.5f, (hi - lo) * 0.5f};
  }
  void encapsulate(Vec3 p) {
    Vec3 lo = min(), hi = max();
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    *this = fromMinMax(lo, hi);
  }
};

namespace mathf {
inline constexpr float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}
inline constexpr float lerp(float a, float b, float t) {
  return a + (b - a) * clamp01(t);
}
// An empty range gives 0 instead of dividing by zero. A descending range works as well: from 10 to
// 0, the value 4 gives -6 / -10 = 0.6.
inline constexpr float inverseLerp(float a, float b, float v) {
  return a == b ? 0.0f : clamp01((v - a) / (b - a));
}
inline float moveTowards(float current, float target, float maxDelta) {
  // Lands exactly on the target when it is within reach, so repeated calls do not oscillate around
  // it.
  if (std::fabs(target - current) <= maxDelta) return target;
  return current + (target > current ? maxDelta : -maxDelta);
}
// Shortest signed difference between two angles in degrees.
inline float deltaAngle(float current, float target) {
  // fmod keeps the sign of its input and stays within a full turn, so one correction is enough.
  // From 350 to 10 the difference -340 becomes 20.
  float d = std::fmod(target - current, 360.0f);
  if (d > 180.0f) d -= 360.0f;
  if (d < -180.0f) d += 360.0f;
  return d;
}
// Using floor instead of fmod wraps negative values upwards: repeat(-30, 360) is 330. The length
// must not be zero.
inline float repeat(float t, float length) {
  return t - std::floor(t / length) * length;
}
// Folds a double-length cycle around its middle: for t = 5 and length 3, repeat gives 5 and the
// result is 3 - 2 = 1.
inline float pingPong(float t, float length) {
  t = repeat(t, length * 2.0f);
  return length - std::fabs(t - length);
}
}  // namespace mathf

}  // namespace kh::engine
