/*
 * Tests the animator: parameters, state transitions, clip events and controller validation. Most
 * tests share a fixture whose object carries an Animator and an EventLog. A test sets parameters,
 * advances the World or the animator itself, then reads the current state and the events received.
 * Triggers are only acted on in a frame's animation phase, so a state changes after a step and not
 * on setTrigger. Times are chosen against the short clips of the shared controller, and changing a
 * clip length or the order of its transitions upsets several tests.
 */
#include "engine/anim/animator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace kh::engine;

namespace {

// Matches the 60 frames per second that runFor uses, so single steps and longer runs advance at
// the same rate.
constexpr double kFrame = 1.0 / 60.0;

// An enemy-like controller: a looping idle with a footstep, a strike that calls its end event,
// and a hurt reaction; the reactions are entered from any state by triggers.
std::shared_ptr<AnimatorController> enemyController() {
  // Each call builds a new controller, so a test may alter its copy without affecting others.
  auto c = std::make_shared<AnimatorController>("enemy");
  c->addFloat("Forward").addFloat("Turn").addBool("OnGround", true).addInt("Variant", 2);
  c->addTrigger("Attack").addTrigger("Hurt").addBool("Guard");
  // The idle clip lasts 1 s. The footstep falls at 0.5 s and LoopEnd exactly on the clip's end,
  // which tests the boundary between two loops.
  c->addState(
      "Idle",
      {"idle", 1.0, true, {{0.5, "PlayFootStepAudio", {}}, {1.0, "LoopEnd", std::string("idle")}}});
  // The two events sit on the first and last instant of a 0.5 s clip that does not loop.
  // StrikeStart also carries the integer 7, so argument passing can be checked.
  c->addState("Strike",
              {"strike", 0.5, false, {{0.0, "StrikeStart", 7}, {0.5, "AttackEvent", {}}}});
  c->addState("Hurt", {"hurt", 0.4, false, {}});
  // The order matters: these become transitions 0 and 1 of the base layer, and a test below
  // reaches the Hurt one by its index.
  c->addAnyStateTransition("Strike").when("Attack", AnimatorConditionMode::If);
  c->addAnyStateTransition("Hurt").when("Hurt", AnimatorConditionMode::If);
  // Exit time is a fraction of the clip, so 1.0 means the full 0.5 s of the strike, the same
  // moment as AttackEvent.
  c->addTransition("Strike", "Idle").withExitTime(1.0);
  c->addTransition("Hurt", "Idle").withExitTime(1.0);
  return c;
}

// Records the animation events it receives, with the World time and the argument.
class EventLog : public Component, public AnimationEventReceiver {
 public:
  struct Entry {
    std::string name;
    double time;
    AnimationEventArgument argument;
  };
  void awake() override {
    // A plain method, reached by name; the receiver interface below takes the rest.
    registerMethod("AttackEvent", [this] { entries.push_back({"AttackEvent", now(), {}}); });
  }
  // Declines AttackEvent, which the registered method records, so that one event is not entered by
  // both routes. The others are recorded with their argument and reported as handled.
  bool onAnimationEvent(const AnimationEvent& event) override {
    if (event.functionName == "AttackEvent") return false;
    entries.push_back({event.functionName, now(), event.argument});
    return true;
  }
  int count(const std::string& name) const {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                          [&](const Entry& e) { return e.name == name; }));
  }
  // Returns null if no such event came. The pointer leads into entries and is invalid once another
  // event is recorded or the list is cleared, so callers check the count first and use it at once.
  const Entry* first(const std::string& name) const {
    for (const auto& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  std::vector<Entry> entries;

 private:
  double now() const { return world().timeSeconds(); }
};

class AnimatorTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, whatever this list says. The World
  // must therefore stay declared before the object, and the object before its two components.
  AnimatorTest()
      : object(world.createObject("Dedoro")),
        animator(object.addComponent<Animator>(enemyController())),
        events(object.addComponent<EventLog>()) {
    world.logger().sink = [this](Log::Level, std::string_view line) {
      // The line is only a view handed to the sink, so it is copied to be read after the call.
      warnings.emplace_back(line);
    };
  }
  void runFor(double seconds) { world.run(seconds, 60); }

  World world;
  GameObject& object;
  Animator& animator;
  EventLog& events;
  std::vector<std::string> warnings;
};

}  // namespace

