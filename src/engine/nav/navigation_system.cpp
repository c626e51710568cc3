/*
 * Owns the Detour query for the current mesh, answers one-off questions about it and ticks the
 * registered agents. Queries snap their points to the mesh with a filter that ignores passability,
 * then search or cast with one that honours it, so a point inside a locked area is still found but
 * not walked through. Changes to passability or cost raise areaVersion_, which agents compare in
 * their tick to know when to re-plan. Setting a mesh replaces the query and re-attaches every
 * agent.
 */
#include "engine/nav/navigation_system.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <algorithm>
#include <cfloat>

#include "engine/nav/nav_mesh_agent.h"

namespace kh::engine {

namespace {

// Size of the search's node pool. When it runs out, Detour returns the best path found so far,
// which shows up as a partial one.
constexpr int kMaxQueryNodes = 4096;
constexpr int kMaxPathPolys = 512;
constexpr int kMaxStraightCorners = 256;

const float* data(const Vec3& v) {
  static_assert(sizeof(Vec3) == 3 * sizeof(float));
  return &v.x;
}
float* data(Vec3& v) {
  return &v.x;
}

}  // namespace

float NavPath::length() const {
  float total = 0;
  for (std::size_t i = 1; i < corners.size(); ++i)
    total += Vec3::distance(corners[i - 1], corners[i]);
  return total;
}

NavigationSystem::NavigationSystem(World& world) : WorldSystem(world) {
  areaCosts_.fill(1.0f);
}

// Agents may outlive the system, so their links are cut here; otherwise their detach() would call
// into a destroyed object.
NavigationSystem::~NavigationSystem() {
  for (NavMeshAgent* agent : agents_) {
    agent->registered_ = false;
    agent->system_ = nullptr;
  }
  dtFreeNavMeshQuery(query_);
}

// The query points into the mesh, so it is freed before mesh_ lets go of the old one. If the new
// query fails, both end up null and the agents are left off the mesh. Attaching also drops their
// destinations, whose polygon references belonged to the old mesh.
void NavigationSystem::setMesh(std::shared_ptr<const NavMesh> mesh) {
  dtFreeNavMeshQuery(query_);
  query_ = nullptr;
  mesh_ = std::move(mesh);
  if (mesh_) {
    query_ = dtAllocNavMeshQuery();
    if (!query_ || dtStatusFailed(query_->init(&mesh_->detour(), kMaxQueryNodes))) {
      dtFreeNavMeshQuery(query_);
      query_ = nullptr;
      mesh_ = nullptr;
      world().log(Log::Level::Error, "navigation: could not create a query for the mesh");
    }
  }
  ++meshVersion_;
  for (NavMeshAgent* agent : agents_) agent->attach();
}

// Relies on polygon flags in which bit i stands for area i; the 16 areas just fill Detour's 16-bit
// flags. With all areas allowed and area 3 locked, the mask is 0xFFFF & 0xFFF7 = 0xFFF7, so
// polygons of area 3 are left out.
void NavigationSystem::fillFilter(dtQueryFilter& filter, std::uint32_t areaMask,
                                  bool honourPassability) const {
  std::uint32_t include = areaMask & kNavAllAreas;
  if (honourPassability) include &= passableAreas_;
  filter.setIncludeFlags(static_cast<unsigned short>(include));
  filter.setExcludeFlags(0);
  for (int area = 0; area < kNavAreaCount; ++area) filter.setAreaCost(area, areaCosts_[area]);
}

NavSample NavigationSystem::samplePosition(Vec3 point, float maxDistance,
                                           std::uint32_t areaMask) const {
  NavSample sample;
  // Written as a negation so that NaN is refused as well.
  if (!query_ || !(maxDistance >= 0)) return sample;
  dtQueryFilter filter;
  fillFilter(filter, areaMask, false);
  Vec3 extents{maxDistance, maxDistance, maxDistance};
  dtPolyRef ref = 0;
  Vec3 nearest;
  if (dtStatusFailed(
          query_->findNearestPoly(data(point), data(extents), &filter, &ref, data(nearest))) ||
      ref == 0)
    return sample;
  float distance = Vec3::distance(point, nearest);
  // The search covers a box, whose corners lie beyond maxDistance: with 1 m, a point 0.9 m off in
  // both x and z is about 1.27 m away and is rejected here.
  if (distance > maxDistance) return sample;
  sample.hit = true;
  sample.position = nearest;
  sample.distance = distance;
  unsigned char area = 0;
  if (dtStatusSucceed(mesh_->detour().getPolyArea(ref, &area))) sample.area = area;
  return sample;
}

NavPath NavigationSystem::calculatePath(Vec3 from, Vec3 to, std::uint32_t areaMask) const {
  NavPath path;
  if (!query_) return path;
  dtQueryFilter anyArea;
  fillFilter(anyArea, areaMask, false);
  dtQueryFilter filter;
  fillFilter(filter, areaMask, true);
  dtPolyRef startRef = 0, endRef = 0;
  Vec3 start, end;
  query_->findNearestPoly(data(from), data(kQueryExtents), &anyArea, &startRef, data(start));
  query_->findNearestPoly(data(to), data(kQueryExtents), &anyArea, &endRef, data(end));
  // An end that is not near the mesh gives the default path without corners.
  if (!startRef || !endRef) return path;

  dtPolyRef polys[kMaxPathPolys];
  int polyCount = 0;
  dtStatus status = query_->findPath(startRef, endRef, data(start), data(end), &filter, polys,
                                     &polyCount, kMaxPathPolys);
  if (dtStatusFailed(status) || polyCount == 0) return path;
  // The search stopped short when its last polygon is not the goal's, so the path is led to that
  // polygon's closest point to the target instead.
  bool complete = polys[polyCount - 1] == endRef;
  if (!complete) query_->closestPointOnPoly(polys[polyCount - 1], data(to), data(end), nullptr);

  float straight[kMaxStraightCorners * 3];
  dtPolyRef straightRefs[kMaxStraightCorners];
  unsigned char straightFlags[kMaxStraightCorners];
  int cornerCount = 0;
  if (dtStatusFailed(query_->findStraightPath(data(start), data(end), polys, polyCount, straight,
                                              straightFlags, straightRefs, &cornerCount,
                                              kMaxStraightCorners)) ||
      cornerCount == 0)
    return path;
  path.status = complete ? NavPathStatus::Complete : NavPathStatus::Partial;
  for (int i = 0; i < cornerCount; ++i)
    path.corners.push_back({straight[3 * i], straight[3 * i + 1], straight[3 * i + 2]});
  return path;
}

// Walks the surface from the polygon under `from`; a hit is a mesh border or an area the filter
// refuses. The distance is measured from the snapped start, not from `from`.
NavRaycastHit NavigationSystem::raycast(Vec3 from, Vec3 to, std::uint32_t areaMask) const {
  NavRaycastHit result;
  result.position = from;
  if (!query_) return result;
  dtQueryFilter anyArea;
  fillFilter(anyArea, areaMask, false);
  dtQueryFilter filter;
  fillFilter(filter, areaMask, true);
  dtPolyRef startRef = 0;
  Vec3 start;
  query_->findNearestPoly(data(from), data(kQueryExtents), &anyArea, &startRef, data(start));
  if (!startRef) {
    // Off the mesh: stopped before it starts.
    result.hit = true;
    return result;
  }
  dtPolyRef visited[kMaxPathPolys];
  dtRaycastHit hit{};
  hit.path = visited;
  hit.maxPath = kMaxPathPolys;
  if (dtStatusFailed(query_->raycast(startRef, data(start), data(to), &filter, 0, &hit))) {
    result.hit = true;
    result.position = start;
    return result;
  }
  Vec3 end = to;
  // Detour leaves t at FLT_MAX when the ray reaches its end; otherwise t is the fraction covered,
  // so 0.4 of a 10 m ray stops at 4 m.
  if (hit.t != FLT_MAX) {
    result.hit = true;
    end = start + (to - start) * hit.t;
    result.normal = {hit.hitNormal[0], hit.hitNormal[1], hit.hitNormal[2]};
  }
  // The cast works in x and z only, so the height is taken from the last polygon visited.
  float height = end.y;
  if (hit.pathCount > 0 &&
      dtStatusSucceed(query_->getPolyHeight(visited[hit.pathCount - 1], data(end), &height)))
    end.y = height;
  result.position = end;
  result.distance = Vec3::distance(start, end);
  return result;
}

void NavigationSystem::setAreaPassable(int area, bool passable) {
  if (area < 0 || area >= kNavAreaCount) return;
  std::uint32_t before = passableAreas_;
  if (passable)
    passableAreas_ |= 1u << area;
  else
    passableAreas_ &= ~(1u << area);
  // Only a real change counts, so repeating the same call does not make every agent re-plan.
  if (before != passableAreas_) ++areaVersion_;
}

bool NavigationSystem::isAreaPassable(int area) const {
  return area >= 0 && area < kNavAreaCount && (passableAreas_ & (1u << area)) != 0;
}

void NavigationSystem::setAreaCost(int area, float cost) {
  // Costs under 1 would make Detour's distance estimate too high and its paths unreliable. The
  // negated test also refuses NaN, and the upper bound infinity; refused values leave the old cost
  // in place.
  if (area < 0 || area >= kNavAreaCount || !(cost >= 1.0f) || cost > 1e6f) return;
  if (areaCosts_[area] == cost) return;
  areaCosts_[area] = cost;
  ++areaVersion_;
}

float NavigationSystem::areaCost(int area) const {
  return area >= 0 && area < kNavAreaCount ? areaCosts_[area] : 1.0f;
}

void NavigationSystem::onUpdate(double dt) {
  // Index loop: an agent's tick never adds or removes agents, but stay safe if it did.
  for (std::size_t i = 0; i < agents_.size(); ++i) agents_[i]->tick(dt);
}

// A second registration is ignored, as an agent listed twice would move twice per frame.
void NavigationSystem::addAgent(NavMeshAgent& agent) {
  if (std::find(agents_.begin(), agents_.end(), &agent) == agents_.end()) agents_.push_back(&agent);
}

void NavigationSystem::removeAgent(NavMeshAgent& agent) {
  std::erase(agents_, &agent);
}

}  // namespace kh::engine
