/*
 * Plans a path from the player's feet and follows it corner by corner, turning the view and
 * pushing the stick through PlayerControls. walkTo plans at once, and update then has to run once
 * per frame: it checks for arrival, replans when due, steers, and last judges headway by how far
 * remaining() has shrunk. Both planning and walking need an attached character. Every end of a
 * walk lets go of the stick, so the player does not drift on.
 */
#include "bots/path_walker.h"

#include <cmath>

namespace kh::bots {

using engine::Vec3;

namespace {

// A corner counts as passed this close, measured across the floor.
constexpr float kCornerReach = 0.3f;
// Corners and destinations more than this far above or below are on another floor.
constexpr float kSameFloor = 1.2f;

float flatDistance(Vec3 a, Vec3 b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

// Height is tested apart from floor distance, so a corner directly above or below on another
// storey does not count as reached.
bool near(Vec3 a, Vec3 b, float within) {
  return flatDistance(a, b) < within && std::fabs(a.y - b.y) < kSameFloor;
}

}  // namespace

PathWalker::Status PathWalker::walkTo(Vec3 destination, float within) {
  destination_ = destination;
  within_ = within;
  status_ = Status::Walking;
  if (!plan()) {
    status_ = Status::Unreachable;
    controls_.steer({});
  }
  best_ = remaining();
  bestAt_ = world_.timeSeconds();
  replannedStill_ = false;
  return status_;
}

void PathWalker::stop() {
  status_ = Status::Idle;
  path_ = {};
  controls_.steer({});
}

// Replaces path_ only on success, so a failed plan leaves the former path in place. plannedAt_ is
// set either way and restarts the replan timer.
bool PathWalker::plan() {
  auto* nav = world_.system<engine::NavigationSystem>();
  plannedAt_ = world_.timeSeconds();
  if (!nav || !controls_.attached()) return false;
  engine::NavPath path = nav->calculatePath(controls_.feet(), destination_);
  if (path.status != engine::NavPathStatus::Complete || path.corners.empty()) return false;
  path_ = std::move(path);
  // Corner 0 is where the path starts, at the player, so walking aims at corner 1.
  corner_ = 1;
  advanceCorner();
  return true;
}

bool PathWalker::reachable(Vec3 point, float* length) const {
  auto* nav = world_.system<engine::NavigationSystem>();
  if (!nav || !controls_.attached()) return false;
  engine::NavPath path = nav->calculatePath(controls_.feet(), point);
  if (path.status != engine::NavPathStatus::Complete) return false;
  if (length) *length = path.length();
  return true;
}

void PathWalker::advanceCorner() {
  const Vec3 feet = controls_.feet();
  // Stops at the last corner at the latest, which keeps corner_ a valid index; reaching that one
  // is judged by within_ in update.
  while (corner_ + 1 < path_.corners.size() && near(feet, path_.corners[corner_], kCornerReach))
    ++corner_;
}

float PathWalker::remaining() const {
  if (path_.corners.empty() || !controls_.attached()) return 0;
  const std::size_t next = std::min(corner_, path_.corners.size() - 1);
  float total = flatDistance(controls_.feet(), path_.corners[next]);
  for (std::size_t i = next + 1; i < path_.corners.size(); ++i)
    total += Vec3::distance(path_.corners[i - 1], path_.corners[i]);
  return total;
}

std::vector<Vec3> PathWalker::ahead(float distance) const {
  std::vector<Vec3> out;
  if (path_.corners.empty() || !controls_.attached()) return out;
  out.push_back(controls_.feet());
  float left = distance;
  for (std::size_t i = std::min(corner_, path_.corners.size() - 1); i < path_.corners.size(); ++i) {
    const Vec3 from = out.back();
    const Vec3 to = path_.corners[i];
    const float length = Vec3::distance(from, to);
    if (length >= left) {
      // Cuts the last leg to fit: with 5 m asked and legs of 3 m and 4 m, 2 m are left for the
      // second, which ends halfway.
      out.push_back(length > 0 ? from + (to - from) * (left / length) : to);
      break;
    }
    out.push_back(to);
    left -= length;
  }
  return out;
}

PathWalker::Status PathWalker::update(double dt) {
  if (status_ != Status::Walking) return status_;
  if (!controls_.attached()) {
    stop();
    return status_;
  }
  const double now = world_.timeSeconds();
  const Vec3 feet = controls_.feet();
  const bool atEnd = !path_.corners.empty() && near(feet, path_.corners.back(), within_);
  if (near(feet, destination_, within_) || atEnd) {
    controls_.steer({});
    status_ = Status::Arrived;
    return status_;
  }
  if (now - plannedAt_ >= kReplanEvery && !plan()) {
    controls_.steer({});
    status_ = Status::Unreachable;
    return status_;
  }
  advanceCorner();
  if (path_.corners.size() < 2) {
    controls_.steer({});
    status_ = Status::Unreachable;
    return status_;
  }

  // Face the next corner, then walk; slow down while still turning, as a thumb would.
  const Vec3 target = path_.corners[std::min(corner_, path_.corners.size() - 1)];
  const float error = controls_.faceDirection(target - feet, dt);
  // An error of 30 degrees walks at 0.35, one of 60 turns on the spot.
  const float forward = error < 12 ? 1.0f : error < 45 ? 0.35f : 0.0f;
  controls_.steer({0, forward});

  const float left = remaining();
  // The 0.1 m margin keeps jitter from passing as headway, while slow progress still adds up
  // against best_.
  if (left < best_ - 0.1f) {
    best_ = left;
    bestAt_ = now;
    replannedStill_ = false;
  } else if (left < kCloseEnough && now - bestAt_ >= kCloseEnoughAfter) {
    controls_.steer({});
    status_ = Status::Arrived;
  } else if (now - bestAt_ >= kStuckAfter) {
    controls_.steer({});
    status_ = Status::Stuck;
  } else if (now - bestAt_ >= kReplanWhenStill && !replannedStill_) {
    replannedStill_ = true;
    // A new path may be longer, so best_ starts afresh; bestAt_ stays, so Stuck still comes on
    // time.
    if (plan()) best_ = remaining();
  }
  return status_;
}

}  // namespace kh::bots
