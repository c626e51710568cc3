/*
 * Turns map enums to text and back, does the grid arithmetic for cells and directions, and answers
 * lookups on a parsed map. Nothing here changes a map: each MapData method reads the floors, rooms
 * and room grid that the parser must have filled first. Cells become world positions through
 * cellCenter, and references() flattens the parsed points and volumes into the plain positions and
 * bounds of the scene hub. Failed lookups give -1, an empty optional, a blank or "?".
 */
#include "game/world/map/map_data.h"

namespace kh::game::map {

namespace {
// Indexed by the numeric value of PointList, so the order must match the enumerators; swapping two
// entries would send points to the wrong list in both directions of the lookup.
constexpr std::array<std::string_view, kPointListCount> kListNames = {
    "wayPointsGroundFloorTransforms",
    "wayPointsUpperFloorTransforms",
    "wayPointsBasementFloorTransforms",
    "junkSpawnPoints",
    "floorSpawnPoints",
    "WeaponSpawnPoints",
    "fuelSpawnPoint",
    "cardSpawnPoint",
    "fuseSpawnPoint",
    "crowBarSpawnPoint"};
// Indexed by the value of Variant in the same way, with "none" at 0.
constexpr std::array<std::string_view, 5> kVariantNames = {"none", "VeldmoorInstantiater",
                                                           "VeldmoorOldMapInstantiater",
                                                           "Map3Instantiater", "Map4Instantiater"};
}  // namespace

std::string_view floorKindName(FloorKind kind) {
  switch (kind) {
    case FloorKind::Ground:
      return "ground";
    case FloorKind::Upper:
      return "upper";
    case FloorKind::Basement:
      return "basement";
  }
  // Reached only by a value outside the enumerators. With no default label, compilers can warn
  // when a new kind lacks a case.
  return "?";
}

std::string_view doorTypeName(DoorType type) {
  switch (type) {
    case DoorType::Open:
      return "Open";
    case DoorType::RedDoor:
      return "RedDoor";
    case DoorType::BlueDoor:
      return "BlueDoor";
    case DoorType::GreenDoor:
      return "GreenDoor";
    case DoorType::IronDoor:
      return "IronDoor";
  }
  return "?";
}

std::string_view unlockName(Unlock unlock) {
  switch (unlock) {
    case Unlock::None:
      return "none";
    case Unlock::RedKey:
      return "RedKey";
    case Unlock::BlueKey:
      return "BlueKey";
    case Unlock::GreenKey:
      return "GreenKey";
    case Unlock::IronKey:
      return "IronKey";
    case Unlock::CrowBar:
      return "CrowBar";
  }
  return "?";
}

std::string_view furnitureKindName(FurnitureKind kind) {
  switch (kind) {
    case FurnitureKind::HideSpot:
      return "HideSpot";
    case FurnitureKind::Drawers:
      return "Drawers";
    case FurnitureKind::TeacherDesk:
      return "Teacher_Desk";
    case FurnitureKind::Generator:
      return "Generator";
    case FurnitureKind::FuseBox:
      return "FuseBox";
    case FurnitureKind::CardScanner:
      return "Scanner";
    case FurnitureKind::Furniture:
      return "Furniture";
  }
  return "?";
}

std::string_view pointListName(PointList list) {
  return kListNames[static_cast<int>(list)];
}

// The match is exact, including case: "WeaponSpawnPoints" is found, "weaponSpawnPoints" is not.
std::optional<PointList> pointListFromName(std::string_view name) {
  for (int i = 0; i < kPointListCount; ++i)
    if (kListNames[i] == name) return static_cast<PointList>(i);
  return std::nullopt;
}

std::string_view fixedPositionName(FixedPosition position) {
  switch (position) {
    case FixedPosition::GroundFloorEnemy:
      return "groundFloorEnemyPos";
    case FixedPosition::UpperFloorEnemy:
      return "upperFloorEnemyPos";
    case FixedPosition::BaseFloorEnemy:
      return "baseFloorEnemy";
  }
  return "?";
}

std::string_view variantName(Variant variant) {
  return kVariantNames[static_cast<int>(variant)];
}

std::optional<Variant> variantFromName(std::string_view name) {
  for (std::size_t i = 0; i < kVariantNames.size(); ++i)
    if (kVariantNames[i] == name) return static_cast<Variant>(i);
  return std::nullopt;
}

char MapFloor::at(int col, int row) const {
  // Rows may differ in length. In a row of 3 characters, column 5 reads as void, just like a cell
  // outside the grid.
  if (row < 0 || row >= height() || col < 0) return ' ';
  const std::string& r = rows[static_cast<std::size_t>(row)];
  return col < static_cast<int>(r.size()) ? r[static_cast<std::size_t>(col)] : ' ';
}

Unlock MapDoor::unlock() const {
  // Planks win over the door type, so a planked door asks for the crowbar whatever its type holds.
  if (planks) return Unlock::CrowBar;
  switch (type) {
    case DoorType::Open:
      return Unlock::None;
    case DoorType::RedDoor:
      return Unlock::RedKey;
    case DoorType::BlueDoor:
      return Unlock::BlueKey;
    case DoorType::GreenDoor:
      return Unlock::GreenKey;
    case DoorType::IronDoor:
      return Unlock::IronKey;
  }
  return Unlock::None;
}

Dir opposite(Dir dir) {
  // Relies on Dir running clockwise from 0: West is 3, and (3 + 2) % 4 = 1 is East.
  return static_cast<Dir>((static_cast<int>(dir) + 2) % 4);
}

Cell step(Cell cell, Dir dir, int count) {
  switch (dir) {
    case Dir::North:
      // Rows count downwards from the north edge, so going north lowers the row, while dirVector
      // gives north a positive z.
      return {cell.col, cell.row - count};
    case Dir::East:
      return {cell.col + count, cell.row};
    case Dir::South:
      return {cell.col, cell.row + count};
    case Dir::West:
      return {cell.col - count, cell.row};
  }
  return cell;
}

Vec3 dirVector(Dir dir) {
  switch (dir) {
    case Dir::North:
      return {0, 0, 1};
    case Dir::East:
      return {1, 0, 0};
    case Dir::South:
      return {0, 0, -1};
    case Dir::West:
      return {-1, 0, 0};
  }
  return {};
}

std::vector<Cell> MapStairs::cells() const {
  std::vector<Cell> out;
  // The width grows to the right of the climbing direction. A northward run from column 4, row 9
  // with length 3 and width 2 covers columns 4 and 5 of rows 9, 8 and 7.
  Dir across = static_cast<Dir>((static_cast<int>(dir) + 1) % 4);
  for (int i = 0; i < length; ++i)
    for (int j = 0; j < width; ++j) out.push_back(step(step(start, dir, i), across, j));
  return out;
}

Cell MapStairs::landing() const {
  // One cell past the last step, in the first column of the width: row 6 for that same run.
  return step(start, dir, length);
}

Vec3 cellCenter(const MapFloor& floor, Cell cell, float lift) {
  // The half cell moves from the corner to the centre. With an origin of (10, 20), column 2, row 3
  // gives x 12.5 and z 16.5.
  return {floor.originX + (static_cast<float>(cell.col) + 0.5f) * kCellSize, floor.elevation + lift,
          floor.originZ - (static_cast<float>(cell.row) + 0.5f) * kCellSize};
}

int MapData::floorIndex(FloorKind kind) const {
  for (std::size_t i = 0; i < floors.size(); ++i)
    if (floors[i].kind == kind) return static_cast<int>(i);
  return -1;
}

int MapData::roomAt(int floor, Cell cell) const {
  if (floor < 0 || floor >= static_cast<int>(roomGrid.size())) return -1;
  int width = gridWidth[static_cast<std::size_t>(floor)];
  const auto& grid = roomGrid[static_cast<std::size_t>(floor)];
  // The column needs its own check, because in a row-major grid of width 10, column 10 of row 0
  // would otherwise read column 0 of row 1.
  if (cell.col < 0 || cell.row < 0 || cell.col >= width) return -1;
  std::size_t index = static_cast<std::size_t>(cell.row) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(cell.col);
  // A row below the grid is caught here, by the size of the grid.
  return index < grid.size() ? grid[index] : -1;
}

int MapData::roomIndex(std::string_view name) const {
  // If two rooms share a name, the first one is returned.
  for (std::size_t i = 0; i < rooms.size(); ++i)
    if (rooms[i].name == name) return static_cast<int>(i);
  return -1;
}

MapReferences MapData::references() const {
  MapReferences refs;
  for (int i = 0; i < kPointListCount; ++i) {
    // Each list keeps its order, so an index into a hub list is also valid for the matching list
    // in MapData.
    auto& out = refs.list(static_cast<PointList>(i));
    for (const MapPoint& p : lists[static_cast<std::size_t>(i)]) out.push_back(p.position);
  }
  for (const MapVolume& v : spawnAreas) refs.spawnAreas.push_back(v.bounds);
  // Without a waiting area the hub keeps its default bounds, and unset fixed positions below
  // likewise keep their default, so callers who must tell absent from present should ask MapData.
  if (waitingArea) refs.waitingArea = waitingArea->bounds;
  for (const MapVolume& v : enemyRespawnAreas) refs.enemyRespawnArea.push_back(v.bounds);
  for (int i = 0; i < kFixedPositionCount; ++i)
    if (positions[static_cast<std::size_t>(i)])
      refs.position(static_cast<FixedPosition>(i)) =
          positions[static_cast<std::size_t>(i)]->position;
  return refs;
}

}  // namespace kh::game::map