TEST_F(AnimatorTest, StrikeFiresItsEndEventOnceAtClipLengthAndReturnsToIdle) {
  // A quarter second stays short of the footstep at 0.5 s, so the strike starts from a quiet idle.
  runFor(0.25);
  ASSERT_EQ(animator.currentStateName(), "Idle");
  const double setAt = world.timeSeconds();
  animator.setTrigger("Attack");
  world.step(kFrame);
  EXPECT_EQ(animator.currentStateName(), "Strike") << "entered in the animation phase";
  EXPECT_FALSE(animator.getBool("Attack")) << "the transition consumed the trigger";

  std::string stateAfterEvent;
  // One second of frames covers the 0.5 s strike and as much again, so a second, unwanted
  // AttackEvent would be counted too.
  for (int frame = 0; frame < 60; ++frame) {
    int before = events.count("AttackEvent");
    world.step(kFrame);
    // A changed count marks the frame in which the event fired. The state is read after that step,
    // so it includes the transition that followed the event.
    if (events.count("AttackEvent") != before) stateAfterEvent = animator.currentStateName();
  }
  ASSERT_EQ(events.count("AttackEvent"), 1);
  // Entered one frame after the trigger; the end event comes one clip length later.
  EXPECT_NEAR(events.first("AttackEvent")->time - setAt, kFrame + 0.5, kFrame * 1.01);
  EXPECT_EQ(stateAfterEvent, "Idle") << "the exit-time transition runs in the event's frame";
  ASSERT_EQ(events.count("StrikeStart"), 1) << "an event at the clip start fires once on entry";
  EXPECT_EQ(std::get<int>(events.first("StrikeStart")->argument), 7);
  EXPECT_EQ(animator.currentStateName(), "Idle");
}

TEST_F(AnimatorTest, TriggerSetByATimerIsSeenInTheSameFrame) {
  // Timers run before the animation phase of their frame.
  std::uint64_t swungInFrame = 0;
  events.registerMethod("Swing", [&] {
    animator.setTrigger("Attack");
    swungInFrame = world.frameCount();
  });
  events.invoke("Swing", 0.1);
  // The loop stops right after the frame in which the timer fired, so the state check sees that
  // very frame. Twenty frames are about 0.33 s, ample for a 0.1 s timer.
  for (int frame = 0; frame < 20 && swungInFrame == 0; ++frame) world.step(kFrame);
  ASSERT_NE(swungInFrame, 0u);
  EXPECT_EQ(animator.currentStateName(), "Strike");
}

TEST(AnimatorEventTest, HandlersMayReplaceTheControllerOrJumpStatesDuringAnEvent) {
  World world;
  GameObject& object = world.createObject("Zavezid");
  // The animator is the only owner of its first controller.
  auto& animator = object.addComponent<Animator>(enemyController());
  auto& hooks = object.addComponent<Component>();  // a plain component with named methods
  auto& later = object.addComponent<EventLog>();   // still offered the event after the swap
  // Held by the test as well, so the comparison after the swap has a live controller to compare
  // with.
  auto spare = enemyController();
  hooks.registerMethod("PlayFootStepAudio", [&] { animator.setController(spare); });
  hooks.registerMethod("AttackEvent", [&] { animator.play("Hurt"); });
  world.run(0.6, 60);  // the footstep at 0.5 swaps the controller out from under the event
  EXPECT_EQ(animator.controller(), spare);
  EXPECT_EQ(animator.currentStateName(), "Idle");
  EXPECT_EQ(later.count("PlayFootStepAudio"), 1);

  animator.setTrigger("Attack");
  // The strike ends after about 0.52 s, when its handler jumps to Hurt. Hurt lasts 0.4 s, so at
  // 0.6 s it is still playing and has not yet returned to Idle.
  world.run(0.6, 60);
  EXPECT_EQ(animator.currentStateName(), "Hurt") << "the jump wins over the exit transition";
}

