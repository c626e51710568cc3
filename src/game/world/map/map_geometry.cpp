/*
 * Cuts each floor's character grid into axis-aligned boxes and feeds them, with the furniture
 * boxes and doorway volumes, to the navigation bake. Floor, wall and ceiling pieces come from one
 * scan that joins neighbouring cells of a row and differ only in the test a cell must pass; stairs
 * are computed from their rise and length. The furniture functions share one size and one lift per
 * kind, which keeps collider, item spot and navigation obstacle in agreement. Nothing is kept
 * between calls.
 */
#include "game/world/map/map_geometry.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kh::game::map {

namespace {

// Cells col0..col1 of a row, from y0 to y1.
Bounds cellsBox(const MapFloor& floor, int row, int col0, int col1, float y0, float y1) {
  float x0 = floor.originX + static_cast<float>(col0) * kCellSize;
  float x1 = floor.originX + static_cast<float>(col1 + 1) * kCellSize;
  // Rows count towards negative z, so this is the row's larger z: row 3 spans originZ - 4 cells to
  // originZ - 3 cells.
  float zNorth = floor.originZ - static_cast<float>(row) * kCellSize;
  return Bounds::fromMinMax({x0, y0, zNorth - kCellSize}, {x1, y1, zNorth});
}

// Calls emit(row, firstCol, lastCol) for every run of cells that `take` accepts.
template <class Take, class Emit>
void runs(const MapData& map, int f, Take take, Emit emit) {
  const MapFloor& floor = map.floors[static_cast<std::size_t>(f)];
  int width = map.gridWidth[static_cast<std::size_t>(f)];
  for (int row = 0; row < floor.height(); ++row) {
    int col = 0;
    while (col < width) {
      // The cell that starts a run is tested again by the inner loop, so `take` must give the same
      // answer twice. A row "## #" emits columns 0..1 and 3..3.
      if (!take(Cell{col, row})) {
        ++col;
        continue;
      }
      int start = col;
      while (col < width && take(Cell{col, row})) ++col;
      emit(row, start, col - 1);
    }
  }
}

// Finds the lowest floor that is strictly higher than f, whatever the order of map.floors, or -1
// for the highest. With elevations 0, 6 and 3, the floor at 0 gets the one at 3.
int floorAbove(const MapData& map, int f) {
  int best = -1;
  float elevation = map.floors[static_cast<std::size_t>(f)].elevation;
  for (std::size_t i = 0; i < map.floors.size(); ++i)
    if (map.floors[i].elevation > elevation &&
        (best < 0 ||
         map.floors[i].elevation < map.floors[static_cast<std::size_t>(best)].elevation))
      best = static_cast<int>(i);
  return best;
}

}  // namespace

