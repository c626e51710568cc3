#pragma once
// A small two-floor building made of triangles:
//   ground floor y = 0, x 0..12, z 0..8, split by a wall at x 8..8.2 with a 1 m doorway at
//   z 3.5..4.5 (its own area), the east room beyond it;
//   upper floor y = 3 over x 0..3;
//   a ramp in z 0..2 from the upper floor's edge (x 3, y 3) down to the ground (x 7.5).

#include <gtest/gtest.h>

#include <memory>

#include "engine/nav/nav_mesh.h"

namespace kh::engine::test {

inline constexpr int kDoorArea = 1;

inline const Vec3 kGroundWest{1.5f, 0, 6};  // under the upper floor
inline const Vec3 kGroundMiddle{5.5f, 0, 6};
inline const Vec3 kEastRoom{10.5f, 0, 6};
inline const Vec3 kUpperFloor{1.5f, 3, 6};

inline NavMeshBuildInput houseInput() {
  NavMeshBuildInput input;
  // Ground slab and the upper floor slab.
  input.addBox(Bounds::fromMinMax({0, -0.2f, 0}, {12, 0, 8}));
  input.addBox(Bounds::fromMinMax({0, 2.8f, 0}, {3, 3, 8}));
  // Dividing wall with a doorway.
  input.addBox(Bounds::fromMinMax({8, 0, 0}, {8.2f, 2.5f, 3.5f}), kNavNotWalkable);
  input.addBox(Bounds::fromMinMax({8, 0, 4.5f}, {8.2f, 2.5f, 8}), kNavNotWalkable);
  input.addBox(Bounds::fromMinMax({8, 2.1f, 3.5f}, {8.2f, 2.5f, 4.5f}), kNavNotWalkable);
  // Ramp, about 34 degrees.
  input.addQuad({3, 3, 0}, {3, 3, 2}, {7.5f, 0, 2}, {7.5f, 0, 0});
  input.volumes.push_back(
      NavConvexVolume::box(Bounds::fromMinMax({7.8f, -0.5f, 3.3f}, {8.4f, 2, 4.7f}), kDoorArea));
  return input;
}

// The fixture's mesh, baked once per test program.
inline std::shared_ptr<const NavMesh> houseMesh() {
  static std::shared_ptr<const NavMesh> mesh = [] {
    NavBakeResult result = NavMesh::bake(houseInput());
    EXPECT_TRUE(result) << result.error;
    return result.mesh;
  }();
  return mesh;
}

}  // namespace kh::engine::test
