#pragma once
// Conversions between the engine's math types and Bullet's, and the tags that tell which
// component a Bullet collision object stands for. Internal to the physics module.

#include <btBulletDynamicsCommon.h>

#include "engine/core/math.h"

namespace kh::engine::bullet {

inline btVector3 toBt(Vec3 v) {
  return {v.x, v.y, v.z};
}
inline Vec3 fromBt(const btVector3& v) {
  return {v.x(), v.y(), v.z()};
}
inline btQuaternion toBt(Quat q) {
  return {q.x, q.y, q.z, q.w};
}
inline Quat fromBt(const btQuaternion& q) {
  return {q.x(), q.y(), q.z(), q.w()};
}
inline btTransform toBt(Vec3 position, Quat rotation) {
  return btTransform(toBt(rotation), toBt(position));
}

// btCollisionObject::getUserIndex() values; the user pointer is the component.
inline constexpr int kColliderObject = 1;
inline constexpr int kBodyObject = 2;

}  // namespace kh::engine::bullet
