#pragma once
// A map as parsed from its text file (maps/README.md describes the format): floors as character
// grids, the rooms found in them, doors, stairs, furniture, the point lists, volumes and fixed
// positions of the scene hub, and the population variant.
//
// Grid coordinates: column c, row r of a floor's grid is the 1 m cell whose world x runs from
// ox + c to ox + c + 1 and whose world z runs from oz - r - 1 to oz - r, (ox, oz) being the map's
// origin, so that the top of the text is north (+z).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/math.h"

namespace kh::game::map {

using engine::Bounds;
using engine::Vec3;

inline constexpr float kCellSize = 1.0f;
inline constexpr float kSlabThickness = 0.2f;
inline constexpr float kTopStoreyHeight = 3.0f;  // wall height of the highest floor
inline constexpr float kDoorHeight = 2.2f;
inline constexpr float kPointLift = 0.1f;  // spawn points sit this far above the floor

enum class FloorKind : std::uint8_t { Ground, Upper, Basement };
std::string_view floorKindName(FloorKind kind);

// The values of the game's door kinds.
enum class DoorType : std::uint8_t {
  Open = 0,
  RedDoor = 1,
  BlueDoor = 2,
  GreenDoor = 3,
  IronDoor = 4
};
std::string_view doorTypeName(DoorType type);

// What opens a barrier: a key colour, the crowbar (wooden planks), or nothing.
enum class Unlock : std::uint8_t { None, RedKey, BlueKey, GreenKey, IronKey, CrowBar };
inline constexpr int kUnlockCount = 6;
std::string_view unlockName(Unlock unlock);

enum class Dir : std::uint8_t { North, East, South, West };

enum class FurnitureKind : std::uint8_t {
  HideSpot,     // a bed or wardrobe with its hide position
  Drawers,      // a chest whose drawer slides out
  TeacherDesk,  // "Teacher_Desk"
  Generator,
  FuseBox,
  CardScanner,
  Furniture  // a tall plain obstacle (cupboard, shelves) that hides what is behind it
};
std::string_view furnitureKindName(FurnitureKind kind);

// The hub's point lists, by their field names.
enum class PointList : std::uint8_t {
  WayPointsGround,
  WayPointsUpper,
  WayPointsBasement,
  Junk,
  Floor,
  Weapon,
  Fuel,
  Card,
  Fuse,
  CrowBar
};
inline constexpr int kPointListCount = 10;
std::string_view pointListName(PointList list);
std::optional<PointList> pointListFromName(std::string_view name);

enum class VolumeKind : std::uint8_t { SpawnArea, WaitingArea, EnemyRespawnArea };
enum class FixedPosition : std::uint8_t { GroundFloorEnemy, UpperFloorEnemy, BaseFloorEnemy };
inline constexpr int kFixedPositionCount = 3;
std::string_view fixedPositionName(FixedPosition position);

// The population component a map scene carries.
enum class Variant : std::uint8_t {
  None,
  VeldmoorInstantiater,
  VeldmoorOldMapInstantiater,
  Map3Instantiater,
  Map4Instantiater
};
std::string_view variantName(Variant variant);
std::optional<Variant> variantFromName(std::string_view name);

struct Cell {
  int col = 0;
  int row = 0;
  bool operator==(const Cell&) const = default;
};

struct MapFloor {
  FloorKind kind = FloorKind::Ground;
  float elevation = 0;  // y of the floor's surface
  float wallHeight = kTopStoreyHeight;
  // World x and z of the grid's north-west corner (the map's "origin" line).
  float originX = 0;
  float originZ = 0;
  std::vector<std::string> rows;
  int line = 0;

  int height() const { return static_cast<int>(rows.size()); }
  // ' ' (void) outside the grid.
  char at(int col, int row) const;
  char at(Cell c) const { return at(c.col, c.row); }
};

struct MapRoom {
  std::string name;
  int floor = 0;
  std::vector<Cell> cells;
};

// A door of one of the five kinds, or wooden planks that the crowbar removes.
struct MapDoor {
  bool planks = false;
  DoorType type = DoorType::Open;
  int floor = 0;
  Cell cell;
  bool passageAlongZ = true;  // walls east and west; people walk north-south through it
  int roomA = -1;             // north or west side
  int roomB = -1;             // south or east side
  int navArea = 0;
  int line = 0;

  Unlock unlock() const;
};

struct MapStairs {
  int lowerFloor = 0;
  int upperFloor = 0;
  Cell start;  // first cell of the run on the lower floor
  Dir dir = Dir::North;
  int length = 0;
  int width = 1;
  int lowerRoom = -1;
  int upperRoom = -1;  // the room of the landing past the top step
  int line = 0;

