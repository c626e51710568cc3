#pragma once
// The World's navigation: the current mesh, path and surface queries, area passability and the
// movement of every NavMeshAgent.
//
// Frame: after the per-frame work of components the system first computes the paths that
// agents asked for (setDestination made them pending), then moves every agent one step.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/world.h"
#include "engine/nav/nav_mesh.h"

class dtNavMeshQuery;
class dtQueryFilter;

namespace kh::engine {

class NavMeshAgent;

enum class NavPathStatus : std::uint8_t {
  Complete,  // reaches the requested end
  Partial,   // ends at the reachable point closest to the requested end
  Invalid    // no path: no mesh, or an end is too far from it
};

struct NavPath {
  NavPathStatus status = NavPathStatus::Invalid;
  std::vector<Vec3> corners;  // start, turning points, end; empty when invalid
  float length() const;
};

struct NavSample {
  bool hit = false;
  Vec3 position;
  float distance = 0;
  int area = kNavWalkableArea;
};

struct NavRaycastHit {
  bool hit = false;  // true when an edge of the mesh stops the line before its end
  Vec3 position;     // where the line stops (its end when nothing is hit)
  Vec3 normal;       // of the edge that was hit
  float distance = 0;
};

class NavigationSystem : public WorldSystem {
 public:
  // How far (half extents) a point may lie from the mesh for paths and destinations.
  static constexpr Vec3 kQueryExtents{1.0f, 2.0f, 1.0f};

  explicit NavigationSystem(World& world);
  ~NavigationSystem() override;

  // Replaces the mesh; agents re-attach to the new one where they stand and lose their paths.
  void setMesh(std::shared_ptr<const NavMesh> mesh);
  void clear() { setMesh(nullptr); }
  const std::shared_ptr<const NavMesh>& mesh() const { return mesh_; }
  bool hasMesh() const { return mesh_ != nullptr; }

  // Nearest point of the mesh within maxDistance of `point`.
  NavSample samplePosition(Vec3 point, float maxDistance,
                           std::uint32_t areaMask = kNavAllAreas) const;
  NavPath calculatePath(Vec3 from, Vec3 to, std::uint32_t areaMask = kNavAllAreas) const;
  // Walks the straight line from `from` to `to` along the surface.
  NavRaycastHit raycast(Vec3 from, Vec3 to, std::uint32_t areaMask = kNavAllAreas) const;

  // An impassable area keeps every path out; agents re-plan at the next update.
  void setAreaPassable(int area, bool passable);
  bool isAreaPassable(int area) const;
  // Cost multiplier per metre walked in the area (1 by default, at least 1).
  void setAreaCost(int area, float cost);
  float areaCost(int area) const;

  void onUpdate(double dt) override;

 private:
  friend class NavMeshAgent;

  void fillFilter(dtQueryFilter& filter, std::uint32_t areaMask, bool honourPassability) const;
  dtNavMeshQuery* query() const { return query_; }
  void addAgent(NavMeshAgent& agent);
  void removeAgent(NavMeshAgent& agent);

  std::shared_ptr<const NavMesh> mesh_;
  dtNavMeshQuery* query_ = nullptr;
  std::uint32_t passableAreas_ = kNavAllAreas;
  std::array<float, kNavAreaCount> areaCosts_{};
  std::vector<NavMeshAgent*> agents_;
  std::uint64_t areaVersion_ = 0;  // bumped on every passability or cost change
  std::uint64_t meshVersion_ = 0;
};

}  // namespace kh::engine
