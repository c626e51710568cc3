#include <functional>
#include <string>
#include <vector>

#include "physics_fixture.h"

namespace kh::engine::testing {
namespace {

using Events = std::vector<std::string>;

// The three ways to move through the zone: by velocity, by movePosition on a kinematic body, or by
// writing the transform of a collider that has no body.
enum class Mover { DynamicBody, KinematicBody, PlainCollider };

class TriggerPassTest : public PhysicsTest, public ::testing::WithParamInterface<Mover> {};

// The zone spans x from -1 to 1 and the sphere has radius 0.5, so they overlap while the centre is
// between -1.5 and 1.5. That is entered near step 15 and left near step 45.
TEST_P(TriggerPassTest, EnterAndExitAreReportedOnceEachWhilePassingThrough) {
  auto& zone = box("Zone", {0, 0, 0}, {2, 2, 2}, true, true);
  auto& zoneLog = zone.gameObject().addComponent<ContactLog>();
  auto& mover = sphere("Mover", {-3, 0, 0}, 0.5f, false);
  auto& moverLog = mover.gameObject().addComponent<ContactLog>();
  // Stays null for PlainCollider, so only the body cases may use it.
  Rigidbody* body = nullptr;
  if (GetParam() != Mover::PlainCollider) {
    body = &mover.gameObject().addComponent<Rigidbody>();
    body->setUseGravity(false);
    body->setKinematic(GetParam() == Mover::KinematicBody);
    // 5 m/s over 0.02 s is the same 0.1 m per step that the other movers are given by hand.
    if (GetParam() == Mover::DynamicBody) body->setVelocity({5, 0, 0});
  }
  // 0.1 m per step: about 30 steps inside the zone.
  for (int i = 1; i <= 60; ++i) {
    if (GetParam() == Mover::KinematicBody) body->movePosition({-3 + 0.1f * i, 0, 0});
    if (GetParam() == Mover::PlainCollider) mover.transform().setPosition({-3 + 0.1f * i, 0, 0});
    steps(1);
    // The centre is at x = 0 here, so the entry has been reported and the exit must not have been.
    if (i == 30) {
      EXPECT_EQ(zoneLog.events, (Events{"enter Mover"}));
      EXPECT_EQ(moverLog.events, (Events{"enter Zone"}));
    }
  }
  EXPECT_NEAR(mover.transform().position().x, 3, 0.01f);
  EXPECT_EQ(zoneLog.events, (Events{"enter Mover", "exit Mover"}));
  EXPECT_EQ(moverLog.events, (Events{"enter Zone", "exit Zone"}));
}

INSTANTIATE_TEST_SUITE_P(Movers, TriggerPassTest,
                         ::testing::Values(Mover::DynamicBody, Mover::KinematicBody,
                                           Mover::PlainCollider));

TEST_F(PhysicsTest, ManyMoversThroughOneZoneEachEnterAndExitOnce) {
  // More pairs at once than the first pair table holds, ending in a different order than
  // they began.
  auto& zone = box("Zone", {0, 0, 0}, {2, 2, 40}, true, true);
  auto& zoneLog = zone.gameObject().addComponent<ContactLog>();
  std::vector<Collider*> movers;
  std::vector<ContactLog*> logs;
  for (int i = 0; i < 48; ++i) {
    auto& mover = sphere(std::to_string(i), {-3, 0, -18.0f + 0.75f * i}, 0.3f, false);
    movers.push_back(&mover);
    logs.push_back(&mover.gameObject().addComponent<ContactLog>());
  }
  for (int step = 1; step <= 80; ++step) {
    for (std::size_t i = 0; i < movers.size(); ++i) {
      const float speed = 0.1f + 0.002f * static_cast<float>(i % 7);
      Vec3 p = movers[i]->transform().position();
      movers[i]->transform().setPosition({-3 + speed * static_cast<float>(step), p.y, p.z});
    }
    steps(1);
  }
  for (ContactLog* log : logs) EXPECT_EQ(log->events, (Events{"enter Zone", "exit Zone"}));
  EXPECT_EQ(zoneLog.events.size(), 2 * movers.size());
}

TEST_F(PhysicsTest, ColliderCreepingUpToAZoneEntersWhenItTouches) {
  // Near but apart, Bullet already keeps points for the pair; they must be read again once
  // the gap closes.
  auto& zone = box("Zone", {0, 0, 0}, {2, 2, 2}, true, true);
  auto& zoneLog = zone.gameObject().addComponent<ContactLog>();
  auto& mover = sphere("Mover", {-3, 0, 0}, 0.5f, false);
  const float gaps[] = {0.03f, 0.02f, 0.012f, 0.008f};
  for (float gap : gaps) {
    mover.transform().setPosition({-1.5f - gap, 0, 0});
    steps(3);
  }
  EXPECT_EQ(zoneLog.events, Events{});
  mover.transform().setPosition({-1.5f + 0.01f, 0, 0});
  steps(3);
  EXPECT_EQ(zoneLog.events, (Events{"enter Mover"}));
}

// One way for a visitor to leave the zone without moving, with the action that brings it back if
// there is one.
struct LeaveCase {
  const char* what;
  std::function<void(Collider&)> leave;
  std::function<void(Collider&)> comeBack;  // null when it cannot
};

TEST_F(PhysicsTest, ExitIsReportedWhenTheOtherColliderGoesAway) {
  const LeaveCase cases[] = {
      {"object deactivated", [](Collider& c) { c.gameObject().setActive(false); },
       [](Collider& c) { c.gameObject().setActive(true); }},
      {"collider disabled", [](Collider& c) { c.setEnabled(false); },
       [](Collider& c) { c.setEnabled(true); }},
      {"switched off and on in one frame",
       [](Collider& c) {
         c.setEnabled(false);
         c.setEnabled(true);
       },
       nullptr},
      {"object destroyed", [](Collider& c) { c.world().destroy(c.gameObject()); }, nullptr},
  };
  int round = 0;
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Zones and visitors of earlier rounds are left in place, so rounds sit 100 m apart to keep
    // them from meeting.
    auto& zone = box("Zone" + std::to_string(round), {100.0f * round, 0, 0}, {4, 4, 4}, true, true);
    auto& zoneLog = zone.gameObject().addComponent<ContactLog>();
    auto& visitor = sphere("Visitor", {100.0f * round, 0, 0}, 0.5f, false);
    // Tells later whether the visitor still exists, which the plain reference cannot do once it is
    // destroyed.
    Ref<Collider> visitorRef(visitor);
    ++round;
    steps(1);
    ASSERT_EQ(zoneLog.events, (Events{"enter Visitor"}));
    c.leave(visitor);
    steps(3);
    if (c.comeBack) {
      EXPECT_EQ(zoneLog.events, (Events{"enter Visitor", "exit Visitor"}));
      c.comeBack(visitor);
      steps(2);
      EXPECT_EQ(zoneLog.events, (Events{"enter Visitor", "exit Visitor", "enter Visitor"}));
    } else {
      // Off and on again re-reports the entry, as when a spawner re-arms its volume.
      Events expected{"enter Visitor", "exit Visitor"};
      // The Ref is empty after destruction, so that case ends with the exit. The collider switched
      // off and on still exists and has to be reported as entering again.
      if (visitorRef) expected.push_back("enter Visitor");
      EXPECT_EQ(zoneLog.events, expected);
    }
  }
}

// Destroys itself and deactivates whatever enters it first.
struct Snap : Component {
  // Points at a counter owned by the test, because this component is gone before the count is
  // checked.
  int* enters = nullptr;
  void onTriggerEnter(Collider& other) override {
    ++*enters;
    other.gameObject().setActive(false);
    world().destroy(gameObject());
  }
};

// The balls sit at x = -1.2, 0 and 1.2, all inside the 4 m trap but 0.2 m apart from each other.
// They enter in the same step, so two entries are still pending when the first one destroys the
// trap. Those must be dropped.
TEST_F(PhysicsTest, ReactionsMayDestroyAndDeactivateDuringTheReports) {
  auto& trap = box("Trap", {0, 0, 0}, {4, 4, 4}, true, true);
  int enters = 0;
  auto& snap = trap.gameObject().addComponent<Snap>();
  snap.enters = &enters;
  Ref<Snap> snapRef(snap);
  std::vector<ContactLog*> logs;
  for (int i = 0; i < 3; ++i)
    logs.push_back(&ball("Ball" + std::to_string(i), {1.2f * (i - 1), 0, 0})
                        .gameObject()
                        .addComponent<ContactLog>());
  steps(1);
  EXPECT_EQ(enters, 1);
  EXPECT_FALSE(snapRef);
  steps(5);
  EXPECT_EQ(enters, 1);
  int reports = 0;
  for (auto* log : logs) reports += static_cast<int>(log->events.size());
  EXPECT_EQ(reports, 0);  // the snapped ball was switched off first; the others never entered
}

// Bullet orders a pair by creation, so both orders of the sphere-box contact get exercised.
class LandingTest : public PhysicsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LandingTest, FallingBodyLandsOnStaticBoxAndReportsTheCollisionOnce) {
  const bool groundFirst = GetParam();
  // Creating the box here or after the ball swaps the creation order of the pair. The rest of the
  // test is the same for both, so the results may not depend on it.
  BoxCollider* groundPtr = groundFirst ? &box("Ground", {0, 0, 0}, {10, 1, 10}) : nullptr;
  Rigidbody& body = ball("Ball", {0, 3, 0}, true);
  if (!groundFirst) groundPtr = &box("Ground", {0, 0, 0}, {10, 1, 10});
  BoxCollider& ground = *groundPtr;
  auto& groundLog = ground.gameObject().addComponent<ContactLog>();
  auto& ballLog = body.gameObject().addComponent<ContactLog>();