  std::vector<Cell> cells() const;
  Cell landing() const;
};

struct MapFurniture {
  FurnitureKind kind = FurnitureKind::Furniture;
  int floor = 0;
  Cell cell;
  Dir facing = Dir::North;  // the open side: drawers slide out and people stand this way
  int room = -1;
};

struct MapPoint {
  Vec3 position;
  int floor = 0;
  int room = -1;
  int line = 0;
  int furniture = -1;  // the drawer it lies in or the hiding spot it lies on, or -1
};

struct MapVolume {
  Bounds bounds;
  int floor = 0;
  int room = -1;
  int line = 0;
};

// Every list, volume and position of the scene reference hub, by the hub's field names.
template <class Point, class Volume>
struct BasicMapReferences {
  std::vector<Point> wayPointsGroundFloorTransforms;
  std::vector<Point> wayPointsUpperFloorTransforms;
  std::vector<Point> wayPointsBasementFloorTransforms;
  std::vector<Point> junkSpawnPoints;
  std::vector<Point> floorSpawnPoints;
  std::vector<Point> weaponSpawnPoints;
  std::vector<Point> fuelSpawnPoint;
  std::vector<Point> cardSpawnPoint;
  std::vector<Point> fuseSpawnPoint;
  std::vector<Point> crowBarSpawnPoint;
  std::vector<Volume> spawnAreas;
  Volume waitingArea{};
  std::vector<Volume> enemyRespawnArea;
  Point groundFloorEnemyPos{};
  Point upperFloorEnemyPos{};
  Point baseFloorEnemy{};

  std::vector<Point>& list(PointList which) {
    switch (which) {
      case PointList::WayPointsGround:
        return wayPointsGroundFloorTransforms;
      case PointList::WayPointsUpper:
        return wayPointsUpperFloorTransforms;
      case PointList::WayPointsBasement:
        return wayPointsBasementFloorTransforms;
      case PointList::Junk:
        return junkSpawnPoints;
      case PointList::Floor:
        return floorSpawnPoints;
      case PointList::Weapon:
        return weaponSpawnPoints;
      case PointList::Fuel:
        return fuelSpawnPoint;
      case PointList::Card:
        return cardSpawnPoint;
      case PointList::Fuse:
        return fuseSpawnPoint;
      case PointList::CrowBar:
        return crowBarSpawnPoint;
    }
    return junkSpawnPoints;
  }
  Point& position(FixedPosition which) {
    switch (which) {
      case FixedPosition::GroundFloorEnemy:
        return groundFloorEnemyPos;
      case FixedPosition::UpperFloorEnemy:
        return upperFloorEnemyPos;
      case FixedPosition::BaseFloorEnemy:
        return baseFloorEnemy;
    }
    return groundFloorEnemyPos;
  }
};
using MapReferences = BasicMapReferences<Vec3, Bounds>;

struct MapData {
  std::string file;   // where it was read from, for messages
  std::string scene;  // scene name
  int mapId = -1;     // -1: not one of the selectable maps
  Variant variant = Variant::None;
  bool tutorial = false;  // the tutorial scene: tutorial keys instead of key sets

  std::vector<MapFloor> floors;
  std::vector<MapRoom> rooms;
  std::vector<MapDoor> doors;
  std::vector<MapStairs> stairs;
  std::vector<MapFurniture> furniture;
  std::array<std::vector<MapPoint>, kPointListCount> lists;
  std::vector<MapVolume> spawnAreas;
  std::optional<MapVolume> waitingArea;
  std::vector<MapVolume> enemyRespawnAreas;
  std::array<std::optional<MapPoint>, kFixedPositionCount> positions;

  const std::vector<MapPoint>& list(PointList which) const {
    return lists[static_cast<int>(which)];
  }
  // Index of the floor of that kind, or -1.
  int floorIndex(FloorKind kind) const;
  // Room of a cell, or -1 (walls, doors, void).
  int roomAt(int floor, Cell cell) const;
  int roomIndex(std::string_view name) const;
  MapReferences references() const;

  // Room lookup per floor, row-major; filled by the parser.
  std::vector<std::vector<int>> roomGrid;
  std::vector<int> gridWidth;
};

// World position of a cell's centre on a floor (at the floor's surface plus `lift`).
Vec3 cellCenter(const MapFloor& floor, Cell cell, float lift = 0);
Cell step(Cell cell, Dir dir, int count = 1);
Dir opposite(Dir dir);
// Unit vector of a direction in world space (north is +z).
Vec3 dirVector(Dir dir);

}  // namespace kh::game::map
