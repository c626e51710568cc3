#pragma once
// Cameras of the player's senses: the death camera placed at a mount (and following it), a
// billboard that faces the way the main camera looks, and a scene camera that sweeps its yaw to
// and fro without end. None of them is called by other game code: scenes and templates wire them.

#include <string>

#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/tween/tween.h"

namespace kh::engine {
class Camera;
}  // namespace kh::engine

namespace kh::game {

class CameraManager : public engine::Component {
 public:
  // The spawn template of the death camera; empty: none.
  std::string deathCam;

  engine::GameObject* tempCam() const { return tempCam_.get(); }

  // Shows a copy of the death camera at the mount, as its child; nothing while one is live.
  void showDeathCam(engine::Transform& deathMount);
  // At this object, not as its child.
  void showDeathCam();
  // Deactivates the live copy and takes it off its mount.
  void hideDeathCam();
  void stopAllCamera();

 private:
  engine::Routine placeDeathCam(engine::Transform* mount);

  engine::Ref<engine::GameObject> tempCam_;
};

// Faces the way the main camera looks, after every frame's updates.
class CameraLooker : public engine::Component {
 public:
  void start() override;
  void lateUpdate() override;

 private:
  engine::Ref<engine::Camera> camera_;
};

// Sweeps the yaw between where it started and `rotateTo` degrees beside it, 1 s each way.
class CamRotator : public engine::Component {
 public:
  static constexpr double kSweepSeconds = 1;
  // The swing relative to the start yaw; from creation on the absolute target yaw.
  float rotateTo = -10;

  void awake() override;
  void onEnable() override;
  void onDisable() override;

 private:
  float startYaw_ = 0;
  engine::TweenHandle sweep_;
};

}  // namespace kh::game
