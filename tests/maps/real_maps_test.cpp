/*
 * Checks the map files that the game ships with, and the loader that turns them into scenes.
 * baked() parses a file and bakes its mesh once, and most tests share that result read-only. The
 * parameterised tests run the checker and walk the floors of each map, and another compares the
 * four houses with each other. The loader tests build worlds from good files and from damaged
 * copies in temporary folders, where a rejected map must leave nothing behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/core/world.h"
#include "engine/nav/navigation_system.h"
#include "game/world/map/map_checker.h"
#include "game/world/map/map_geometry.h"
#include "game/world/map/map_loader.h"
#include "game/world/map/map_parser.h"
#include "support/temp_folder.h"

namespace kh::game::map {
namespace {

// The build supplies the source folder, so the tests do not depend on the directory they are
// started from.
const std::string kMapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps";

struct RealMap {
  const char* file;
  const char* scene;
  // The id the file must declare; the tutorial and the quick start carry -1 while the four houses
  // are numbered from 0.
  int id;
};
const RealMap kRealMaps[] = {
    {"map3.map", "Map3", 0},          {"scene.map", "Scene", 1},
    {"veldmoor.map", "Veldmoor", 2},  {"map4.map", "Map4", 3},
    {"tutorial.map", "Tutorial", -1}, {"quickstart.map", "QuickStart", -1}};

// One parse and bake per file for the whole program.
struct Baked {
  MapData map;
  std::shared_ptr<const engine::NavMesh> mesh;
};
// The returned reference stays valid while other files are added, because a std::map does not move
// its elements. A file that fails to parse is stored too, with an empty map and no mesh, so later
// callers get that entry without another attempt.
const Baked& baked(const std::string& file) {
  static std::map<std::string, Baked> cache;
  auto it = cache.find(file);
  if (it != cache.end()) return it->second;
  ParseResult parsed = parseMapFile(kMapsDir + "/" + file);
  EXPECT_TRUE(parsed) << parsed.errorText();
  Baked b;
  if (parsed) {
    b.map = std::move(*parsed.map);
    engine::NavBakeResult nav = bakeNavMesh(b.map);
    EXPECT_TRUE(nav) << nav.error;
    b.mesh = nav.mesh;
  }
  return cache.emplace(file, std::move(b)).first->second;
}

class RealMaps : public ::testing::TestWithParam<RealMap> {};

TEST_P(RealMaps, PassTheChecker) {
  const Baked& b = baked(GetParam().file);
  EXPECT_EQ(b.map.scene, GetParam().scene);
  EXPECT_EQ(b.map.mapId, GetParam().id);
  MapCheckReport report = checkMapLogic(b.map);
  // Adds its rows to the report of the logic check, so one ok() covers both.
  checkMapNavigation(b.map, b.mesh, report);
  EXPECT_TRUE(report.ok()) << formatReports({report});
}

// From each floor's first point (the start area on the ground floor) to the reachable room of
// that floor farthest from it, with every door open.
TEST_P(RealMaps, EveryFloorReachesItsFarRooms) {
  const Baked& b = baked(GetParam().file);
  engine::World world;
  engine::NavigationSystem nav(world);
  nav.setMesh(b.mesh);
  std::array<bool, kUnlockCount> all{};
  // Every kind of lock counts as open, so a room left out of the reach is cut off by the layout
  // and not by a key.
  all.fill(true);
  RoomReach reach = reachRooms(b.map, all);
  // Indexed by the floor kind below, so the order here has to match the values of FloorKind.
  const std::array<PointList, 3> waypoints = {PointList::WayPointsGround, PointList::WayPointsUpper,
                                              PointList::WayPointsBasement};
  for (std::size_t f = 0; f < b.map.floors.size(); ++f) {
    const MapFloor& floor = b.map.floors[f];
    const auto& points = b.map.list(waypoints[static_cast<std::size_t>(floor.kind)]);
    // The ground floor always starts from the start room. Another floor does so only if it has no
    // waypoints, and the path then has to take the stairs as well.
    Vec3 start = floor.kind == FloorKind::Ground || points.empty()
                     ? roomCenter(b.map, startRoom(b.map))
                     : points.front().position;
    int far = -1;
    // Below any real distance, so a room at distance 0 is still chosen when it is the only one the
    // floor offers.
    float farthest = -1;
    for (std::size_t r = 0; r < b.map.rooms.size(); ++r) {
      // Rooms that cannot be reached even with all doors open are left out, as no path to them
      // could be complete.
      if (b.map.rooms[r].floor != static_cast<int>(f) || !reach.rooms[r]) continue;
      float d = Vec3::distance(start, roomCenter(b.map, static_cast<int>(r)));
      if (d > farthest) {
        farthest = d;
        far = static_cast<int>(r);
      }
    }
    // Still -1 when no room of this floor can be reached, which fails here before the index is
    // used.
    ASSERT_GE(far, 0) << floorKindName(floor.kind);
    Vec3 to = roomCenter(b.map, far);
    engine::NavPath path = nav.calculatePath(start, to);
    EXPECT_EQ(path.status, engine::NavPathStatus::Complete)
        << GetParam().scene << " " << floorKindName(floor.kind) << " to "
        << b.map.rooms[static_cast<std::size_t>(far)].name;
    ASSERT_FALSE(path.corners.empty());
    // A path ends on the mesh, which need not contain the exact centre of the room, so a small gap
    // is allowed.
    EXPECT_LT(Vec3::distance(path.corners.back(), to), 0.8f);
  }
}

// Names each instance after its scene. GoogleTest accepts only letters, digits and underscores
// here, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Maps, RealMaps, ::testing::ValuesIn(kRealMaps),
                         [](const auto& param) { return std::string(param.param.scene); });

TEST(MapHouses, AreDifferentAndMultiStorey) {
  std::vector<std::vector<std::string>> layouts;
  for (const char* file : {"map3.map", "scene.map", "veldmoor.map", "map4.map"}) {
    const MapData& m = baked(file).map;
    // A negative index means the house has no such floor.
    EXPECT_GE(m.floorIndex(FloorKind::Upper), 0) << file;
    EXPECT_GE(m.floorIndex(FloorKind::Basement), 0) << file;
    EXPECT_EQ(m.stairs.size(), 2u) << file;
    // Counts doors by what opens them. Each of the four keys and the crowbar must have at least
    // one door, or finding that item would serve no purpose in the house.
    int locked[kUnlockCount] = {};
    for (const MapDoor& d : m.doors) ++locked[static_cast<int>(d.unlock())];
    for (Unlock u :
         {Unlock::RedKey, Unlock::BlueKey, Unlock::GreenKey, Unlock::IronKey, Unlock::CrowBar})
      EXPECT_GE(locked[static_cast<int>(u)], 1) << file << " " << unlockName(u);
    // Hiding spots and drawers on every floor.
    for (std::size_t f = 0; f < m.floors.size(); ++f)
      for (FurnitureKind kind : {FurnitureKind::HideSpot, FurnitureKind::Drawers})
        EXPECT_TRUE(std::any_of(m.furniture.begin(), m.furniture.end(),
                                [&](const MapFurniture& x) {
                                  return x.kind == kind && x.floor == static_cast<int>(f);
                                }))
            << file << " floor " << f << " " << furnitureKindName(kind);
    std::vector<std::string> rows;
    for (const MapFloor& floor : m.floors)
      rows.insert(rows.end(), floor.rows.begin(), floor.rows.end());
    // Compares with the houses seen so far, so the four houses give 1 + 2 + 3 = 6 comparisons and
    // each pair is covered once. The rows of all floors are joined, so two houses may share a
    // floor but not the whole layout.
    for (const auto& other : layouts) EXPECT_NE(rows, other) << file;
    layouts.push_back(rows);
  }
}

TEST(MapLoader, BuildsTheSceneObjectsAndHandsEveryKindToTheCallback) {
  const Baked& b = baked("veldmoor.map");
  engine::World world;
  // Reading a kind that was never placed yields 0, so the checks below fail cleanly for it.
  std::map<PlacedKind, int> placed;
  MapLoader loader;
  // Both callbacks have to be set before load(), which calls them while it builds. They write to
  // locals of this test by reference.
  loader.setOnPlaced([&](const PlacedObject& p) {
    ++placed[p.kind];
    // Game code can attach its components here, before anything wakes.
    EXPECT_TRUE(p.door || p.furniture);
  });
  MapSceneReferences refs;
  loader.setOnLoaded(
      [&](engine::World&, const MapData&, LoadedMap& loaded) { refs = loaded.references; });
  MapLoadResult result = loader.load(world, b.map, b.mesh);
  ASSERT_TRUE(result) << result.error;
  const LoadedMap& m = *result.map;

  int planks = 0;
  for (const MapDoor& d : b.map.doors) planks += d.planks;
  // Planked doorways are counted as doors in the map data, but the loader places them as a kind of
  // their own and keeps them out of its door list.
  EXPECT_EQ(m.doors.size(), b.map.doors.size() - static_cast<std::size_t>(planks));
  EXPECT_EQ(placed[PlacedKind::Door], static_cast<int>(m.doors.size()));
  EXPECT_EQ(placed[PlacedKind::WoodenPlanks], planks);
  for (PlacedKind kind : {PlacedKind::Drawer, PlacedKind::HideSpot, PlacedKind::Generator,
                          PlacedKind::FuseBox, PlacedKind::CardScanner, PlacedKind::TeacherDesk})
    EXPECT_GE(placed[kind], 1) << static_cast<int>(kind);
  for (engine::GameObject* door : m.doors) {
    EXPECT_EQ(door->tag(), "Door");
    EXPECT_EQ(door->layer(), engine::layers::kDoor);
    EXPECT_NE(door->getComponent<engine::BoxCollider>(), nullptr);
    engine::Transform* portal = door->transform().find("OcclusionPortal");
    ASSERT_NE(portal, nullptr);
    EXPECT_NE(portal->gameObject().getComponent<OcclusionPortal>(), nullptr);
  }
  ASSERT_NE(m.fuse, nullptr);
  // The fuse exists from the start but is switched off.
  EXPECT_FALSE(m.fuse->activeSelf());
  EXPECT_NE(world.find("Veldmoor/Furniture/Teacher_Desk"), nullptr);
  engine::GameObject* hide = world.findWithTag("Hide");
  ASSERT_NE(hide, nullptr);
  EXPECT_NE(hide->transform().find("hidePos"), nullptr);
  EXPECT_NE(world.findWithTag("Scanner"), nullptr);
  EXPECT_EQ(m.drawers.size(), static_cast<std::size_t>(placed[PlacedKind::Drawer]));

  // The hub's lists, by their field names, at the parsed positions.
  EXPECT_EQ(refs.junkSpawnPoints.size(), b.map.list(PointList::Junk).size());
  // Must hold before the first elements are compared, as indexing a list of another length could
  // read past its end.
  ASSERT_EQ(refs.wayPointsGroundFloorTransforms.size(),
            b.map.list(PointList::WayPointsGround).size());
  EXPECT_EQ(refs.wayPointsGroundFloorTransforms[0]->position(),
            b.map.list(PointList::WayPointsGround)[0].position);
  ASSERT_EQ(refs.spawnAreas.size(), 1u);
  Vec3 inside = b.map.spawnAreas[0].bounds.center;
  // The closest point of a volume to a point inside it is that point itself, so equality shows
  // that the collider covers the parsed area's centre.
  EXPECT_EQ(refs.spawnAreas[0]->closestPoint(inside), inside);
  ASSERT_NE(refs.waitingArea, nullptr);
  ASSERT_NE(refs.baseFloorEnemy, nullptr);
  // Compares pointers: the world uses the very mesh that was passed in and has not baked another.
  EXPECT_EQ(world.system<engine::NavigationSystem>()->mesh(), b.mesh);
}

TEST(MapLoader, ScenesLoadByNameAndABadFileIsReportedNotLoaded) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "keyhouse-maps-test";
  std::filesystem::create_directories(dir);
  // The folder has a fixed name, so a run that was cut short may have left a copy behind.
  std::filesystem::copy_file(kMapsDir + "/quickstart.map", dir / "quickstart.map",
                             std::filesystem::copy_options::overwrite_existing);
  // The bad character is in the fourth line written here, which is the line the message must name.
  std::ofstream(dir / "broken.map") << "map Broken\nvariant none\nfloor ground 0\n|#?#|\nend\n";
  engine::SceneCatalogue scenes;
  // A scene that is already listed must survive the addition: the count of 2 below is this one
  // plus QuickStart, with nothing added for the broken file.
  scenes.add("Menu", [](engine::World&) {});
  std::vector<std::string> errors = addMapScenes(scenes, dir.string(), MapLoader());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("broken.map:4: unknown map character '?'"), std::string::npos)
      << errors[0];
  ASSERT_EQ(scenes.count(), 2);

  engine::World::Options options;
  options.scenes = std::make_shared<engine::SceneCatalogue>(scenes);
  engine::World world(options);
  ASSERT_TRUE(world.loadScene("QuickStart"));
  world.step(1.0 / 60);
  EXPECT_EQ(world.activeSceneName(), "QuickStart");
  // The player-steered enemy of the quick start appears at (1, 1, 1): above walkable floor.
  auto* nav = world.system<engine::NavigationSystem>();
  ASSERT_NE(nav, nullptr);
  // Looks at floor height below the spawn position and accepts walkable ground within half a unit.
  engine::NavSample sample = nav->samplePosition({1, 0, 1}, 0.5f);
  EXPECT_TRUE(sample.hit);
  std::filesystem::remove_all(dir);
}

// A copy of a real house without the enemies' ground-floor waypoints: the checker rejects it,
// and so does the loader, naming the file, before it builds anything.
TEST(MapLoader, AMapTheCheckerRejectsIsNeverLoaded) {
  kh::test::TempFolder folder;
  std::ifstream original(kMapsDir + "/map4.map");
  std::ofstream broken(folder.path() / "map4.map");
  // Copies everything but the waypoint lines, so the file still parses and the checker is what
  // turns it down.
  for (std::string line; std::getline(original, line);)
    if (line.rfind("point wayPointsGroundFloorTransforms", 0) != 0) broken << line << "\n";
  // Closing writes out what is still buffered; otherwise the loader could read a file that is cut
  // off.
  broken.close();
  std::filesystem::copy_file(kMapsDir + "/quickstart.map", folder.path() / "quickstart.map");
  const std::string file = (folder.path() / "map4.map").string();

  engine::SceneCatalogue scenes;
  std::vector<std::string> errors = addMapScenes(scenes, folder.path().string(), MapLoader());
  // One error for two files: the good map next to the bad one is still added.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind(file + ": not playable: ", 0), 0u) << errors[0];
  // The row gives points found and points needed, and with the lines removed none of the 2 are
  // left.
  EXPECT_NE(errors[0].find("wayPointsGroundFloorTransforms: 0 of 2"), std::string::npos)
      << errors[0];
  // A negative index means the scene was not added.
  EXPECT_LT(scenes.indexOf("Map4"), 0);
  EXPECT_GE(scenes.indexOf("QuickStart"), 0);

  // A scene builder of the file on its own refuses it the same way.
  engine::World world;
  std::vector<std::string> logged;
  // Keeps error lines only, so other messages do not disturb the count below.
  world.logger().sink = [&](engine::Log::Level level, std::string_view text) {
    if (level == engine::Log::Level::Error) logged.emplace_back(text);
  };
  // Calls the builder directly on a bare world, without a catalogue, so the refusal has to come
  // from the builder itself.
  MapLoader().sceneBuilder(file)(world);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], errors[0]);
  // No object and no navigation system: the check comes before the first change to the world, so
  // there is nothing to undo.
  EXPECT_EQ(world.objectCount(), 0u);
  EXPECT_EQ(world.system<engine::NavigationSystem>(), nullptr);
}

}  // namespace
}  // namespace kh::game::map
