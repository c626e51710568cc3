#pragma once
// Walks the player to a point along a path of the navigation mesh, with the stick and the look
// only: it turns the view toward the next corner and pushes the stick forward once it faces it,
// as a person with a thumb on the stick would. The path is planned again now and then, and when
// the player stops making headway (a shut door, another player in the way), so that doors that
// open and areas that become passable are used.

#include <cstdint>
#include <vector>

#include "bots/player_controls.h"
#include "engine/core/math.h"
#include "engine/nav/navigation_system.h"

namespace kh::bots {

class PathWalker {
 public:
  enum class Status : std::uint8_t {
    Idle,         // no destination
    Walking,      // on the way
    Arrived,      // within reach of the destination
    Unreachable,  // no complete path from here
    Stuck         // no headway for a while; the caller decides (open a door, give up)
  };

  // Seconds without headway before the walker plans again, and before it reports Stuck.
  static constexpr double kReplanWhenStill = 1.0;
  static constexpr double kStuckAfter = 3.0;
  // Held up this near the destination, it counts as there: a spot on the mesh's edge can lie a
  // hair beyond where the body fits.
  static constexpr float kCloseEnough = 0.45f;
  static constexpr double kCloseEnoughAfter = 0.5;
  // A path is planned again this often, to follow doors and areas that changed.
  static constexpr double kReplanEvery = 2.5;

  PathWalker(engine::World& world, PlayerControls& controls) : world_(world), controls_(controls) {}

  // A new destination; the path is planned at once. `within`: horizontal distance that counts
  // as arrived.
  Status walkTo(engine::Vec3 destination, float within = 0.35f);
  // Stops where it stands; the stick is let go.
  void stop();
  // One frame of walking; lets go of the stick when it arrives or cannot go on.
  Status update(double dt);

  Status status() const { return status_; }
  const engine::Vec3& destination() const { return destination_; }
  const engine::NavPath& path() const { return path_; }
  // The path from where the player stands, over the next `distance` metres.
  std::vector<engine::Vec3> ahead(float distance) const;
  // Length of the path still to walk.
  float remaining() const;

  // Whether a complete path leads from the player to `point`, and how long it is.
  bool reachable(engine::Vec3 point, float* length = nullptr) const;

 private:
  bool plan();
  void advanceCorner();

  engine::World& world_;
  PlayerControls& controls_;
  Status status_ = Status::Idle;
  engine::Vec3 destination_;
  float within_ = 0.35f;
  engine::NavPath path_;
  std::size_t corner_ = 1;
  double plannedAt_ = 0;
  // Headway: the least remaining distance so far and when it last shrank.
  float best_ = 0;
  double bestAt_ = 0;
  bool replannedStill_ = false;
};

}  // namespace kh::bots
