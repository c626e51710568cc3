// Bake and load time of a house-sized mesh and the cost of a path across its floors.
//
// The house: three floors (basement, ground, upper) of 20 x 14 m each (840 m² in all), nine
// rooms per floor behind walls with 1 m doorways, furniture, and stairs of real 0.19 m steps
// between the floors.

#include <benchmark/benchmark.h>

#include "engine/core/world.h"
#include "engine/nav/navigation_system.h"

using namespace kh::engine;

namespace {

constexpr float kFloorHeight = 3.0f;
constexpr float kWidth = 20.0f;  // x
constexpr float kDepth = 14.0f;  // z
constexpr float kWallHeight = 2.6f;
constexpr float kWallThickness = 0.15f;

void addBlock(NavMeshBuildInput& input, Vec3 lo, Vec3 hi) {
  input.addBox(Bounds::fromMinMax(lo, hi), kNavNotWalkable);
}

// A wall along x (at z) or along z (at x) from `from` to `to`, with 1 m doorways centred on
// the given positions.
void addWall(NavMeshBuildInput& input, float y, bool alongX, float at, float from, float to,
             std::initializer_list<float> doorways) {
  float start = from;
  auto piece = [&](float a, float b) {
    if (b - a < 0.05f) return;
    if (alongX)
      addBlock(input, {a, y, at}, {b, y + kWallHeight, at + kWallThickness});
    else
      addBlock(input, {at, y, a}, {at + kWallThickness, y + kWallHeight, b});
  };
  for (float door : doorways) {
    piece(start, door - 0.5f);
    start = door + 0.5f;
  }
  piece(start, to);
}

// Steps rising towards -x from (x0, y) over `length` metres, in z from z0 to z1.
void addStairs(NavMeshBuildInput& input, float x0, float y, float z0, float z1) {
  constexpr int kSteps = 16;
  constexpr float kTread = 0.28f;
  const float riser = kFloorHeight / kSteps;
  for (int i = 0; i < kSteps; ++i) {
    float xHigh = x0 - kTread * static_cast<float>(i);
    float top = y + riser * static_cast<float>(i + 1);
    input.addBox(Bounds::fromMinMax({xHigh - kTread, y, z0}, {xHigh, top, z1}));
  }
}

NavMeshBuildInput houseInput() {
  NavMeshBuildInput input;
  const float stairLength = 16 * 0.28f;
  for (int floor = 0; floor < 3; ++floor) {
    float y = (floor - 1) * kFloorHeight;
    // Slab, leaving the opening of the stairs that arrive from below.
    if (floor == 0) {
      input.addBox(Bounds::fromMinMax({0, y - 0.2f, 0}, {kWidth, y, kDepth}));
    } else {
      float z0 = floor == 1 ? 0.0f : kDepth - 1.2f;
      float z1 = z0 + 1.2f;
      float x0 = 18.5f - stairLength;
      input.addBox(Bounds::fromMinMax({0, y - 0.2f, 0}, {x0, y, kDepth}));
      input.addBox(Bounds::fromMinMax({18.5f, y - 0.2f, 0}, {kWidth, y, kDepth}));
      if (z0 > 0) input.addBox(Bounds::fromMinMax({x0, y - 0.2f, 0}, {18.5f, y, z0}));
      if (z1 < kDepth) input.addBox(Bounds::fromMinMax({x0, y - 0.2f, z1}, {18.5f, y, kDepth}));
    }
    // Outer walls.
    addWall(input, y, true, -kWallThickness, 0, kWidth, {});
    addWall(input, y, true, kDepth, 0, kWidth, {});
    addWall(input, y, false, -kWallThickness, 0, kDepth, {});
    addWall(input, y, false, kWidth, 0, kDepth, {});
    // Rooms: walls along z at x = 5 and 10, along x at z = 4.5 and 9.5 (west of the hall).
    addWall(input, y, false, 5, 1.5f, kDepth, {3, 7, 12});
    addWall(input, y, false, 10, 1.5f, kDepth, {3, 7, 12});
    addWall(input, y, true, 4.5f, 0, 10, {2.5f, 7.5f});
    addWall(input, y, true, 9.5f, 0, 10, {2.5f, 7.5f});
    // Furniture: a table and a wardrobe per room.
    for (float rx : {0.0f, 5.0f}) {
      for (float rz : {0.0f, 4.5f, 9.5f}) {
        addBlock(input, {rx + 1.5f, y, rz + 1.5f}, {rx + 2.7f, y + 0.8f, rz + 2.3f});
        addBlock(input, {rx + 0.3f, y, rz + 3.3f}, {rx + 1.3f, y + 2.0f, rz + 3.9f});
      }
    }
    // Stairs up to the next floor.
    if (floor < 2) {
      float z0 = floor == 0 ? 0.0f : kDepth - 1.2f;
      addStairs(input, 18.5f, y, z0, z0 + 1.2f);
    }
  }
  return input;
}

const NavMeshBuildInput& house() {
  static const NavMeshBuildInput input = houseInput();
  return input;
}

void BM_NavBake(benchmark::State& state) {
  int polygons = 0;
  for (auto _ : state) {
    NavBakeResult result = NavMesh::bake(house());
    if (!result) {
      state.SkipWithError(result.error.c_str());
      return;
    }
    polygons = result.mesh->polygonCount();
    state.counters["bytes"] = static_cast<double>(result.mesh->bytes().size());
  }
  state.counters["polygons"] = polygons;
  state.counters["triangles"] = static_cast<double>(house().indices.size() / 3);
}
BENCHMARK(BM_NavBake)->Unit(benchmark::kMillisecond);

// Loading a cached bake: the full check of the bytes plus Detour's set-up.
void BM_NavLoad(benchmark::State& state) {
  static const std::shared_ptr<const NavMesh> mesh = NavMesh::bake(house()).mesh;
  if (!mesh) {
    state.SkipWithError("bake failed");
    return;
  }
  for (auto _ : state) {
    NavLoadResult loaded = NavMesh::fromBytes(mesh->bytes());
    if (!loaded) {
      state.SkipWithError(loaded.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(loaded.mesh.get());
  }
}
BENCHMARK(BM_NavLoad)->Unit(benchmark::kMicrosecond);

void BM_NavPath(benchmark::State& state) {
  static const std::shared_ptr<const NavMesh> mesh = NavMesh::bake(house()).mesh;
  if (!mesh) {
    state.SkipWithError("bake failed");
    return;
  }
  World world;
  auto& nav = world.requireSystem<NavigationSystem>();
  nav.setMesh(mesh);
  // From a basement room in the far corner to an upper-floor room in the other one.
  const Vec3 from{1.0f, -kFloorHeight, 12.5f};
  const Vec3 to{2.5f, kFloorHeight, 1.0f};
  NavPath check = nav.calculatePath(from, to);
  if (check.status != NavPathStatus::Complete) {
    state.SkipWithError("floors are not connected");
    return;
  }
  for (auto _ : state) {
    NavPath path = nav.calculatePath(from, to);
    benchmark::DoNotOptimize(path.corners.data());
  }
  state.counters["corners"] = static_cast<double>(check.corners.size());
  state.counters["length_m"] = check.length();
}
BENCHMARK(BM_NavPath)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