  steps(25);
  // Semi-implicit Euler: after n steps of dt, y = y0 - g dt^2 n (n + 1) / 2.
  EXPECT_NEAR(body.transform().position().y, 3 - 9.81f * 0.0004f * 25 * 26 / 2, 1e-3f);
  // The ball has fallen about 1.28 m to y = 1.72, so its underside is still some 0.7 m above the
  // box and nothing may be logged.
  EXPECT_TRUE(ballLog.events.empty());

  steps(75);
  // The box's top at 0.5 plus the ball's radius of 0.5.
  EXPECT_NEAR(body.transform().position().y, 1.0f, 0.03f);
  EXPECT_NEAR(body.velocity().y, 0, 0.05f);
  // The ball rests on the box for many of these steps, yet only the first touch is reported.
  EXPECT_EQ(ballLog.events, (Events{"hit Ground"}));
  EXPECT_EQ(groundLog.events, (Events{"hit Ball"}));

  const Collision& hit = ballLog.collisions.at(0);
  EXPECT_EQ(hit.collider, &ground);
  // The ground has no Rigidbody, so the ball's report carries only a collider.
  EXPECT_EQ(hit.rigidbody, nullptr);
  ASSERT_FALSE(hit.contacts.empty());
  // Normal and impulse point towards the object that receives the report: up for the ball, down
  // for the ground.
  EXPECT_GT(hit.contacts[0].normal.y, 0.99f);
  EXPECT_EQ(hit.contacts[0].thisCollider, body.getComponent<Collider>());
  // A free fall of 2 m ends at about 6.3 m/s, which leaves a wide margin over 4.
  EXPECT_GT(hit.relativeVelocity.y, 4.0f);  // the ground comes up at the ball
  EXPECT_GT(hit.impulse.y, 0);
  const Collision& seenByGround = groundLog.collisions.at(0);
  EXPECT_EQ(seenByGround.rigidbody, &body);
  EXPECT_LT(seenByGround.contacts[0].normal.y, -0.99f);
  EXPECT_LT(seenByGround.impulse.y, 0);
}

