// Figures for one World the size of a house: a frame of the whole World, and the physics
// queries the game makes most (sight and interaction rays, sphere overlaps by layer).
//
// The World: 60 x 60 m, three floors 4 m apart, rooms of 6 x 6 m with door gaps; 1,500 static
// boxes (floor slabs, wall segments, furniture), 500 objects whose component works every frame
// and runs a routine, and 20 balls rolling from room to room; and a fixed step of that house in
// play, with resting trigger pairs and walkers that feel for walls.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/world.h"
#include "engine/physics/physics_world.h"

namespace kh::engine {
namespace {

constexpr float kHouseSize = 60;
constexpr float kRoomSize = 6;
constexpr float kFloorHeight = 4;
constexpr int kFloors = 3;
constexpr int kStaticBoxes = 1500;
constexpr int kWorkers = 500;
constexpr int kBalls = 20;

// Per-frame work on its own transform, and a routine that waits on time and frames.
class Flicker : public Component {
 public:
  void start() override { startRoutine(pulse()); }
  void update() override {
    static const Quat turn = Quat::angleAxis(0.5f, Vec3::up());
    transform().setLocalRotation(transform().localRotation() * turn);
  }

 private:
  Routine pulse() {
    for (;;) {
      co_await WaitSeconds{0.25 + 0.5 * world().random().value()};
      for (int i = 0; i < 3; ++i) co_await NextFrame{};
      ++pulses_;
    }
  }
  int pulses_ = 0;
};

// Gives its ball a new heading every second.
class Roamer : public Component {
 public:
  void start() override { startRoutine(roam()); }

 private:
  Routine roam() {
    auto* body = getComponent<Rigidbody>();
    for (;;) {
      Vec2 heading = world().random().insideUnitCircle();
      body->setVelocity({heading.x * 4, body->velocity().y, heading.y * 4});
      co_await WaitSeconds{1};
    }
  }
};

struct House {
  std::unique_ptr<World> world;
  PhysicsWorld* physics = nullptr;

  House() : world(std::make_unique<World>(World::Options{.seed = 7, .name = "house"})) {
    physics = &world->requireSystem<PhysicsWorld>();
    Random& random = world->random();
    int boxes = 0;
    auto addBox = [&](Vec3 position, Vec3 size, float yaw) {
      GameObject& o = world->createObject("static");
      o.setStatic(true);
      o.setLayer(layers::kGround);
      o.transform().setPositionAndRotation(position, Quat::angleAxis(yaw, Vec3::up()));
      o.addComponent<BoxCollider>().setSize(size);
      ++boxes;
    };
    World::Construction construction(*world);
    const float half = kHouseSize / 2;
    const int rooms = static_cast<int>(kHouseSize / kRoomSize);
    for (int floor = 0; floor < kFloors; ++floor) {
      float y = floor * kFloorHeight;
      addBox({0, y - 0.15f, 0}, {kHouseSize, 0.3f, kHouseSize}, 0);
      // Wall lines every room, each room side a 4 m wall and a 2 m door gap.
      for (int line = 0; line <= rooms; ++line) {
        float at = -half + line * kRoomSize;
        for (int room = 0; room < rooms; ++room) {
          float from = -half + room * kRoomSize;
          addBox({at, y + 1.85f, from + 2}, {0.2f, 3.7f, 4}, 0);
          addBox({from + 2, y + 1.85f, at}, {4, 3.7f, 0.2f}, 0);
        }
      }
    }
    // Furniture in the rooms until the count is reached.
    while (boxes < kStaticBoxes) {
      int floor = random.intExclusive(0, kFloors);
      Vec3 size{random.floatInclusive(0.4f, 1.6f), random.floatInclusive(0.4f, 1.2f),
                random.floatInclusive(0.4f, 1.6f)};
      Vec3 where{random.floatInclusive(-half + 1, half - 1), floor * kFloorHeight + size.y / 2,
                 random.floatInclusive(-half + 1, half - 1)};
      addBox(where, size, random.floatInclusive(0, 90));
    }
    for (int i = 0; i < kWorkers; ++i) {
      GameObject& lamp = world->createObject("lamp");
      lamp.transform().setPosition(randomPoint(3.5f));
      lamp.addComponent<Flicker>();
    }
    for (int i = 0; i < kBalls; ++i) {
      GameObject& ball = world->createObject("ball");
      ball.setLayer(layers::kItem);
      ball.transform().setPosition(randomPoint(1.0f));
      ball.addComponent<SphereCollider>().setRadius(0.3f);
      ball.addComponent<Rigidbody>();
      ball.addComponent<Roamer>();
    }
  }

