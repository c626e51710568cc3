// Kept component answers and the systems and singletons by type must give what a plain scan
// gives, whatever happened to the object's components since the last question.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/core/world.h"

using namespace kh::engine;

namespace {

// Not a Component: found by a cross cast, as view id sources are.
class Tagged {
 public:
  virtual ~Tagged() = default;
  virtual int tagValue() const = 0;
};

class Base : public Component {};
class Derived : public Base {};
class Other : public Component, public Tagged {
 public:
  int tagValue() const override { return 7; }
};
class Absent : public Component {};

// What getComponent must answer: the first component that is a T and not destroyed.
template <class T>
T* scan(const GameObject& object, const std::set<const Component*>& doomed) {
  for (const auto& c : object.components())
    if (auto* t = dynamic_cast<T*>(c.get()); t && !doomed.contains(c.get())) return t;
  return nullptr;
}

// Applies a sequence of changes to one object and, after each, compares every kind of lookup
// with the scan. b, d, o add a Base, Derived or Other; x and y destroy the first or last
// component not yet destroyed; f runs a frame, which removes the destroyed ones.
class LookupRun {
 public:
  LookupRun() : object_(world_.createObject("subject")), child_(world_.createObject("child")) {
    child_.transform().setParent(&object_.transform());
  }

  void apply(char op) {
    switch (op) {
      case 'b':
        object_.addComponent<Base>();
        break;
      case 'd':
        object_.addComponent<Derived>();
        break;
      case 'o':
        object_.addComponent<Other>();
        break;
      case 'x':
      case 'y':
        if (Component* c = liveComponent(op == 'x')) {
          doomed_.insert(c);
          world_.destroy(*c);
        }
        break;
      case 'f':
        world_.step(0.02);
        doomed_.clear();  // gone now; their addresses may be reused
        break;
      default:
        FAIL() << "unknown op " << op;
    }
  }

  void expectSameAsScan(const std::string& where) {
    expectFor<Component>(where);
    expectFor<Base>(where);
    expectFor<Derived>(where);
    expectFor<Other>(where);
    expectFor<Tagged>(where);
    expectFor<Absent>(where);
  }

 private:
  template <class T>
  void expectFor(const std::string& where) {
    T* expected = scan<T>(object_, doomed_);
    // Twice: the second answer comes from what the first one kept.
    EXPECT_EQ(object_.getComponent<T>(), expected) << where;
    EXPECT_EQ(object_.getComponent<T>(), expected) << where;
    EXPECT_EQ(child_.getComponentInParent<T>(), expected) << where;
    EXPECT_EQ(object_.getComponentInChildren<T>(), expected) << where;
  }

  Component* liveComponent(bool first) {
    Component* found = nullptr;
    for (const auto& c : object_.components()) {
      if (doomed_.contains(c.get())) continue;
      found = c.get();
      if (first) break;
    }
    return found;
  }

  World world_;
  GameObject& object_;
  GameObject& child_;
  std::set<const Component*> doomed_;
};

void runSequence(const std::string& ops) {
  LookupRun run;
  run.expectSameAsScan("before any change");
  for (std::size_t i = 0; i < ops.size(); ++i) {
    run.apply(ops[i]);
    run.expectSameAsScan("'" + ops + "' after op " + std::to_string(i) + " '" + ops[i] + "'");
  }
}

// Destroys the first Base during its own update, then asks again in the same frame.
class Culler : public Component {
 public:
  void update() override {
    if (done_) return;
    done_ = true;
    firstBefore = getComponent<Base>();
    if (firstBefore) world().destroy(*firstBefore);
    firstAfter = getComponent<Base>();
  }
  Base* firstBefore = nullptr;
  Base* firstAfter = nullptr;

 private:
  bool done_ = false;
};

// What a watcher saw, kept outside it: the watcher is gone by the time the test reads it.
struct Sightings {
  Base* onDisable = nullptr;
  Base* onDestroy = nullptr;
};

// Asks for its sibling while its object is being torn down.
class Watcher : public Component {
 public:
  void onDisable() override { seen->onDisable = getComponent<Base>(); }
  void onDestroy() override { seen->onDestroy = getComponent<Base>(); }
  Sightings* seen = nullptr;
};

}  // namespace