TEST_F(AnimatorTest, DampedFloatConvergesForAnyFrameRateWithoutOvershoot) {
  // Coarse and fine frame rates run the same checks, since a damping step that depends on the
  // frame length could overshoot at 20 frames per second and still look right at 144.
  for (double frame : {1.0 / 20, 1.0 / 60, 1.0 / 144}) {
    SCOPED_TRACE(frame);
    animator.setFloat("Forward", 0.0f);
    // Holds the last value, so each step can be checked to rise or stay level and never pass the
    // target of 1.
    float previous = 0;
    for (double t = 0; t < 1.0; t += frame) {
      animator.setFloat("Forward", 1.0f, 0.1f, static_cast<float>(frame));
      float now = animator.getFloat("Forward");
      EXPECT_GE(now, previous);
      EXPECT_LE(now, 1.0f);
      previous = now;
    }
    // One second is ten damping times, enough to come within 0.001 of the target.
    EXPECT_NEAR(previous, 1.0f, 1e-3f);
    // After one damping time it is clearly on its way but not there yet.
    animator.setFloat("Forward", 0.0f);
    // The small margin stops rounding from adding a step. At 1/20 the loop must run at t = 0 and
    // 0.05 but not at 0.1.
    for (double t = 0; t < 0.1 - 1e-9; t += frame)
      animator.setFloat("Forward", 1.0f, 0.1f, static_cast<float>(frame));
    EXPECT_GT(animator.getFloat("Forward"), 0.4f);
    EXPECT_LT(animator.getFloat("Forward"), 0.9f);
  }
  // Settling back to zero, as a zero move does.
  for (int i = 0; i < 60; ++i) animator.setFloat("Turn", 0.0f, 0.1f, kFrame);
  // The loop above started from 0 and had nothing to damp. From 2.0, sixty frames again make ten
  // damping times, so the value must fall below 0.001.
  animator.setFloat("Turn", 2.0f);
  for (int i = 0; i < 60; ++i) animator.setFloat("Turn", 0.0f, 0.1f, kFrame);
  EXPECT_NEAR(animator.getFloat("Turn"), 0.0f, 1e-3f);
}

TEST_F(AnimatorTest, ATriggerIsConsumedByExactlyOneTransition) {
  auto c = std::make_shared<AnimatorController>("two ways");
  c->addTrigger("Go");
  c->addState("Idle", {"idle", 1.0, true, {}});
  c->addState("A", {"a", 0.2, false, {{0.0, "EnterA", {}}}});
  c->addState("B", {"b", 0.2, false, {{0.0, "EnterB", {}}}});
  // Three transitions wait for the same trigger: Idle to A, Idle to B, and any state to A. One
  // setTrigger may satisfy just one of them, so A is entered once and B not at all.
  c->addTransition("Idle", "A").when("Go", AnimatorConditionMode::If);
  c->addTransition("Idle", "B").when("Go", AnimatorConditionMode::If);
  c->addTransition("A", "Idle").withExitTime(1.0);
  c->addTransition("B", "Idle").withExitTime(1.0);
  // Re-entering itself would repeat forever if the trigger were not consumed.
  c->addAnyStateTransition("A").when("Go", AnimatorConditionMode::If).canTransitionToSelf = true;
  animator.setController(c);

  animator.setTrigger("Go");
  // A lasts 0.2 s, so one second leaves time to enter it, finish and come back to Idle. A trigger
  // left standing would start another round and raise the counts.
  runFor(1.0);
  EXPECT_EQ(events.count("EnterA"), 1);
  EXPECT_EQ(events.count("EnterB"), 0);
  EXPECT_EQ(animator.currentStateName(), "Idle");
}

TEST_F(AnimatorTest, ResettingEveryTriggerByKindCancelsPendingReactions) {
  std::vector<std::string> triggers;
  // Finds the triggers by kind, not by a fixed list, and expects them in the order they were
  // added.
  for (const auto& p : animator.parameters())
    if (p.kind == AnimatorParameterKind::Trigger) triggers.push_back(p.name);
  EXPECT_EQ(triggers, (std::vector<std::string>{"Attack", "Hurt"}));
  EXPECT_EQ(animator.parameters().size(), 7u);

  animator.setTrigger("Attack");
  animator.setTrigger("Hurt");
  // Both triggers are cleared before any frame has run, so no transition gets to see them.
  for (const auto& name : triggers) animator.resetTrigger(name);
  runFor(0.2);
  EXPECT_EQ(animator.currentStateName(), "Idle");

  animator.setTrigger(animatorHash("Hurt"));  // by id, as a cached hash does
  animator.setTrigger("Attack");
  animator.resetAllTriggers();
  // For a trigger, getBool tells whether it is still pending.
  EXPECT_FALSE(animator.getBool("Attack"));
  EXPECT_FALSE(animator.getBool("Hurt"));
  runFor(0.2);
  EXPECT_EQ(animator.currentStateName(), "Idle");
  EXPECT_TRUE(animator.getBool("OnGround")) << "defaults are kept";
  EXPECT_EQ(animator.getInteger("Variant"), 2);
}

