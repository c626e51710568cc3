#pragma once
// Gets the player somewhere in the house: walks the path (PathWalker) and, when a shut door
// stands on the way, stops in front of it, taps it and walks on once it opens. A drawer left
// open sticks out beyond the chest where the navigation mesh does not know it: held up against
// one that holds nothing, it taps it shut and walks on. A locked door is
// never tapped: the navigation keeps paths out of it until its key is taken, and a path that
// still leads through one counts as no way at all.

#include <cstdint>
#include <string>

#include "bots/house_view.h"
#include "bots/path_walker.h"
#include "bots/player_controls.h"
#include "bots/tapper.h"

namespace kh::bots {

class Traveller {
 public:
  enum class Status : std::uint8_t { Idle, Travelling, Arrived, Unreachable, Stuck };

  // A shut door this far ahead along the path, within this much of it, is opened first, from
  // this far in front of it (straight on, so that the ray does not graze the wall beside it).
  static constexpr float kDoorLookAhead = 2.5f;
  static constexpr float kDoorWidth = 0.6f;
  static constexpr float kDoorStandOff = 0.9f;
  // Taps a door this many times before it counts as in the way for good.
  static constexpr int kDoorTries = 3;
  // Waits this long for a tapped door to start swinging.
  static constexpr double kDoorAnswerSeconds = 1.5;
  // Held up with an open drawer this near (across the floor), it shuts it, at most this often
  // for one walk.
  static constexpr float kDrawerInTheWay = 1.0f;
  static constexpr int kDrawerTries = 2;

  Traveller(engine::World& world, PlayerControls& controls, const HouseView& house)
      : world_(world),
        controls_(controls),
        house_(house),
        walker_(world, controls),
        tapper_(world, controls) {}

  Status goTo(engine::Vec3 point, float within = 0.35f);
  void stop();
  Status update(double dt);

  Status status() const { return status_; }
  const PathWalker& walker() const { return walker_; }
  PathWalker& walker() { return walker_; }
  // Doors this traveller tapped open, and drawers in its way it tapped shut.
  std::uint64_t doorsOpened() const { return doorsOpened_; }
  std::uint64_t drawersShut() const { return drawersShut_; }
  // What last kept it from a door ("door 104: the ray meets Wall"), for diagnostics.
  const std::string& doorTrouble() const { return doorTrouble_; }

 private:
  enum class DoorStep : std::uint8_t { None, Approaching, Tapping, Waiting, ShuttingDrawer };
  void updateDoor(double dt);
  // An open drawer at hand with nothing in it: tapped shut. False when there is none.
  bool shutDrawerInTheWay();
  void updateDrawer(double dt);
  void backOnTheWay();
  bool lockedOnWay() const;

  engine::World& world_;
  PlayerControls& controls_;
  const HouseView& house_;
  PathWalker walker_;
  Tapper tapper_;
  Status status_ = Status::Idle;
  DoorStep doorStep_ = DoorStep::None;
  engine::Ref<game::DoorHandler> door_;
  engine::Ref<game::DrawerHandler> drawer_;
  int drawerTries_ = 0;
  double drawerTappedAt_ = -1;
  std::uint64_t drawersShut_ = 0;
  engine::Vec3 doorway_;
  engine::Vec3 doorFront_;
  // Where the traveller is going, kept while it steps aside to a door.
  engine::Vec3 goal_;
  float within_ = 0.35f;
  int doorTries_ = 0;
  double doorTappedAt_ = 0;
  std::uint64_t doorsOpened_ = 0;
  std::string doorTrouble_;
};

}  // namespace kh::bots
