/*
 * Plays tweens in a simulated world and compares the values, callback counts and handle state they
 * leave behind with figures worked out by hand. The ease curves are checked directly first. The
 * fixture tests then start tweens through the world's TweenSystem, and nothing moves until the
 * world is stepped, so a typical test configures a tween, runs to a chosen moment, checks, and
 * runs on past the end. Running past the end matters because it exposes callbacks that fire twice
 * and tweens that keep writing after they should have ended.
 */
#include "engine/tween/tween.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kh::engine;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own world, no
// tweens and a value of 0.
class TweenTest : public ::testing::Test {
 protected:
  void runFor(double seconds) { world.run(seconds, 60); }

  World world;
  // Members initialise in declaration order, so world must stay above this reference, which is
  // obtained from it.
  TweenSystem& tweens = TweenSystem::of(world);
  float value = 0;
  // No start value is passed: the tween takes it from the getter, so whatever value holds
  // beforehand is where the motion begins. Both lambdas capture the fixture itself.
  TweenHandle valueTween(float to, double duration) {
    return tweens.tweenFloat([this] { return value; }, [this](float v) { value = v; }, to,
                             duration);
  }
};

// Holds a float that a tween drives through a raw pointer.
class Gauge : public Component {
 public:
  float level = 0;
};

}  // namespace

TEST(EaseTest, EndpointsAndMidpoints) {
  struct Case {
    Ease ease;
    // Expected curve value at time 0.5.
    float middle;
  };
  // This is sin 45° and cos 45°, about 0.7071. OutSine is at sin 45° halfway through, and InSine
  // at 1 - cos 45°, about 0.2929.
  const float r = std::sqrt(0.5f);
  for (const Case& c : std::vector<Case>{{Ease::Linear, 0.5f},
                                         {Ease::InSine, 1 - r},
                                         {Ease::OutSine, r},
                                         {Ease::InOutSine, 0.5f},
                                         {Ease::InQuad, 0.25f},
                                         {Ease::OutQuad, 0.75f},
                                         {Ease::InOutQuad, 0.5f},
                                         {Ease::InCubic, 0.125f},
                                         {Ease::OutCubic, 0.875f},
                                         {Ease::InOutCubic, 0.5f}}) {
    SCOPED_TRACE(static_cast<int>(c.ease));
    EXPECT_NEAR(evaluateEase(c.ease, 0), 0, 1e-6);
    EXPECT_NEAR(evaluateEase(c.ease, 1), 1, 1e-6);
    EXPECT_NEAR(evaluateEase(c.ease, 0.5f), c.middle, 1e-6);
    // The strict comparison catches a curve that is flat between its correct end points. For
    // InCubic the two sides are 0.027 and about 0.0298.
    EXPECT_LT(evaluateEase(c.ease, 0.3f), evaluateEase(c.ease, 0.31f));
  }
  // The in-out eases are symmetric about the middle.
  EXPECT_NEAR(evaluateEase(Ease::InOutCubic, 0.25f), 1 - evaluateEase(Ease::InOutCubic, 0.75f),
              1e-6);
}

TEST_F(TweenTest, EasedTweenIsAtTheCurveMidpointHalfwayThrough) {
  valueTween(2, 1).setEase(Ease::InQuad);
  runFor(0.5);
  EXPECT_NEAR(value, 0.5f, 1e-4);  // 2 × 0.25
  // The full duration has now passed, so the value has to equal the end value up to float
  // rounding, not just lie close to it.
  runFor(0.5);
  EXPECT_FLOAT_EQ(value, 2);
}

