/*
 * Drives one agent over the Detour mesh by keeping a path corridor in step with a simulated
 * position. Requests such as setDestination, setAreaMask and warp mostly just raise pathPending_;
 * tick then follows outside moves of the transform, plans if needed, advances along the corners
 * and writes the transform, in that order. position_ is the point on the mesh, and corners_ and
 * remaining_ are derived from it and the corridor, so they are rebuilt by refreshCorners after a
 * plan or a step. None of this works until onEnable has registered the agent and attach has found
 * a polygon.
 */
#include "engine/nav/nav_mesh_agent.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <DetourPathCorridor.h>

#include <cmath>

#include "engine/core/world.h"

namespace kh::engine {

namespace {

// The header stores destinationPoly_ as a plain 32-bit integer to stay free of Detour includes; a
// Detour build with 64-bit references would truncate it.
static_assert(sizeof(dtPolyRef) == sizeof(std::uint32_t));

// Sizes both the corridor and the buffer in plan(), so a planned path always fits the corridor it
// is copied into.
constexpr int kMaxPathPolys = 512;
constexpr int kMaxCorners = 32;
// A destination that moves less than this along a complete path is applied without re-planning.
constexpr float kRetargetDistance = 1.0f;
// An outside move of the transform shorter than this slides the agent; longer ones re-attach it.
constexpr float kFollowDistance = 1.0f;
constexpr float kMoveTolerance = 1e-3f;
constexpr float kArrivalTolerance = 1e-3f;
// Below this speed the direction of motion is mostly noise, so the agent keeps its facing.
constexpr float kTurnMinSpeed = 0.1f;

// Detour reads and writes three consecutive floats, so x, y and z must lie next to each other in
// Vec3.
float* data(Vec3& v) {
  return &v.x;
}
Vec3 toVec3(const float* p) {
  return {p[0], p[1], p[2]};
}
float planarDistance(Vec3 a, Vec3 b) {
  return std::hypot(a.x - b.x, a.z - b.z);
}

}  // namespace

NavMeshAgent::NavMeshAgent() : corridor_(std::make_unique<dtPathCorridor>()) {
  corridor_->init(kMaxPathPolys);
}

NavMeshAgent::~NavMeshAgent() {
  detach();
}

// Registration comes before attach(), which needs system_ to reach the query. With no mesh set yet
// the agent stays registered but unattached, and setMesh attaches it later.
void NavMeshAgent::onEnable() {
  system_ = &world().requireSystem<NavigationSystem>();
  system_->addAgent(*this);
  registered_ = true;
  attach();
}

void NavMeshAgent::onDisable() {
  detach();
}

void NavMeshAgent::onDestroy() {
  detach();
}

// Runs on disable, on destroy and from the destructor, so it must bear repetition: registered_
// lets only the first call reach the system. If the system died first, its destructor has already
// cleared both fields.
void NavMeshAgent::detach() {
  if (registered_ && system_) system_->removeAgent(*this);
  registered_ = false;
  onMesh_ = false;
  hasDestination_ = false;
  forgetPath();
  velocity_ = desiredVelocity_ = {};
  currentSpeed_ = 0;
}

void NavMeshAgent::forgetPath() {
  hasPath_ = false;
  pathPending_ = false;
  pathStatus_ = NavPathStatus::Invalid;
  corners_.clear();
  remaining_ = 0;
}

// Places the agent on the mesh where its transform stands; forgets any path.
void NavMeshAgent::attach() {
  hasDestination_ = false;
  forgetPath();
  velocity_ = desiredVelocity_ = {};
  currentSpeed_ = 0;
  onMesh_ = false;
  lastWritten_ = transform().position();
  position_ = lastWritten_ - Vec3::up() * baseOffset_;
  if (!system_ || !system_->query()) return;
  areaVersion_ = system_->areaVersion_;
  dtQueryFilter filter;
  // Passability is ignored here, so an agent standing in a locked area still attaches to the floor
  // under it.
  system_->fillFilter(filter, areaMask_, false);
  dtPolyRef ref = 0;
  Vec3 nearest;
  Vec3 extents = NavigationSystem::kQueryExtents;
  system_->query()->findNearestPoly(data(position_), data(extents), &filter, &ref, data(nearest));
  if (!ref) {
    corridor_->reset(0, data(position_));
    return;
  }
  position_ = nearest;
  corridor_->reset(ref, data(position_));
  onMesh_ = true;
}

// True means only that the point was found on the mesh, not that it can be reached; pathStatus()
// tells that after planning.
bool NavMeshAgent::setDestination(Vec3 target) {
  if (!onMesh_ || !system_ || !system_->query()) return false;
  dtQueryFilter filter;
  // The end may lie in an impassable area: the path then stops short of it (partial).
  system_->fillFilter(filter, areaMask_, false);
  dtPolyRef ref = 0;
  Vec3 nearest;
  Vec3 extents = NavigationSystem::kQueryExtents;
  system_->query()->findNearestPoly(data(target), data(extents), &filter, &ref, data(nearest));
  if (!ref) return false;
  destination_ = nearest;
  destinationPoly_ = ref;
  hasDestination_ = true;
  if (hasPath_ && !pathPending_ &&
      Vec3::distance(nearest, plannedDestination_) <= kRetargetDistance && retarget(nearest))
    return true;
  pathPending_ = true;
  return true;
}

// Slides the end of the current path to a nearby destination; false when that needs a new plan.
bool NavMeshAgent::retarget(Vec3 target) {
  // plannedDestination_ is left as it was, so small moves add up: once the target is over 1 m from
  // where the plan was made, setDestination asks for a new one.
  if (pathStatus_ == NavPathStatus::Partial) {
    // Still behind the same obstacle: the partial path stays the best one.
    return true;
  }
  dtQueryFilter filter;
  system_->fillFilter(filter, areaMask_, true);
  if (!corridor_->moveTargetPosition(data(target), system_->query(), &filter)) return false;
  // moveTargetPosition slides along the surface and can be stopped by a wall, so the end must be
  // both in the right polygon and at the right spot. Height is left out because the slide does not
  // settle it. On failure the corridor's end may already have moved, which is harmless as the
  // caller then re-plans.
  if (corridor_->getLastPoly() != destinationPoly_ ||
      planarDistance(toVec3(corridor_->getTarget()), target) > kMoveTolerance)
    return false;
  // Copied first because getPath() points into the buffer that setCorridor writes. Setting the
  // corridor again with the same polygons gives its end the exact target, height included.
  std::vector<dtPolyRef> polys(corridor_->getPath(),
                               corridor_->getPath() + corridor_->getPathCount());
  corridor_->setCorridor(data(target), polys.data(), static_cast<int>(polys.size()));
  plannedDestination_ = target;
  refreshCorners();
  return true;
}

// forgetPath() clears pathPending_ up front, so a failed plan is not retried every frame;
// hasDestination_ stays set, and the next change of areas or mask tries again.
void NavMeshAgent::plan() {
  forgetPath();
  dtPolyRef start = corridor_->getFirstPoly();
  if (!onMesh_ || !hasDestination_ || !start) return;
  dtQueryFilter filter;
  system_->fillFilter(filter, areaMask_, true);
  dtPolyRef polys[kMaxPathPolys];
  int count = 0;
  dtStatus status =
      system_->query()->findPath(start, destinationPoly_, data(position_), data(destination_),
                                 &filter, polys, &count, kMaxPathPolys);
  if (dtStatusFailed(status) || count == 0) {
    corridor_->reset(start, data(position_));
    return;
  }
  Vec3 end = destination_;
  // Detour returns the way to the polygon nearest the goal when it cannot reach it, and cuts the
  // list when the buffer is full. In both cases the last polygon differs from the goal's, and the
  // path ends at that polygon's closest point.
  bool complete = polys[count - 1] == destinationPoly_;
  if (!complete)
    system_->query()->closestPointOnPoly(polys[count - 1], data(destination_), data(end), nullptr);
  // reset() sets the corridor's start position, which setCorridor leaves alone.
  corridor_->reset(start, data(position_));
  corridor_->setCorridor(data(end), polys, count);
  hasPath_ = true;
  pathStatus_ = complete ? NavPathStatus::Complete : NavPathStatus::Partial;
  plannedDestination_ = destination_;
  refreshCorners();
}

// Sums the legs from position_ through the corners: from (0,0,0) via (3,0,0) to (3,0,4) gives 3 +
// 4 = 7.
void NavMeshAgent::refreshCorners() {
  corners_.clear();
  remaining_ = 0;
  cornersReachEnd_ = true;
  if (!hasPath_ || !system_ || !system_->query()) return;
  dtQueryFilter filter;
  system_->fillFilter(filter, areaMask_, true);
  float verts[kMaxCorners * 3];
  unsigned char flags[kMaxCorners];
  dtPolyRef refs[kMaxCorners];
  int count = corridor_->findCorners(verts, flags, refs, kMaxCorners, system_->query(), &filter);
  Vec3 from = position_;
  for (int i = 0; i < count; ++i) {
    Vec3 corner = toVec3(verts + 3 * i);
    remaining_ += Vec3::distance(from, corner);
    corners_.push_back(corner);
    from = corner;
  }
  cornersReachEnd_ = count == 0 || (flags[count - 1] & DT_STRAIGHTPATH_END) != 0;
  // Longer than the corner buffer: the rest is at least the straight line to the end.
  if (!cornersReachEnd_) remaining_ += Vec3::distance(from, toVec3(corridor_->getTarget()));
  // Within rounding of the stopping point counts as there, so "arrived" checks hold.
  if (remaining_ - stoppingDistance_ <= kArrivalTolerance)
    remaining_ = std::min(remaining_, stoppingDistance_);
}

std::vector<Vec3> NavMeshAgent::pathCorners() const {
  if (!hasPath()) return {};
  std::vector<Vec3> out{position_};
  out.insert(out.end(), corners_.begin(), corners_.end());
  return out;
}

float NavMeshAgent::remainingDistance() const {
  if (pathPending_) return std::numeric_limits<float>::infinity();
  return hasPath_ ? remaining_ : 0.0f;
}

void NavMeshAgent::resetPath() {
  hasDestination_ = false;
  forgetPath();
  desiredVelocity_ = {};
  if (onMesh_) corridor_->reset(corridor_->getFirstPoly(), data(position_));
}

// Needs registration but not onMesh_, so it can also bring an agent back that had lost the mesh.
// Nothing changes when no polygon is near.
bool NavMeshAgent::warp(Vec3 position) {
  if (!registered_ || !system_ || !system_->query()) return false;
  dtQueryFilter filter;
  system_->fillFilter(filter, areaMask_, false);
  dtPolyRef ref = 0;
  Vec3 nearest;
  Vec3 extents = NavigationSystem::kQueryExtents;
  Vec3 feet = position - Vec3::up() * baseOffset_;
  system_->query()->findNearestPoly(data(feet), data(extents), &filter, &ref, data(nearest));
  if (!ref) return false;
  position_ = nearest;
  corridor_->reset(ref, data(position_));
  onMesh_ = true;
  velocity_ = desiredVelocity_ = {};
  currentSpeed_ = 0;
  hasPath_ = false;
  corners_.clear();
  remaining_ = 0;
  pathPending_ = hasDestination_;
  writeTransform();
  lastWritten_ = transform().position();
  return true;
}

// While this is off, followTransform does not run and lastWritten_ goes stale. Without the
// refresh, the distance covered meanwhile would look like an outside move and pull the agent to
// the transform.
void NavMeshAgent::setUpdatePosition(bool on) {
  if (on == updatePosition_) return;
  updatePosition_ = on;
  // Taking the transform back: it jumps to the simulated position on the next update.
  if (on) lastWritten_ = transform().position();
}

void NavMeshAgent::setAreaMask(std::uint32_t mask) {
  if (mask == areaMask_) return;
  areaMask_ = mask;
  if (hasDestination_) pathPending_ = true;
}

// Someone else moved the transform: follow it along the surface, or re-attach after a jump.
void NavMeshAgent::followTransform() {
  Vec3 now = transform().position();
  if (Vec3::distance(now, lastWritten_) <= kMoveTolerance) return;
  lastWritten_ = now;
  Vec3 feet = now - Vec3::up() * baseOffset_;
  if (onMesh_ && Vec3::distance(feet, position_) <= kFollowDistance) {
    dtQueryFilter filter;
    system_->fillFilter(filter, areaMask_, true);
    corridor_->movePosition(data(feet), system_->query(), &filter);
    position_ = toVec3(corridor_->getPos());
    float height = position_.y;
    if (dtStatusSucceed(
            system_->query()->getPolyHeight(corridor_->getFirstPoly(), data(position_), &height)))
      position_.y = height;
    return;
  }
  // attach() drops the destination, so it is saved and put back. The polygon reference is still
  // good because the mesh has not changed.
  bool hadDestination = hasDestination_;
  Vec3 destination = destination_;
  dtPolyRef destinationPoly = destinationPoly_;
  attach();
  if (onMesh_ && hadDestination) {
    hasDestination_ = true;
    destination_ = destination;
    destinationPoly_ = destinationPoly;
    pathPending_ = true;
  }
}

void NavMeshAgent::tick(double dt) {
  if (!system_ || !system_->query()) return;
  if (updatePosition_) followTransform();
  if (!onMesh_) return;
  // A changed version means some area's passability or cost differs from what the path was planned
  // with.
  if (areaVersion_ != system_->areaVersion_) {
    areaVersion_ = system_->areaVersion_;
    if (hasDestination_) pathPending_ = true;
  }
  if (pathPending_) plan();
  move(static_cast<float>(dt));
  writeTransform();
}

void NavMeshAgent::move(float dt) {
  desiredVelocity_ = {};
  if (dt <= 0) return;
  // Distance left before the stopping point, not the path's end.
  float travel = remaining_ - stoppingDistance_;
  if (!hasPath_ || corners_.empty() || travel <= kArrivalTolerance) {
    currentSpeed_ = 0;
    velocity_ = {};
    return;
  }
  // Height is dropped from the heading so that stairs do not slow the agent; the polygon height is
  // looked up after the step.
  Vec3 toCorner = corners_.front() - position_;
  Vec3 direction = Vec3{toCorner.x, 0, toCorner.z}.normalized();
  if (direction == Vec3{}) {
    refreshCorners();
    return;
  }
  float desiredSpeed = stopped_ ? 0.0f : speed_;
  // Braking curve that ends at rest exactly where the agent stops.
  if (autoBraking_) desiredSpeed = std::min(desiredSpeed, std::sqrt(2 * acceleration_ * travel));
  desiredVelocity_ = direction * desiredSpeed;
  currentSpeed_ = mathf::moveTowards(currentSpeed_, desiredSpeed, acceleration_ * dt);
  // Capped by travel so that a long frame cannot carry the agent past its stopping point.
  float step = std::min(currentSpeed_ * dt, travel);
  if (step <= 0) {
    velocity_ = {};
    return;
  }
  Vec3 before = position_;
  Vec3 wanted = position_ + direction * step;
  dtQueryFilter filter;
  system_->fillFilter(filter, areaMask_, true);
  corridor_->movePosition(data(wanted), system_->query(), &filter);
  position_ = toVec3(corridor_->getPos());
  float height = position_.y;
  if (dtStatusSucceed(
          system_->query()->getPolyHeight(corridor_->getFirstPoly(), data(position_), &height)))
    position_.y = height;
  // Measured from the actual move, so sliding along a wall or climbing shows up in velocity(),
  // unlike desiredVelocity_.
  velocity_ = (position_ - before) / dt;
  refreshCorners();
  // Without the braking curve the agent arrives at speed; a destination set before the next tick
  // would otherwise start from that speed.
  if (!autoBraking_ && remaining_ - stoppingDistance_ <= kArrivalTolerance) currentSpeed_ = 0;
}

void NavMeshAgent::writeTransform() {
  if (updatePosition_) {
    transform().setPosition(nextPosition());
    // Read back rather than taken from nextPosition(), so that any rounding in the transform is
    // not mistaken for an outside move.
    lastWritten_ = transform().position();
  }
  if (updateRotation_) {
    Vec3 flat{velocity_.x, 0, velocity_.z};
    if (flat.length() > kTurnMinSpeed) {
      Quat target = Quat::lookRotation(flat.normalized());
      float maxDegrees = angularSpeed_ * static_cast<float>(world().deltaTime());
      transform().setRotation(Quat::rotateTowards(transform().rotation(), target, maxDegrees));
    }
  }
}

}  // namespace kh::engine
