#pragma once
// The solid shapes of a map: slabs, walls, ceilings, lintels over doorways, stair steps and the
// boxes of the furniture, and the navigation-mesh input made from them. Doors and planks are
// not part of it: they move or go away, and their doorways carry a navigation area instead.

#include <vector>

#include "engine/nav/nav_mesh.h"
#include "game/world/map/map_data.h"

namespace kh::game::map {

// Areas of the navigation mesh: 0 plain floor, 1 every plain doorway, then one per locked door
// or planks (MapDoor::navArea).
inline constexpr int kDoorwayNavArea = 1;

enum class PieceKind : std::uint8_t { Floor, Wall, Ceiling, Lintel, Step };

struct MapPiece {
  PieceKind kind = PieceKind::Floor;
  int floor = 0;
  Bounds box;
};

// Merges runs of cells along rows so that a house has a few hundred pieces, not thousands.
std::vector<MapPiece> buildPieces(const MapData& map);

// Size of a furniture kind: x across its front, y up, z front to back.
Vec3 furnitureSize(FurnitureKind kind);
// Height of the furniture's underside above the floor (wall-mounted boxes).
float furnitureLift(FurnitureKind kind);
// Centre of the furniture's box in world space, pushed against the wall behind it.
Vec3 furnitureCenter(const MapData& map, const MapFurniture& item);
// Its world-space box (rotations are quarter turns, so it stays axis-aligned).
Bounds furnitureBounds(const MapData& map, const MapFurniture& item);
// Where a person stands to use it: the cell in front of it.
Vec3 furnitureFront(const MapData& map, const MapFurniture& item);

// The drawer of a chest, in the chest's frame (x across its front, z towards its front).
inline constexpr Vec3 kDrawerOffset{0, 0.15f, 0.05f};
inline constexpr float kDrawerHeight = 0.25f;
// Where an item put in a drawer or on a hiding spot lies: on the drawer's bottom, inside the
// closed chest, or on top of the hiding spot towards its front.
Vec3 itemSpot(const MapData& map, const MapFurniture& item);

// The box over a doorway cell that gives its polygons the door's area.
Bounds doorwayVolume(const MapData& map, const MapDoor& door);

engine::NavMeshBuildInput buildNavInput(const MapData& map, const std::vector<MapPiece>& pieces);
engine::NavBakeResult bakeNavMesh(const MapData& map);

}  // namespace kh::game::map
