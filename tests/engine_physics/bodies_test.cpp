#include <string>

#include "physics_fixture.h"

namespace kh::engine::testing {
namespace {

struct ForceCase {
  ForceMode mode;
  Vec3 input;
};

TEST_F(PhysicsTest, ForceModesScaleByMassAndStepAsDocumented) {
  // Mass 2, one step of 0.02 s: each input gives 0.1 m/s.
  const ForceCase cases[] = {{ForceMode::Force, {10, 0, 0}},
                             {ForceMode::Acceleration, {5, 0, 0}},
                             {ForceMode::Impulse, {0.2f, 0, 0}},
                             {ForceMode::VelocityChange, {0.1f, 0, 0}}};
  int round = 0;
  for (const ForceCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // Balls of earlier rounds stay in the world and keep drifting, so each new one starts 20 m
    // further along x.
    Rigidbody& body = ball("Ball", {20.0f * round++, 0, 0});
    body.setMass(2);
    body.addForce(c.input, c.mode);
    steps(1);
    expectNear(body.velocity(), {0.1f, 0, 0}, 1e-5f);
    steps(1);  // forces last one step only
    expectNear(body.velocity(), {0.1f, 0, 0}, 1e-5f);
  }
}

TEST_F(PhysicsTest, ImpulseMovesTheBodyAndConstraintsHoldItsFrozenAxes) {
  Rigidbody& body = ball("Ball", {0, 5, 0}, true);
  body.setConstraints(RigidbodyConstraints::FreezePositionY | RigidbodyConstraints::FreezeRotation);
  body.addForce({2, 4, 0}, ForceMode::Impulse);
  body.addTorque({0, 0, 3}, ForceMode::Impulse);
  steps(50);  // one second
  Vec3 p = body.transform().position();
  EXPECT_NEAR(p.x, 2, 1e-3f);
  // Compared exactly: neither gravity nor the upward part of the impulse may shift a frozen axis
  // at all.
  EXPECT_EQ(p.y, 5);
  EXPECT_EQ(body.angularVelocity(), Vec3{});
  EXPECT_EQ(body.transform().rotation(), Quat{});

  // Released, gravity takes the height again.
  body.setConstraints(RigidbodyConstraints::None);
  steps(10);
  // Ten steps of free fall drop it about 0.0004 * 9.81 * 55 = 0.216 m, well past the limit.
  EXPECT_LT(body.transform().position().y, 5 - 0.1f);
}

TEST_F(PhysicsTest, DragSlowsAndKinematicBodiesIgnoreForces) {
  Rigidbody& slowed = ball("Slowed", {0, 0, 0});
  slowed.setDrag(5);
  slowed.setVelocity({1, 0, 0});
  steps(1);
  // Drag takes 5 * 0.02 = 0.1 of the speed in one step. An exponential decay would give 0.905 and
  // fail.
  EXPECT_NEAR(slowed.velocity().x, 0.9f, 1e-5f);

  Rigidbody& fixed = ball("Fixed", {10, 0, 0});
  fixed.setKinematic(true);
  fixed.addForce({100, 0, 0}, ForceMode::Impulse);
  steps(5);
  EXPECT_EQ(fixed.transform().position(), Vec3(10, 0, 0));
}

TEST_F(PhysicsTest, ChildCollidersRideWithTheirBody) {
  box("Ground", {0, -0.5f, 0}, {20, 1, 20});
  GameObject& cart = object("Cart", {0, 3, 0});
  auto& hull = cart.addComponent<BoxCollider>();
  hull.setSize({1, 1, 1});
  Rigidbody& body = cart.addComponent<Rigidbody>();
  body.setConstraints(RigidbodyConstraints::FreezeRotation);
  // The arm gets no Rigidbody of its own, so its collider has to attach to the one on its parent.
  GameObject& arm = world.createObject("Arm", &cart.transform());
  arm.transform().setLocalPosition({3, 0, 0});
  auto& armBox = arm.addComponent<BoxCollider>();
  armBox.setSize({1, 1, 1});
  EXPECT_EQ(armBox.attachedRigidbody(), &body);

  steps(100);
  // The ground's top is at y = 0, so a 1 m cube rests with its centre at 0.5.
  EXPECT_NEAR(cart.transform().position().y, 0.5f, 0.03f);
  auto hit = physics.raycast({3, 5, 0}, Vec3::down(), 10);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, &armBox);
  EXPECT_EQ(hit->rigidbody, &body);
  EXPECT_NEAR(hit->point.y, 1.0f, 0.03f);

  // Without the body the arm stays where it is and the cart no longer falls as one.
  body.setEnabled(false);
  // The link is gone at once, without a step, while the collider itself still answers raycasts.
  EXPECT_EQ(armBox.attachedRigidbody(), nullptr);
  EXPECT_TRUE(physics.raycast({3, 5, 0}, Vec3::down(), 10));
}

TEST_F(PhysicsTest, ColliderMovedUnderABodyBetweenQueriesBelongsToIt) {
  for (int depth : {1, 12}) {  // a chain deeper than a collider remembers, too
    SCOPED_TRACE(depth);
    GameObject& cart = object(std::to_string(depth), {0, 0, 20.0f * depth});
    Rigidbody& body = cart.addComponent<Rigidbody>();
    body.setKinematic(true);
    Transform* holder = &cart.transform();
    for (int i = 1; i < depth; ++i) holder = &world.createObject("Link", holder).transform();
    auto& crate = box("Crate", {0, 5, 20.0f * depth}, {1, 1, 1}, false);
    const Vec3 from{0, 9, 20.0f * depth};
    auto hit = physics.raycast(from, Vec3::down(), 10);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->rigidbody, nullptr);

    crate.transform().setParent(holder);
    hit = physics.raycast(from, Vec3::down(), 10);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->collider, &crate);
    EXPECT_EQ(hit->rigidbody, &body);

    crate.transform().setParent(nullptr);
    hit = physics.raycast(from, Vec3::down(), 10);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->rigidbody, nullptr);

    // A body of its own ends the old one's claim, and losing it frees the crate again.
    crate.transform().setParent(holder);
    Rigidbody& own = crate.gameObject().addComponent<Rigidbody>();
    own.setKinematic(true);
    EXPECT_EQ(physics.raycast(from, Vec3::down(), 10)->rigidbody, &own);
    own.setEnabled(false);
    EXPECT_EQ(physics.raycast(from, Vec3::down(), 10)->rigidbody, &body);
  }
}

TEST_F(PhysicsTest, GravityCanBeChanged) {
  EXPECT_EQ(physics.gravity(), Vec3(0, -9.81f, 0));
  Rigidbody& body = ball("Ball", {0, 0, 0}, true);
  physics.setGravity({0, 0, 10});
  steps(10);
  // 10 m/s² over ten steps of 0.02 s.
  EXPECT_NEAR(body.velocity().z, 2, 1e-4f);
  EXPECT_NEAR(body.velocity().y, 0, 1e-6f);
}

}  // namespace
}  // namespace kh::engine::testing