std::vector<MapPiece> buildPieces(const MapData& map) {
  std::vector<MapPiece> pieces;
  std::set<std::tuple<int, int, int>> stairwell;  // lower floor, col, row under rising stairs
  std::set<std::tuple<int, int, int>> shaft;      // upper floor, col, row the stairs rise into
  for (const MapStairs& s : map.stairs)
    for (Cell c : s.cells()) {
      stairwell.insert({s.lowerFloor, c.col, c.row});
      shaft.insert({s.upperFloor, c.col, c.row});
    }

  for (int f = 0; f < static_cast<int>(map.floors.size()); ++f) {
    const MapFloor& floor = map.floors[static_cast<std::size_t>(f)];
    float y = floor.elevation;
    float top = y + floor.wallHeight;
    int above = floorAbove(map, f);
    runs(
        map, f, [&](Cell c) { return floor.at(c) != ' '; },
        [&](int row, int a, int b) {
          // The slab hangs below the elevation, so its top face is exactly the height people walk
          // on. Wall cells get a slab too, because only blanks are left out.
          pieces.push_back(
              {PieceKind::Floor, f, cellsBox(floor, row, a, b, y - kSlabThickness, y)});
        });
    runs(
        map, f, [&](Cell c) { return floor.at(c) == '#'; },
        [&](int row, int a, int b) {
          pieces.push_back({PieceKind::Wall, f, cellsBox(floor, row, a, b, y, top)});
        });
    // Lintels close the wall above every doorway.
    for (const MapDoor& door : map.doors)
      if (door.floor == f)
        pieces.push_back(
            {PieceKind::Lintel, f,
             cellsBox(floor, door.cell.row, door.cell.col, door.cell.col, y + kDoorHeight, top)});
    // A ceiling wherever no slab of the floor above covers the cell (the roof of the top floor),
    // except over stairs that rise through it; the shaft of stairs arriving here is covered too.
    runs(
        map, f,
        [&](Cell c) {
          // A blank cell has no room to cover unless stairs arrive there; without the shaft test
          // the stairs would come up under an open hole.
          if (floor.at(c) == ' ' && !shaft.count({f, c.col, c.row})) return false;
          if (stairwell.count({f, c.col, c.row})) return false;
          // Testing `above` first keeps -1 from being used as an index on the highest floor.
          return above < 0 || map.floors[static_cast<std::size_t>(above)].at(c) == ' ';
        },
        [&](int row, int a, int b) {
          pieces.push_back(
              {PieceKind::Ceiling, f, cellsBox(floor, row, a, b, top, top + kSlabThickness)});
        });
  }

  for (const MapStairs& s : map.stairs) {
    const MapFloor& lower = map.floors[static_cast<std::size_t>(s.lowerFloor)];
    const MapFloor& upper = map.floors[static_cast<std::size_t>(s.upperFloor)];
    float rise = upper.elevation - lower.elevation;
    // Steps rise at most about 0.25: a rise of 3.1 gives ceil(12.4) = 13 steps of about 0.238. The
    // small subtraction stops rounding noise from turning an exact 12 into 13, and the minimum of
    // 1 protects the divisions below.
    int steps = std::max(1, static_cast<int>(std::ceil(rise / 0.25f - 1e-4f)));
    float depth = static_cast<float>(s.length) * kCellSize / static_cast<float>(steps);
    Dir across = static_cast<Dir>((static_cast<int>(s.dir) + 1) % 4);
    // The run's corner cells give its extent across.
    Cell first = s.start;
    Cell side = step(s.start, across, s.width - 1);
    // Averaging the two corner centres finds the middle of the first row of cells, for even widths
    // as well; going back half a cell then reaches the edge where the climb begins.
    Vec3 foot = (cellCenter(lower, first) + cellCenter(lower, side)) * 0.5f -
                dirVector(s.dir) * (0.5f * kCellSize);
    Vec3 along = dirVector(s.dir);
    Vec3 acrossV = dirVector(across);
    float halfWidth = 0.5f * static_cast<float>(s.width) * kCellSize;
    for (int i = 0; i < steps; ++i) {
      // a and b are opposite corners of step i in plan: the near edge on one side and the far edge
      // on the other.
      Vec3 a = foot + along * (depth * static_cast<float>(i)) - acrossV * halfWidth;
      Vec3 b = foot + along * (depth * static_cast<float>(i + 1)) + acrossV * halfWidth;
      float stepTop =
          lower.elevation + rise * static_cast<float>(i + 1) / static_cast<float>(steps);
      // Directions may point along negative axes, so the corners are sorted before they become a
      // minimum and a maximum. Each step is solid down to the lower floor, which leaves no gaps
      // under the stairs.
      Vec3 lo{std::min(a.x, b.x), lower.elevation, std::min(a.z, b.z)};
      Vec3 hi{std::max(a.x, b.x), stepTop, std::max(a.z, b.z)};
      pieces.push_back({PieceKind::Step, s.lowerFloor, Bounds::fromMinMax(lo, hi)});
    }
  }
  return pieces;
}

Vec3 furnitureSize(FurnitureKind kind) {
  switch (kind) {
    case FurnitureKind::HideSpot:
      return {0.9f, 0.7f, 0.9f};
    case FurnitureKind::Drawers:
      return {0.8f, 0.9f, 0.5f};
    case FurnitureKind::TeacherDesk:
      return {0.9f, 0.75f, 0.6f};
    case FurnitureKind::Generator:
      return {0.9f, 1.0f, 0.7f};
    case FurnitureKind::FuseBox:
      return {0.5f, 0.6f, 0.2f};
    case FurnitureKind::CardScanner:
      return {0.3f, 0.4f, 0.1f};
    case FurnitureKind::Furniture:
      return {0.9f, 1.9f, 0.9f};
  }
  return {0.9f, 0.8f, 0.9f};
}

