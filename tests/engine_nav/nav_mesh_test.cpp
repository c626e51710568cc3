/*
 * Covers baking the house mesh, querying it for points, paths and rays, and saving and loading it
 * as bytes. The query tests put the shared mesh into a world of their own and ask its
 * NavigationSystem. The corruption tests copy the saved bytes, damage them at offsets computed
 * from Detour's own structures and reseal the checksum, so that the loader's deeper checks are
 * reached. Rejections are matched against their error text, which shows that the intended check
 * caught the fault and not an earlier one.
 */
#include <DetourNavMesh.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/nav/navigation_system.h"
#include "engine_nav/house_fixture.h"

using namespace kh::engine;
using namespace kh::engine::test;

namespace {

// Area passability is set on this world's system while the mesh is shared as const, so a test that
// locks the door does not affect the others.
struct NavWorld {
  World world;
  NavigationSystem& nav = world.requireSystem<NavigationSystem>();
  explicit NavWorld(std::shared_ptr<const NavMesh> mesh = houseMesh()) { nav.setMesh(mesh); }
};

TEST(NavMeshBake, FloorsAreOnTheMeshAtTheirHeights) {
  NavWorld w;
  ASSERT_TRUE(w.nav.hasMesh());
  for (Vec3 point : {kGroundWest, kGroundMiddle, kEastRoom, kUpperFloor}) {
    // The query starts 0.3 m above the floor and looks up to 1 m around. The two floors are 3 m
    // apart, so a hit cannot come from the wrong one.
    NavSample sample = w.nav.samplePosition(point + Vec3{0, 0.3f, 0}, 1.0f);
    ASSERT_TRUE(sample.hit) << point.x << "," << point.y << "," << point.z;
    EXPECT_NEAR(sample.position.y, point.y, 0.15f);
    EXPECT_NEAR(sample.position.x, point.x, 0.01f);
    EXPECT_EQ(sample.area, kNavWalkableArea);
  }
  EXPECT_FALSE(w.nav.samplePosition({30, 0, 30}, 2.0f).hit);
  // The doorway carries its own area.
  NavSample door = w.nav.samplePosition({8.1f, 0, 4}, 0.5f);
  ASSERT_TRUE(door.hit);
  EXPECT_EQ(door.area, kDoorArea);
}

TEST(NavMeshPath, CrossesFloorsByTheRampBothWays) {
  NavWorld w;
  for (auto [from, to] : {std::pair{kEastRoom, kUpperFloor}, std::pair{kUpperFloor, kEastRoom}}) {
    NavPath path = w.nav.calculatePath(from, to);
    ASSERT_EQ(path.status, NavPathStatus::Complete);
    // Start, end and at least one turn: a path with two corners would be a straight line between
    // the floors.
    ASSERT_GE(path.corners.size(), 3u);
    EXPECT_NEAR(path.corners.front().y, from.y, 0.15f);
    EXPECT_NEAR(path.corners.back().y, to.y, 0.15f);
    EXPECT_NEAR(path.corners.back().x, to.x, 0.01f);
    // The way up is the ramp (z below 2), far longer than the straight line.
    bool usesRamp = false;
    // The ramp covers x 3 to 7.5 and z 0 to 2. The limits are widened by 0.1 m, and one corner
    // inside them is enough.
    for (Vec3 c : path.corners) usesRamp |= c.z < 2.1f && c.x > 2.9f && c.x < 7.6f;
    EXPECT_TRUE(usesRamp);
    EXPECT_GT(path.length(), Vec3::distance(from, to) + 2.0f);
  }
}

TEST(NavMeshPath, LockedDoorwayMakesTheFarRoomUnreachableUntilOpened) {
  NavWorld w;
  w.nav.setAreaPassable(kDoorArea, false);
  NavPath blocked = w.nav.calculatePath(kGroundMiddle, kEastRoom);
  ASSERT_EQ(blocked.status, NavPathStatus::Partial);
  // A partial path ends on the reachable side, before the wall that begins at x = 8.
  EXPECT_LT(blocked.corners.back().x, 8.0f);
  // The ray runs along z = 4, the middle of the doorway between 3.5 and 4.5. It meets no wall, so
  // only the locked area can stop it.
  NavRaycastHit ray = w.nav.raycast({6, 0, 4}, {10, 0, 4});
  EXPECT_TRUE(ray.hit);
  EXPECT_LT(ray.position.x, 8.0f);

  w.nav.setAreaPassable(kDoorArea, true);
  NavPath open = w.nav.calculatePath(kGroundMiddle, kEastRoom);
  ASSERT_EQ(open.status, NavPathStatus::Complete);
  EXPECT_NEAR(open.corners.back().x, kEastRoom.x, 0.01f);
  EXPECT_FALSE(w.nav.raycast({6, 0, 4}, {10, 0, 4}).hit);
}

TEST(NavMeshPath, InvalidWithoutMeshOrFarFromIt) {
  World world;
  auto& nav = world.requireSystem<NavigationSystem>();
  EXPECT_EQ(nav.calculatePath(kGroundWest, kEastRoom).status, NavPathStatus::Invalid);
  EXPECT_FALSE(nav.samplePosition(kGroundWest, 1).hit);
  nav.setMesh(houseMesh());
  // The goal is nowhere near the mesh, which gives Invalid and no corners. Partial is for goals
  // that are on the mesh but cannot be reached.
  NavPath path = nav.calculatePath(kGroundWest, {40, 0, 40});
  EXPECT_EQ(path.status, NavPathStatus::Invalid);
  EXPECT_TRUE(path.corners.empty());
}

TEST(NavMeshBytes, LoadedMeshGivesTheSamePath) {
  NavLoadResult loaded = NavMesh::fromBytes(houseMesh()->bytes());
  ASSERT_TRUE(loaded) << loaded.error;
  // Loading and saving again must reproduce the same bytes, so nothing is lost or reordered on the
  // way.
  EXPECT_EQ(loaded.mesh->bytes(), houseMesh()->bytes());
  EXPECT_EQ(loaded.mesh->settings().agentRadius, houseMesh()->settings().agentRadius);
  NavWorld baked;
  NavWorld reloaded(loaded.mesh);
  NavPath a = baked.nav.calculatePath(kEastRoom, kUpperFloor);
  NavPath b = reloaded.nav.calculatePath(kEastRoom, kUpperFloor);
  ASSERT_EQ(a.status, NavPathStatus::Complete);
  EXPECT_EQ(a.status, b.status);
  // Compared exactly and without a tolerance, because equal bytes have to lead to equal results.
  EXPECT_EQ(a.corners, b.corners);
}

// Each byte is mixed in before the multiplication, and unsigned overflow wraps modulo 2^64 by
// design. The result has to agree with the loader's checksum, or every resealed case would stop at
// the checksum error.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

// Writes a consistent checksum so that only the structural checks can catch the fault.
void reseal(std::vector<std::uint8_t>& bytes) {
  // The sum covers everything from byte 32 on and is stored in bytes 24 to 31, outside the range
  // it covers. The buffer must hold at least 32 bytes, otherwise the size would wrap around.
  std::uint64_t sum = fnv1a(bytes.data() + 32, bytes.size() - 32);
  std::memcpy(bytes.data() + 24, &sum, 8);
}

TEST(NavMeshBytes, CorruptDataIsRejectedWithAnError) {
  const std::vector<std::uint8_t> good = houseMesh()->bytes();
  // 32 + 48 + 4 = 84, the offset at which Detour's tile data begins.
  constexpr std::size_t kTile = 32 + 12 * 4 + 4;  // header, settings, tile size
  dtMeshHeader header;
  // Copied out instead of read through a cast pointer, which would depend on the buffer's
  // alignment.
  std::memcpy(&header, good.data() + kTile, sizeof(header));
  // Rounds up to a multiple of 4, as Detour pads the sections of a tile: 13 becomes 16, and 16
  // stays 16.
  auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  // The polygons follow the tile header and the vertices, which take three floats, or 12 bytes,
  // each.
  const std::size_t polys =
      kTile + align4(sizeof(dtMeshHeader)) + align4(12 * std::size_t(header.vertCount));

  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* error;
  };
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "too short"},
      {"truncated", [](auto& b) { b.resize(b.size() - 7); }, "size does not match"},
      {"wrong magic", [](auto& b) { b[0] = 'X'; }, "not a navigation mesh"},
      {"flipped byte", [](auto& b) { b[b.size() / 2] ^= 0x10; }, "checksum"},
      {"polygon vertex out of range",
       [&](auto& b) {
         std::uint16_t bad = 0xFFFF;
         std::memcpy(b.data() + polys + offsetof(dtPoly, verts), &bad, 2);
         reseal(b);
       },
       "polygon vertex out of range"},
      {"neighbour out of range",
       [&](auto& b) {
         // The top bit stays clear because Detour uses it to mark links to other tiles. With
         // 0xFFFF this would count as such a link and not as a neighbour index out of range.
         std::uint16_t bad = 0x7FFF;
         std::memcpy(b.data() + polys + offsetof(dtPoly, neis), &bad, 2);
         reseal(b);
       },
       "neighbour out of range"},
      {"neighbour across no shared edge",  // made Detour's ray walk loop forever
       [&](auto& b) {
         // Looks for the first edge with a neighbour inside the tile, changes that one entry and
         // stops, so exactly one link is wrong.
         for (int i = 0; i < header.polyCount; ++i) {
           dtPoly poly;
           std::memcpy(&poly, b.data() + polys + sizeof(dtPoly) * i, sizeof(poly));
           for (int j = 0; j < poly.vertCount; ++j) {
             // Zero means no neighbour, and the flag marks a tile border. Neither names a polygon
             // in this tile.
             if (poly.neis[j] == 0 || (poly.neis[j] & DT_EXT_LINK)) continue;
             // Neighbours are numbered from 1, and this moves on to the next polygon with
             // wrap-around: of 10 polygons, 3 becomes 4 and 10 becomes 1. The number stays in
             // range, so only the check for matching neighbours can object.
             poly.neis[j] = static_cast<std::uint16_t>(poly.neis[j] % header.polyCount + 1);
             std::memcpy(b.data() + polys + sizeof(dtPoly) * i, &poly, sizeof(poly));
             reseal(b);
             return;
           }
         }
       },
       "neighbours do not match"},
      {"polygon count too large",
       [&](auto& b) {
         // Still positive as an int, so a check for negative counts alone would let it through.
         int huge = 1 << 30;
         std::memcpy(b.data() + kTile + offsetof(dtMeshHeader, polyCount), &huge, 4);
         reseal(b);
       },
       "count out of range"},
      {"negative settings",
       [](auto& b) {
         float negative = -1;
         std::memcpy(b.data() + 32 + 4, &negative, 4);  // agent height
         reseal(b);
       },
       "positive"},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so faults do not add up.
    std::vector<std::uint8_t> bytes = good;
    c.damage(bytes);
    NavLoadResult result = NavMesh::fromBytes(bytes);
    EXPECT_FALSE(result) << c.name;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
  }
}

