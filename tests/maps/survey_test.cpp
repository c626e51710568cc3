/*
 * Checks house maps against the survey's figures, how spawn points sit on furniture, and the
 * picture drawn of a map's plan. Map text, from the source tree or a short string here, is parsed
 * into MapData; survey() bakes a navigation mesh from it and fills a report whose rows the tests
 * look up by name. One furniture test also loads the map into a World to see which transform a
 * point hangs from. The command tests write maps to a temporary folder and judge exit code,
 * printed text and files left behind. Tests share only constant map texts, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "engine/core/world.h"
#include "game/world/map/map_check_command.h"
#include "game/world/map/map_checker.h"
#include "game/world/map/map_geometry.h"
#include "game/world/map/map_loader.h"
#include "game/world/map/map_parser.h"
#include "game/world/map/map_plan.h"
#include "game/world/map/map_survey.h"
#include "maps/small_maps.h"
#include "support/temp_folder.h"

namespace kh::game::map {
namespace {

using test::kSmallMap;
using test::replaced;

const std::string kMapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps";

// A parse error is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The test then goes on with an empty MapData, so the first failure printed is the one to
// read.
MapData parsed(const std::string& text) {
  ParseResult r = parseMap(text, "survey.map");
  EXPECT_TRUE(r) << r.errorText();
  return r ? *r.map : MapData{};
}

// Runs the bake and the survey with default limits. A failed bake fails the test but does not stop
// it, so later failures may only follow from the bake error.
MapCheckReport survey(const MapData& map) {
  MapCheckReport report;
  report.scene = map.scene;
  engine::NavBakeResult baked = bakeNavMesh(map);
  EXPECT_TRUE(baked) << baked.error;
  surveyMap(map, baked.mesh, report);
  return report;
}

// Finds the first row with exactly this name, or null when the survey made none. The pointer leads
// into the report's own rows, so the report must outlive it and its rows must not change
// meanwhile.
const CheckRow* row(const MapCheckReport& report, const std::string& name) {
  for (const CheckRow& r : report.rows)
    if (r.check == name) return &r;
  return nullptr;
}

class SurveyedHouses : public ::testing::TestWithParam<const char*> {};

TEST_P(SurveyedHouses, MeetEveryFigure) {
  ParseResult r = parseMapFile(kMapsDir + "/" + GetParam());
  ASSERT_TRUE(r) << r.errorText();
  MapCheckReport report = survey(*r.map);
  EXPECT_TRUE(report.ok()) << formatReports({report});
  // These rows must be present as well as the report being ok, so that a check that was never run
  // cannot pass unnoticed.
  for (const char* name : {"sampled placements win", "variety over 100 seeds",
                           "enemy start groundFloorEnemyPos", "longest sight line, upper"})
    EXPECT_NE(row(report, name), nullptr) << name;
}

// Runs the test above once per name; a name is a file under kMapsDir, so a house added there is
// surveyed here only once it is listed.
INSTANTIATE_TEST_SUITE_P(Maps, SurveyedHouses,
                         ::testing::Values("map3.map", "scene.map", "veldmoor.map", "map4.map"));

// The small house is winnable but offers nothing to search: every figure it falls short on is
// named with the number that is short.
TEST(MapSurvey, NamesEveryFigureAHouseFallsShortOn) {
  MapCheckReport report = survey(parsed(kSmallMap));
  struct Case {
    const char* row;
    const char* detail;
  };
  // The numbers follow from the map text. Six key and escape points lie in start: four scattered
  // floor points, the card at (3,3) and the crowbar at (4,1); the fuse and fuel points are in
  // other rooms. The placements row fails even though 100 of 100 win, and its detail shows a
  // single placement class.
  for (Case c : {Case{"WeaponSpawnPoints spread", "6 of 18 points, 1 rooms"},
                 Case{"fuseSpawnPoint spread", "1 of 3 points, 1 rooms"},
                 Case{"keys and escape items off the start", "6 in start"},
                 Case{"keys and escape items in furniture", "0 in drawers, 0 on hiding spots"},
                 Case{"sampled placements win", "100 of 100 win, 1 placement classes"},
                 Case{"variety over 100 seeds", "Fuse 1"},
                 Case{"enemy start groundFloorEnemyPos", "in sight of it"},
                 Case{"rooms, ground", "4 rooms"}}) {
    // Looked up by full row name, while the detail is only searched for a fragment, so wording
    // around the number may change.
    const CheckRow* r = row(report, c.row);
    ASSERT_NE(r, nullptr) << c.row;
    EXPECT_FALSE(r->ok) << c.row;
    EXPECT_NE(r->detail.find(c.detail), std::string::npos) << c.row << ": " << r->detail;
  }
  EXPECT_FALSE(report.ok());
}

TEST(MapSurvey, CheckMapsFailsAHouseThatFallsShortAndPrintsItsFigures) {
  kh::test::TempFolder dir;
  // The temporary stream closes at the end of this statement, so the whole map is on disk before
  // the command reads the folder.
  std::ofstream(dir.path() / "small.map") << kSmallMap;
  std::ostringstream out, err;
  // A house that falls short gives exit code 1, yet its figures still go to the normal output,
  // which the loop below searches.
  EXPECT_EQ(runMapCheck(dir.path().string(), 0, out, err), 1) << err.str();
  for (const char* figure : {"sampled placements win", "variety over 100 seeds",
                             "enemy start groundFloorEnemyPos", "longest sight line, ground"})
    EXPECT_NE(out.str().find(figure), std::string::npos) << figure << "\n" << out.str();
  EXPECT_NE(out.str().find("some maps FAILED"), std::string::npos);
}

TEST(MapSurvey, ASampledPlacementThatLosesFails) {
  // A fifth key point behind the red door: some seed draws the red key there.
  MapData map = parsed(kSmallMap + "point floorSpawnPoints ground 8 1\n");
  // The red room's doors are the red one at (6,2) and the iron gate at (7,4), so a red key lying
  // at (8,1) is locked in behind the door it opens.
  MapCheckReport report = survey(map);
  const CheckRow* r = row(report, "sampled placements win");
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->ok);
  EXPECT_NE(r->detail.find("first loss seed"), std::string::npos) << r->detail;

  int losses = 0;
  // Draws the placements again one by one to show that the reported loss comes from the red key's
  // place and not from something else in the map.
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    Placement p = samplePlacement(map, seed);
    // RedKey is the second key of a set; its point index 4 is the one in the red room.
    if (p.keys.size() >= 2 && p.keys[1] == 4) {
      EXPECT_FALSE(placementWins(map, p)) << "seed " << seed;
      ++losses;
    }
  }
  // Without this the loop could pass by never meeting a seed that puts the red key behind its
  // door.
  EXPECT_GT(losses, 0);
}

TEST(MapSurvey, SamplesDrawEachListWithoutRepeatingAPoint) {
  MapData map = parsed(kSmallMap);
  // Keys are kept in drawn order, so the same points dealt to different keys count as another set.
  std::set<std::vector<int>> keySets;
  for (Variant v : {Variant::VeldmoorOldMapInstantiater, Variant::VeldmoorInstantiater}) {
    map.variant = v;
    // Eight keys need eight points.
    map.lists[static_cast<std::size_t>(PointList::Floor)].resize(8, map.list(PointList::Floor)[0]);
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      // A placement holds indices into the point lists. The points added above share one position
      // but have indices of their own, so the check for repeats below still means something.
      Placement p = samplePlacement(map, seed);
      EXPECT_EQ(p.keys.size(), v == Variant::VeldmoorInstantiater ? 8u : 4u);
      EXPECT_EQ(std::set<int>(p.keys.begin(), p.keys.end()).size(), p.keys.size());
      EXPECT_EQ(samplePlacement(map, seed), p) << "a seed always draws the same";
      keySets.insert(p.keys);
    }
  }
  // Up to 40 draws went in; more than 10 different ones show that the seed really changes the
  // result.
  EXPECT_GT(keySets.size(), 10u);
}

// One hall, 11 cells long inside, with what stands in it.
std::string hall(const std::string& row) {
  // The given row becomes y = 2 between two open rows. It must be 13 characters long with its own
  // end walls, to line up with the rows around it.
  return "map Hall\nvariant none\nfloor ground 0\n|#############|\n|#...........#|\n|" + row +
         "|\n|#...........#|\n|#############|\nend\n";
}

TEST(MapSurvey, SightStopsAtWallsAndTallFurnitureOnly) {
  struct Case {
    const char* row;
    float longest;
    bool alongMiddleRow;  // from (1,2) to (11,2)
  };
  // In the empty hall the longest line runs between opposite corners, (1,1) to (11,3): 10 cells
  // along and 2 across, the root of 104, about 10.2. A cupboard at (6,2) stands in the middle of
  // that diagonal, while a row beside it still gives 10.
  for (Case c : {Case{"#...........#", 10.2f, true},
                 // A cupboard stops the view; low drawers, a hiding spot and a desk do not.
                 Case{"#.....c.....#", 10.0f, false}, Case{"#..d..h..t..#", 10.2f, true}}) {
    MapData map = parsed(hall(c.row));
    // The tolerance of 0.05 is well under the 0.2 between the two expected lengths, so a blocked
    // diagonal cannot pass for an open one.
    EXPECT_NEAR(longestSightLine(map, 0).length, c.longest, 0.05f) << c.row;
    EXPECT_EQ(clearSight(map, 0, {1, 2}, {11, 2}), c.alongMiddleRow) << c.row;
  }
  // A wall across with a doorway: the view goes through the doorway only.
  MapData split = parsed(
      "map Split\nvariant none\nfloor ground 0\n|#######|\n|#.....#|\n|###D###|\n|#.....#|\n"
      "|#######|\nend\n");
  EXPECT_TRUE(clearSight(split, 0, {3, 1}, {3, 3}));
  // This line does cross the doorway's centre at (3,2), but it is so flat that it runs from x = 2
  // to x = 4 within the wall's row. The doorway spans only 2.5 to 3.5, so the wall cuts it on both
  // sides.
  EXPECT_FALSE(clearSight(split, 0, {1, 1}, {5, 3}));
  // Two walls that meet at a corner close the diagonal between them; one wall's corner does not.
  auto corner = [](const char* second) {
    return parsed(std::string("map Corner\nvariant none\nfloor ground 0\n|####|\n|#.##|\n|") +
                  second + "|\n|####|\nend\n");
  };
  // The diagonal passes exactly through the corner shared by four cells. With "##.#" both (2,1)
  // and (1,2) are wall and close it; with "#..#" only (2,1) is, and the view slips past.
  EXPECT_FALSE(clearSight(corner("##.#"), 0, {1, 1}, {2, 2}));
  EXPECT_TRUE(clearSight(corner("#..#"), 0, {1, 1}, {2, 2}));
}

TEST(MapSurvey, TheLongestSightLineOfAFloorFailsOverTheLimit) {
  MapData map = parsed(hall("#...........#"));
  map.variant = Variant::VeldmoorOldMapInstantiater;
  MapCheckReport report;
  SurveyLimits limits;
  // Just under the empty hall's 10.2, so the row must fail while still giving the measured length.
  limits.maxSightLine = 10;
  // No navigation mesh is passed: the sight line row has to come out without one.
  surveyMap(map, nullptr, report, limits);
  const CheckRow* r = row(report, "longest sight line, ground");
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->ok);
  EXPECT_NE(r->detail.find("10.2 m"), std::string::npos) << r->detail;
}

// A chest of drawers 'd' and a hiding spot 'h' against the north wall.
const std::string kFurnished = R"(map Furnished
variant none
floor ground 0
|#######|
|#d...h#|
|#.....#|
|#.....#|
|#######|
end
point junkSpawnPoints ground 1 1
point floorSpawnPoints ground 5 1
point floorSpawnPoints ground 3 2
)";

// Follows one junk point from the map text to the loaded World: the parser ties it to the chest in
// its cell, and the loader hangs it from that chest's drawer.
TEST(MapFormat, APointInADrawerLiesInsideTheChestAndSlidesOutWithTheDrawer) {
  MapData map = parsed(kFurnished);
  ASSERT_EQ(map.list(PointList::Junk).size(), 1u);
  const MapPoint& p = map.list(PointList::Junk)[0];
  ASSERT_GE(p.furniture, 0);
  const MapFurniture& chest = map.furniture[static_cast<std::size_t>(p.furniture)];
  EXPECT_EQ(chest.kind, FurnitureKind::Drawers);
  EXPECT_TRUE(furnitureBounds(map, chest).contains(p.position)) << "hidden while it is shut";

  engine::World world;
  MapLoadResult loaded = MapLoader().load(world, map);
  ASSERT_TRUE(loaded) << loaded.error;
  ASSERT_EQ(loaded.map->drawers.size(), 1u);
  engine::Transform& drawer = loaded.map->drawers[0]->transform();
  engine::Transform* point = loaded.map->references.junkSpawnPoints[0];
  // Being a child of the drawer is what carries the point along, and the next check shows that the
  // new parent did not shift its world position.
  ASSERT_EQ(point->parent(), &drawer);
  EXPECT_LT(Vec3::distance(point->position(), p.position), 1e-4f);
  Vec3 before = point->position();
  // Moves the drawer along its own z axis. The result is measured as a distance, so it holds
  // whichever way the chest faces in the World.
  drawer.setLocalPosition(drawer.localPosition() + Vec3{0, 0, 0.5f});
  EXPECT_NEAR(Vec3::distance(point->position(), before), 0.5f, 1e-4f);
  // A point on free floor stays where it was put.
  EXPECT_NE(loaded.map->references.floorSpawnPoints[1]->parent(), &drawer);
}

TEST(MapFormat, APointOnAHidingSpotLiesOnIt) {
  MapData map = parsed(kFurnished);
  ASSERT_EQ(map.list(PointList::Floor).size(), 2u);
  const MapPoint& p = map.list(PointList::Floor)[0];
  ASSERT_GE(p.furniture, 0);
  const MapFurniture& spot = map.furniture[static_cast<std::size_t>(p.furniture)];
  EXPECT_EQ(spot.kind, FurnitureKind::HideSpot);
  Bounds box = furnitureBounds(map, spot);
  EXPECT_GT(p.position.y, box.max().y);
  // The point lies above the box, so the box's own middle height is put in for y and only the
  // footprint is tested.
  EXPECT_TRUE(box.contains({p.position.x, box.center.y, p.position.z}));
  // An index of -1 marks a point on free floor, which is why the tests check for 0 or more before
  // they index the furniture.
  EXPECT_EQ(map.list(PointList::Floor)[1].furniture, -1);
}

TEST(MapFormat, APointOnOtherFurnitureIsRefusedWithItsLine) {
  ParseResult r = parseMap(replaced(kFurnished, "|#.....#|\n|#######|", "|#..c..#|\n|#######|") +
                               "point floorSpawnPoints ground 3 3\n",
                           "furnished.map");
  ASSERT_FALSE(r);
  EXPECT_NE(r.errorText().find("furnished.map:13: column 3, row 3"), std::string::npos)
      << r.errorText();
}

// --- the plan picture -------------------------------------------------------------------------

std::uint32_t opaque(std::uint32_t rgb) {
  // Moves the colour up one byte and sets alpha to full: 0xD62828 becomes 0xD62828FF, the layout
  // pixel() returns.
  return rgb << 8 | 0xFF;
}

TEST(MapPlan, DrawsWallsDoorsFurnitureAndAreasWhereTheMapHasThem) {
  struct Case {
    const std::string* text;
    Cell cell;
    int dx, dy;  // from the cell's centre
    std::uint32_t rgb;
    const char* what;
  };
  // The cases hold pointers to their map texts, so the text needs a name and must live as long as
  // the loop.
  const std::string furnished = kFurnished;
  for (Case c : {Case{&kSmallMap, {0, 0}, 0, 0, 0x33302C, "wall"},
                 Case{&kSmallMap, {6, 2}, 0, 0, 0xD62828, "red door"},
                 Case{&kSmallMap, {7, 4}, 0, 0, 0x5E6A74, "iron gate"},
                 Case{&kSmallMap, {2, 4}, 0, 0, 0x8B5A2B, "open door"},
                 Case{&kSmallMap, {1, 1}, -10, 0, 0x2E7D32, "start area"},
                 Case{&furnished, {1, 1}, -6, -6, 0xD98E04, "chest of drawers"},
                 Case{&furnished, {5, 1}, -6, -6, 0x8E44AD, "hiding spot"}}) {
    MapData map = parsed(*c.text);
    PlanImage image = renderPlan(map);
    int x = 0, y = 0;
    // Asks for the cell's centre in pixels instead of working it out here, so the cases hold
    // whatever scale the plan is drawn at, as long as their small offsets stay inside the cell.
    planCellCenter(map, 0, c.cell, x, y);
    EXPECT_EQ(image.pixel(x + c.dx, y + c.dy), opaque(c.rgb)) << c.what;
  }
}

// Binary mode keeps line endings as written, which matters since the PNG signature itself holds
// both kinds. A file that cannot be opened reads as empty.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins four bytes, highest first: 00 00 01 40 gives 320. The caller must make sure that at + 4
// lies within the bytes.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended and filling
  // the upper bits with ones.
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(MapPlan, RenderMapWritesThePlanOfAMapNamedByItsSceneAsPng) {
  kh::test::TempFolder dir;
  std::ofstream(dir.path() / "small.map") << kSmallMap;
  std::filesystem::path out = dir.path() / "plan.png";
  std::ostringstream said, errors;
  ASSERT_EQ(runRenderMap("Small", dir.path().string(), out.string(), said, errors), 0)
      << errors.str();
  std::string png = readFile(out);
  // Covers every byte read below, the last of which is number 23.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  PlanImage image = renderPlan(parsed(kSmallMap));
  // In a PNG the 8-byte signature is followed by the header chunk's length and type, 4 bytes each,
  // so the width starts at byte 16 and the height at 20.
  EXPECT_EQ(bigEndian(png, 16), static_cast<std::uint32_t>(image.width));
  EXPECT_EQ(bigEndian(png, 20), static_cast<std::uint32_t>(image.height));
  EXPECT_FALSE(std::filesystem::exists(out.string() + ".part"));
  EXPECT_NE(said.str().find("the plan of Small"), std::string::npos) << said.str();
}

TEST(MapPlan, RenderMapRefusesWhatItCannotDrawOrWriteAndLeavesNoFile) {
  kh::test::TempFolder dir;
  std::ofstream(dir.path() / "small.map") << kSmallMap;
  std::ofstream(dir.path() / "broken.map")
      << "map Broken\nvariant none\nfloor ground 0\n|#?#|\nend\n";
  std::string into = (dir.path() / "plan.png").string();
  struct Case {
    std::string map, out;
    int code;
    std::string error;
  };
  for (const Case& c :
       {Case{"Nowhere", into, 2, "no map \"Nowhere\""},
        Case{"broken.map", into, 1, "broken.map:4: unknown map character"},
        Case{"small", (dir.path() / "missing" / "plan.png").string(), 1, "missing/plan.png: "},
        // A folder where the picture should go stays a folder.
        Case{"small", dir.path().string(), 1, dir.path().string() + ": "}}) {
    std::ostringstream said, errors;
    EXPECT_EQ(runRenderMap(c.map, dir.path().string(), c.out, said, errors), c.code) << c.map;
    EXPECT_NE(errors.str().find(c.error), std::string::npos) << errors.str();
    EXPECT_FALSE(std::filesystem::exists(c.out + ".part")) << c.out;
  }
  EXPECT_FALSE(std::filesystem::exists(into));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

}  // namespace
}  // namespace kh::game::map
