#pragma once
// Turns the local character to look into the house when it arrives: on its first frame and
// after a jump of more than 3 m (the move to the start area, a respawn). A character comes in
// facing wherever its spawn point happens to point, often a wall a step away, and a person's
// first act would be to turn round. The turn goes through the character's look, as a mouse's
// would, so the game sees nothing but a person looking; looking oneself ends it.

#include <optional>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/world.h"

namespace kh::client {

class ArrivalView {
 public:
  // Once a frame before the World steps.
  void update(engine::World& world);
  // The person looked around: the view is theirs until the next arrival.
  void lookedAround() { turning_ = 0; }
  bool turning() const { return turning_ > 0; }

  // The yaw in degrees (0 along +z, 90 along +x) with the most open room ahead of `eye` at its
  // height, judged by level rays; `reach` is how far that room goes. Nothing when no physics.
  static std::optional<float> openestYaw(engine::World& world, engine::Vec3 eye, float currentYaw,
                                         float& reach);

 private:
  engine::Ref<engine::GameObject> character_;
  engine::Vec3 last_;
  int turning_ = 0;   // frames left to finish the turn
  int settling_ = 0;  // frames to wait before judging, while the body lands
  std::optional<float> target_;
};

}  // namespace kh::client