TEST_F(AnimatorTest, LoopingClipFiresEachEventOncePerLoopEvenInOneLongStep) {
  // In 3.25 s the footstep comes at 0.5, 1.5 and 2.5 and the loop ends at 1, 2 and 3. The next
  // footstep at 3.5 is not reached.
  runFor(3.25);
  EXPECT_EQ(events.count("PlayFootStepAudio"), 3);
  EXPECT_EQ(events.count("LoopEnd"), 3) << "an event at the clip's end fires as each loop ends";
  EXPECT_EQ(std::get<std::string>(events.first("LoopEnd")->argument), "idle");

  events.entries.clear();
  animator.play("Idle");
  // Calling advance directly skips the World's frames, so a single step spans more than two loops
  // and must still visit each event.
  animator.advance(2.6);  // 0.5, 1.0, 1.5, 2.0 and 2.5 in a single step
  EXPECT_EQ(events.count("PlayFootStepAudio"), 3);
  EXPECT_EQ(events.count("LoopEnd"), 2);
  // Normalised time counts whole loops as well as the fraction, so it reads 2.6 and does not wrap
  // to 0.6.
  EXPECT_NEAR(animator.normalisedTime(), 2.6, 1e-9);
}

TEST_F(AnimatorTest, ExitTimeBelowOneOnALoopIsCheckedWhenPlaybackCrossesIt) {
  auto c = std::make_shared<AnimatorController>("walk");
  c->addBool("Guard");
  c->addState("Idle", {"idle", 1.0, true, {}});
  c->addState("Guard", {"guard", 1.0, true, {}});
  c->addTransition("Idle", "Guard").when("Guard", AnimatorConditionMode::If).withExitTime(0.5);
  animator.setController(c);
  // Playback passes 0.5 while Guard is still false, so that chance is lost. Guard is set at 0.7,
  // the second run ends at 1.4, just short of 1.5, and the third crosses it on the way to 1.6.
  runFor(0.7);
  animator.setBool("Guard", true);
  runFor(0.7);
  EXPECT_EQ(animator.currentStateName(), "Idle") << "waits for the next loop's half";
  runFor(0.2);
  EXPECT_EQ(animator.currentStateName(), "Guard");
}

TEST_F(AnimatorTest, TransitionWithDurationPlaysBothStatesThenSwitches) {
  auto c = enemyController();
  // Index 1 is the second transition added by enemyController. The change is made before the
  // animator receives the controller.
  c->baseLayer().transitions[1].duration = 0.2;  // any -> Hurt
  animator.setController(c);
  animator.setTrigger("Hurt");
  // During the blend the current state is still Idle and Hurt is only the next one; the names
  // change over when the 0.2 s have passed.
  world.step(kFrame);
  EXPECT_TRUE(animator.isInTransition());
  EXPECT_EQ(animator.currentStateName(), "Idle");
  EXPECT_EQ(animator.nextStateName(), "Hurt");
  // The 0.25 s finish the blend but end before the 0.4 s hurt clip does, so the state has not gone
  // back to Idle.
  runFor(0.25);
  EXPECT_FALSE(animator.isInTransition());
  EXPECT_EQ(animator.currentStateName(), "Hurt");
}

