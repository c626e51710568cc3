#pragma once
// Turns the World's input into movement and look for the character on its object, on the peer
// that controls it: W/A/S/D or the arrow keys and an on-screen stick move; a drag that starts
// on the right half of the screen, or the mouse with its right button held, looks. Bots and the
// on-screen controls feed the same paths through setStick and addLook.

#include "engine/core/math.h"
#include "engine/core/object.h"

namespace kh::kit {

class CameraController;

class CharacterInput : public engine::Component {
 public:
  // Scales every look delta before the camera's own sensitivity.
  float lookSensitivityMultiplier() const { return lookMultiplier_; }
  void setLookSensitivityMultiplier(float multiplier);

  // The camera to turn; the main camera's controller when none is set.
  void setCamera(CameraController* camera);

  // The on-screen stick, x right and y forward, held until changed.
  void setStick(engine::Vec2 stick) { stick_ = stick; }
  // Look input for this frame only.
  void addLook(engine::Vec2 delta) { pendingLook_ = pendingLook_ + delta; }

  void update() override;

 private:
  CameraController* camera() const;

  float lookMultiplier_ = 1;
  engine::Ref<CameraController> camera_;
  engine::Vec2 stick_;
  engine::Vec2 pendingLook_;
  engine::Vec2 lastMouse_;
  bool mouseLooking_ = false;
};

}  // namespace kh::kit
