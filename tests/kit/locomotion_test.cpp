/*
 * Tests walking, restriction, camera and input by building small levels from boxes and ramps and
 * comparing positions with distances worked out by hand. Input reaches the character in a chain:
 * CharacterInput sets the move vector and passes look to the CameraController, which turns its
 * target and follows it, while CharacterLocomotion moves the object against the colliders. Move
 * input stays in force until it is replaced, so a test sets it once and then runs the world.
 * Nearly all the expected values follow from the walk speed of 3 m/s and the capsule radius of
 * 0.3.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/input/input_system.h"
#include "engine/physics/physics_world.h"
#include "kit/camera_controller.h"
#include "kit/character_input.h"
#include "kit/locomotion.h"

using namespace kh;
using engine::Vec3;

namespace {
// A World with physics and helpers for level boxes and a capsule character.
struct Scene {
  // Must be declared before physics, whose initialiser uses it; members are initialised in
  // declaration order.
  engine::World world;
  engine::PhysicsWorld& physics = world.requireSystem<engine::PhysicsWorld>();

  engine::Collider& box(Vec3 centre, Vec3 size, bool trigger = false) {
    auto& o = world.createObject("box");
    o.setStatic(true);
    o.transform().setPosition(centre);
    auto& c = o.addComponent<engine::BoxCollider>();
    c.setSize(size);
    c.setTrigger(trigger);
    return c;
  }
  // The corners must go round the outline in order, because the two triangles a-b-c and a-c-d
  // share the diagonal from a to c.
  engine::Collider& ramp(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    auto& o = world.createObject("ramp");
    o.setStatic(true);
    auto& m = o.addComponent<engine::MeshCollider>();
    m.setMesh({a, b, c, d}, {0, 1, 2, 0, 2, 3});
    return m;
  }
  kit::CharacterLocomotion& character(Vec3 feet) {
    auto& o = world.createObject("player");
    o.transform().setPosition(feet);
    auto& capsule = o.addComponent<engine::CapsuleCollider>();
    capsule.setRadius(0.3f);
    capsule.setHeight(1.8f);
    // Half the height of 1.8, so the capsule's lower end sits at the object's origin. That makes
    // position the point at the feet, which the tests compare directly with floor heights.
    capsule.setCenter({0, 0.9f, 0});
    auto& l = o.addComponent<kit::CharacterLocomotion>();
    l.setWalkSpeed(3);
    return l;
  }
};
Vec3 at(const kit::CharacterLocomotion& l) {
  return l.transform().position();
}
}  // namespace

TEST(Locomotion, WalksUntilTheWallAndSlidesAlongIt) {
  Scene s;
  s.box({0, -0.5f, 0}, {20, 1, 20});            // floor, top at y = 0
  s.box({0, 1, 3.5f}, {20, 2, 1});              // wall, face at z = 3
  s.box({0, 0.5f, 1.5f}, {20, 1, 0.2f}, true);  // a trigger in the way changes nothing
  auto& l = s.character({0, 0, 0});
  l.setMoveInput({0, 1});
  // Two seconds would carry the character 6 m, so the wall is what stops it, at its face minus the
  // capsule radius. A trigger that blocked would have stopped it near z = 1.1.
  s.world.run(2);
  EXPECT_NEAR(at(l).z, 3 - 0.3f, 0.01f);
  EXPECT_NEAR(at(l).y, 0, 1e-4f);
  EXPECT_TRUE(l.grounded());

  // Pressing diagonally into the wall slides along it.
  l.setMoveInput({1, 1});
  s.world.run(1);
  EXPECT_NEAR(at(l).z, 2.7f, 0.01f);
  // The diagonal input is shortened to length 1, so the part along the wall is 3 / sqrt(2), about
  // 2.1 m in this second.
  EXPECT_GT(at(l).x, 1.5f);
}

TEST(Locomotion, StepsOntoLowLedgesButNotTallOnes) {
  struct Case {
    float ledge;
    bool climbs;
  };
  for (Case c : {Case{0.2f, true}, Case{0.6f, false}}) {
    Scene s;
    s.box({0, -0.5f, 0}, {20, 1, 20});
    // Centred at half its height, so the box stands on the floor with its top at the ledge height.
    // A free walk of 1.5 s ends at z = 4.5, still on top of it; a blocked one ends at 2 - 0.3 =
    // 1.7.
    s.box({0, c.ledge * 0.5f, 4}, {20, c.ledge, 4});  // from z = 2 to 6
    auto& l = s.character({0, 0, 0});
    l.setMoveInput({0, 1});
    s.world.run(1.5);
    if (c.climbs) {
      EXPECT_GT(at(l).z, 3) << c.ledge;
      EXPECT_NEAR(at(l).y, c.ledge, 1e-3f) << c.ledge;
    } else {
      EXPECT_NEAR(at(l).z, 1.7f, 0.01f) << c.ledge;
      EXPECT_NEAR(at(l).y, 0, 1e-3f) << c.ledge;
    }
  }
}

TEST(Locomotion, FollowsARampDownAndFallsOffALedgeWithGravity) {
  Scene s;
  s.box({0, -0.5f, -3}, {20, 1, 6});                           // upper floor, z < 0
  s.ramp({-10, 0, 0}, {10, 0, 0}, {10, -1, 4}, {-10, -1, 4});  // down to y = -1 at z = 4
  s.box({0, -1.5f, 6}, {20, 1, 4});                            // landing, z 4..8
  s.box({0, -3.5f, 13}, {20, 1, 10});                          // 2 m lower, z > 8
  auto& l = s.character({0, 0, -1});
  l.setMoveInput({0, 1});

  std::vector<float> fallHeights;
  for (int frame = 0; frame < 240; ++frame) {
    s.world.step(1.0 / 60);
    const Vec3 p = at(l);
    // The ends of the ramp are left out because the capsule may touch two surfaces there. In
    // between, the ramp drops 1 m over 4 m, so z = 2 must give y = -0.5, and being grounded in
    // each frame shows that the walk does not turn into small hops.
    if (p.z > 0.2f && p.z < 3.8f) {
      EXPECT_TRUE(l.grounded()) << "on the ramp at z " << p.z;
      EXPECT_NEAR(p.y, -p.z / 4, 0.02f) << "on the ramp at z " << p.z;
    }
    if (p.z > 8.2f && !l.grounded()) fallHeights.push_back(p.y);
  }
  EXPECT_NEAR(at(l).y, -3, 1e-3f);
  EXPECT_TRUE(l.grounded());
  // It fell through the heights in between, accelerating, rather than jumping down.
  ASSERT_GE(fallHeights.size(), 5u);
  EXPECT_LT(fallHeights.front(), -1);
  EXPECT_GT(fallHeights.front(), -1.2f);
  // No frame may move the character upwards, apart from rounding. Starting at 2 keeps the index i
  // - 2 valid. The final pair is left to the check below, where the last drop must exceed the
  // first, as it does under acceleration.
  for (std::size_t i = 2; i < fallHeights.size(); ++i)
    EXPECT_GT(fallHeights[i - 2] - fallHeights[i - 1], -1e-5f + 0) << i;
  EXPECT_GT(fallHeights[fallHeights.size() - 2] - fallHeights.back(),
            fallHeights[0] - fallHeights[1]);
}

TEST(Locomotion, SpeedMultiplierScalesTheWalk) {
  for (float multiplier : {0.0f, 0.5f, 1.0f, 1.2f, 2.0f}) {
    Scene s;
    s.box({0, -0.5f, 0}, {100, 1, 100});
    auto& l = s.character({0, 0, 0});
    l.transform().setRotation(engine::Quat::euler(0, 90, 0));  // facing +x
    l.setSpeedMultiplier(multiplier);
    l.setMoveInput({0, 2});  // longer than 1 counts as 1
    // Calls simulate directly, 50 times 0.02 s, so exactly one second passes and the distance
    // equals the speed: a multiplier of 1.2 gives 3.6 m.
    for (int i = 0; i < 50; ++i) l.simulate(0.02f);
    EXPECT_NEAR(at(l).x, 3 * multiplier, 1e-3f) << multiplier;
    EXPECT_NEAR(at(l).z, 0, 1e-3f) << multiplier;
  }
}

TEST(Locomotion, RestrictionHoldsTheCharacterAndMayStopItTurning) {
  Scene s;
  s.box({0, -0.5f, 0}, {40, 1, 40});
  auto& l = s.character({2, 0, 3});
  auto& camera = s.world.createObject("camera").addComponent<kit::CameraController>();
  camera.setTarget(&l.transform());
  camera.setSensitivity(1);
  l.setMoveInput({0, 1});

  // Pinned to a point: no motion, no turning.
  l.setRestriction({.minX = 2, .maxX = 2, .minZ = 3, .maxZ = 3, .allowRotation = false});
  l.startRestriction();
  camera.look({45, 0});
  s.world.run(1);
  EXPECT_EQ(at(l), (Vec3{2, 0, 3}));
  EXPECT_NEAR(l.transform().eulerAngles().y, 0, 1e-3f);

  // Hiding: pinned, but free to look around.
  l.setRestrictionAllowsRotation(true);
  camera.look({45, 0});
  s.world.run(0.5);
  // 45 and not 90: the look made while turning was forbidden is dropped, not saved up for later.
  EXPECT_NEAR(l.transform().eulerAngles().y, 45, 1e-3f);
  EXPECT_EQ(at(l), (Vec3{2, 0, 3}));

  // Bounds: held inside the box, sliding along its edge.
  l.transform().setRotation({});
  // Replaces the bounds while the restriction is active, without starting it again. From z = 3 a
  // free walk of 2 s would reach 9, so the result of 5 comes from the bound.
  l.setRestriction({.minX = 0, .maxX = 4, .minZ = 0, .maxZ = 5});
  s.world.run(2);
  EXPECT_NEAR(at(l).z, 5, 1e-4f);
  EXPECT_NEAR(at(l).x, 2, 1e-4f);

  l.stopRestriction();
  s.world.run(1);
  // The move input was never cleared, so the character walks on from 5 to about 8 as soon as it is
  // released.
  EXPECT_GT(at(l).z, 7);
}

TEST(CameraController, SitsAtTheAnchorOffsetAndClampsPitch) {
  engine::World world;
  auto& player = world.createObject("player");
  player.transform().setPosition({1, 2, 3});
  // A small scale shows that the anchor offset is in world units: the eye height is 2 + 1.6 = 3.6,
  // where a scaled offset would give 2.16.
  player.transform().setLocalScale({0.1f, 0.1f, 0.1f});
  auto& camera = world.createObject("camera").addComponent<kit::CameraController>();
  camera.setTarget(&player.transform());
  camera.setSensitivity(0.5f);
  camera.setPitchLimits(-60, 70);

  world.step(1.0 / 60);
  EXPECT_EQ(camera.transform().position(), (Vec3{1, 3.6f, 3})) << "default offset 1.6";
  camera.setAnchorOffset({0, 0.1f, 0});
  // Sensitivity 0.5 turns this into 10 degrees of yaw and 500 of pitch. Looking up makes pitch
  // negative, so it stops at the lower limit.
  camera.look({20, 1000});  // far up: clamped
  world.step(1.0 / 60);
  EXPECT_EQ(camera.transform().position(), (Vec3{1, 2.1f, 3}));
  EXPECT_FLOAT_EQ(camera.pitch(), -60);
  EXPECT_NEAR(player.transform().eulerAngles().y, 10, 1e-3f);
  camera.look({0, -1000});
  // The clamp is applied inside look, before any step, and later input adds to the clamped value:
  // -60 + 500 stops at 70, whereas an unclamped -500 + 500 would give 0.
  EXPECT_FLOAT_EQ(camera.pitch(), 70);
  // The camera looks where the character faces, pitched.
  world.step(1.0 / 60);
  const Vec3 f = camera.transform().forward();
  EXPECT_LT(f.y, -0.9f) << "70 degrees down";
  // Small but positive, about cos 70 times sin 10 = 0.06, because the camera shares the player's
  // yaw of 10 degrees.
  EXPECT_GT(f.x, 0);
}

TEST(CharacterInput, KeysMoveAndLookTurnsWithTheSensitivityMultiplier) {
  engine::World world;
  auto& input = world.requireSystem<engine::InputSystem>();
  auto& player = world.createObject("player");
  auto& locomotion = player.addComponent<kit::CharacterLocomotion>();
  auto& controls = player.addComponent<kit::CharacterInput>();
  auto& camera = world.createObject("camera").addComponent<kit::CameraController>();
  camera.setTarget(&player.transform());
  camera.setSensitivity(1);
  controls.setCamera(&camera);
  controls.setLookSensitivityMultiplier(2);

  input.pressKey(engine::Key::W);
  input.pressKey(engine::Key::A);
  controls.addLook({10, 0});
  world.step(1.0 / 60);
  // W and A together give (-1, 1), which is scaled to length 1 so that diagonal walking is no
  // faster.
  EXPECT_FLOAT_EQ(locomotion.moveInput().x, -1 / std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(locomotion.moveInput().y, 1 / std::sqrt(2.0f));
  // Look of 10 times the multiplier 2 times the camera sensitivity 1.
  EXPECT_NEAR(player.transform().eulerAngles().y, 20, 1e-3f);

  // The on-screen stick alone, once the keys are up.
  input.releaseKey(engine::Key::W);
  input.releaseKey(engine::Key::A);
  controls.setStick({0.5f, 0});
  world.step(1.0 / 60);
  // A stick vector shorter than 1 keeps its length, so a half push stays a half push.
  EXPECT_EQ(locomotion.moveInput(), (engine::Vec2{0.5f, 0}));
  EXPECT_NEAR(player.transform().eulerAngles().y, 20, 1e-3f) << "look lasts one frame";
}