// Four one-second loops take the value 0, 1, 0, 1, 0 and finish at 4 s. The test steps for 5 s, so
// the last second would reveal a fifth loop or a second completion.
TEST_F(TweenTest, PingPongReachesBothEndsAndCountsItsLoops) {
  int steps = 0, completions = 0;
  // Each extreme starts at the opposite end of the range, so it only reaches its expected value if
  // the tween really goes there.
  float highest = 0, lowestAfterTop = 1;
  TweenHandle handle = valueTween(1, 1)
                           .setEase(Ease::Linear)
                           .setLoops(4, LoopType::Yoyo)
                           .onStepComplete([&] { ++steps; })
                           .onComplete([&] { ++completions; });
  for (int frame = 0; frame < 5 * 60; ++frame) {
    world.step(1.0 / 60);
    highest = std::max(highest, value);
    // The wait until 1.2 s leaves out the start, where the value is near 0 anyway. By then the
    // first loop has peaked and the value is back down at about 0.8.
    if (world.timeSeconds() > 1.2) lowestAfterTop = std::min(lowestAfterTop, value);
    // The loop index starts at 0, so frame + 1 is the number of steps taken: 90 / 60 = 1.5 s, half
    // of the second, downward loop.
    if (frame + 1 == 90) {  // 1.5 s
      EXPECT_NEAR(value, 0.5f, 1e-4) << "halfway back";
    }
    // 135 / 60 = 2.25 s. The third loop runs upward again, so the value is 0.25 and not 0.75.
    if (frame + 1 == 135) {  // 2.25 s
      EXPECT_NEAR(value, 0.25f, 1e-4) << "a quarter into the third loop";
    }
  }
  EXPECT_NEAR(highest, 1, 1e-5);
  EXPECT_NEAR(lowestAfterTop, 0, 1e-5);
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(handle.completedLoops(), 4);
  EXPECT_FLOAT_EQ(value, 0) << "an even number of yoyo loops ends where it started";
  EXPECT_TRUE(handle.isComplete());
  EXPECT_FALSE(handle.isActive());
  EXPECT_EQ(tweens.activeTweenCount(), 0u);
}

TEST_F(TweenTest, EndlessLoopsNeverComplete) {
  int completions = 0, steps = 0;
  TweenHandle handle = valueTween(1, 0.25)
                           .setLoops(-1, LoopType::Restart)
                           .onStepComplete([&] { ++steps; })
                           .onComplete([&] { ++completions; });
  runFor(10);
  EXPECT_TRUE(handle.isActive());
  // 10 s divided by 0.25 s a loop gives 40 loop ends, the last of them exactly at the end of the
  // run.
  EXPECT_EQ(steps, 40);
  EXPECT_EQ(completions, 0);
  // An endless tween can still be completed by hand: killing it with true puts it at its end value
  // and runs onComplete once.
  handle.kill(true);
  EXPECT_EQ(completions, 1);
  EXPECT_FLOAT_EQ(value, 1);
}

