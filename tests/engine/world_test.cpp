#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/world.h"

using namespace kh::engine;

namespace {

// A per-World singleton, as the game's process-wide objects are.
class Manager : public Component {
 public:
  // Gives null when no World is current, which is the case outside a frame. Callers must therefore
  // ask from inside a hook or handle null.
  static Manager* instance() {
    World* w = World::current();
    return w ? w->singleton<Manager>() : nullptr;
  }
  void awake() override { world().setSingleton<Manager>(this); }
  void onDestroy() override { world().clearSingleton<Manager>(this); }
  int value = 0;
};

// Looks the singleton up inside update, because that is when the component's own World is the
// current one.
class Probe : public Component {
 public:
  void update() override { seen = Manager::instance(); }
  Manager* seen = nullptr;
};

}  // namespace

TEST(World, TwoWorldsSingletonsNeverSeeEachOther) {
  World a({.seed = 1, .name = "a"}), b({.seed = 2, .name = "b"});
  auto& ma = a.createObject("m").addComponent<Manager>();
  auto& mb = b.createObject("m").addComponent<Manager>();
  auto& pa = a.createObject("p").addComponent<Probe>();
  auto& pb = b.createObject("p").addComponent<Probe>();
  // Were the singleton shared by the process, the second Manager's awake would have replaced the
  // first and pa.seen would point to mb.
  a.step(0.01);
  b.step(0.01);
  EXPECT_EQ(pa.seen, &ma);
  EXPECT_EQ(pb.seen, &mb);
  EXPECT_EQ(World::current(), nullptr) << "no World is current outside a frame";
}

TEST(World, FixedStepsCatchUpWithFrameTime) {
  World world;
  int fixedSteps = 0;
  struct Counter : Component {
    int* n;
    explicit Counter(int* c) : n(c) {}
    void fixedUpdate() override {
      ++*n;
      // Inside the fixed hook deltaTime is the fixed step of 0.02, not the frame's 1/60.
      EXPECT_DOUBLE_EQ(world().deltaTime(), 0.02);
    }
  };
  world.createObject("c").addComponent<Counter>(&fixedSteps);
  // One second holds 1.0 / 0.02 = 50 fixed steps spread over 60 frames, so some frames run none.
  world.run(1.0, 60);
  EXPECT_EQ(fixedSteps, 50);
  world.setTimeScale(0);
  world.run(1.0, 60);
  EXPECT_EQ(fixedSteps, 50) << "a paused clock runs no fixed steps";
}

TEST(World, ScenesReplaceObjectsButKeepPersistentOnes) {
  // Scenes are numbered in the order they are added: Menu is 0 and Map is 1. The index checks
  // below rely on this.
  auto scenes = std::make_shared<SceneCatalogue>();
  scenes->add("Menu", [](World& w) { w.createObject("menu-object"); });
  scenes->add("Map", [](World& w) { w.createObject("map-object"); });
  World world({.scenes = scenes});
  std::vector<int> loaded;
  world.sceneLoaded().add([&](int index) { loaded.push_back(index); });

  EXPECT_TRUE(world.loadScene(0));
  world.step(0.01);
  EXPECT_EQ(world.activeSceneName(), "Menu");
  GameObject& keeper = world.createObject("keeper");
  world.dontDestroyOnLoad(keeper);
  // The Ref turns false once its object is destroyed, so it can be tested after the scene change
  // where a plain pointer would dangle.
  Ref<GameObject> menuObject(world.find("menu-object"));
  ASSERT_TRUE(menuObject);

  EXPECT_TRUE(world.loadScene("Map"));
  EXPECT_EQ(world.activeSceneName(), "Menu") << "loads at the end of the frame";
  world.step(0.01);
  EXPECT_EQ(world.activeSceneName(), "Map");
  EXPECT_EQ(world.activeSceneIndex(), 1);
  EXPECT_FALSE(menuObject);
  EXPECT_NE(world.find("keeper"), nullptr);
  EXPECT_NE(world.find("map-object"), nullptr);

  // The operation object reports completion through isDone, which changes only once the step has
  // carried out the load.
  auto op = world.loadSceneAsync(0);
  EXPECT_FALSE(op->isDone);
  world.step(0.01);
  EXPECT_TRUE(op->isDone);
  EXPECT_EQ(world.activeSceneName(), "Menu");
  EXPECT_EQ(loaded, (std::vector<int>{0, 1, 0}));

  // The two failing loads are expected, so log output is discarded. Index 7 is beyond the two
  // scenes in the catalogue.
  world.logger().sink = [](Log::Level, std::string_view) {};
  EXPECT_FALSE(world.loadScene("Nowhere"));
  EXPECT_FALSE(world.loadScene(7));
}