TEST_F(AnimatorTest, DisabledOrInactiveAnimatorsDoNotAdvance) {
  runFor(0.1);
  double at = animator.normalisedTime();
  object.setActive(false);
  runFor(0.5);
  // Exact equality is meant: no time at all may be added while the object is inactive or the
  // animator disabled.
  EXPECT_EQ(animator.normalisedTime(), at);
  object.setActive(true);
  animator.setEnabled(false);
  runFor(0.5);
  EXPECT_EQ(animator.normalisedTime(), at);
  animator.setEnabled(true);
  animator.setSpeed(2);
  // At double speed 0.25 s of frames play 0.5 s of the one-second clip, which adds 0.5 to the
  // normalised time.
  runFor(0.25);
  EXPECT_NEAR(animator.normalisedTime(), at + 0.5, 1e-6);
}

TEST_F(AnimatorTest, UnknownNamesAndWrongKindsAreIgnoredWithOneWarning) {
  animator.setFloat("Speed", 3);
  animator.setFloat("Speed", 4);
  EXPECT_EQ(animator.getFloat("Speed"), 0);
  animator.setFloat("Attack", 1);  // a trigger
  EXPECT_FALSE(animator.getBool("Attack"));
  EXPECT_FALSE(animator.play("Nowhere"));
  EXPECT_EQ(animator.currentStateName(), "Idle");
  // Two writes and a read of "Speed" give one warning between them; the float write to "Attack"
  // and the unknown state give the other two.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("'Speed' does not exist"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("'Attack' is a trigger"), std::string::npos) << warnings[1];
}

TEST(AnimatorControllerTest, ValidateNamesEveryBrokenPart) {
  // Each case applies one defect to an otherwise valid controller and names a fragment of the
  // message expected for it.
  struct Case {
    const char* what;
    std::function<void(AnimatorController&)> breakIt;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"unknown destination", [](auto& c) { c.addTransition("Idle", "Run").withExitTime(1); },
       "unknown destination state"},
      {"unknown parameter",
       [](auto& c) {
         c.addTransition("Idle", "Hit").when("Speed", AnimatorConditionMode::Greater);
       },
       "unknown parameter 'Speed'"},
      {"mode against kind",
       [](auto& c) { c.addTransition("Idle", "Hit").when("Hit", AnimatorConditionMode::Greater); },
       "does not fit the trigger parameter 'Hit'"},
      {"fires every frame", [](auto& c) { c.addTransition("Idle", "Hit"); },
       "needs a condition or an exit time"},
      {"empty clip",
       [](auto& c) {
         c.addState("Zero", {"zero", 0.0, false, {}});
       },
       "'Zero' has a clip without a positive length"},
      {"event past the end",
       [](auto& c) {
         // The event at 0.7 s lies past the end of the 0.5 s clip.
         c.addState("Late", {"late", 0.5, false, {{0.7, "Boom", {}}}});
       },
       "event 'Boom' of state 'Late' lies outside its clip"},
      {"duplicate parameter", [](auto& c) { c.addTrigger("Hit"); }, "'Hit' is declared twice"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    AnimatorController c("broken");
    c.addTrigger("Hit");
    c.addState("Idle", {"idle", 1, true, {}});
    c.addState("Hit", {"hit", 1, false, {}});
    // Shows that the starting controller has no errors, so what is reported later comes from the
    // defect. A trigger and a state may both be called "Hit" without counting as a duplicate.
    ASSERT_TRUE(c.validate().empty());
    testCase.breakIt(c);
    auto errors = c.validate();
    // Exactly one error is wanted: the defect must be found and must not set off further messages.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(testCase.expected), std::string::npos) << errors[0];
  }
}

TEST(AnimatorControllerTest, BrokenTransitionsAreSkippedAndLogged) {
  auto c = std::make_shared<AnimatorController>("broken");
  c->addState("Idle", {"idle", 1, true, {}});
  c->addState("Hit", {"hit", 1, false, {}});
  c->addTransition("Idle", "Hit");  // no condition, no exit time
  std::vector<std::string> lines;
  World world;
  // Installed before the animator is added, so a message logged while the component is set up is
  // caught too. The lines vector is declared before the World and so outlives it.
  world.logger().sink = [&](Log::Level, std::string_view line) { lines.emplace_back(line); };
  auto& animator = world.createObject("a").addComponent<Animator>(c);
  world.run(0.5, 60);
  EXPECT_EQ(animator.currentStateName(), "Idle");
  // Thirty frames have run, so a single line means the broken transition is not reported again on
  // each frame.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("needs a condition or an exit time"), std::string::npos);
}
