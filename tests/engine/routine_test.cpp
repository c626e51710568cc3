/*
 * Drives coroutine routines and named timers through a World whose clock is advanced by hand. A
 * test starts a routine or timer, moves time on with step or run, then reads the log, stamps or
 * counters that the resumed code wrote. A routine body runs at once up to its first wait, so those
 * entries exist before any frame. Later entries depend on the frame phase or clock that ends the
 * wait.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/world.h"

using namespace kh::engine;

namespace {

// Routines and frame hooks write to the same log, so its order shows where a routine resumes
// relative to update and lateUpdate.
class Sequencer : public Component {
 public:
  std::vector<std::string> log;
  std::vector<double> stamps;
  bool flag = false;

  void update() override { log.push_back("update"); }
  void lateUpdate() override { log.push_back("late"); }

  Routine waitScaled(double s) {
    co_await WaitSeconds{s};
    stamps.push_back(world().timeSeconds());
  }
  Routine waitReal(double s) {
    co_await WaitRealSeconds{s};
    stamps.push_back(world().unscaledTime());
  }
  Routine endOfFrame() {
    log.push_back("routine-start");
    co_await EndOfFrame{};
    log.push_back("end-of-frame");
  }
  Routine nextFrames(int n) {
    for (int i = 0; i < n; ++i) {
      co_await NextFrame{};
      stamps.push_back(static_cast<double>(world().frameCount()));
    }
  }
  Routine untilFlag() {
    co_await WaitUntil{[this] { return flag; }};
    log.push_back("flag");
  }
  Routine child() {
    log.push_back("child-begin");
    co_await WaitSeconds{0.1};
    log.push_back("child-end");
  }
  Routine parent() {
    log.push_back("parent-begin");
    co_await child();
    log.push_back("parent-after-child");
    co_await child();
    log.push_back("parent-end");
  }
  Routine forever() {
    for (;;) {
      co_await NextFrame{};
      stamps.push_back(1);
    }
  }
  // The handle is read only after the first wait. startRoutine runs the body up to that wait
  // before it returns, so an earlier read would see the caller's handle still unassigned.
  Routine stopsItself(RoutineHandle* self) {
    co_await NextFrame{};
    stopRoutine(*self);
    log.push_back("after-self-stop");  // runs: stopping takes effect at the next wait
    co_await NextFrame{};
    log.push_back("never");
  }
};

struct RoutineTest : ::testing::Test {
  World world;
  Sequencer* seq = nullptr;
  void SetUp() override { seq = &world.createObject("seq").addComponent<Sequencer>(); }
};

}  // namespace

TEST_F(RoutineTest, ScaledWaitFollowsTimeScaleRealWaitDoesNot) {
  world.setTimeScale(0.5);
  seq->startRoutine(seq->waitScaled(1.0));
  seq->startRoutine(seq->waitReal(1.0));
  // Eleven frames of 0.1 s give 1.1 real seconds but only 0.55 scaled seconds at half speed. The
  // second run brings the totals to 2.1 and 1.05, which passes the scaled deadline of 1.0.
  world.run(1.1, 10);
  ASSERT_EQ(seq->stamps.size(), 1u) << "only the real-time wait is due after 1.1 real seconds";
  EXPECT_NEAR(seq->stamps[0], 1.0, 1e-9);
  world.run(1.0, 10);
  ASSERT_EQ(seq->stamps.size(), 2u);
  EXPECT_NEAR(seq->stamps[1], 1.0, 1e-9) << "scaled time at resume";
}

TEST_F(RoutineTest, EndOfFrameRunsAfterLateUpdate) {
  // This frame logs its own update and late entries. Clearing them leaves just the routine's start
  // and one full frame to compare.
  world.step(0.01);
  seq->log.clear();
  seq->startRoutine(seq->endOfFrame());  // starts now, outside any frame
  world.step(0.01);
  EXPECT_EQ(seq->log,
            (std::vector<std::string>{"routine-start", "update", "late", "end-of-frame"}));
}

TEST_F(RoutineTest, ZeroSecondWaitStillYieldsAFrame) {
  seq->startRoutine(seq->waitScaled(0));
  EXPECT_TRUE(seq->stamps.empty());
  world.step(0.01);
  EXPECT_EQ(seq->stamps.size(), 1u);
}

TEST_F(RoutineTest, NextFrameResumesOncePerFrame) {
  seq->startRoutine(seq->nextFrames(3));
  // Five frames run but the loop waits three times, so frames 4 and 5 add no stamp.
  world.run(5 / 60.0, 60);
  EXPECT_EQ(seq->stamps, (std::vector<double>{1, 2, 3}));
}

TEST_F(RoutineTest, ConditionAndSubRoutines) {
  seq->startRoutine(seq->untilFlag());
  seq->startRoutine(seq->parent());
  // The flag goes up at 0.05 s, before the child's 0.1 s wait ends, which puts "flag" ahead of the
  // first "child-end". The next 0.3 s leave room for the second child's wait as well.
  world.run(0.05, 100);
  seq->flag = true;
  world.run(0.3, 100);
  std::vector<std::string> expected{"parent-begin",       "child-begin", "flag",      "child-end",
                                    "parent-after-child", "child-begin", "child-end", "parent-end"};
  std::vector<std::string> got;
  // The component's own hooks log on each frame, so their entries are dropped to leave the routine
  // order.
  for (auto& e : seq->log)
    if (e != "update" && e != "late") got.push_back(e);
  EXPECT_EQ(got, expected);
}

TEST_F(RoutineTest, DeactivationAndHandlesStopRoutines) {
  RoutineHandle h = seq->startRoutine(seq->forever());
  EXPECT_TRUE(h.running());
  world.run(0.1, 50);
  auto count = seq->stamps.size();
  seq->gameObject().setActive(false);
  // The handle reports the stop straight after deactivation, with no frame in between.
  EXPECT_FALSE(h.running());
  seq->gameObject().setActive(true);
  world.run(0.1, 50);
  EXPECT_EQ(seq->stamps.size(), count) << "reactivation does not revive a stopped routine";

  // A fresh start works after reactivation; only the earlier routine stays dead.
  RoutineHandle second = seq->startRoutine(seq->forever());
  world.step(0.02);
  seq->stopRoutine(second);
  count = seq->stamps.size();
  world.run(0.1, 50);
  EXPECT_EQ(seq->stamps.size(), count);
  EXPECT_FALSE(second.running());
  EXPECT_EQ(world.runningRoutineCount(), 0u);
}

TEST_F(RoutineTest, RoutineCanStopItselfAndInactiveObjectsStartNone) {
  // The routine keeps a pointer to this local, so it must outlive the frames run below.
  RoutineHandle self;
  self = seq->startRoutine(seq->stopsItself(&self));
  world.run(0.1, 50);
  EXPECT_NE(std::find(seq->log.begin(), seq->log.end(), "after-self-stop"), seq->log.end());
  EXPECT_EQ(std::find(seq->log.begin(), seq->log.end(), "never"), seq->log.end());

  seq->gameObject().setActive(false);
  world.logger().sink = [](Log::Level, std::string_view) {};
  EXPECT_FALSE(seq->startRoutine(seq->forever()).running());
}

TEST_F(RoutineTest, DestroyingTheOwnerStopsItsRoutines) {
  RoutineHandle h = seq->startRoutine(seq->forever());
  world.destroy(seq->gameObject());
  world.step(0.01);
  EXPECT_FALSE(h.running());
  world.run(0.1, 50);  // must not touch the destroyed component (ASan watches)
}

namespace {
// The names are registered in awake, so string-based invoke calls can find them once addComponent
// has returned.
class TimerUser : public Component {
 public:
  int ticks = 0;
  int once = 0;
  void awake() override {
    registerMethod("Tick", [this] { ++ticks; });
    registerMethod("Once", [this] { ++once; });
  }
};
}  // namespace

TEST(Timers, OneShotRepeatingAndCancelByName) {
  World world;
  auto& t = world.createObject("t").addComponent<TimerUser>();
  t.invoke("Once", 0.5);
  t.invokeRepeating("Tick", 1.0, 0.25);
  EXPECT_TRUE(t.isInvoking("Tick"));
  world.run(0.45, 100);
  EXPECT_EQ(t.once, 0);
  world.run(0.1, 100);
  EXPECT_EQ(t.once, 1);
  world.run(1.0, 100);  // t = 1.55: ticks at 1.0, 1.25, 1.5
  EXPECT_EQ(t.ticks, 3);
  t.cancelInvoke("Tick");
  EXPECT_FALSE(t.isInvoking("Tick"));
  // This reaches t = 2.55. A repeating timer that survived the cancel would have added ticks at
  // 1.75, 2.0, 2.25 and 2.5.
  world.run(1.0, 100);
  EXPECT_EQ(t.ticks, 3);
  EXPECT_EQ(t.once, 1);
}

TEST(Timers, TimerOfDestroyedComponentNeverFires) {
  World world;
  int fired = 0;
  auto& t = world.createObject("t").addComponent<TimerUser>();
  t.invoke([&] { ++fired; }, 0.2);
  world.destroy(t.gameObject());
  // The run goes well past the 0.2 s due time, so a timer that outlived its component would show
  // up in the count.
  world.run(0.5, 50);
  EXPECT_EQ(fired, 0);
}
