// What the planner takes from the render registry for a frame.

#include <gtest/gtest.h>

#include "client/frame_plan.h"
#include "engine/anim/animator.h"
#include "engine/anim/animator_controller.h"
#include "engine/core/layers.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"

namespace kh::client {
namespace {

using engine::GameObject;
using engine::Light;
using engine::MeshRenderer;

// A world with one main camera, which the tests treat as looking along +z from the origin. The
// planner lives as long as the scene, so what it caches in one frame is put to the test in the
// next, while plan holds the latest result.
struct Scene {
  engine::World world;
  engine::Camera* camera = nullptr;
  FramePlanner planner;
  FramePlan plan;

  Scene() {
    auto& eye = world.createObject("Eye");
    eye.setTag(engine::Camera::kMainCameraTag);
    camera = &eye.addComponent<engine::Camera>();
    camera->setClipPlanes(0.1f, 100);
    world.step(1.0 / 60);
  }
  GameObject& cube(const char* name, Vec3 at) {
    auto& o = world.createObject(name);
    o.transform().setPosition(at);
    o.addComponent<MeshRenderer>(MeshRenderer::Shape::Cube, Vec3::one());
    return o;
  }
  Light& light(Light::Kind kind, Vec3 at, bool shadows = false) {
    auto& o = world.createObject("Light");
    o.transform().setPosition(at);
    auto& l = o.addComponent<Light>(kind);
    l.setRange(8);
    if (shadows) l.setShadows(Light::Shadows::Hard);
    return l;
  }
  // Steps first and plans second, so a change made by a test counts in the very next frame().
  void frame() {
    world.step(1.0 / 60);
    planner.plan(world, camera, 1280, 720, plan);
  }
  // Instances whose model matrix puts them at about this point.
  int drawnNear(Vec3 p) const {
    int n = 0;
    // Elements 12 to 14 of the model matrix are its translation. Each comparison adds 0 or 1, and
    // only the opaque lists are searched.
    for (const auto& list : plan.opaque.byMesh)
      for (const Instance& i : list)
        n += std::abs(i.model[12] - p.x) < 0.01f && std::abs(i.model[13] - p.y) < 0.01f &&
             std::abs(i.model[14] - p.z) < 0.01f;
    return n;
  }
};

TEST(FramePlan, OnlyRenderersInTheViewAreDrawnAndAMovedOneFollows) {
  Scene s;
  GameObject& ahead = s.cube("Ahead", {0, 0, 5});
  s.cube("Behind", {0, 0, -5});
  // At 60 across and 5 deep this cube is about 85 degrees off the view axis, far outside the
  // picture although it is in front of the camera.
  s.cube("FarLeft", {-60, 0, 5});
  s.frame();
  // The first count takes in the whole scene, the second just what survived the view test.
  EXPECT_EQ(s.plan.stats.renderers, 3);
  EXPECT_EQ(s.plan.stats.visible, 1);
  EXPECT_EQ(s.drawnNear({0, 0, 5}), 1);
  EXPECT_EQ(s.drawnNear({0, 0, -5}), 0);

  // The cached matrices follow the transform.
  ahead.transform().setPosition({1, 0, 6});
  s.frame();
  EXPECT_EQ(s.drawnNear({0, 0, 5}), 0);
  EXPECT_EQ(s.drawnNear({1, 0, 6}), 1);

  // A renderer that is switched off leaves the frame.
  ahead.getComponent<MeshRenderer>()->setEnabled(false);
  s.frame();
  EXPECT_EQ(s.plan.stats.visible, 0);
}

TEST(FramePlan, NearestLampsAreUsedAndTheShadowedSpotComesFirst) {
  Scene s;
  // Twelve lamps at z = 2 to 13, more than the plan accepts. The kept ones must run from 2 to 9,
  // which are the eight nearest in order of distance.
  for (int i = 0; i < 12; ++i) s.light(Light::Kind::Point, {0, 0, 2.0f + float(i)});
  // This spot is nearer than the shadowed one at z = 3, so finding the shadowed one in front shows
  // that shadows outrank distance.
  s.light(Light::Kind::Spot, {0, 0, 1});
  s.light(Light::Kind::Spot, {0, 0, 3}, true);
  s.frame();
  ASSERT_EQ(s.plan.pointLights.size(), std::size_t(FramePlan::kMaxPointLights));
  EXPECT_FLOAT_EQ(s.plan.pointLights.front().position.z, 2);
  EXPECT_FLOAT_EQ(s.plan.pointLights.back().position.z, 9);
  ASSERT_EQ(s.plan.spotLights.size(), 2u);
  EXPECT_TRUE(s.plan.spotLights.front().shadows);
  EXPECT_TRUE(s.plan.shadowed);
  // A lamp fixture hangs at every point light in view that has no renderer of its own.
  int fixture = 0;
  for (const auto& list : s.plan.opaque.byMesh)
    for (const Instance& i : list)
      fixture += std::abs(i.model[12]) < 0.01f && std::abs(i.model[14] - 2) < 0.01f &&
                 std::abs(i.model[13]) < 0.5f;
  // Counts the parts within half a unit in height of the nearest lamp, the one at z = 2. Three or
  // more means that the fixture is built of several pieces.
  EXPECT_GE(fixture, 3);
}

TEST(FramePlan, TheSpotLightTheViewerCarriesCastsShadowsWhenNoSpotAsks) {
  const struct {
    float at;      // metres ahead of the eye
    bool asks;     // the light asks for shadows itself
    bool carried;  // expected: the carried spot casts the shadow map
  } cases[] = {{0.3f, false, true}, {4, false, false}, {0.3f, true, true}};
  for (const auto& c : cases) {
    Scene s;
    s.light(Light::Kind::Spot, {0, 0, c.at}, c.asks);
    s.light(Light::Kind::Spot, {0, 0, 3});
    s.frame();
    SCOPED_TRACE(c.at);
    EXPECT_EQ(s.plan.shadowed, c.carried || c.asks);
    ASSERT_EQ(s.plan.spotLights.size(), 2u);
    // The shadowed one first, else the nearer.
    EXPECT_FLOAT_EQ(s.plan.spotLights.front().position.z, s.plan.shadowed ? c.at : 3);
    // Only ever one light's shadows.
    EXPECT_FALSE(s.plan.spotLights.back().shadows);
  }
}

TEST(FramePlan, ShownOutlinesCarryTheirObjectsParts) {
  Scene s;
  GameObject& door = s.cube("Door", {0, 0, 4});
  auto& outline = door.addComponent<engine::Outline>(engine::Color::yellow(), 3);
  s.frame();
  ASSERT_EQ(s.plan.outlines.size(), 1u);
  // The door is a single cube, so its outline has one part to trace.
  EXPECT_EQ(s.plan.outlines[0].parts.size(), 1u);
  EXPECT_FLOAT_EQ(s.plan.outlines[0].width, 3);
  // Only the outline is switched off; the door's own renderer stays on.
  outline.setEnabled(false);
  s.frame();
  EXPECT_TRUE(s.plan.outlines.empty());
}

TEST(FramePlan, AMaterialColourAndEmissionReachTheParts) {
  Scene s;
  GameObject& lamp = s.cube("Glow", {0, 0, 4});
  auto material = engine::Material::create("Glow");
  material->setColor({1, 0, 0, 1});
  // Albedo is pure red and emission pure green, so a mix-up of the two or of their channels would
  // fail the checks below.
  material->setColor("_EmissionColor", {0, 1, 0, 1});
  lamp.getComponent<MeshRenderer>()->setSharedMaterial(material);
  s.frame();
  // The lists are indexed by mesh kind. The scene holds one renderer, so the cube list must have
  // exactly one entry.
  const auto& cubes = s.plan.opaque.byMesh[static_cast<std::size_t>(MeshKind::Cube)];
  ASSERT_EQ(cubes.size(), 1u);
  EXPECT_FLOAT_EQ(cubes[0].albedo[0], 1);
  EXPECT_FLOAT_EQ(cubes[0].albedo[1], 0);
  EXPECT_FLOAT_EQ(cubes[0].emission[1], 1);
}

}  // namespace
}  // namespace kh::client

