#include "bots/player_controls.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/input/input_system.h"
#include "engine/render/camera.h"
#include "game/actors/spawn_manager.h"
#include "game/world/interaction_handler.h"
#include "kit/camera_controller.h"
#include "kit/character_input.h"
#include "kit/locomotion.h"

namespace kh::bots {

using engine::Vec2;
using engine::Vec3;

namespace {
constexpr float kDegrees = 180.0f / std::numbers::pi_v<float>;
}  // namespace

// Takes reach and mask from the game's own handler, so a ray tested here meets what a player's tap
// would.
TapRay TapRay::standard() {
  return {.reach = game::InteractionHandler::kReach, .mask = game::InteractionHandler::kSearchMask};
}

// Yaw 0 points along +z and 90 along +x, hence x before z in atan2.
float yawOf(Vec3 direction) {
  return std::atan2(direction.x, direction.z) * kDegrees;
}

// Signed shortest turn from b to a, in [-180, 180). For 10 and 350, fmod leaves -160, which is
// lifted to 200 and gives 20, not -340.
float angleDelta(float a, float b) {
  float d = std::fmod(a - b + 180.0f, 360.0f);
  if (d < 0) d += 360.0f;
  return d - 180.0f;
}

bool PlayerControls::attach() {
  // The spawner lives with its map scene; a new scene brings a new one.
  if (!spawner_ || !spawner_->gameObject().activeInHierarchy())
    spawner_ = world_.findObjectOfType<game::SpawnManager>();
  kit::NetworkIdentity* mine = spawner_ ? spawner_->myView() : nullptr;
  engine::GameObject* object = mine ? &mine->gameObject() : nullptr;
  // Also runs again for the same character while no camera controller has been found, so one that
  // appears later is still picked up.
  if (object != character_.get() || (object && !cameraController_)) {
    character_ = object;
    input_ = object ? object->getComponent<kit::CharacterInput>() : nullptr;
    locomotion_ = object ? object->getComponent<kit::CharacterLocomotion>() : nullptr;
    cameraController_ = object ? object->getComponentInChildren<kit::CameraController>() : nullptr;
    camera_ = cameraController_ ? cameraController_->getComponent<engine::Camera>() : nullptr;
    stick_ = {};
    tapPhase_ = TapPhase::Idle;
  }
  return object != nullptr;
}

Vec3 PlayerControls::feet() const {
  auto* object = character_.get();
  return object ? object->transform().position() : Vec3{};
}

Vec3 PlayerControls::eye() const {
  auto* controller = cameraController();
  if (!controller) return feet();
  return feet() + controller->anchorOffset();
}

float PlayerControls::yaw() const {
  auto* object = character_.get();
  return object ? object->transform().eulerAngles().y : 0.0f;
}

float PlayerControls::pitch() const {
  auto* controller = cameraController();
  return controller ? controller->pitch() : 0.0f;
}

// The inverse of the look sensitivity: 0.1 degrees per unit gives 10 units per degree. Zero means
// the view cannot be turned, and turn() then does nothing.
float PlayerControls::unitsPerDegree() const {
  auto* controller = cameraController();
  auto* in = input();
  if (!controller || !in) return 0;
  const float degreesPerUnit = controller->sensitivity() * in->lookSensitivityMultiplier();
  return degreesPerUnit > 0 ? 1.0f / degreesPerUnit : 0.0f;
}

void PlayerControls::steer(Vec2 stick) {
  stick_ = stick;
  if (auto* in = input()) in->setStick(stick);
}

void PlayerControls::turn(float yawDegrees, float pitchDegrees) {
  auto* in = input();
  const float units = unitsPerDegree();
  if (!in || units == 0) return;
  // Look x turns right; look y looks up, so a downward pitch is a negative y.
  if (yawDegrees != 0 || pitchDegrees != 0)
    in->addLook({yawDegrees * units, -pitchDegrees * units});
}

// Returns the larger error as it was before this call's turn, so a caller sees the view settled
// only on a later call. Without a character it returns 180, which never passes for aligned.
float PlayerControls::lookAt(Vec3 point, double dt) {
  if (!attached()) return 180;
  const Vec3 d = point - eye();
  const float flat = std::sqrt(d.x * d.x + d.z * d.z);
  // A point straight above or below has no heading, so the present yaw is kept instead of spinning
  // the view.
  const float wantYaw = flat > 1e-4f ? yawOf(d) : yaw();
  // Pitch grows downward: a point 1 m ahead and 1 m below the eye wants +45.
  const float wantPitch = -std::atan2(d.y, std::max(flat, 1e-4f)) * kDegrees;
  const float dy = angleDelta(wantYaw, yaw());
  const float dp = wantPitch - pitch();
  // Scaling the cap by dt keeps the turning speed the same at any frame rate.
  const float step = kMaxTurnRate * static_cast<float>(dt);
  turn(std::clamp(dy, -step, step), std::clamp(dp, -step, step));
  return std::max(std::fabs(dy), std::fabs(dp));
}

// Levels the pitch as well, but returns the yaw error alone, so walking does not wait for the view
// to come level.
float PlayerControls::faceDirection(Vec3 direction, double dt) {
  if (!attached()) return 180;
  const float dy = angleDelta(yawOf(direction), yaw());
  const float dp = -pitch();
  const float step = kMaxTurnRate * static_cast<float>(dt);
  turn(std::clamp(dy, -step, step), std::clamp(dp, -step, step));
  return std::fabs(dy);
}

std::optional<Vec2> PlayerControls::screenPoint(Vec3 point) const {
  auto* cam = camera();
  if (!cam) return std::nullopt;
  const Vec3 s = cam->worldToScreenPoint(point);
  // Written as a negated comparison so that a NaN depth is refused too, along with points behind
  // the near plane.
  if (!(s.z > cam->nearClipPlane()) || !std::isfinite(s.x) || !std::isfinite(s.y))
    return std::nullopt;
  if (s.x < 0 || s.y < 0 || s.x >= static_cast<float>(cam->pixelWidth()) ||
      s.y >= static_cast<float>(cam->pixelHeight()))
    return std::nullopt;
  return Vec2{s.x, s.y};
}

std::optional<engine::RaycastHit> PlayerControls::rayThrough(Vec2 pixel, const TapRay& ray) const {
  auto* cam = camera();
  auto* physics = world_.system<engine::PhysicsWorld>();
  if (!cam || !physics) return std::nullopt;
  return game::InteractionHandler::tapTarget(*physics, cam->screenPointToRay(pixel), ray.mask,
                                             ray.reach);
}

// One finger, one tap at a time: returns false while the last tap is still down, and counts only
// taps that were sent.
bool PlayerControls::tap(Vec2 pixel) {
  if (!attached() || tapPhase_ != TapPhase::Idle) return false;
  // Sitting down at the controls: a headless World has no input until someone gives it some.
  world_.requireSystem<engine::InputSystem>().beginTouch(kTapFinger, pixel);
  tapPixel_ = pixel;
  tapFrame_ = world_.frameCount();
  tapPhase_ = TapPhase::Down;
  ++tapsSent_;
  return true;
}

bool PlayerControls::press(engine::Key key) {
  if (!attached() || keyDown_) return false;
  world_.requireSystem<engine::InputSystem>().pressKey(key);
  keyDown_ = key;
  keyFrame_ = world_.frameCount();
  ++pressesSent_;
  return true;
}

void PlayerControls::update() {
  // A key and a finger lift in a later frame than they went down, as a person's do.
  if (keyDown_ && world_.frameCount() != keyFrame_) {
    world_.requireSystem<engine::InputSystem>().releaseKey(*keyDown_);
    keyDown_.reset();
  }
  if (tapPhase_ != TapPhase::Down || world_.frameCount() == tapFrame_) return;
  world_.requireSystem<engine::InputSystem>().endTouch(kTapFinger, tapPixel_);
  tapPhase_ = TapPhase::Idle;
}

}  // namespace kh::bots
