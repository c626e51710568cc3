/*
 * Builds the matrices that place objects and the camera, multiplies and applies them, and derives
 * culling planes from a view-projection matrix. Vectors are columns, so in a * b the right factor
 * acts on a point first, and a projection belongs to the left of a view. The builders start from
 * the identity a fresh Mat4 holds and overwrite the cells they need.
 */
#include "client/gfx_math.h"

#include <algorithm>
#include <cmath>

namespace kh::client {

Mat4 Mat4::translation(Vec3 t) {
  Mat4 r;
  r.at(0, 3) = t.x;
  r.at(1, 3) = t.y;
  r.at(2, 3) = t.z;
  return r;
}

Mat4 Mat4::scale(Vec3 s) {
  Mat4 r;
  r.at(0, 0) = s.x;
  r.at(1, 1) = s.y;
  r.at(2, 2) = s.z;
  return r;
}

// The columns of a rotation matrix are the turned base axes, so rotating the three axes gives the
// whole block.
Mat4 Mat4::rotation(Quat q) {
  Vec3 x = q * Vec3::right(), y = q * Vec3::up(), z = q * Vec3::forward();
  Mat4 r;
  r.at(0, 0) = x.x, r.at(1, 0) = x.y, r.at(2, 0) = x.z;
  r.at(0, 1) = y.x, r.at(1, 1) = y.y, r.at(2, 1) = y.z;
  r.at(0, 2) = z.x, r.at(1, 2) = z.y, r.at(2, 2) = z.z;
  return r;
}

Mat4 Mat4::trs(Vec3 position, Quat rotationPart, Vec3 scalePart) {
  Mat4 r = rotation(rotationPart);
  // Scaling the columns equals rotation * scale without a matrix product: scalePart.x = 2 sends
  // local (1, 0, 0) two units along the turned x axis.
  for (int row = 0; row < 3; ++row) {
    r.at(row, 0) *= scalePart.x;
    r.at(row, 1) *= scalePart.y;
    r.at(row, 2) *= scalePart.z;
  }
  r.at(0, 3) = position.x;
  r.at(1, 3) = position.y;
  r.at(2, 3) = position.z;
  return r;
}

Mat4 Mat4::perspective(float fovYDegrees, float aspect, float nearPlane, float farPlane) {
  const float f = 1.0f / std::tan(fovYDegrees * 0.5f * engine::kDegToRad);
  Mat4 r;
  r.m.fill(0);
  r.at(0, 0) = f / aspect;
  r.at(1, 1) = f;
  // With near 1 and far 3 these cells are -2 and -3: eye z -1 gives -1 / 1 = -1, and eye z -3
  // gives 3 / 3 = 1.
  r.at(2, 2) = (farPlane + nearPlane) / (nearPlane - farPlane);
  r.at(2, 3) = 2 * farPlane * nearPlane / (nearPlane - farPlane);
  r.at(3, 2) = -1;
  return r;
}

Mat4 Mat4::view(Vec3 position, Quat rotationPart) {
  // Inverse of the rigid pose, then z mirrored: the engine looks along +z, OpenGL along -z.
  Quat inv = rotationPart.inverse();
  Mat4 r = rotation(inv);
  // Undoing p' = R * p + t gives inv(R) * p' - inv(R) * t, so the position has to be turned as
  // well as negated.
  Vec3 t = inv * (-position);
  r.at(0, 3) = t.x;
  r.at(1, 3) = t.y;
  r.at(2, 3) = t.z;
  for (int col = 0; col < 4; ++col) r.at(2, col) = -r.at(2, col);
  return r;
}

Mat4 Mat4::operator*(const Mat4& o) const {
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += at(row, k) * o.at(k, c);
      r.at(row, c) = sum;
    }
  return r;
}

Vec3 Mat4::transformPoint(Vec3 p) const {
  return {at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3),
          at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3),
          at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3)};
}

Vec3 Mat4::transformVector(Vec3 v) const {
  return {at(0, 0) * v.x + at(0, 1) * v.y + at(0, 2) * v.z,
          at(1, 0) * v.x + at(1, 1) * v.y + at(1, 2) * v.z,
          at(2, 0) * v.x + at(2, 1) * v.y + at(2, 2) * v.z};
}

Mat4 Mat4::normalMatrix() const {
  const float a = at(0, 0), b = at(0, 1), c = at(0, 2);
  const float d = at(1, 0), e = at(1, 1), f = at(1, 2);
  const float g = at(2, 0), h = at(2, 1), i = at(2, 2);
  const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  Mat4 r;
  // A flattened block has no inverse; the identity is returned instead of dividing by almost zero.
  if (std::fabs(det) < 1e-12f) return r;
  const float s = 1.0f / det;
  // Inverse transpose = cofactor matrix / det.
  r.at(0, 0) = (e * i - f * h) * s, r.at(0, 1) = -(d * i - f * g) * s,
          r.at(0, 2) = (d * h - e * g) * s;
  r.at(1, 0) = -(b * i - c * h) * s, r.at(1, 1) = (a * i - c * g) * s,
          r.at(1, 2) = -(a * h - b * g) * s;
  r.at(2, 0) = (b * f - c * e) * s, r.at(2, 1) = -(a * f - c * d) * s,
          r.at(2, 2) = (a * e - b * d) * s;
  return r;
}

float Mat4::maxScale() const {
  float best = 0;
  for (int c = 0; c < 3; ++c)
    best =
        std::max(best, std::sqrt(at(0, c) * at(0, c) + at(1, c) * at(1, c) + at(2, c) * at(2, c)));
  return best;
}

Frustum Frustum::of(const Mat4& vp) {
  Frustum f;
  auto row = [&](int r) {
    return std::array<float, 4>{vp.at(r, 0), vp.at(r, 1), vp.at(r, 2), vp.at(r, 3)};
  };
  const auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  auto make = [](std::array<float, 4> a, std::array<float, 4> b, float sign) {
    // Clip space keeps -w <= x <= w, so row 3 plus or minus another row gives a plane. Dividing by
    // the normal's length makes distance() a world length, comparable with a radius.
    Plane p{{a[0] + sign * b[0], a[1] + sign * b[1], a[2] + sign * b[2]}, a[3] + sign * b[3]};
    const float len = p.n.length();
    if (len > 0) p = {p.n / len, p.d / len};
    return p;
  };
  f.planes = {make(r3, r0, 1),  make(r3, r0, -1), make(r3, r1, 1),
              make(r3, r1, -1), make(r3, r2, 1),  make(r3, r2, -1)};
  return f;
}

bool Frustum::intersectsSphere(Vec3 center, float radius) const {
  // A sphere is rejected when it lies wholly behind one plane. Near a corner an outside sphere can
  // still pass, which costs a draw but loses nothing visible.
  for (const Plane& p : planes)
    if (p.distance(center) < -radius) return false;
  return true;
}

}  // namespace kh::client
