/*
 * Splits the view between two objects: yaw lives in the character's rotation, pitch in this
 * component, and follow joins them into the camera's transform. look changes only those two
 * values, so the camera itself turns at the next follow. The setters for sensitivity and pitch
 * ignore non-finite numbers, and each change of pitch is clamped to the limits.
 */
#include "kit/camera_controller.h"

#include <algorithm>
#include <cmath>

#include "kit/locomotion.h"

namespace kh::kit {

using engine::Quat;
using engine::Vec3;

void CameraController::setTarget(engine::Transform* character) {
  target_ = character ? &character->gameObject() : nullptr;
}

engine::Transform* CameraController::target() const {
  auto* object = target_.get();
  return object ? &object->transform() : nullptr;
}

void CameraController::setSensitivity(float degreesPerUnit) {
  if (std::isfinite(degreesPerUnit) && degreesPerUnit >= 0) sensitivity_ = degreesPerUnit;
}

void CameraController::setPitchLimits(float minDegrees, float maxDegrees) {
  if (!std::isfinite(minDegrees) || !std::isfinite(maxDegrees)) return;
  // The bounds may come in either order and stop short of straight up or down. Limits of 100 and
  // -20 become -20 to 89, and a current pitch of -50 is then pulled to -20.
  minPitch_ = std::clamp(std::min(minDegrees, maxDegrees), -89.0f, 89.0f);
  maxPitch_ = std::clamp(std::max(minDegrees, maxDegrees), -89.0f, 89.0f);
  pitch_ = std::clamp(pitch_, minPitch_, maxPitch_);
}

void CameraController::setPitch(float degrees) {
  if (std::isfinite(degrees)) pitch_ = std::clamp(degrees, minPitch_, maxPitch_);
}

void CameraController::look(engine::Vec2 delta) {
  engine::Transform* character = target();
  if (!character || !std::isfinite(delta.x) || !std::isfinite(delta.y)) return;
  // A character without a locomotion component may turn freely.
  if (auto* locomotion = character->gameObject().getComponent<CharacterLocomotion>();
      locomotion && !locomotion->rotationAllowed())
    return;
  // The yaw lives on the character, so a respawn or teleport that turns it turns the view too.
  const float yaw = character->eulerAngles().y + delta.x * sensitivity_;
  // Built from yaw alone, so the character stays upright and loses any tilt it had.
  character->setRotation(Quat::euler(0, yaw, 0));
  // Subtracted because input y points up while positive pitch looks down: at sensitivity 0.15, a y
  // of 100 takes pitch from 0 to -15.
  pitch_ = std::clamp(pitch_ - delta.y * sensitivity_, minPitch_, maxPitch_);
}

void CameraController::follow() {
  engine::Transform* character = target();
  if (!character) return;
  const float yaw = character->eulerAngles().y;
  transform().setPositionAndRotation(character->position() + anchorOffset_,
                                     Quat::euler(pitch_, yaw, 0));
}

}  // namespace kh::kit
