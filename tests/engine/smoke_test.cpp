/*
 * Checks that a single step of a fresh World counts one frame.
 */
#include <gtest/gtest.h>

#include "engine/core/world.h"

TEST(WorldSmoke, Steps) {
  kh::engine::World world;
  world.step(0.016);
  EXPECT_EQ(world.frameCount(), 1u);
}
