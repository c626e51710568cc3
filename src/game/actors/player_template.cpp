#include "game/actors/player_template.h"

#include <memory>
#include <string>

#include "engine/anim/animator.h"
#include "engine/anim/animator_controller.h"
#include "engine/core/layers.h"
#include "engine/physics/collider.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "game/actors/spawn_manager.h"
#include "game/actors/sync_player.h"
#include "kit/camera_controller.h"
#include "kit/character_input.h"
#include "kit/character_monitor.h"
#include "kit/health.h"
#include "kit/locomotion.h"
#include "kit/network_link.h"
#include "kit/respawner.h"
#include "kit/transform_sync.h"

namespace kh::game {

namespace {

constexpr float kRadius = 0.3f;
constexpr float kHeight = 1.8f;

std::shared_ptr<const engine::AnimatorController> playerAnimator() {
  static const auto controller = [] {
    auto c = std::make_shared<engine::AnimatorController>("Player");
    c->addTrigger(SyncPlayer::Hurt);
    c->addTrigger("Throw");
    c->addState("Idle", engine::AnimationClip{.name = "Idle", .length = 1, .loop = true});
    return c;
  }();
  return controller;
}

void buildPlayer(engine::GameObject& o) {
  o.setTag("Player");
  o.setLayer(engine::layers::kCharacter);
  o.addComponent<kit::NetworkIdentity>();
  kit::addWalkingBody(o, kRadius, kHeight);
  o.addComponent<kit::Health>();
  o.addComponent<kit::Respawner>();
  o.addComponent<kit::TransformSynchroniser>();
  o.addComponent<kit::CharacterNetworkMonitor>();
  o.addComponent<kit::CharacterInput>();
  o.addComponent<engine::Animator>(playerAnimator());
  auto& sync = o.addComponent<SyncPlayer>();

  engine::World& world = o.world();
  auto& model = world.createObject("Model", &o.transform());
  sync.root = &model;
  for (int i = 0; i < kSkinCount; ++i) {
    auto& skinModel = world.createObject("Skin" + std::to_string(i), &model.transform());
    skinModel.setLayer(engine::layers::kCharacter);
    skinModel.addComponent<engine::MeshRenderer>(engine::MeshRenderer::Shape::Capsule,
                                                 engine::Vec3{kRadius * 2, kHeight, kRadius * 2});
    skinModel.transform().setLocalPosition({0, kHeight / 2, 0});
    skinModel.setActive(i == 0);
    sync.skins.emplace_back(&skinModel);
  }

  // Only the owning peer looks through this character.
  auto& anchor = world.createObject("CameraAnchor", &o.transform());
  anchor.transform().setLocalPosition({0, sync.anchorOffset, 0});
  anchor.setTag(engine::Camera::kMainCameraTag);
  anchor.addComponent<engine::Camera>();
  auto& camera = anchor.addComponent<kit::CameraController>();
  camera.setTarget(&o.transform());
  camera.setAnchorOffset({0, sync.anchorOffset, 0});
  anchor.setActive(false);
  sync.ownerOnly.emplace_back(&anchor);
}

}  // namespace

void registerPlayerTemplates(engine::TemplateLibrary& templates) {
  templates.add(kPlayerTemplate, buildPlayer);
}

}  // namespace kh::game
