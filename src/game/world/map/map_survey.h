#pragma once
// The figures that show whether a house rewards searching, beyond being winnable: point lists
// long enough and spread wide enough that matches differ, keys and escape items away from the
// start room and some of them in drawers and on hiding spots, placements sampled the way the
// population draws them (each must win, and over many seeds they must differ), enemies that
// start far from the players by path and out of their sight, the rooms of each floor and the
// longest straight view on it.
//
// The survey applies to the selectable houses (a population variant, not the tutorial). It adds
// rows to a check report; a row fails when the house falls short and its detail gives the figure.
// Sight is measured between the centres of free floor cells at the height of an enemy's eyes:
// walls and furniture taller than that block it, doorways never do (doors stand open in play).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/nav/nav_mesh.h"
#include "game/world/map/map_checker.h"
#include "game/world/map/map_data.h"

namespace kh::game::map {

struct SurveyLimits {
  int seeds = 100;          // placements sampled, one per seed 1..seeds
  int pointsPerItem = 3;    // a list holds this many points per item drawn from it
  int minRooms = 3;         // a list, and each key colour or escape item, spreads over this many
  float minEnemyPath = 15;  // metres of path from the start area to an enemy start
  float maxSightLine = 16;  // metres of straight view on any floor
  int minRoomsPerFloor = 5;
  int maxRoomsPerFloor = 8;
};

inline constexpr float kSightHeight = 1.0f;  // an enemy looks from 1 m above its feet

// Whether the survey holds a map to its figures.
bool surveyApplies(const MapData& map);

// What one seed's population places: floorSpawnPoints indices of every key in draw order
// (KeyBlue, KeyRed, KeyIron, KeyGreen per set) and the indices of the escape items in their own
// lists (-1 when a list is empty).
struct Placement {
  std::vector<int> keys;
  int fuse = -1, card = -1, fuel = -1, crowBar = -1;
  bool operator==(const Placement&) const = default;
};
// Draws like the population does at level 0 with the extra key set: the firearms first, then the
// key sets, then fuse, ID card, fuel and crowbar, each from its list without repetition.
Placement samplePlacement(const MapData& map, std::uint64_t seed);
// Whether the first key set and the escape items can be fetched and used in some order.
bool placementWins(const MapData& map, const Placement& placement);

struct SightLine {
  float length = 0;
  Cell from, to;
};
// Whether a straight line at sight height between the centres of two cells of a floor is clear.
bool clearSight(const MapData& map, int floor, Cell from, Cell to);
SightLine longestSightLine(const MapData& map, int floor);

// Adds the survey rows to `report`. The enemy rows need the navigation mesh.
void surveyMap(const MapData& map, const std::shared_ptr<const engine::NavMesh>& mesh,
               MapCheckReport& report, const SurveyLimits& limits = {});

}  // namespace kh::game::map
