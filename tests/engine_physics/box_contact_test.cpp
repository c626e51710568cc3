#include "engine/physics/box_contact.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "physics_fixture.h"

namespace kh::engine::testing {
namespace {

using Events = std::vector<std::string>;

// The segment's nearest point to the box, found by walking it in small steps.
float scannedNearest(const btVector3& a, const btVector3& b, const btVector3& half) {
  float best = 1e9f;
  constexpr int kSteps = 20000;
  for (int i = 0; i <= kSteps; ++i) {
    const btVector3 p = a.lerp(b, static_cast<btScalar>(i) / kSteps);
    best = std::min(best, bullet::boxContact(p, half).distance);
  }
  return best;
}

struct SegmentCase {
  const char* what;
  btVector3 a, b;
};

TEST(BoxContact, TheSearchFindsTheSegmentsNearestPointToTheBox) {
  const btVector3 half(1, 0.5f, 2);
  const SegmentCase cases[] = {
      {"standing on the top face", {0.2f, 0.52f, 0.1f}, {0.2f, 2.0f, 0.1f}},
      {"lying along the top face", {-0.8f, 0.6f, -1.5f}, {0.8f, 0.6f, 1.5f}},
      {"tilted over an edge", {1.3f, 0.2f, 0}, {0.4f, 1.4f, 0.3f}},
      {"past a corner", {1.5f, 1.2f, 2.5f}, {3.0f, 0.7f, 2.2f}},
      {"through the box", {-2, 0, 0.3f}, {2, 0.1f, -0.2f}},
      {"inside, parallel to a face", {-0.5f, 0.3f, -1}, {0.5f, 0.3f, 1}},
      {"far off", {5, 5, 5}, {6, 7, 5}},
      {"a single point", {0.3f, 0.9f, 0.2f}, {0.3f, 0.9f, 0.2f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const float t = bullet::nearestOnSegment(c.a, c.b, half);
    EXPECT_GE(t, 0);
    EXPECT_LE(t, 1);
    EXPECT_NEAR(bullet::boxContact(c.a.lerp(c.b, t), half).distance, scannedNearest(c.a, c.b, half),
                1e-4f);
  }
}

struct BoxContactCase {
  const char* what;
  btVector3 center;
  btVector3 normal;
  float distance;
};

TEST(BoxContact, ASphereCentreMeetsTheNearestSurface) {
  const btVector3 half(1, 0.5f, 2);
  const BoxContactCase cases[] = {
      {"above the top face", {0.3f, 1.5f, 0}, {0, 1, 0}, 1.0f},
      {"off a corner", {2, 1.5f, 2}, btVector3(1, 1, 0).normalized(), std::sqrt(2.0f)},
      {"inside, nearest the side", {0.9f, 0, 0}, {1, 0, 0}, -0.1f},
      {"inside, nearest the bottom", {0, -0.45f, 1}, {0, -1, 0}, -0.05f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bullet::BoxContact contact = bullet::boxContact(c.center, half);
    EXPECT_NEAR(contact.distance, c.distance, 1e-5f);
    EXPECT_NEAR((contact.normal - c.normal).length(), 0, 1e-5f);
    EXPECT_NEAR((c.center - contact.surface).length(), std::fabs(c.distance), 1e-5f);
  }
}

class CapsuleTest : public PhysicsTest {
 protected:
  CapsuleCollider& capsule(const std::string& name, Vec3 position, Quat rotation, bool trigger) {
    GameObject& o = object(name, position);
    o.transform().setRotation(rotation);
    auto& c = o.addComponent<CapsuleCollider>();
    c.setRadius(0.3f);
    c.setHeight(2.0f);
    c.setTrigger(trigger);
    return c;
  }
};

struct ApproachCase {
  const char* what;
  Quat rotation;
  Vec3 towards;  // from the capsule to the box
  float reach;   // from the capsule's centre to its surface along `towards`
};

// As a walker's trigger by a wall or a floor: from any side, a capsule trigger enters a box once
// it touches and not a little before. Each case has its own box, far from the others.
TEST_F(CapsuleTest, ACapsuleTriggerEntersABoxWhenItTouches) {
  const ApproachCase cases[] = {
      {"upright, from the side", Quat::identity(), {1, 0, 0}, 0.3f},
      {"upright, from above", Quat::identity(), {0, -1, 0}, 1.0f},
      {"lying, from above", Quat::angleAxis(90, {0, 0, 1}), {0, -1, 0}, 0.3f},
      {"lying, end first", Quat::angleAxis(90, {0, 0, 1}), {1, 0, 0}, 1.0f},
      {"tilted, from the side", Quat::angleAxis(30, {0, 0, 1}), {0, 0, 1}, 0.3f},
  };
  struct Run {
    Vec3 origin;
    CapsuleCollider* mover;
    ContactLog* log;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Vec3 origin{0, 0, 100.0f * static_cast<float>(i)};
    box("Wall" + std::to_string(i), origin, {4, 4, 4});
    auto& mover = capsule("Mover" + std::to_string(i), origin - cases[i].towards * 6,
                          cases[i].rotation, true);
    runs.push_back({origin, &mover, &mover.gameObject().addComponent<ContactLog>()});
  }
  auto placeAll = [&](float gap) {
    for (std::size_t i = 0; i < runs.size(); ++i)
      runs[i].mover->transform().setPosition(runs[i].origin -
                                             cases[i].towards * (2 + cases[i].reach + gap));
    steps(2);
  };
  for (float gap : {0.03f, 0.012f, 0.008f}) placeAll(gap);
  for (std::size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(runs[i].log->events, Events{}) << cases[i].what;
  placeAll(-0.01f);
  for (std::size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(runs[i].log->events, (Events{"enter Wall" + std::to_string(i)})) << cases[i].what;
  placeAll(0.5f);
  for (std::size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(runs[i].log->events,
              (Events{"enter Wall" + std::to_string(i), "exit Wall" + std::to_string(i)}))
        << cases[i].what;
}

// Resting on two points, not one, a capsule dropped lying down stays lying where it lands.
TEST_F(CapsuleTest, ACapsuleDroppedLyingOnABoxComesToRestLevel) {
  box("Ground", {0, 0, 0}, {10, 1, 10});
  auto& fallen = capsule("Log", {0, 1.5f, 0}, Quat::angleAxis(90, {0, 0, 1}), false);
  auto& body = fallen.gameObject().addComponent<Rigidbody>();
  auto& log = fallen.gameObject().addComponent<ContactLog>();
  steps(150);
  // It lands on its whole length at once: points under both ends.
  ASSERT_EQ(log.events, (Events{"hit Ground"}));
  float lowest = 1e9f, highest = -1e9f;
  for (const auto& contact : log.collisions.at(0).contacts) {
    lowest = std::min(lowest, contact.point.x);
    highest = std::max(highest, contact.point.x);
  }
  EXPECT_GT(highest - lowest, 1.3f);
  EXPECT_NEAR(fallen.transform().position().y, 0.5f + 0.3f, 0.02f);
  const Vec3 axis = fallen.transform().rotation() * Vec3::up();
  EXPECT_LT(std::fabs(axis.y), 0.02f);
  EXPECT_LT(body.velocity().length(), 0.05f);
}

}  // namespace
}  // namespace kh::engine::testing
