/*
 * Feeds small variations of one good map to the map checker and looks at the rows of its report.
 * check() takes a text the whole way: parse, check the logic, bake a mesh, then check navigation
 * into the same report. row() picks out one finding by name. Each failing test changes a single
 * thing in the good map, so its failure can be put down to that change.
 */
#include <gtest/gtest.h>

#include "game/world/map/map_checker.h"
#include "game/world/map/map_geometry.h"
#include "game/world/map/map_parser.h"
#include "maps/small_maps.h"

namespace kh::game::map {
namespace {

using test::kSmallMap;
using test::replaced;

MapCheckReport check(const std::string& text) {
  ParseResult r = parseMap(text, "small.map");
  EXPECT_TRUE(r) << r.errorText();
  // A text that does not parse gives an empty report; the test has been marked as failed by then.
  if (!r) return {};
  MapCheckReport report = checkMapLogic(*r.map);
  engine::NavBakeResult baked = bakeNavMesh(*r.map);
  EXPECT_TRUE(baked) << baked.error;
  checkMapNavigation(*r.map, baked.mesh, report);
  return report;
}

// The result points into the report, so the report must outlive it. A name without a row gives
// null.
const CheckRow* row(const MapCheckReport& report, const std::string& name) {
  for (const CheckRow& r : report.rows)
    if (r.check == name) return &r;
  return nullptr;
}

TEST(MapChecker, ThePlayableSmallHousePasses) {
  MapCheckReport report = check(kSmallMap);
  EXPECT_TRUE(report.ok()) << formatReports({report});
  EXPECT_GT(report.placements, 0);
  // The mesh keeps the red room shut until the red key is held.
  ASSERT_NE(row(report, "navigation, locked doors closed"), nullptr);
  EXPECT_TRUE(row(report, "navigation, only RedKey")->ok);
}

TEST(MapChecker, AKeyThatCanLieBehindItsOwnDoorFails) {
  // Adds a floor point at cell (8, 1), inside the red room. The red key could then land behind the
  // door it opens.
  MapCheckReport report = check(kSmallMap + "point floorSpawnPoints ground 8 1\n");
  const CheckRow* order = row(report, "winning order");
  ASSERT_NE(order, nullptr);
  EXPECT_FALSE(order->ok);
  EXPECT_NE(order->detail.find("RedKey in red_room"), std::string::npos) << order->detail;
  EXPECT_FALSE(report.ok());
}

TEST(MapChecker, TooFewPointsFail) {
  // The scatter line makes ten points fewer, while the variant still needs 160.
  MapCheckReport report = check(replaced(kSmallMap, "junkSpawnPoints 160", "junkSpawnPoints 150"));
  const CheckRow* junk = row(report, "junkSpawnPoints");
  ASSERT_NE(junk, nullptr);
  EXPECT_FALSE(junk->ok);
  EXPECT_EQ(junk->detail, "150 of 160");
  EXPECT_FALSE(report.ok());
}

TEST(MapChecker, CountsFollowTheVariantAndLevel) {
  ParseResult r = parseMap(kSmallMap, "small.map");
  ASSERT_TRUE(r);
  // A copy, so the variant can be switched without parsing again.
  MapData m = *r.map;
  struct Case {
    Variant variant;
    int level;
    int junk;
    int floor;
    int weapons;
  };
  // The needs depend on variant and level together: Map4Instantiater wants 170 junk points at
  // level 0 and 140 at level 5, while floor and weapon points stay at 8 and 6.
  for (Case c : {Case{Variant::VeldmoorInstantiater, 0, 190, 8, 6},
                 Case{Variant::VeldmoorOldMapInstantiater, 0, 160, 4, 6},
                 Case{Variant::Map3Instantiater, 0, 320, 8, 6},
                 Case{Variant::Map4Instantiater, 0, 170, 8, 6},
                 Case{Variant::Map4Instantiater, 5, 140, 8, 6},
                 // Ammunition counts below zero place nothing.
                 Case{Variant::Map3Instantiater, 17, 120, 8, 6},
                 Case{Variant::VeldmoorInstantiater, 20, 110, 8, 6}}) {
    m.variant = c.variant;
    MapNeeds needs = needsOf(m, c.level);
    EXPECT_EQ(needs.points[static_cast<std::size_t>(PointList::Junk)], c.junk);
    EXPECT_EQ(needs.points[static_cast<std::size_t>(PointList::Floor)], c.floor);
    EXPECT_EQ(needs.points[static_cast<std::size_t>(PointList::Weapon)], c.weapons);
  }
  m.variant = Variant::None;
  EXPECT_EQ(needsOf(m).points[static_cast<std::size_t>(PointList::Junk)], 0);
  m.variant = Variant::VeldmoorOldMapInstantiater;
  m.tutorial = true;
  // The tutorial flag raises the floor points of this variant from the 4 seen above to 40.
  EXPECT_EQ(needsOf(m).points[static_cast<std::size_t>(PointList::Floor)], 40);
}

TEST(MapChecker, EscapeItemsBehindPlanksNeedTheCrowbarOutside) {
  // Planks instead of the open door of the machine room: the crowbar lies in the start room,
  // so the machine room opens; with the crowbar inside it, play is stuck.
  std::string planked = replaced(kSmallMap, "|##D####I###|", "|##P####I###|");
  EXPECT_TRUE(check(planked).ok());
  MapCheckReport stuck = check(replaced(planked, "point crowBarSpawnPoint ground 4 1",
                                        "point crowBarSpawnPoint ground 5 6"));
  EXPECT_FALSE(row(stuck, "winning order")->ok);
}

}  // namespace
}  // namespace kh::game::map
