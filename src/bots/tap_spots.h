#pragma once
// Where a player can stand to tap a thing: spots on the navigation mesh round it, within the
// tap's reach, from which the game's own tap cast lands on it from the spot and from a hand's
// breadth around it (the player stops near a spot, not on it). The spots hang on the house, not
// on the player, so they are kept a while per thing; which of them the player can walk to, and
// how far, is asked afresh each time.

#include <optional>
#include <vector>

#include "bots/path_walker.h"
#include "bots/tapper.h"
#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/world.h"

namespace kh::bots {

class TapSpots {
 public:
  // Spots are worked out again after this long (a door or a drawer may have moved in the way).
  static constexpr double kKeptFor = 10;

  struct Stand {
    engine::Vec3 at;
    float length = 0;  // of the walk there
  };

  TapSpots(engine::World& world, TapRay ray) : world_(world), ray_(ray) {}

  // The nearest spot the walker can get to from `feet` to tap `target` at `aim`; `bounds` are
  // the target's.
  std::optional<Stand> standFor(engine::GameObject& target, engine::Vec3 aim,
                                const engine::Bounds& bounds, engine::Vec3 feet,
                                const PathWalker& walker) const;
  // Loose things (rounds, a firearm) that the tap met instead of `target` from the spots round
  // it, as standFor last worked them out: picked up, they let the tap through.
  std::vector<engine::GameObject*> coversOf(engine::GameObject& target, engine::Vec3 aim,
                                            const engine::Bounds& bounds) const;

 private:
  struct Spots {
    engine::Ref<engine::GameObject> target;
    engine::Vec3 aim;
    double at = 0;
    std::vector<std::vector<engine::Vec3>> rings;  // nearer ring first
    std::vector<engine::Ref<engine::GameObject>> covers;
  };
  const Spots& spotsFor(engine::GameObject& target, engine::Vec3 aim,
                        const engine::Bounds& bounds) const;

  engine::World& world_;
  TapRay ray_;
  mutable std::vector<Spots> spots_;
};

}  // namespace kh::bots
