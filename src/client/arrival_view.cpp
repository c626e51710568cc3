#include "client/arrival_view.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "client/input_mapper.h"
#include "engine/physics/physics_world.h"
#include "engine/render/camera.h"
#include "kit/camera_controller.h"
#include "kit/character_input.h"

namespace kh::client {
namespace {

constexpr int kRays = 48;
constexpr float kMaxReach = 20;
constexpr float kJump = 3;         // metres in one frame that are a teleport, not a walk
constexpr int kTurnFrames = 120;   // how long a turn may wait for the character to allow it
constexpr int kSettleFrames = 6;   // frames a new body gets to land before the rays are cast
constexpr float kCloseEnough = 1;  // degrees

float wrapDegrees(float a) {
  a = std::fmod(a + 180.0f, 360.0f);
  if (a < 0) a += 360.0f;
  return a - 180.0f;
}

}  // namespace

std::optional<float> ArrivalView::openestYaw(engine::World& world, engine::Vec3 eye,
                                             float currentYaw, float& reach) {
  auto* physics = world.system<engine::PhysicsWorld>();
  if (!physics) return std::nullopt;
  std::array<float, kRays> free{};
  for (int i = 0; i < kRays; ++i) {
    const float a = float(i) * (360.0f / kRays) * engine::kDegToRad;
    const engine::Vec3 dir{std::sin(a), 0, std::cos(a)};
    auto hit = physics->raycast(eye, dir, kMaxReach, engine::kDefaultRaycastLayers,
                                engine::TriggerQuery::Ignore);
    free[static_cast<std::size_t>(i)] = hit ? hit->distance : kMaxReach;
  }
  // A direction counts as far as it and its neighbours are all free, so a crack between two
  // pieces of furniture is not taken for a doorway.
  auto score = [&](int i) {
    float s = kMaxReach;
    for (int d = -1; d <= 1; ++d)
      s = std::min(s, free[static_cast<std::size_t>((i + d + kRays) % kRays)]);
    return s;
  };
  int best = 0;
  for (int i = 1; i < kRays; ++i)
    if (score(i) > score(best)) best = i;
  const int current =
      int(std::lround(std::fmod(currentYaw + 360.0f, 360.0f) / (360.0f / kRays))) % kRays;
  // Already looking into the room: keep the view as it is.
  if (score(current) >= std::min(4.0f, score(best) * 0.8f)) {
    reach = score(current);
    return currentYaw;
  }
  reach = score(best);
  return float(best) * (360.0f / kRays);
}

void ArrivalView::update(engine::World& world) {
  engine::World::Scope scope(world);
  kit::CharacterInput* character = InputMapper::localCharacter(world);
  if (!character) {
    character_.reset();
    turning_ = 0;
    return;
  }
  const engine::Vec3 at = character->transform().position();
  if (character_.get() != &character->gameObject() || (at - last_).length() > kJump) {
    character_ = &character->gameObject();
    turning_ = kTurnFrames;
    settling_ = kSettleFrames;
    target_.reset();
  }
  last_ = at;
  if (turning_ <= 0) return;
  --turning_;
  if (settling_ > 0) {
    --settling_;
    return;
  }
  engine::Camera* camera = engine::Camera::main(world);
  auto* controller = camera ? camera->gameObject().getComponent<kit::CameraController>() : nullptr;
  if (!controller) return;
  const float yaw = character->transform().eulerAngles().y;
  if (!target_) {
    float reach = 0;
    target_ = openestYaw(world, camera->transform().position(), yaw, reach);
    if (!target_) {
      turning_ = 0;
      return;
    }
  }
  const float delta = wrapDegrees(*target_ - yaw);
  if (std::fabs(delta) < kCloseEnough) {
    turning_ = 0;
    return;
  }
  const float perUnit = controller->sensitivity() * character->lookSensitivityMultiplier();
  if (perUnit <= 0) {
    turning_ = 0;
    return;
  }
  character->addLook({delta / perUnit, 0});
}

}  // namespace kh::client