namespace kh::client {
namespace {

TEST(FramePlan, TheBodyTheCameraSitsInIsNeitherDrawnNorShadowsItsFlashlight) {
  Scene s;
  auto body = [&](const char* name, Vec3 feet) {
    auto& o = s.world.createObject(name);
    o.setLayer(engine::layers::kCharacter);
    // The capsule is placed by its centre, so the feet position is raised by 0.9, half of the 1.8
    // height.
    o.transform().setPosition(feet + Vec3{0, 0.9f, 0});
    o.addComponent<MeshRenderer>(MeshRenderer::Shape::Capsule, Vec3{0.6f, 1.8f, 0.6f});
  };
  // Eye height 1.6 is inside the first body, which reaches from 0 to 1.8 at the same spot.
  s.camera->transform().setPosition({0, 1.6f, 0});
  body("Own", {0, 0, 0});
  body("Other", {0, 0, 3});
  // Parented to the camera, so the light also starts from within that body and would be blocked by
  // it if the body cast a shadow.
  auto& torch = s.world.createObject("Torch", &s.camera->transform());
  torch.addComponent<Light>(Light::Kind::Spot).setShadows(Light::Shadows::Hard);
  s.frame();
  ASSERT_TRUE(s.plan.shadowed);
  // Two bodies exist and one may count in each figure. The loop below tells which: the other body
  // is at z = 3, the camera's own at z = 0.
  EXPECT_EQ(s.plan.stats.visible, 1);
  EXPECT_EQ(s.plan.stats.shadowCasters, 1);
  for (const auto& list : s.plan.shadowCasters.byMesh)
    for (const Instance& i : list) EXPECT_GT(i.model[14], 2) << "the own body casts";
}

TEST(FramePlan, AnEnemyStrikesWithRaisedArmsAndLiesDownWhenDead) {
  Scene s;
  auto controller = std::make_shared<engine::AnimatorController>("Enemy");
  controller->addState("Locomotion", {.name = "Walk", .length = 1, .loop = true});
  controller->addState("Strike", {.name = "Strike", .length = 1});
  controller->addState("Death", {.name = "Death", .length = 2});
  GameObject& enemy = s.world.createObject("Dedoro");
  enemy.setLayer(engine::layers::kEnemy);
  enemy.transform().setPosition({0, -1, 5});
  auto& animator = enemy.addComponent<engine::Animator>(controller);
  auto& body = s.world.createObject("Body", &enemy.transform());
  body.addComponent<engine::SkinnedMeshRenderer>("Dedoro");
  auto heights = [&](float& top, float& head) {
    top = -1e9f;
    head = 0;
    float biggestSphere = 0;
    for (std::size_t m = 0; m < s.plan.opaque.byMesh.size(); ++m)
      for (const Instance& i : s.plan.opaque.byMesh[m]) {
        top = std::max(top, i.model[13]);
        // The head: the biggest sphere.
        const float size = std::hypot(i.model[0], i.model[1], i.model[2]);
        if (static_cast<MeshKind>(m) == MeshKind::Sphere && size > biggestSphere)
          biggestSphere = size, head = i.model[13];
      }
  };
  float top = 0, head = 0;
  s.frame();
  heights(top, head);
  const float standingHead = head;
  EXPECT_GT(standingHead, 0.5f);  // 1.5 m and more above the feet at -1
  EXPECT_LT(top, standingHead + 0.2f);
  // A third into the strike both arms are up over the head.
  animator.play("Strike", -1, 0.33);
  s.frame();
  heights(top, head);
  EXPECT_GT(top, head + 0.3f);
  // Dead, the body lies on the floor: nothing stands higher than knee height.
  animator.play("Death", -1, 0.9);
  s.frame();
  heights(top, head);
  EXPECT_LT(top, -0.4f);
}

}  // namespace
}  // namespace kh::client
