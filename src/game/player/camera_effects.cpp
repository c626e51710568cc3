#include "game/player/camera_effects.h"

#include <cmath>

#include "engine/core/world.h"
#include "engine/render/camera.h"

namespace kh::game {

void CameraManager::showDeathCam(engine::Transform& deathMount) {
  if (deathCam.empty() || tempCam_) return;
  startRoutine(placeDeathCam(&deathMount));
}

void CameraManager::showDeathCam() {
  showDeathCam(transform());
}

engine::Routine CameraManager::placeDeathCam(engine::Transform* mount) {
  // A scene on its way out shows nothing more.
  if (gameObject().destroyed()) co_return;
  engine::Ref<engine::GameObject> mountObject(&mount->gameObject());
  engine::GameObject* made =
      world().instantiate(deathCam, transform().position(), transform().rotation());
  if (!made) co_return;
  tempCam_ = made;
  made->setActive(true);
  if (mount != &transform() && mountObject) {
    made->transform().setPositionAndRotation(mount->position(), mount->rotation());
    made->transform().setParent(mount);
  }
}

void CameraManager::hideDeathCam() {
  engine::GameObject* cam = tempCam_.get();
  if (!cam || !cam->activeSelf()) return;
  cam->setActive(false);
  cam->transform().setParent(nullptr);
}

void CameraManager::stopAllCamera() {
  if (!deathCam.empty()) hideDeathCam();
  if (engine::GameObject* cam = tempCam_.get()) world().destroy(*cam);
  tempCam_.reset();
}

void CameraLooker::start() {
  camera_ = engine::Camera::main(world());
}

void CameraLooker::lateUpdate() {
  engine::Camera* cam = camera_.get();
  if (!cam) return;
  transform().lookAt(transform().position() + cam->transform().forward());
}

void CamRotator::awake() {
  float yaw = std::fmod(transform().localEulerAngles().y, 360.0f);
  if (yaw < 0) yaw += 360;
  startYaw_ = yaw;
  rotateTo = yaw + rotateTo;
}

void CamRotator::onEnable() {
  // The sweep runs between the two yaws as written, whatever range the angles read back in.
  engine::Vec3 from = transform().localEulerAngles();
  from.y = startYaw_;
  transform().setLocalEulerAngles(from);
  engine::Vec3 to = from;
  to.y = rotateTo;
  sweep_ = engine::TweenSystem::of(world())
               .tweenLocalEulerAngles(transform(), to, kSweepSeconds)
               .setEase(engine::Ease::InSine)
               .setLoops(-1, engine::LoopType::Yoyo)
               .setTarget(gameObject());
}

void CamRotator::onDisable() {
  sweep_.kill();
}

}  // namespace kh::game
