#pragma once
// The 4x4 matrices of drawing, column-major as OpenGL reads them. World space is the engine's:
// x right, y up, z forward (left-handed); the view matrix mirrors z into OpenGL's eye space, so
// triangles wound counter-clockwise seen from outside in the engine show clockwise on screen.

#include <array>

#include "engine/core/math.h"

namespace kh::client {

using engine::Color;
using engine::Quat;
using engine::Vec2;
using engine::Vec3;

struct Mat4 {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  float& at(int row, int col) { return m[static_cast<std::size_t>(col * 4 + row)]; }
  float at(int row, int col) const { return m[static_cast<std::size_t>(col * 4 + row)]; }
  const float* data() const { return m.data(); }

  static Mat4 identity() { return {}; }
  static Mat4 translation(Vec3 t);
  static Mat4 scale(Vec3 s);
  static Mat4 rotation(Quat q);
  // Scale, then rotate, then translate.
  static Mat4 trs(Vec3 position, Quat rotation, Vec3 scale);
  // Vertical field of view in degrees; depth maps to [-1, 1].
  static Mat4 perspective(float fovYDegrees, float aspect, float nearPlane, float farPlane);
  // From world space to OpenGL eye space for a viewer at `position` turned by `rotation`.
  static Mat4 view(Vec3 position, Quat rotation);

  Mat4 operator*(const Mat4& o) const;
  Vec3 transformPoint(Vec3 p) const;
  Vec3 transformVector(Vec3 v) const;
  // The upper 3x3 block's inverse transpose (for normals), in a 4x4.
  Mat4 normalMatrix() const;
  // Largest scale along any axis of the upper 3x3 block.
  float maxScale() const;
};

// A plane n·p + d = 0 with n pointing into the kept half.
struct Plane {
  Vec3 n;
  float d = 0;
  float distance(Vec3 p) const { return n.x * p.x + n.y * p.y + n.z * p.z + d; }
};

// The six planes of a view-projection matrix.
struct Frustum {
  std::array<Plane, 6> planes;
  static Frustum of(const Mat4& viewProjection);
  bool intersectsSphere(Vec3 center, float radius) const;
};

}  // namespace kh::client