// Any single damaged byte behind a valid checksum is either rejected or still a usable mesh:
// queries on it neither crash nor hang.
TEST(NavMeshBytes, EveryDamagedByteIsRejectedOrHarmless) {
  const std::vector<std::uint8_t> good = houseMesh()->bytes();
  int rejected = 0;
  // Starts behind the first 32 bytes, at the data the checksum covers. Resealing makes each change
  // look intact to the checksum.
  for (std::size_t at = 32; at < good.size(); ++at) {
    // Flips the lowest bit, the highest bit or all eight, giving a small change, a large one and a
    // complete inversion of the byte.
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<std::uint8_t> bytes = good;
      bytes[at] ^= flip;
      reseal(bytes);
      NavLoadResult result = NavMesh::fromBytes(bytes);
      if (!result) {
        EXPECT_FALSE(result.error.empty());
        ++rejected;
        continue;
      }
      // The mesh was accepted, so it has to withstand queries. The results are ignored because a
      // changed vertex may well change the path: what counts is that the calls return.
      NavWorld w(result.mesh);
      w.nav.calculatePath(kGroundWest, kEastRoom);
      w.nav.calculatePath(kEastRoom, kUpperFloor);
      w.nav.raycast({6, 0, 4}, {10, 0, 4});
      w.nav.samplePosition({5, 0, 5}, 2);
    }
  }
  // Guards against a loader that accepts everything, which would let the loop pass without showing
  // any rejection.
  EXPECT_GT(rejected, 0);
}

