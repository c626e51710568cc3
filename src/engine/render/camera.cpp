/*
 * Converts between screen pixels and world space for a perspective camera, and keeps its lens
 * settings within usable ranges. The projections use the transform's position and rotation but not
 * its scale. Enabling joins the world's render registry, and both disabling and destruction leave
 * it.
 */
#include "engine/render/camera.h"

#include <cmath>

#include "engine/core/world.h"
#include "engine/render/render_registry.h"

namespace kh::engine {

void Camera::setFieldOfView(float degrees) {
  // std::clamp would let NaN through, and it would then spoil each projection.
  if (std::isnan(degrees)) return;
  fieldOfView_ = std::clamp(degrees, 1.0f, 179.0f);
}

void Camera::setClipPlanes(float nearPlane, float farPlane) {
  // Written as negations so that NaN is refused too; a refused pair leaves both planes as they
  // were.
  if (!(nearPlane > 0) || !(farPlane > nearPlane)) return;
  near_ = nearPlane;
  far_ = farPlane;
}

void Camera::setPixelSize(int width, int height) {
  // A minimised window reports zero; keep the last usable size rather than divide by it.
  if (width < 1 || height < 1) return;
  pixelWidth_ = width;
  pixelHeight_ = height;
}

Ray Camera::viewportPointToRay(Vec2 viewportPoint) const {
  float tanHalf = std::tan(fieldOfView_ * 0.5f * kDegToRad);
  Vec3 local{(viewportPoint.x * 2 - 1) * tanHalf * aspect(), (viewportPoint.y * 2 - 1) * tanHalf,
             1};
  const Transform& pose = transform();
  Quat rotation = pose.rotation();
  Vec3 direction = rotation * local;
  // local has a depth of 1, so scaling the unnormalised direction by near_ starts the ray on the
  // near plane, at the corners as well as the centre.
  return {pose.position() + direction * near_, direction.normalized()};
}

Ray Camera::screenPointToRay(Vec2 screenPoint) const {
  return viewportPointToRay(
      {screenPoint.x / float(pixelWidth_), screenPoint.y / float(pixelHeight_)});
}

Vec3 Camera::worldToScreenPoint(Vec3 worldPoint) const {
  const Transform& pose = transform();
  Vec3 local = pose.rotation().inverse() * (worldPoint - pose.position());
  float distance = local.z;
  // Keeps the divisions finite for points level with the camera, preserving the sign; the returned
  // z is the true distance.
  float safe = std::fabs(distance) < kEpsilon ? (distance < 0 ? -kEpsilon : kEpsilon) : distance;
  float tanHalf = std::tan(fieldOfView_ * 0.5f * kDegToRad);
  // With a 90 degree field of view, an aspect of 2 and local (2, 0, 2), this gives 0.75. Behind
  // the camera the division mirrors the point, so callers need to check that z is positive.
  float viewportX = (local.x / (safe * tanHalf * aspect()) + 1) * 0.5f;
  float viewportY = (local.y / (safe * tanHalf) + 1) * 0.5f;
  return {viewportX * float(pixelWidth_), viewportY * float(pixelHeight_), distance};
}

Camera::~Camera() {
  RenderRegistry::leave(*this);
}

void Camera::onEnable() {
  world().requireSystem<RenderRegistry>().join(*this);
}

void Camera::onDisable() {
  RenderRegistry::leave(*this);
}

Camera* Camera::main(World& world) {
  const RenderRegistry* registry = RenderRegistry::of(world);
  return registry ? registry->mainCamera() : nullptr;
}

}  // namespace kh::engine
