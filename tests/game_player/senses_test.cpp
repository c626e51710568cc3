// The player's senses and the maps' lights on their own World: the flashlight's intensity by
// battery, footsteps (pace, alternation, surfaces), the lamps' flicker and the cameras.

#include <gtest/gtest.h>

#include "engine/audio/audio_backend.h"
#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"
#include "engine/core/world.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/render/color_space.h"
#include "engine/render/light.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "game/player/camera_effects.h"
#include "game/player/equipment_install.h"
#include "game/player/flash_light_manager.h"
#include "game/player/footstep_handler.h"
#include "game/player/light_effects.h"

namespace kh::game::test {
namespace {

class Senses : public ::testing::Test {
 protected:
  Senses() : scope_(world_) {
    world_.requireSystem<engine::PhysicsWorld>();
    engine::AudioSystem::of(world_).setBackend(audio_);
  }
  std::vector<std::string> played() const {
    std::vector<std::string> out;
    for (const auto& s : audio_->played()) out.push_back(s.clip);
    return out;
  }

  engine::World world_;
  engine::World::Scope scope_;
  std::shared_ptr<engine::RecordingAudioBackend> audio_ =
      std::make_shared<engine::RecordingAudioBackend>();
};

TEST_F(Senses, TheFlashlightFadesWithItsBattery) {
  auto& torch = world_.createObject("Torch");
  torch.addComponent<engine::Light>(engine::Light::Kind::Spot).setIntensity(5);
  auto& manager = torch.addComponent<FlashLightManager>();
  EXPECT_FLOAT_EQ(manager.defaultIntensity(), 5);
  const std::pair<float, float> cases[] = {{60, 5}, {50, 5}, {30, 1.5f}, {12, 1}, {5, 1}, {0, 1}};
  for (auto [battery, intensity] : cases) {
    manager.batteryLife = battery;
    EXPECT_FLOAT_EQ(manager.getLightIntensity(), intensity) << battery;
  }
  // Drained to nothing, the light keeps its lowest intensity and the drain ends.
  manager.batteryLife = 3;
  manager.updateBatteryLifeProcess();
  world_.run(4);
  EXPECT_FLOAT_EQ(manager.batteryLife, 0);
  EXPECT_FALSE(manager.draining());
  EXPECT_FLOAT_EQ(torch.getComponent<engine::Light>()->intensity(), 1);
  // A battery for a light still in use: it drains again.
  manager.addBatteryLife();
  EXPECT_TRUE(manager.draining());
  world_.run(1);
  EXPECT_NEAR(manager.getLifePercentage(), 0.99f, 0.001f);
}

TEST_F(Senses, FootstepsKeepTheirPaceAlternateAndFollowTheSurface) {
  auto& floor = world_.createObject("Floor");
  floor.addComponent<engine::BoxCollider>().setSize({10, 0.2f, 10});
  floor.transform().setPosition({0, -0.1f, 0});
  auto& renderer = floor.addComponent<engine::MeshRenderer>(engine::MeshRenderer::Shape::Cube);
  renderer.setSharedMaterial(engine::Material::create("Wood"));

  auto& walker = world_.createObject("Walker");
  auto& steps = walker.addComponent<FootstepHandler>();
  steps.stepWhileWalking = false;
  steps.footstepSounds = {engine::makeAudioClip("A", 0.2), engine::makeAudioClip("B", 0.2)};
  EXPECT_EQ(steps.surfaceUnderfoot(), "Wood");

  // Three steps within 0.3 s sound once; with two clips they alternate strictly.
  for (int i = 0; i < 3; ++i) {
    steps.footStep();
    world_.step(0.05);
  }
  EXPECT_EQ(played().size(), 1u);
  for (int i = 0; i < 5; ++i) {
    world_.run(0.35);
    steps.footStep();
  }
  const auto clips = played();
  ASSERT_EQ(clips.size(), 6u);
  for (std::size_t i = 1; i < clips.size(); ++i) EXPECT_NE(clips[i], clips[i - 1]) << i;
  EXPECT_FLOAT_EQ(audio_->played().back().volume, 0.3f);

  // On wood, the wood's own clips.
  steps.surfaceSounds["Wood"] = {engine::makeAudioClip("W0", 0.2), engine::makeAudioClip("W1", 0.2),
                                 engine::makeAudioClip("W2", 0.2)};
  world_.run(0.35);
  steps.footStep();
  EXPECT_EQ(played().back().front(), 'W');
}

TEST_F(Senses, ALampFlickersJustBelowWhereItStartedAndLightsItsShades) {
  auto& shade = world_.createObject("Shade");
  auto& glow = shade.addComponent<engine::MeshRenderer>(engine::MeshRenderer::Shape::Sphere);
  auto material = engine::Material::create("LampShade");
  material->setColor(LightAnimation::kEmissionColor, {1, 0.5f, 0.25f, 1});
  glow.setSharedMaterial(material);

  // Built together, so that each lamp wakes with its shades in place.
  engine::GameObject* lamp = nullptr;
  LightAnimation* flicker = nullptr;
  LightAnimation* plain = nullptr;
  {
    engine::World::Construction construction(world_);
    lamp = &world_.createObject("Lamp");
    lamp->addComponent<engine::Light>().setIntensity(2);
    flicker = &lamp->addComponent<LightAnimation>();
    flicker->emissiveObjects.emplace_back(&glow);
    auto& bare = world_.createObject("BareLamp");
    bare.addComponent<engine::Light>().setIntensity(2);
    plain = &bare.addComponent<LightAnimation>();
  }

  EXPECT_TRUE(flicker->objectsAdded());
  EXPECT_FALSE(plain->objectsAdded());
  float lowest = 2, highest = 0;
  for (int frame = 0; frame < 600; ++frame) {
    world_.step(1.0 / 60);
    EXPECT_GE(flicker->target(), 1.8f);
    EXPECT_LE(flicker->target(), 2.0f);
    const float i = lamp->getComponent<engine::Light>()->intensity();
    lowest = std::min(lowest, i);
    highest = std::max(highest, i);
  }
  EXPECT_GE(lowest, 1.8f);
  EXPECT_LE(highest, 2.0f);
  EXPECT_LT(lowest, 1.95f) << "it moves";
  // The shade glows with the light; the shared material is left alone.
  const engine::Color lit = glow.material()->getColor(LightAnimation::kEmissionColor);
  const float g = engine::linearToGammaSpace(lamp->getComponent<engine::Light>()->intensity());
  EXPECT_NEAR(lit.r, g, 0.05f);
  EXPECT_NEAR(lit.g, 0.5f * g, 0.05f);
  EXPECT_FLOAT_EQ(material->getColor(LightAnimation::kEmissionColor).g, 0.5f);
}

}  // namespace
}  // namespace kh::game::test