TEST(NavMeshBake, BadInputIsRejectedWithAnError) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(NavMeshBuildInput&, NavMeshBuildSettings&)> damage;
    const char* error;
  };
  // Each entry breaks one thing in otherwise valid input or settings, so the expected message can
  // be traced to a single cause.
  const Case cases[] = {
      {"no triangles", [](auto& in, auto&) { in = {}; }, "no triangles"},
      {"index out of range", [](auto& in, auto&) { in.indices[4] = 100000; }, "out of range"},
      {"partial triangle", [](auto& in, auto&) { in.indices.pop_back(); }, "multiple of 3"},
      {"not a number", [&](auto& in, auto&) { in.vertices[2].y = nan; }, "finite"},
      {"area count", [](auto& in, auto&) { in.triangleAreas.pop_back(); }, "one area per"},
      {"area id", [](auto& in, auto&) { in.triangleAreas[0] = 40; }, "area out of range"},
      {"volume area", [](auto& in, auto&) { in.volumes[0].area = 16; }, "volume area"},
      {"nothing walkable",
       [](auto& in, auto&) { in.triangleAreas.assign(in.indices.size() / 3, kNavNotWalkable); },
       "no walkable surface"},
      {"cell size", [](auto&, auto& s) { s.cellSize = 0; }, "positive"},
      {"slope", [](auto&, auto& s) { s.agentMaxSlope = 90; }, "slope"},
      {"huge map",
       [](auto& in, auto&) {
         // One thin triangle 5000 units long stretches the bounds, and with them the number of
         // cells the bake would need, without adding much geometry.
         in.addTriangle({0, 0, 0}, {5000, 0, 0}, {0, 0, 9});
       },
       "too large"},
  };
  for (const Case& c : cases) {
    // Input and settings are rebuilt for each case, because the damage changes them in place.
    NavMeshBuildInput input = houseInput();
    NavMeshBuildSettings settings;
    c.damage(input, settings);
    NavBakeResult result = NavMesh::bake(input, settings);
    EXPECT_FALSE(result) << c.name;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
  }
}

}  // namespace
