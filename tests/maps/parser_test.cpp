/*
 * Parses map texts and checks the data that comes out, or the first fault reported. The good small
 * map is read in full once, then broken in one place at a time to pin down the line and wording of
 * each message. Further tests cover repeatable scattering, stairs that have to fit two floors, and
 * input that is not a map at all. The expected line numbers follow the layout of the small map, so
 * adding or removing a line there shifts them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "game/world/map/map_parser.h"
#include "maps/small_maps.h"

namespace kh::game::map {
namespace {

using test::kSmallMap;
using test::replaced;

TEST(MapParser, ReadsRoomsDoorsFurnitureAndPoints) {
  ParseResult r = parseMap(kSmallMap, "small.map");
  ASSERT_TRUE(r) << r.errorText();
  const MapData& m = *r.map;
  EXPECT_EQ(m.scene, "Small");
  EXPECT_EQ(m.variant, Variant::VeldmoorOldMapInstantiater);
  EXPECT_EQ(m.rooms.size(), 4u);
  ASSERT_EQ(m.doors.size(), 3u);
  // Doors in reading order: the red door between the start and the red room.
  EXPECT_EQ(m.doors[0].type, DoorType::RedDoor);
  // The start room and the red room lie side by side along x, so this door is walked through along
  // x.
  EXPECT_FALSE(m.doors[0].passageAlongZ);
  EXPECT_EQ(m.rooms[static_cast<std::size_t>(m.doors[0].roomA)].name, "start");
  EXPECT_EQ(m.rooms[static_cast<std::size_t>(m.doors[0].roomB)].name, "red_room");
  EXPECT_EQ(m.doors[2].type, DoorType::IronDoor);
  EXPECT_TRUE(m.doors[2].passageAlongZ);
  // Doors with different locks need separate areas, so that navigation can open one and keep the
  // other shut.
  EXPECT_NE(m.doors[0].navArea, m.doors[2].navArea);
  EXPECT_EQ(m.furniture.size(), 3u);
  // One scatter line in the text expands to all of these points.
  EXPECT_EQ(m.list(PointList::Junk).size(), 160u);
  // Cell (8, 2) has its centre at x 8.5, z -2.5, 0.1 above the floor.
  const MapPoint& fuse = m.list(PointList::Fuse).front();
  EXPECT_FLOAT_EQ(fuse.position.x, 8.5f);
  EXPECT_FLOAT_EQ(fuse.position.z, -2.5f);
  EXPECT_FLOAT_EQ(fuse.position.y, kPointLift);
  MapReferences refs = m.references();
  EXPECT_EQ(refs.floorSpawnPoints.size(), 4u);
  EXPECT_EQ(refs.spawnAreas.size(), 1u);
  // The middle of column 5: cells are one unit wide, so the centre is at 5 + 0.5.
  EXPECT_FLOAT_EQ(refs.groundFloorEnemyPos.x, 5.5f);
}

TEST(MapParser, ScatterIsDeterministicAndStaysOnFreeFloor) {
  // The two parses differ in file name alone, which must not influence the scatter.
  ParseResult a = parseMap(kSmallMap, "a.map");
  ParseResult b = parseMap(kSmallMap, "b.map");
  ParseResult c = parseMap(
      replaced(kSmallMap, "junkSpawnPoints 160 start 3", "junkSpawnPoints 160 start 4"), "c.map");
  ASSERT_TRUE(a && b && c);
  const auto& pa = a.map->list(PointList::Junk);
  const auto& pb = b.map->list(PointList::Junk);
  const auto& pc = c.map->list(PointList::Junk);
  // Stays true only while every point matches, so a single differing position is enough to clear
  // it.
  bool sameAsOtherSeed = true;
  for (std::size_t i = 0; i < pa.size(); ++i) {
    EXPECT_EQ(pa[i].position, pb[i].position);
    sameAsOtherSeed = sameAsOtherSeed && pa[i].position == pc[i].position;
    // Inside the start room (x 1..6, z -4..-1), not in the cell of any wall.
    EXPECT_GT(pa[i].position.x, 1.0f);
    EXPECT_LT(pa[i].position.x, 6.0f);
    // Rows run towards negative z, so the room's rows 1 to 3 cover z from -1 down to -4.
    EXPECT_GT(pa[i].position.z, -4.0f);
    EXPECT_LT(pa[i].position.z, -1.0f);
  }
  EXPECT_FALSE(sameAsOtherSeed);
}

struct BadCase {
  const char* name;
  std::string text;
  // Counted from 1; 0 stands for a fault of the whole file that has no line to point at.
  int line;
  const char* message;
};

TEST(MapParser, ReportsFaultsWithTheirLine) {
  const std::vector<BadCase> cases = {
      {"unknown character", replaced(kSmallMap, "|#.n...#...#|", "|#.n..?#...#|"), 10,
       "unknown map character '?'"},
      {"unclosed floor", replaced(kSmallMap, "end\n", ""), 12, "close the floor with \"end\""},
      {"floor open at the end", kSmallMap.substr(0, kSmallMap.find("end\n")), 3, "not closed"},
      {"row outside a floor", replaced(kSmallMap, "end\n", "end\n|####|\n"), 13,
       "unknown directive"},
      {"door without walls", replaced(kSmallMap, "|#.....R...#|  2", "|#....R....#|  2"), 6,
       "needs walls on two opposite sides"},
      {"unknown directive", replaced(kSmallMap, "room ground 1 1 start", "rooom ground 1 1 start"),
       13, "unknown directive \"rooom\""},
      {"bad number",
       replaced(kSmallMap, "point fuseSpawnPoint ground 8 2", "point fuseSpawnPoint ground 8 x"),
       25, "row must be a whole number"},
      {"point on a wall",
       replaced(kSmallMap, "point fuseSpawnPoint ground 8 2", "point fuseSpawnPoint ground 6 1"),
       25, "is not free floor ('#')"},
      {"unknown list", replaced(kSmallMap, "point fuseSpawnPoint", "point fusePoints"), 25,
       "unknown point list \"fusePoints\""},
      {"duplicate room name", replaced(kSmallMap, "room ground 7 5 exit", "room ground 7 5 start"),
       16, "used twice"},
      {"scatter in an unknown room",
       replaced(kSmallMap, "junkSpawnPoints 160 start", "junkSpawnPoints 160 attic"), 31,
       "no room named \"attic\""},
      {"stairs without an upper floor", kSmallMap + "stairs ground 1 2 E 5\n", 32,
       "no floor above"},
      {"stair cell without stairs", replaced(kSmallMap, "|#.....R...#|  2", "|#..S..R...#|  2"), 6,
       "belongs to no stairs line"},
      {"unknown variant", replaced(kSmallMap, "VeldmoorOldMapInstantiater", "Castle"), 2,
       "unknown population variant"},
      {"volume across two rooms",
       replaced(kSmallMap, "area SpawnAreas ground 1 1 2 2", "area SpawnAreas ground 5 2 7 2"), 17,
       "not free floor ('R')"},
      {"no map line", replaced(kSmallMap, "map Small\n", ""), 0, "no \"map <scene name>\" line"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = parseMap(c.text, "bad.map");
    ASSERT_FALSE(r);
    ASSERT_FALSE(r.errors.empty());
    // Only the first fault is compared, since one mistake may lead to others further down.
    const MapError& e = r.errors.front();
    EXPECT_EQ(e.line, c.line) << e.text();
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.text();
    EXPECT_EQ(e.file, "bad.map");
  }
}

TEST(MapParser, StairsAreCheckedAgainstBothFloors) {
  // The stairs take up columns 2 to 6 of row 1, and the upper floor leaves the same five cells
  // blank so that there is headroom. The floors are 3 apart, so the stairs climb 3 over 5 cells.
  const std::string house = R"(map Two
variant none
floor ground 0
|#########|
|#.SSSSS.#|
|#########|
end
floor upper 3
|#########|
|#.     .#|
|#########|
end
)";
  EXPECT_TRUE(parseMap(house + "stairs ground 2 1 E 5\n", "ok.map"))
      << parseMap(house + "stairs ground 2 1 E 5\n", "ok.map").errorText();
  // Three cells for the same climb of 3 make a slope of 45 degrees. The run now starts at column
  // 3, and the stairs line is changed to match, so steepness is what remains to be rejected.
  ParseResult steep = parseMap(
      replaced(house, "|#.SSSSS.#|", "|#..SSS..#|") + "stairs ground 3 1 E 3\n", "steep.map");
  ASSERT_FALSE(steep);
  EXPECT_NE(steep.errors.front().message.find("too steep"), std::string::npos);
  // The upper floor now covers column 2, directly above the first stair cell.
  ParseResult covered = parseMap(
      replaced(house, "|#.     .#|", "|#..    .#|") + "stairs ground 2 1 E 5\n", "covered.map");
  ASSERT_FALSE(covered);
  EXPECT_NE(covered.errors.front().message.find("must be open"), std::string::npos);
  // The house text has 12 lines, so 13 is the appended stairs line: the fault is reported there
  // and not at the upper floor's row.
  EXPECT_EQ(covered.errors.front().line, 13);
}

TEST(MapParser, SurvivesGarbage) {
  std::string garbage;
  // The factor is odd, so every run of 256 steps yields each byte value once, including zero bytes
  // and line breaks. The input is the same on every run, which keeps a failure repeatable.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  ParseResult r = parseMap(garbage, "garbage.map");
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.errors.empty());
  // Every prefix of a good file fails cleanly or parses; none crashes.
  for (std::size_t n = 0; n < kSmallMap.size(); n += 37)
    (void)parseMap(kSmallMap.substr(0, n), "cut.map");
  // A file that cannot be opened comes back as an ordinary parse error, so callers need one kind
  // of error handling.
  ParseResult missing = parseMapFile("/nonexistent/dir/none.map");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.errorText().find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace kh::game::map