TEST(World, PostedWorkRunsOnTheNextFrame) {
  World world;
  int ran = 0;
  world.post([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  world.step(0.01);
  EXPECT_EQ(ran, 1);
}

TEST(World, ApplicationPauseReachesComponents) {
  World world;
  struct Pausable : Component {
    std::vector<bool> events;
    void onApplicationPause(bool p) override { events.push_back(p); }
  };
  auto& p = world.createObject("p").addComponent<Pausable>();
  // Both calls reach the component directly; no step is needed between them.
  world.setApplicationPaused(true);
  world.setApplicationPaused(false);
  EXPECT_EQ(p.events, (std::vector<bool>{true, false}));
}

TEST(Random, RangesAreInclusiveOrExclusiveAsNamedAndSeeded) {
  Random r(42);
  std::set<int> exclusive, inclusive;
  // With 2000 draws from at most five values, missing one is practically impossible, so the sets
  // below show the exact range. The fixed seed makes the result repeatable.
  for (int i = 0; i < 2000; ++i) {
    exclusive.insert(r.intExclusive(0, 4));
    inclusive.insert(r.intInclusive(0, 4));
    float f = r.floatInclusive(-1.5f, 2.5f);
    ASSERT_GE(f, -1.5f);
    ASSERT_LE(f, 2.5f);
  }
  EXPECT_EQ(exclusive, (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(inclusive, (std::set<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(r.intExclusive(5, 5), 5) << "an empty range gives its lower end";
  // A reversed range gives its first argument.
  EXPECT_EQ(r.intInclusive(-3, -7), -3);

  Random a(7), b(7), c(8);
  EXPECT_EQ(a.nextU64(), b.nextU64());
  // A fresh Random(7) is used because a and b have already moved on by one draw.
  EXPECT_NE(Random(7).nextU64(), c.nextU64());
}

TEST(Transform, WorldPoseThroughParentsAndLookAt) {
  World world;
  GameObject& parent = world.createObject("p");
  GameObject& child = world.createObject("c", &parent.transform());
  parent.transform().setPosition({10, 0, 0});
  parent.transform().setRotation(Quat::euler(0, 90, 0));
  // The parent's 90 degree y turn carries the child's local +z onto +x, so the child stands at 10
  // + 1 = 11 on x and 0 on z.
  child.transform().setLocalPosition({0, 0, 1});
  Vec3 p = child.transform().position();
  EXPECT_NEAR(p.x, 11, 1e-5);
  EXPECT_NEAR(p.z, 0, 1e-5);
  EXPECT_NEAR(child.transform().forward().x, 1, 1e-5) << "y turn of 90 degrees faces +x";

  std::uint64_t stamp = child.transform().poseStamp();
  parent.transform().translate({0, 1, 0});
  EXPECT_NE(child.transform().poseStamp(), stamp) << "a parent move changes the child's stamp";

  child.transform().setParent(nullptr);
  EXPECT_NEAR(child.transform().position().x, 11, 1e-5) << "world pose kept on detach";
  // The child is now at (11, 1, 0) after the parent's move up by 1. The target lies at the same
  // height straight along +z, so both pitch and yaw come out as 0.
  child.transform().lookAt({11, 1, 5});
  Vec3 f = child.transform().forward();
  EXPECT_NEAR(f.z, 1, 1e-5);
  EXPECT_NEAR(child.transform().rotation().eulerAngles().y, 0, 1e-3);
  Vec3 e = Quat::euler(30, 60, 0).eulerAngles();
  EXPECT_NEAR(e.x, 30, 1e-3);
  EXPECT_NEAR(e.y, 60, 1e-3);
}

// Stamps are remembered between moves: what was read before a move must not be handed out after.
TEST(Transform, PoseStampChangesWithEveryAncestorAndOnlyWithThem) {
  World world;
  GameObject& house = world.createObject("house");
  GameObject& room = world.createObject("room", &house.transform());
  GameObject& lamp = world.createObject("lamp", &room.transform());
  GameObject& door = world.createObject("door", &house.transform());
  GameObject& yard = world.createObject("yard");
  auto stamps = [&] {
    return std::vector<std::uint64_t>{lamp.transform().poseStamp(), door.transform().poseStamp(),
                                      yard.transform().poseStamp()};
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<bool> changed;  // lamp, door, yard
  };
  const Step steps[] = {
      {"nothing", [] {}, {false, false, false}},
      {"the house",
       [&] {
         house.transform().translate({1, 0, 0});
       },
       {true, true, false}},
      {"the room",
       [&] { room.transform().setLocalRotation(Quat::euler(0, 10, 0)); },
       {true, false, false}},
      {"the yard",
       [&] {
         yard.transform().setLocalScale({2, 2, 2});
       },
       {false, false, true}},
      {"the lamp taken to the yard",
       [&] { lamp.transform().setParent(&yard.transform(), false); },
       {true, false, false}},
      {"the yard, now above the lamp",
       [&] {
         yard.transform().translate({0, 1, 0});
       },
       {true, false, true}},
      {"the room, no longer above it",
       [&] {
         room.transform().translate({0, 1, 0});
       },
       {false, false, false}},
  };
  std::vector<std::uint64_t> before = stamps();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const std::vector<std::uint64_t> after = stamps();
    for (std::size_t i = 0; i < after.size(); ++i)
      EXPECT_EQ(after[i] != before[i], step.changed[i]) << "object " << i;
    EXPECT_EQ(stamps(), after) << "asked again without a move";
    before = after;
  }
}

TEST(Signal, NestedRaiseAfterRemovalKeepsTheOuterLoopInBounds) {
  Signal<> signal;
  std::vector<std::string> calls;
  // The first handler captures this by reference, so it sees the real id assigned further down,
  // before the signal is raised.
  Signal<>::Id second = 0;
  bool nested = false;
  signal.add([&] {
    calls.push_back("first");
    if (!nested) {
      nested = true;
      signal.remove(second);
      signal();  // raising again from inside must not compact the slots under us
    }
  });
  second = signal.add([&] { calls.push_back("second"); });
  signal.add([&] { calls.push_back("third"); });
  // The outer raise calls first, which removes second and raises again; the inner raise calls
  // first and third. The outer loop then goes on, skips the removed second and calls third.
  signal();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "first", "third", "third"}));
  calls.clear();
  signal();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
}

namespace {
struct LateSystem : WorldSystem {
  using WorldSystem::WorldSystem;
  int animated = 0;
  void onAnimate(double) override { ++animated; }
};
// Creates another system on first use from inside a frame hook, as lazily created systems do.
struct EagerSystem : WorldSystem {
  using WorldSystem::WorldSystem;
  void onUpdate(double) override {
    // The loop ends as soon as the lookup finds the system; the bound of 8 keeps a failing lookup
    // from looping forever.
    for (int i = 0; i < 8 && !world().system<LateSystem>(); ++i)
      world().requireSystem<LateSystem>();
  }
};
}  // namespace

TEST(World, SystemAddedInsideAHookJoinsTheSameFrame) {
  World world;
  world.addSystem<EagerSystem>();
  world.step(0.01);  // ASan: the system list grows while it is being walked
  ASSERT_NE(world.system<LateSystem>(), nullptr);
  // The system was created during onUpdate and still got its onAnimate call in that same frame,
  // exactly once.
  EXPECT_EQ(world.system<LateSystem>()->animated, 1);
}
