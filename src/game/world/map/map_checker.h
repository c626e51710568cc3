#pragma once
// Proves a map playable: every list holds enough points for its population variant, every room
// and point can be reached from the start area through open doors or doors whose keys can be
// fetched first, the navigation mesh agrees with that, and for every placement that the
// population can draw (keys from floorSpawnPoints, each escape item from its own list) the
// keys, doors, items, generator, fuse box and scanner can be done in an order that wins.
//
// Keys: placements are checked with one key set. A second set only adds keys, and having more
// keys never closes a door, so every placement with two sets (or the tutorial's ten of each
// colour) wins whenever every one-set placement wins.

#include <memory>
#include <string>
#include <vector>

#include "engine/nav/nav_mesh.h"
#include "game/world/map/map_data.h"

namespace kh::game::map {

// What the population variant draws at a level (its row of the population table, the tuning's
// second key set counted in), and what the scene must hold besides.
struct MapNeeds {
  std::array<int, kPointListCount> points{};
  int spawnAreas = 0;
  int enemyRespawnAreas = 0;
  bool waitingArea = false;
  bool enemyPositions = false;
  bool machinery = false;  // generator, fuse box and card scanner
};
MapNeeds needsOf(const MapData& map, int level = 0);

struct CheckRow {
  std::string check;
  bool ok = true;
  std::string detail;
};

struct MapCheckReport {
  std::string scene;
  std::string file;
  std::vector<CheckRow> rows;
  long placements = 0;  // placements proved to win
  bool ok() const;
};

// Counts, logical reachability and the placements; needs no navigation mesh.
MapCheckReport checkMapLogic(const MapData& map, int level = 0);
// Adds the navigation rows: what the mesh reaches must be what the rooms and doors reach.
void checkMapNavigation(const MapData& map, const std::shared_ptr<const engine::NavMesh>& mesh,
                        MapCheckReport& report);

// The logical room graph, also used by the tests.
struct RoomReach {
  std::vector<bool> rooms;  // reachable from the start room
};
// The start room: the room of the first spawn area, or the room of the first free cell of the
// ground floor when there is none.
int startRoom(const MapData& map);
RoomReach reachRooms(const MapData& map, const std::array<bool, kUnlockCount>& held);
// The room a waiting area in a sealed room holds; -1 when the waiting area is in the house.
int sealedWaitingRoom(const MapData& map);
// A representative free cell of a room (its most open cell).
Vec3 roomCenter(const MapData& map, int room);

// Table of reports for a terminal, one line per check.
std::string formatReports(const std::vector<MapCheckReport>& reports);

}  // namespace kh::game::map