TEST(ComponentLookup, SameAsScanThroughChanges) {
  const char* sequences[] = {
      "b",          // a kept "none" must go when a match arrives
      "bb",         // two of one type: the first answers
      "bbxf",       // the first destroyed: the second answers at once, and after removal
      "bbyf",       // the second destroyed: the first still answers
      "dbo",        // a derived type answers for its base, first come first served
      "obxb",       // destroyed then another added in the same frame
      "bxfbxfb",    // re-added after removal, twice
      "odbyyyf",    // everything destroyed before the frame
      "bdoxxxfdo",  // emptied, then refilled in a different order
  };
  for (const char* ops : sequences) runSequence(ops);
}

TEST(ComponentLookup, SameAsScanThroughSeededSequences) {
  const char alphabet[] = "bdoxyf";
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    Random random(seed);
    std::string ops;
    for (int i = 0; i < 40; ++i) ops += alphabet[random.intExclusive(0, 6)];
    runSequence(ops);
  }
}

TEST(ComponentLookup, DestroyedDuringUpdateIsHiddenAtOnce) {
  World world;
  GameObject& object = world.createObject("a");
  auto& first = object.addComponent<Base>();
  auto& culler = object.addComponent<Culler>();
  auto& second = object.addComponent<Base>();
  EXPECT_EQ(object.getComponent<Base>(), &first);
  world.step(0.02);
  EXPECT_EQ(culler.firstBefore, &first);
  EXPECT_EQ(culler.firstAfter, &second);
  EXPECT_EQ(object.getComponent<Base>(), &second);
  EXPECT_EQ(object.components().size(), 2u);
}

TEST(ComponentLookup, TeardownHidesEachComponentAsItGoes) {
  World world;
  GameObject& object = world.createObject("a");
  Sightings seen;
  object.addComponent<Watcher>().seen = &seen;
  auto& base = object.addComponent<Base>();
  const Base* const baseAddress = &base;
  EXPECT_EQ(object.getComponent<Base>(), &base);
  world.destroy(object);
  world.step(0.02);
  // Each component goes out of sight as its own teardown begins; the watcher goes first.
  EXPECT_EQ(seen.onDisable, baseAddress);
  EXPECT_EQ(seen.onDestroy, nullptr);
}

namespace {
struct FirstSystem : WorldSystem {
  FirstSystem(World& world, std::vector<std::string>& log, std::string label)
      : WorldSystem(world), calls(log), name(std::move(label)) {}
  void onUpdate(double) override { calls.push_back(name); }
  std::vector<std::string>& calls;
  std::string name;
};
struct SecondSystem : FirstSystem {
  using FirstSystem::FirstSystem;
};
struct UnusedSystem : WorldSystem {
  using WorldSystem::WorldSystem;
};
struct PlainSystem : WorldSystem {
  using WorldSystem::WorldSystem;
};
}  // namespace

TEST(World, SystemsAndSingletonsAnswerByExactTypePerWorld) {
  std::vector<std::string> calls;
  World a, b;
  auto& second = a.addSystem<SecondSystem>(calls, "second");
  auto& first = a.addSystem<FirstSystem>(calls, "first");
  EXPECT_EQ(a.system<FirstSystem>(), &first);
  EXPECT_EQ(a.system<SecondSystem>(), &second);
  EXPECT_EQ(a.system<UnusedSystem>(), nullptr);
  EXPECT_EQ(b.system<FirstSystem>(), nullptr);
  auto& plain = a.requireSystem<PlainSystem>();
  EXPECT_EQ(&a.requireSystem<PlainSystem>(), &plain);
  // A second system of one type: the newer answers, both keep their turn in order of adding.
  auto& again = a.addSystem<FirstSystem>(calls, "again");
  EXPECT_EQ(a.system<FirstSystem>(), &again);
  a.step(0.01);
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "first", "again"}));

  int one = 1, two = 2;
  a.setSingleton<int>(&one);
  EXPECT_EQ(a.singleton<int>(), &one);
  EXPECT_EQ(b.singleton<int>(), nullptr);
  EXPECT_EQ(a.singleton<long>(), nullptr);
  a.clearSingleton<int>(&two);  // not the registered one: stays
  EXPECT_EQ(a.singleton<int>(), &one);
  a.clearSingleton<int>(&one);
  EXPECT_EQ(a.singleton<int>(), nullptr);
}