float furnitureLift(FurnitureKind kind) {
  switch (kind) {
    case FurnitureKind::FuseBox:
      return 1.2f;
    case FurnitureKind::CardScanner:
      return 1.1f;
    default:
      return 0;
  }
}

Vec3 furnitureCenter(const MapData& map, const MapFurniture& item) {
  const MapFloor& floor = map.floors[static_cast<std::size_t>(item.floor)];
  Vec3 size = furnitureSize(item.kind);
  // The lift is to the underside, so half the height is added: a fuse box is centred at 1.2 + 0.3
  // = 1.5 above the floor.
  Vec3 c = cellCenter(floor, item.cell, furnitureLift(item.kind) + size.y * 0.5f);
  // Leaves 0.02 between the back of the box and the cell's edge. A fuse box 0.2 deep is therefore
  // centred 0.12 in front of that edge.
  return c - dirVector(item.facing) * (0.5f * kCellSize - 0.5f * size.z - 0.02f);
}

Bounds furnitureBounds(const MapData& map, const MapFurniture& item) {
  Vec3 size = furnitureSize(item.kind);
  // Facing along x swaps width and depth: drawers of 0.8 by 0.5 facing east get half extents of
  // 0.25 in x and 0.4 in z.
  bool turned = item.facing == Dir::East || item.facing == Dir::West;
  Vec3 extents{(turned ? size.z : size.x) * 0.5f, size.y * 0.5f, (turned ? size.x : size.z) * 0.5f};
  return {furnitureCenter(map, item), extents};
}

Vec3 furnitureFront(const MapData& map, const MapFurniture& item) {
  return cellCenter(map.floors[static_cast<std::size_t>(item.floor)], step(item.cell, item.facing),
                    kPointLift);
}

Vec3 itemSpot(const MapData& map, const MapFurniture& item) {
  Vec3 center = furnitureCenter(map, item);
  Vec3 size = furnitureSize(item.kind);
  Vec3 front = dirVector(item.facing);
  // The height is 0.15 + 0.125 + 0.05 = 0.325 above the chest's centre, below its top at 0.45, so
  // the item stays inside.
  if (item.kind == FurnitureKind::Drawers)
    return center + front * kDrawerOffset.z +
           Vec3{0, kDrawerOffset.y + 0.5f * kDrawerHeight + 0.05f, 0};
  return center + front * (0.25f * size.z) + Vec3{0, 0.5f * size.y + 0.05f, 0};
}

Bounds doorwayVolume(const MapData& map, const MapDoor& door) {
  const MapFloor& floor = map.floors[static_cast<std::size_t>(door.floor)];
  // The range reaches below and above the floor so that the walkable surface at the elevation lies
  // well within the volume.
  return cellsBox(floor, door.cell.row, door.cell.col, door.cell.col, floor.elevation - 0.5f,
                  floor.elevation + 1.0f);
}

engine::NavMeshBuildInput buildNavInput(const MapData& map, const std::vector<MapPiece>& pieces) {
  engine::NavMeshBuildInput input;
  for (const MapPiece& p : pieces) {
    // Walls, ceilings, lintels and furniture still go in, as boxes nobody may walk on, so that
    // they obstruct the mesh.
    bool walkable = p.kind == PieceKind::Floor || p.kind == PieceKind::Step;
    input.addBox(p.box, walkable ? static_cast<std::uint8_t>(engine::kNavWalkableArea)
                                 : engine::kNavNotWalkable);
  }
  for (const MapFurniture& item : map.furniture)
    input.addBox(furnitureBounds(map, item), engine::kNavNotWalkable);
  // Planked doorways are in this list too, so they get their own area just as doors do.
  for (const MapDoor& door : map.doors)
    input.volumes.push_back(engine::NavConvexVolume::box(doorwayVolume(map, door), door.navArea));
  return input;
}

engine::NavBakeResult bakeNavMesh(const MapData& map) {
  return engine::NavMesh::bake(buildNavInput(map, buildPieces(map)));
}

}  // namespace kh::game::map