INSTANTIATE_TEST_SUITE_P(CreationOrder, LandingTest, ::testing::Bool());

// Turns into a trigger on a kinematic body when it first hits something, as traps do.
struct StickOnLanding : Component {
  int hits = 0;
  void onCollisionEnter(const Collision&) override {
    ++hits;
    // Both changes happen while the collision is still being reported, so the engine must accept a
    // new collider and body state in mid-report.
    getComponent<Collider>()->setTrigger(true);
    getComponent<Rigidbody>()->setKinematic(true);
  }
};

TEST_F(PhysicsTest, BodyChangedInsideItsCollisionReportStaysWhereItLanded) {
  box("Ground", {0, 0, 0}, {10, 1, 10});
  Rigidbody& body = ball("Trap", {0, 2, 0}, true);
  auto& stick = body.gameObject().addComponent<StickOnLanding>();
  auto& log = body.gameObject().addComponent<ContactLog>();
  steps(100);
  EXPECT_EQ(stick.hits, 1);
  float landed = body.transform().position().y;
  EXPECT_NEAR(landed, 1.0f, 0.1f);  // frozen with the penetration of its landing step
  steps(50);
  // Exact, because a kinematic body must not be pushed out of the ground or pulled down by
  // gravity.
  EXPECT_EQ(body.transform().position().y, landed);
  // Resting on the ground as a trigger of a body: the ground is inside it.
  EXPECT_EQ(log.events, (Events{"hit Ground", "enter Ground"}));
}

}  // namespace
}  // namespace kh::engine::testing
