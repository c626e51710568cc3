/*
 * Converts quaternions to Euler angles, builds them from directions and interpolates between them,
 * without keeping any state. The functions lean on each other: lookRotation falls back to
 * fromToRotation when `up` gives no side axis, and rotateTowards turns a limit in degrees into a
 * fraction for slerp. Degenerate directions lead to identity or a substitute axis.
 */
#include "engine/core/math.h"

namespace kh::engine {

Vec3 Quat::eulerAngles() const {
  // Inverse of euler(): q = Ry * Rx * Rz.
  Quat q = normalized();
  float sinX = 2.0f * (q.w * q.x - q.y * q.z);
  // Rounding can push the sine just past 1, where asin would return NaN.
  sinX = std::clamp(sinX, -1.0f, 1.0f);
  float ax = std::asin(sinX);
  float ay, az;
  if (std::fabs(sinX) < 0.9999f) {
    ay = std::atan2(2.0f * (q.x * q.z + q.w * q.y), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
    az = std::atan2(2.0f * (q.x * q.y + q.w * q.z), 1.0f - 2.0f * (q.x * q.x + q.z * q.z));
  } else {
    // Gimbal lock: put all of the remaining turn into y.
    ay = std::atan2(-2.0f * (q.x * q.z - q.w * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
    az = 0;
  }
  auto wrap = [](float rad) {
    float deg = rad * kRadToDeg;
    deg = mathf::repeat(deg, 360.0f);
    // A tiny negative angle wraps to just under 360, so -0.00001 would read as a nearly full turn
    // instead of 0.
    return deg >= 359.9999f ? 0.0f : deg;
  };
  return {wrap(ax), wrap(ay), wrap(az)};
}

Quat Quat::lookRotation(Vec3 forward, Vec3 up) {
  Vec3 f = forward.normalized();
  if (f.sqrLength() < kEpsilon) return identity();
  Vec3 r = up.cross(f);
  // Looking straight along `up`: the shortest turn from forward will do.
  if (r.sqrLength() < kEpsilon) return fromToRotation(Vec3::forward(), f);
  r = r.normalized();
  Vec3 u = f.cross(r);
  // Rotation matrix columns: r, u, f.
  float m00 = r.x, m01 = u.x, m02 = f.x;
  float m10 = r.y, m11 = u.y, m12 = f.y;
  float m20 = r.z, m21 = u.z, m22 = f.z;
  float trace = m00 + m11 + m22;
  Quat q;
  // A positive trace means w is above 0.5, so dividing by s, which is 4w here, is well
  // conditioned. The other branches solve for the largest of x, y and z first for the same reason.
  if (trace > 0) {
    float s = std::sqrt(trace + 1.0f) * 2.0f;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  return q.normalized();
}

Quat Quat::fromToRotation(Vec3 from, Vec3 to) {
  Vec3 a = from.normalized(), b = to.normalized();
  float d = a.dot(b);
  if (d > 1.0f - kEpsilon) return identity();
  // Opposite directions have no unique turning axis and their cross product vanishes. Any
  // perpendicular axis will do; up replaces right when `a` itself lies along x.
  if (d < -1.0f + kEpsilon) {
    Vec3 axis = Vec3::right().cross(a);
    if (axis.sqrLength() < kEpsilon) axis = Vec3::up().cross(a);
    return angleAxis(180.0f, axis);
  }
  Vec3 c = a.cross(b);
  // Adding 1 to the cosine gives the half-angle quaternion up to scale, which normalizing removes.
  // For a 90 degree turn both the axis part and w have length 1 and become 0.707.
  return Quat{c.x, c.y, c.z, 1.0f + d}.normalized();
}

Quat Quat::slerp(Quat a, Quat b, float t) {
  t = mathf::clamp01(t);
  float d = a.dot(b);
  // q and -q are the same rotation; flipping one makes the blend take the shorter way round.
  if (d < 0) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  // For nearly equal rotations sin(theta) approaches zero, so a normalized linear blend avoids the
  // division.
  if (d > 0.9995f) {
    return Quat{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                a.w + (b.w - a.w) * t}
        .normalized();
  }
  float theta = std::acos(d);
  float s = std::sin(theta);
  float wa = std::sin((1 - t) * theta) / s, wb = std::sin(t * theta) / s;
  return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

Quat Quat::rotateTowards(Quat from, Quat to, float maxDegrees) {
  float total = angle(from, to);
  // angle() reports 0 for very close rotations, so this finishes the last step exactly and avoids
  // dividing by zero.
  if (total < kEpsilon) return to;
  return slerp(from, to, std::min(1.0f, maxDegrees / total));
}

}  // namespace kh::engine