  // A point in the middle of a random room, `height` above its floor.
  Vec3 randomPoint(float height) {
    Random& random = world->random();
    const int rooms = static_cast<int>(kHouseSize / kRoomSize);
    float x = -kHouseSize / 2 + (random.intExclusive(0, rooms) + 0.5f) * kRoomSize;
    float z = -kHouseSize / 2 + (random.intExclusive(0, rooms) + 0.5f) * kRoomSize;
    float y = random.intExclusive(0, kFloors) * kFloorHeight + height;
    return {x + random.floatInclusive(-2, 2), y, z + random.floatInclusive(-2, 2)};
  }

  // Two seconds of play so that the balls are rolling and the routines are spread out.
  void warmUp() { world->run(2.0, 60); }
};

void BM_WorldFrame(benchmark::State& state) {
  House house;
  house.warmUp();
  for (auto _ : state) house.world->step(1 / 60.0);
  state.counters["objects"] = static_cast<double>(house.world->objectCount());
  state.counters["simulated"] = static_cast<double>(house.physics->simulatedObjectCount());
}
BENCHMARK(BM_WorldFrame)->Unit(benchmark::kMicrosecond);

void BM_Raycast(benchmark::State& state) {
  House house;
  house.warmUp();
  Random& random = house.world->random();
  std::vector<Ray> rays;
  for (int i = 0; i < 1024; ++i) {
    Vec3 direction = random.onUnitSphere();
    direction.y *= 0.3f;  // mostly along the floors, as sight rays go
    rays.push_back({house.randomPoint(1.6f), direction.normalized()});
  }
  std::size_t next = 0, hits = 0;
  for (auto _ : state) {
    const Ray& ray = rays[next++ & 1023];
    auto hit = house.physics->raycast(ray, 20);
    hits += hit.has_value();
    benchmark::DoNotOptimize(hit);
  }
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(next);
}
BENCHMARK(BM_Raycast);

void BM_SphereOverlap(benchmark::State& state) {
  House house;
  house.warmUp();
  std::vector<Vec3> centres;
  for (int i = 0; i < 1024; ++i) centres.push_back(house.randomPoint(1.0f));
  std::size_t next = 0, found = 0;
  for (auto _ : state) {
    auto colliders = house.physics->overlapSphere(centres[next++ & 1023], 3.0f, kAllLayers);
    found += colliders.size();
    benchmark::DoNotOptimize(colliders);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(next);
}
BENCHMARK(BM_SphereOverlap);

// One fixed step of a house in play: 200 trigger zones round 400 items that lie still in them
// (pairs that stand step after step), and 8 characters that each move, carry a trigger and feel
// for walls with 9 sphere overlaps a step, as the game's walkers do.
void BM_FixedStepRestingPairs(benchmark::State& state) {
  House house;
  World& world = *house.world;
  Random& random = world.random();
  {
    World::Construction construction(world);
    for (int i = 0; i < 200; ++i) {
      GameObject& zone = world.createObject("zone");
      zone.setStatic(true);
      zone.transform().setPosition(house.randomPoint(1.0f));
      auto& box = zone.addComponent<BoxCollider>();
      box.setSize({3, 2, 3});
      box.setTrigger(true);
      for (int j = 0; j < 2; ++j) {
        GameObject& item = world.createObject("item");
        item.setLayer(layers::kItem);
        item.transform().setPosition(
            zone.transform().position() +
            Vec3{random.floatInclusive(-1, 1), 0, random.floatInclusive(-1, 1)});
        item.addComponent<BoxCollider>().setSize({0.3f, 0.3f, 0.3f});
      }
    }
  }
  std::vector<Transform*> walkers;
  for (int i = 0; i < 8; ++i) {
    GameObject& walker = world.createObject("walker");
    walker.transform().setPosition(house.randomPoint(0.0f));
    auto& hitBox = walker.addComponent<CapsuleCollider>();
    hitBox.setRadius(0.4f);
    hitBox.setHeight(1.8f);
    hitBox.setTrigger(true);
    walkers.push_back(&walker.transform());
  }
  house.warmUp();
  std::size_t found = 0, steps = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < walkers.size(); ++i) {
      const float turn = 0.02f * static_cast<float>(steps) + static_cast<float>(i);
      Vec3 feet = walkers[i]->position() + Vec3{std::cos(turn), 0, std::sin(turn)} * 0.05f;
      for (float h : {0.5f, 0.9f, 1.3f})
        for (int pass = 0; pass < 3; ++pass)
          found += house.physics->overlapSphere(feet + Vec3{0, h, 0}, 0.4f, kAllLayers).size();
      walkers[i]->setPosition(feet);
    }
    world.step(0.02);
    ++steps;
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(steps);
  state.counters["simulated"] = static_cast<double>(house.physics->simulatedObjectCount());
}
BENCHMARK(BM_FixedStepRestingPairs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kh::engine

BENCHMARK_MAIN();
