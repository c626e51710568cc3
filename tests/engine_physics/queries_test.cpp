/*
 * Checks the spatial queries: raycast, raycastAll, overlapSphere and closestPoint, against boxes,
 * spheres, capsules and meshes. RaycastTest lines up a fixed row of objects along +z, and its
 * tests shoot rays down that row with different masks, reaches and trigger settings. The other
 * tests build their own shapes, with rotation or scale, and compare with distances worked out by
 * hand. The queries run without any physics step, so they have to reflect the current transforms
 * and settings.
 */
#include <cmath>
#include <optional>

#include "physics_fixture.h"

namespace kh::engine::testing {
namespace {

// The player stands inside a trigger volume and looks along +z.
class RaycastTest : public PhysicsTest {
 protected:
  void SetUp() override {
    // Faces met by a ray from (0, 1, 0): Ghost at 2.5, Pass at 4.5, Ball at 6.5 and Wall at 9.5.
    // Volume reaches from z = -2 to 2, so the ray begins inside it.
    box("Volume", {0, 1, 0}, {4, 4, 4}, true, true);
    box("Ghost", {0, 1, 3}, {1, 1, 1}).gameObject().setLayer(layers::kIgnoreRaycast);
    box("Pass", {0, 1, 5}, {1, 1, 1}, true, true);
    sphere("Ball", {0, 1, 7}, 0.5f).gameObject().setLayer(layers::kItem);
    box("Wall", {0, 1, 10}, {4, 4, 1});
  }
};

// One ray and the name and distance of the hit it should give. The distance is not used when
// expected is null.
struct RayCase {
  const char* what;
  Vec3 origin;
  float maxDistance;
  LayerMask mask;
  TriggerQuery triggers;
  const char* expected;  // null for no hit
  float distance;
};

TEST_F(RaycastTest, NearestHitHonoursStartInsideTriggersAndMasks) {
  const LayerMask noItems = kDefaultRaycastLayers & ~layerBit(layers::kItem);
  // The reach of 4 ends before Pass at 4.5, so it finds nothing. From the centre of Ball at z = 7
  // the ray skips the sphere it starts in and meets Wall after 9.5 - 7 = 2.5.
  const RayCase cases[] = {
      {"passes the volume it starts in, hits the trigger on the way",
       {0, 1, 0},
       100,
       kDefaultRaycastLayers,
       TriggerQuery::Collide,
       "Pass",
       4.5f},
      {"without triggers",
       {0, 1, 0},
       100,
       kDefaultRaycastLayers,
       TriggerQuery::Ignore,
       "Ball",
       6.5f},
      {"mask without items", {0, 1, 0}, 100, noItems, TriggerQuery::Ignore, "Wall", 9.5f},
      {"every layer sees Ignore Raycast",
       {0, 1, 0},
       100,
       kAllLayers,
       TriggerQuery::Collide,
       "Ghost",
       2.5f},
      {"out of reach", {0, 1, 0}, 4, kDefaultRaycastLayers, TriggerQuery::Collide, nullptr, 0},
      {"unbounded reach",
       {0, 1, 0},
       kInfiniteDistance,
       noItems,
       TriggerQuery::Ignore,
       "Wall",
       9.5f},
      {"starts inside a solid sphere",
       {0, 1, 7},
       100,
       kDefaultRaycastLayers,
       TriggerQuery::Collide,
       "Wall",
       2.5f},
  };
  for (const RayCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto hit = physics.raycast(c.origin, Vec3::forward(), c.maxDistance, c.mask, c.triggers);
    if (!c.expected) {
      EXPECT_FALSE(hit.has_value());
      // The checks below read the hit, which is empty here.
      continue;
    }
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->gameObject->name(), c.expected);
    EXPECT_EQ(hit->collider->gameObject().name(), c.expected);
    EXPECT_NEAR(hit->distance, c.distance, 1e-4f);
    expectNear(hit->point, c.origin + Vec3::forward() * c.distance, 1e-4f);
    // The rays run along +z through the middle of each object, so even the sphere's normal points
    // straight back.
    expectNear(hit->normal, Vec3::back(), 1e-4f);
  }
}

TEST_F(RaycastTest, RaycastAllIsSortedByDistance) {
  // The direction has length 2, so it need not be normalised. Volume is left out because the ray
  // starts in it, and Ghost because the default mask skips its layer.
  auto hits = physics.raycastAll({0, 1, 0}, {0, 0, 2}, 100);
  std::vector<std::string> names;
  for (auto& h : hits) names.push_back(h.gameObject->name());
  EXPECT_EQ(names, (std::vector<std::string>{"Pass", "Ball", "Wall"}));
}

// A zero direction, a NaN component and a negative reach must give an empty result.
TEST_F(RaycastTest, BadRaysHitNothing) {
  EXPECT_FALSE(physics.raycast({0, 1, 0}, Vec3::zero(), 100));
  EXPECT_FALSE(physics.raycast({0, 1, 0}, {0, 0, NAN}, 100));
  EXPECT_FALSE(physics.raycast({0, 1, 0}, Vec3::forward(), -1));
}

TEST_F(PhysicsTest, ClosestPointIsExactForRotatedBoxesSpheresAndCapsules) {
  auto& rotated = box("Rotated", {0, 0, 0}, {2, 2, 2});
  rotated.transform().setRotation(Quat::angleAxis(45, Vec3::up()));
  auto& scaledSphere = sphere("Sphere", {10, 0, 0}, 1);
  // Doubles the radius of 1, which puts the surface at x = 12.
  scaledSphere.transform().setLocalScale({2, 2, 2});
  auto& capsule = object("Capsule", {0, 0, 10}).addComponent<CapsuleCollider>();
  capsule.setRadius(0.5f);
  // The height includes the round caps: the capsule reaches from y = -2 to 2, with the straight
  // part between -1.5 and 1.5.
  capsule.setHeight(4);

  // Half the diagonal of the 2 m box. Turned by 45 degrees, its vertical edge lies on the x axis
  // at this distance.
  const float corner = std::sqrt(2.0f);
  expectNear(rotated.closestPoint({2, 0, 0}), {corner, 0, 0}, 1e-5f);
  expectNear(rotated.closestPoint({0, 3, 0}), {0, 1, 0}, 1e-5f);
  // Outside the unrotated box but inside the rotated one.
  EXPECT_EQ(rotated.closestPoint({1.2f, 0.3f, 0}), Vec3(1.2f, 0.3f, 0));
  expectNear(rotated.bounds().extents, {corner, 1, corner}, 1e-5f);

  expectNear(scaledSphere.closestPoint({15, 0, 0}), {12, 0, 0}, 1e-5f);
  // A point inside the shape comes back unchanged, so the comparison is exact.
  EXPECT_EQ(scaledSphere.closestPoint({11.5f, 0, 0}), Vec3(11.5f, 0, 0));

  expectNear(capsule.closestPoint({3, 1, 10}), {0.5f, 1, 10}, 1e-5f);
  expectNear(capsule.closestPoint({0, 5, 10}), {0, 2, 10}, 1e-5f);
  // Inside the upper cap: its centre is at y = 1.5 and the point is about 0.36 from it, less than
  // the radius of 0.5.
  EXPECT_EQ(capsule.closestPoint({0.2f, 1.8f, 10}), Vec3(0.2f, 1.8f, 10));
}

struct OverlapCase {
  const char* what;
  Vec3 center;
  float radius;
  LayerMask mask;
  TriggerQuery triggers;
  std::vector<std::string> expected;
};

// Enemy and Pickup both begin 1.5 from the origin, just within the radius of 1.55. The nearest
// edge of Rotated is at 3 - 1.414 = 1.586, just outside it.
TEST_F(PhysicsTest, OverlapSphereFiltersByMaskAndTriggersAndIsExact) {
  box("Crate", {0, 0, 0}, {1, 1, 1});
  sphere("Enemy", {2, 0, 0}, 0.5f, false).gameObject().setLayer(layers::kEnemy);
  box("Pickup", {0, 0, 2}, {1, 1, 1}, false, true).gameObject().setLayer(layers::kItem);
  box("Rotated", {-3, 0, 0}, {2, 2, 2}).transform().setRotation(Quat::angleAxis(45, Vec3::up()));
  const OverlapCase cases[] = {
      {"everything near",
       {0, 0, 0},
       1.55f,
       kAllLayers,
       TriggerQuery::Collide,
       {"Crate", "Enemy", "Pickup"}},
      {"enemies only",
       {0, 0, 0},
       1.55f,
       layerBit(layers::kEnemy),
       TriggerQuery::Collide,
       {"Enemy"}},
      {"no triggers", {0, 0, 0}, 1.55f, kAllLayers, TriggerQuery::Ignore, {"Crate", "Enemy"}},
      {"inside the rotated box's bounds, outside the box",
       {-1.5f, 0, 1.3f},
       0.3f,
       kAllLayers,
       TriggerQuery::Collide,
       {}},
      {"inside the rotated box", {-3, 0, 0}, 0.1f, kAllLayers, TriggerQuery::Collide, {"Rotated"}},
  };
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    for (Collider* found : physics.overlapSphere(c.center, c.radius, c.mask, c.triggers))
      names.push_back(found->gameObject().name());
    // Order counts as well: the expected names are listed in the order the objects were created.
    EXPECT_EQ(names, c.expected);
  }
}

