#pragma once
// First-person look: the camera sits at the character's origin plus an anchor offset (in world
// space, so a shrunken character can still set it freely), turns the character about the vertical
// axis with horizontal look input and pitches itself with vertical input within a clamp. A
// character whose position restriction forbids turning ignores look input.

#include "engine/core/math.h"
#include "engine/core/object.h"

namespace kh::kit {

class CameraController : public engine::Component {
 public:
  void setTarget(engine::Transform* character);
  engine::Transform* target() const;

  // The camera pivot's offset above the character's origin.
  engine::Vec3 anchorOffset() const { return anchorOffset_; }
  void setAnchorOffset(engine::Vec3 offset) { anchorOffset_ = offset; }

  // Degrees per unit of look input (a pixel of drag, say).
  float sensitivity() const { return sensitivity_; }
  void setSensitivity(float degreesPerUnit);
  // Pitch limits in degrees; positive looks down.
  void setPitchLimits(float minDegrees, float maxDegrees);
  float pitch() const { return pitch_; }
  void setPitch(float degrees);

  // x turns right, y looks up. Ignored while the target may not turn.
  void look(engine::Vec2 delta);

  // Places the camera at the anchor; lateUpdate calls it, after the character has moved.
  void follow();
  void lateUpdate() override { follow(); }

 private:
  engine::Ref<engine::GameObject> target_;
  engine::Vec3 anchorOffset_{0, 1.6f, 0};
  float sensitivity_ = 0.15f;
  float minPitch_ = -80, maxPitch_ = 80;
  float pitch_ = 0;
};

}  // namespace kh::kit
