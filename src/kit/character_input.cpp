/*
 * Adds up one frame's input from its sources and passes on two sums: movement to the sibling
 * CharacterLocomotion and look to the camera controller. The stick value stays until it is
 * changed, while look fed in through addLook is used up by the next update.
 */
#include "kit/character_input.h"

#include <cmath>

#include "engine/input/input_system.h"
#include "engine/render/camera.h"
#include "kit/camera_controller.h"
#include "kit/locomotion.h"
#include "kit/network_link.h"

namespace kh::kit {

using engine::Key;
using engine::Vec2;

void CharacterInput::setLookSensitivityMultiplier(float multiplier) {
  if (std::isfinite(multiplier) && multiplier >= 0) lookMultiplier_ = multiplier;
}

void CharacterInput::setCamera(CameraController* camera) {
  camera_ = camera;
}

CameraController* CharacterInput::camera() const {
  if (auto* set = camera_.get()) return set;
  auto* main = engine::Camera::main(world());
  return main ? main->gameObject().getComponent<CameraController>() : nullptr;
}

void CharacterInput::update() {
  // Taken and cleared before the authority check, so look input that arrives while another peer
  // controls the character cannot pile up and swing the view later.
  Vec2 look = pendingLook_;
  pendingLook_ = {};
  if (!hasAuthority(gameObject())) return;

  // Keys add to the stick, and opposite keys cancel out.
  Vec2 move = stick_;
  if (auto* input = world().system<engine::InputSystem>()) {
    auto held = [&](Key a, Key b) { return input->getKey(a) || input->getKey(b); };
    if (held(Key::W, Key::Up)) move.y += 1;
    if (held(Key::S, Key::Down)) move.y -= 1;
    if (held(Key::D, Key::Right)) move.x += 1;
    if (held(Key::A, Key::Left)) move.x -= 1;

    auto* main = engine::Camera::main(world());
    // Without a main camera the width counts as 1920, so the right half starts at 960. The touch's
    // start position decides, so a drag that crosses the middle keeps its role.
    const float half = static_cast<float>(main ? main->pixelWidth() : 1920) * 0.5f;
    for (const auto& touch : input->touches())
      if (touch.startPosition.x >= half && touch.phase == engine::TouchPhase::Moved)
        look = look + touch.deltaPosition;

    const Vec2 mouse = input->mousePosition();
    const bool looking = input->getMouseButton(engine::MouseButton::Right);
    // Movement counts only if the button was already held at the previous update. Pressing at x =
    // 100 adds nothing; moving to 130 by the next update adds 30.
    if (looking && mouseLooking_) look = look + (mouse - lastMouse_);
    mouseLooking_ = looking;
    lastMouse_ = mouse;
  }
  // Sent even when zero, since that is what ends the previous movement.
  if (auto* locomotion = gameObject().getComponent<CharacterLocomotion>())
    locomotion->setMoveInput(move);
  if (auto* cam = camera(); cam && (look.x != 0 || look.y != 0)) cam->look(look * lookMultiplier_);
}

}  // namespace kh::kit