// The door's near face goes from 4.9 to 7.9 when it moves, and to 7.0 when its depth grows from
// 0.2 to 2. Each change must show in the next query although steps is never called.
TEST_F(PhysicsTest, QueriesSeeMovedCollidersWithoutAStep) {
  auto& door = box("Door", {0, 0, 5}, {2, 2, 0.2f}, false);
  ASSERT_TRUE(physics.raycast({0, 0, 0}, Vec3::forward(), 10));
  door.transform().setPosition({0, 0, 8});
  auto hit = physics.raycast({0, 0, 0}, Vec3::forward(), 10);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 7.9f, 1e-4f);
  door.gameObject().setActive(false);
  EXPECT_FALSE(physics.raycast({0, 0, 0}, Vec3::forward(), 10));
  door.gameObject().setActive(true);
  door.setSize({2, 2, 2});
  hit = physics.raycast({0, 0, 0}, Vec3::forward(), 10);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 7.0f, 1e-4f);
}

TEST_F(PhysicsTest, MeshColliderIsHitFromBothSidesAndRejectsBadTriangles) {
  auto& floor = object("Floor", {0, 0, 0}, true).addComponent<MeshCollider>();
  ASSERT_TRUE(floor.setMesh({{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}}, {0, 1, 2, 0, 2, 3}));
  // Set after the mesh, so the ready collider must follow the scale. The floor now reaches 10 m
  // each way, and the ray at (8, 8) would miss the unscaled one.
  floor.transform().setLocalScale({2, 1, 2});
  auto fromAbove = physics.raycast({8, 3, 8}, Vec3::down(), 10);
  ASSERT_TRUE(fromAbove);
  EXPECT_NEAR(fromAbove->distance, 3, 1e-4f);
  expectNear(fromAbove->normal, Vec3::up(), 1e-4f);
  auto fromBelow = physics.raycast({0, -2, 0}, Vec3::up(), 10);
  ASSERT_TRUE(fromBelow);
  // The normal faces the side the ray came from, not a fixed side of the triangle.
  expectNear(fromBelow->normal, Vec3::down(), 1e-4f);
  // The point lies above the diagonal shared by both triangles, yet the collider is returned once.
  EXPECT_EQ(physics.overlapSphere({9, 0.4f, 9}, 0.5f).size(), 1u);
  EXPECT_TRUE(physics.overlapSphere({9, 0.6f, 9}, 0.5f).empty());
  EXPECT_FALSE(physics.raycast({11, 3, 0}, Vec3::down(), 10));  // beyond the scaled edge

  std::vector<std::string> logged;
  world.logger().sink = [&](Log::Level, std::string_view m) { logged.emplace_back(m); };
  // Index 2 does not exist with two vertices. The next mesh has only two indices, which make no
  // whole triangle.
  EXPECT_FALSE(floor.setMesh({{0, 0, 0}, {1, 0, 0}}, {0, 1, 2}));
  EXPECT_FALSE(floor.setMesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1}));
  EXPECT_EQ(logged.size(), 2u);
  // A rejected mesh does not leave the earlier floor in place: this ray would have hit it.
  EXPECT_FALSE(physics.raycast({0, 3, 0}, Vec3::down(), 10));
}

}  // namespace
}  // namespace kh::engine::testing