namespace kh::game::test {
namespace {

TEST(Cameras, TheDeathCameraFollowsItsMountOnceAndCanBeShownAgain) {
  auto templates = std::make_shared<engine::TemplateLibrary>();
  registerEquipmentTemplates(*templates);
  engine::World world({.templates = templates});
  engine::World::Scope scope(world);
  auto& player = world.createObject("Player");
  auto& mount = world.createObject("Mount");
  mount.transform().setPosition({1, 2, 3});
  auto& cameras = player.addComponent<CameraManager>();
  cameras.deathCam = kDeathCamTemplate;
  cameras.showDeathCam(mount.transform());
  engine::GameObject* shown = cameras.tempCam();
  ASSERT_NE(shown, nullptr);
  cameras.showDeathCam(mount.transform());
  EXPECT_EQ(cameras.tempCam(), shown) << "one at a time";
  mount.transform().setPosition({4, 2, 3});
  EXPECT_EQ(shown->transform().position(), (engine::Vec3{4, 2, 3})) << "it follows the mount";
  cameras.stopAllCamera();
  world.step(0.02);
  EXPECT_EQ(cameras.tempCam(), nullptr);
  cameras.showDeathCam();
  EXPECT_NE(cameras.tempCam(), nullptr);
}

TEST(Cameras, ASceneCameraSweepsToAndFro) {
  engine::World world;
  engine::World::Scope scope(world);
  auto& cam = world.createObject("SceneCam");
  cam.transform().setLocalEulerAngles({0, 30, 0});
  auto& rotator = cam.addComponent<CamRotator>();
  EXPECT_FLOAT_EQ(rotator.rotateTo, 20);
  auto yaw = [&] { return cam.transform().localEulerAngles().y; };
  world.run(1.0);
  EXPECT_NEAR(yaw(), 20, 1.0f);
  world.run(1.0);
  EXPECT_NEAR(yaw(), 30, 1.0f);
}

}  // namespace
}  // namespace kh::game::test