TEST_F(TweenTest, OnCompleteRunsExactlyOnceHoweverTheTweenEnds) {
  struct Case {
    const char* what;
    // Called when the linear tween from 0 to 4 stands at 2, which is why a kill without completion
    // leaves 2 behind.
    std::function<void(TweenHandle&)> during;  // at half time
    int expectedCompletions;
    float expectedValue;
  };
  const std::vector<Case> cases = {
      {"plays out", [](TweenHandle&) {}, 1, 4},
      {"killed with completion", [](TweenHandle& h) { h.kill(true); }, 1, 4},
      {"killed twice with completion",
       [](TweenHandle& h) {
         h.kill(true);
         h.kill(true);
       },
       1, 4},
      {"killed without completion", [](TweenHandle& h) { h.kill(false); }, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left 4 or 2 here, and the tween would start from that.
    value = 0;
    int completions = 0;
    TweenHandle handle = valueTween(4, 1).setEase(Ease::Linear).onComplete([&] { ++completions; });
    runFor(0.5);
    c.during(handle);
    // Together with the first half second this exceeds the one-second duration, so a tween that
    // survived its kill would finish by itself and change both the count and the value.
    runFor(1.0);
    handle.kill(true);  // after the end: does nothing
    EXPECT_EQ(completions, c.expectedCompletions);
    EXPECT_NEAR(value, c.expectedValue, 1e-4);
    EXPECT_FALSE(handle.isActive());
    // Inactive and complete are different states: a tween killed without completion is inactive
    // but never complete.
    EXPECT_EQ(handle.isComplete(), c.expectedCompletions == 1);
  }
}

TEST_F(TweenTest, KillingFromCallbacksAndThroughStaleHandlesIsSafe) {
  // Declared before the tween because the callback captures it by reference. The assignment has to
  // happen before the first update, otherwise the callback would kill an empty handle.
  TweenHandle self;
  int updates = 0;
  self = valueTween(1, 1).onUpdate([&] {
    ++updates;
    self.kill(true);  // from its own update
  });
  TweenHandle other = valueTween(1, 1);
  // This setter runs on each update of its tween, so after the first call it keeps killing a tween
  // that has already ended.
  TweenHandle killsOther = tweens.tweenFloat(0, 1, 1, [&](float) { other.kill(); });
  runFor(0.5);
  // One update means that completing from inside onUpdate neither calls onUpdate again nor leaves
  // the tween running for later steps.
  EXPECT_EQ(updates, 1);
  EXPECT_FALSE(other.isActive());
  // Only half of its second has passed, so it has to be ended here for the checks on ended handles
  // below.
  killsOther.kill();

  runFor(0.1);  // the ended tweens are gone now
  TweenHandle empty;
  for (TweenHandle* h : {&self, &other, &killsOther, &empty}) {
    h->kill(true);
    // Setters on an ended or empty handle still return something chainable but attach nothing. The
    // FAIL would fire during the later run if a callback had been attached.
    h->setEase(Ease::InSine).setLoops(3).onComplete([] { FAIL() << "ended tweens stay ended"; });
    EXPECT_FALSE(h->isActive());
  }
  runFor(0.5);
  EXPECT_EQ(tweens.activeTweenCount(), 0u);
}

TEST_F(TweenTest, TweensOfADestroyedOrDeactivatedObjectStopWithoutCompleting) {
  GameObject& drawer = world.createObject("Drawer");
  GameObject& lamp = world.createObject("Lamp");
  GameObject& handle = world.createObject("Handle", &drawer.transform());
  Gauge& gauge = lamp.addComponent<Gauge>();
  int completions = 0;
  auto count = [&] { ++completions; };
  tweens.tweenLocalPosition(drawer.transform(), {0, 0, 1}, 1).onComplete(count);
  tweens.tweenLocalPosition(handle.transform(), {0, 1, 0}, 1).onComplete(count);
  // The raw pointer says where to write, and the component passed with it ties the tween to the
  // gauge's lifetime.
  tweens.tweenFloat(&gauge.level, gauge, 1, 1).onComplete(count);
  TweenHandle ofLamp = tweens.tweenLocalEulerAngles(lamp.transform(), {0, 90, 0}, 1);
  runFor(0.5);

  // All the tweens are halfway through here. They lose their targets in different ways: a
  // destroyed object with its child, a destroyed component, and an object that is only
  // deactivated.
  world.destroy(drawer);  // takes its child with it
  world.destroy(gauge);
  lamp.setActive(false);
  runFor(1.0);  // ASan: nothing touches the freed objects
  EXPECT_EQ(completions, 0);
  EXPECT_FALSE(ofLamp.isActive());
  EXPECT_EQ(tweens.activeTweenCount(), 0u);
  lamp.setActive(true);
  // Taken after reactivation, so any later change in yaw would mean the tween had resumed instead
  // of being gone.
  float yaw = lamp.transform().localEulerAngles().y;
  runFor(0.5);
  EXPECT_FLOAT_EQ(lamp.transform().localEulerAngles().y, yaw) << "a killed tween stays dead";

  // A float tween tied to an object by setTarget stops with it too.
  GameObject& counter = world.createObject("CoinCounter");
  tweens.tweenFloat(0, 100, 1, [this](float v) { value = v; }).setTarget(counter);
  runFor(0.5);
  float shown = value;
  world.destroy(counter);
  runFor(1);
  EXPECT_FLOAT_EQ(value, shown);
}

TEST_F(TweenTest, RelativeMovesAndTurnsWithDelay) {
  GameObject& drawer = world.createObject("Drawer");
  drawer.transform().setLocalPosition({1, 0, 2});
  // The target is an offset from the current position, so z ends at 2 + 0.4 = 2.4. Delay and
  // duration together take 0.75 s.
  tweens.tweenLocalPosition(drawer.transform(), {0, 0, 0.4f}, 0.5).setRelative().setDelay(0.25);
  GameObject& door = world.createObject("Door");
  door.transform().setLocalEulerAngles({0, 30, 0});
  tweens.tweenLocalRotationAround(door.transform(), Vec3::up(), 90, 0.5);
  GameObject& camera = world.createObject("Camera");
  camera.transform().setLocalEulerAngles({0, 350, 0});
  // The angles are used as written, so this is a 60° turn forwards. Halfway is 380°, which reads
  // as 20°, and the end at 410° reads as 50°.
  tweens.tweenLocalEulerAngles(camera.transform(), {0, 410, 0}, 1).setEase(Ease::Linear);

  runFor(0.25);
  EXPECT_NEAR(drawer.transform().localPosition().z, 2, 1e-5) << "still in its delay";
  runFor(0.25);
  EXPECT_NEAR(camera.transform().localEulerAngles().y, 20, 1e-2) << "through 0, not back";
  runFor(0.5);
  EXPECT_NEAR(drawer.transform().localPosition().z, 2.4f, 1e-5);
  EXPECT_NEAR(Quat::angle(door.transform().localRotation(), Quat::euler(0, 120, 0)), 0, 1e-2);
  EXPECT_NEAR(camera.transform().localEulerAngles().y, 50, 1e-2);

  // Shortest-arc rotation, relative to the current one.
  tweens.tweenLocalRotation(door.transform(), Quat::euler(0, -120, 0), 0.5).setRelative();
  // The door stood at 30 + 90 = 120 degrees, so a relative turn of -120 brings it back to
  // identity.
  runFor(0.6);
  EXPECT_NEAR(Quat::angle(door.transform().localRotation(), Quat::identity()), 0, 1e-2);
}

TEST_F(TweenTest, UnscaledTweensIgnoreTheTimeScale) {
  float scaled = 0;
  tweens.tweenFloat(0, 1, 1, [&](float v) { scaled = v; }).setEase(Ease::Linear);
  valueTween(1, 1).setEase(Ease::Linear).setUnscaled();
  // A scale of 0 stops scaled time completely, so any movement of value comes from unscaled time.
  world.setTimeScale(0);
  runFor(0.5);
  EXPECT_EQ(scaled, 0);
  EXPECT_NEAR(value, 0.5f, 1e-4);
}

// Five loops of 0.7 s last 3.5 s, fading 1 to 0, back to 1, and so on. At 1.05 s one and a half
// loops are done, so alpha is 0.5 and rising.
TEST_F(TweenTest, HelpMessageFadesFiveTimesAndEndsHidden) {
  float alpha = 1;
  bool hidden = false;
  auto getAlpha = [&] { return alpha; };
  auto setAlpha = [&](float a) { alpha = a; };
  tweens.tweenAlpha(getAlpha, setAlpha, 0, 0.7)
      .setLoops(5, LoopType::Yoyo)
      .setEase(Ease::Linear)
      .onComplete([&] { hidden = true; });
  runFor(1.05);
  EXPECT_NEAR(alpha, 0.5f, 1e-4) << "on its way back up";
  // Reaches 3.4 s, just short of the end. The next run reaches 3.55 s, just past it, which
  // brackets the moment of completion.
  runFor(2.35);
  EXPECT_FALSE(hidden);
  runFor(0.15);
  EXPECT_TRUE(hidden);
  EXPECT_FLOAT_EQ(alpha, 0) << "an odd number of yoyo loops ends at the end value";

  // Alpha starts at 0 here and is sent to 3, so a result of 1 can only come from clamping.
  tweens.tweenAlpha(getAlpha, setAlpha, 3, 0.1);
  runFor(0.2);
  EXPECT_FLOAT_EQ(alpha, 1) << "transparency is kept within [0, 1]";
}
