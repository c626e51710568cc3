#pragma once
// Navigation meshes baked from triangles with Recast into one Detour tile, and their byte form.
//
// One tile covers the whole map: a house of a few floors fits easily (Detour allows 2^22
// polygons per single-tile mesh) and a single tile keeps baking, the byte format and the
// queries simple. A baked mesh is immutable, so several Worlds may share one.
//
// Areas: every polygon carries an area id in [0, kNavAreaCount). Area 0 is plain floor; convex
// volumes (a box over a doorway) give the polygons inside them their own area, which the
// NavigationSystem can make impassable (a locked door) or more costly.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/math.h"

class dtNavMesh;

namespace kh::engine {

inline constexpr int kNavAreaCount = 16;
inline constexpr int kNavWalkableArea = 0;
inline constexpr std::uint32_t kNavAllAreas = (1u << kNavAreaCount) - 1;
// Triangle area value for geometry that blocks but is never walked on (walls, furniture tops).
inline constexpr std::uint8_t kNavNotWalkable = 0xFF;

// A prism over a convex polygon in the xz plane, from minY to maxY.
struct NavConvexVolume {
  std::vector<Vec3> points;  // convex outline; y is ignored
  float minY = 0;
  float maxY = 0;
  int area = kNavWalkableArea;

  static NavConvexVolume box(const Bounds& bounds, int area);
};

struct NavMeshBuildInput {
  std::vector<Vec3> vertices;
  std::vector<std::uint32_t> indices;  // three per triangle
  // One per triangle: an area id, or kNavNotWalkable. Empty means every triangle is floor.
  // Triangles steeper than the agent's maximum slope are never walkable.
  std::vector<std::uint8_t> triangleAreas;
  std::vector<NavConvexVolume> volumes;

  // Appends a triangle and returns its index.
  std::size_t addTriangle(Vec3 a, Vec3 b, Vec3 c, std::uint8_t area = kNavWalkableArea);
  // Appends a quad (a, b, c, d in order around its edge) as two triangles.
  void addQuad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, std::uint8_t area = kNavWalkableArea);
  // Appends a solid box (a wall, a floor slab): its top gets `topArea`, other faces block.
  void addBox(const Bounds& box, std::uint8_t topArea = kNavWalkableArea);
};

// Agent and voxel settings. The defaults suit a person-sized character in a house: doorways of
// 0.9 m stay open, stair steps up to 0.35 m and slopes up to 45 degrees are walkable.
struct NavMeshBuildSettings {
  float agentRadius = 0.3f;
  float agentHeight = 1.8f;
  float agentMaxClimb = 0.35f;
  float agentMaxSlope = 45.0f;  // degrees
  float cellSize = 0.1f;        // voxel width in x and z
  float cellHeight = 0.05f;     // voxel height
  float minRegionArea = 1.0f;   // m²; smaller isolated islands are dropped
  float mergeRegionArea = 8.0f;
  float maxEdgeLength = 8.0f;
  float maxEdgeError = 1.3f;          // in cells
  float detailSampleDistance = 6.0f;  // in cells
  float detailSampleMaxError = 1.0f;  // in cell heights
};

class NavMesh;

struct NavBakeResult {
  std::shared_ptr<const NavMesh> mesh;
  std::string error;  // set when mesh is null
  explicit operator bool() const { return mesh != nullptr; }
};

struct NavLoadResult {
  std::shared_ptr<const NavMesh> mesh;
  std::string error;
  explicit operator bool() const { return mesh != nullptr; }
};

class NavMesh {
 public:
  ~NavMesh();
  NavMesh(const NavMesh&) = delete;
  NavMesh& operator=(const NavMesh&) = delete;

  static NavBakeResult bake(const NavMeshBuildInput& input,
                            const NavMeshBuildSettings& settings = {});
  // Checks the bytes completely (format, checksum and every index of the tile) before use.
  static NavLoadResult fromBytes(std::span<const std::uint8_t> bytes);

  // The byte form: a small header, the build settings and the Detour tile.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const NavMeshBuildSettings& settings() const { return settings_; }
  const dtNavMesh& detour() const { return *navMesh_; }
  int polygonCount() const;
  Bounds bounds() const;

 private:
  NavMesh() = default;
  static NavLoadResult load(std::vector<std::uint8_t> bytes);

  NavMeshBuildSettings settings_;
  std::vector<std::uint8_t> bytes_;
  dtNavMesh* navMesh_ = nullptr;
};

}  // namespace kh::engine
