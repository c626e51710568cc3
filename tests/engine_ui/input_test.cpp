/*
 * Feeds touches, keys, mouse buttons, typed text and screen keyboard actions into an InputSystem
 * and checks what it shows after the next frame. Events are queued between frames and take effect
 * when the world steps, so the tests send events, call frames and then read the state. Taps can be
 * read in two ways, from the taps() list and through the onFingerTap listener that InputFixture
 * installs. Edges such as key down, taps and typed text last a single frame, so they have to be
 * read before stepping again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/core/world.h"
#include "engine/input/input_system.h"

using namespace kh::engine;

namespace {

constexpr double kFrame = 1.0 / 60;

// Collects the taps the listener hears over the whole test, while taps() covers only the current
// frame. The listener holds this, so the fixture must not be copied or moved.
struct InputFixture {
  World world;
  InputSystem& input = world.requireSystem<InputSystem>();
  std::vector<FingerTap> heard;
  InputFixture() {
    input.onFingerTap().add([this](const FingerTap& tap) { heard.push_back(tap); });
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) world.step(kFrame);
  }
};

}  // namespace

TEST(Input, EventsTakeEffectInTheNextFramesInputPhase) {
  InputFixture f;
  f.input.beginTouch(0, {10, 10});
  f.input.pressKey(Key::Space);
  // Both events are still queued, so neither shows yet.
  EXPECT_EQ(f.input.touchCount(), 0u);
  EXPECT_FALSE(f.input.getKey(Key::Space));

  // A component reading input in its frame sees the events of that frame.
  struct Reader : Component {
    InputSystem* input = nullptr;
    bool sawKey = false;
    // Reads the key in mid-frame, which proves that input is applied before components update.
    void update() override { sawKey = input->getKeyDown(Key::Space); }
  };
  auto& reader = f.world.createObject("reader").addComponent<Reader>();
  reader.input = &f.input;
  f.frames(1);
  EXPECT_TRUE(reader.sawKey);
  EXPECT_EQ(f.input.touchCount(), 1u);
}

// The touch lasts about six frames, 0.1 s, and ends some 11 units from its start, so it still
// counts as a tap.
TEST(Input, ShortTouchNearItsStartIsATapWithFingerAndStartPosition) {
  InputFixture f;
  f.input.beginTouch(2, {300, 200});
  f.frames(1);
  EXPECT_EQ(f.input.touch(2)->phase, TouchPhase::Began);
  f.input.moveTouch(2, {306, 204});
  f.frames(1);
  EXPECT_EQ(f.input.touch(2)->phase, TouchPhase::Moved);
  // With no further movement the phase falls back from Moved to Stationary.
  f.frames(3);
  EXPECT_EQ(f.input.touch(2)->phase, TouchPhase::Stationary);
  f.input.endTouch(2, {310, 196});
  f.frames(1);

  ASSERT_EQ(f.input.taps().size(), 1u);
  // Not to be used after the next frame, which empties the list.
  const FingerTap& tap = f.input.taps()[0];
  EXPECT_EQ(tap.fingerIndex, 2);
  // The start is where the finger came down, not where the move in between took it.
  EXPECT_EQ(tap.startPosition, (Vec2{300, 200}));
  EXPECT_EQ(tap.endPosition, (Vec2{310, 196}));
  EXPECT_EQ(f.input.touch(2)->phase, TouchPhase::Ended);
  ASSERT_EQ(f.heard.size(), 1u);
  EXPECT_EQ(f.heard[0].startPosition, tap.startPosition);

  f.frames(1);  // taps and lifted fingers last one frame
  EXPECT_TRUE(f.input.taps().empty());
  EXPECT_EQ(f.input.touchCount(), 0u);
  EXPECT_EQ(f.heard.size(), 1u);
}

TEST(Input, TouchesThatAreNotTaps) {
  struct Case {
    const char* name;
    // Sends the events and runs its own frames, the last of which would report a tap if there were
    // one.
    std::function<void(InputFixture&)> gesture;
  };
  const std::vector<Case> cases = {
      {"long hold",
       [](InputFixture& f) {
         f.input.beginTouch(0, {100, 100});
         f.frames(30);  // half a second
         f.input.endTouch(0, {100, 100});
         f.frames(1);
       }},
      {"drag",
       [](InputFixture& f) {
         f.input.beginTouch(0, {100, 100});
         f.frames(1);
         f.input.endTouch(0, {400, 120});
         f.frames(1);
       }},
      {"drag away and back",
       [](InputFixture& f) {
         f.input.beginTouch(0, {100, 100});
         f.frames(1);
         // The finger ends 1 unit from its start, so comparing start and end alone would call this
         // a tap. The move of 100 units in between has to be remembered.
         f.input.moveTouch(0, {200, 100});
         f.frames(1);
         f.input.endTouch(0, {101, 100});
         f.frames(1);
       }},
      {"cancelled",
       [](InputFixture& f) {
         f.input.beginTouch(0, {100, 100});
         f.frames(1);
         f.input.cancelTouch(0);
         f.frames(1);
         // Like a lifted finger, a cancelled one can still be read in the frame that handles it.
         EXPECT_EQ(f.input.touch(0)->phase, TouchPhase::Cancelled);
       }},
      {"end of a finger that never touched",
       [](InputFixture& f) {
         f.input.endTouch(5, {100, 100});
         f.frames(1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, so no touch or tap carries over.
    InputFixture f;
    c.gesture(f);
    EXPECT_TRUE(f.input.taps().empty());
    EXPECT_TRUE(f.heard.empty());
  }
}

TEST(Input, TwoFingersTapTogether) {
  InputFixture f;
  f.input.beginTouch(0, {10, 10});
  f.input.beginTouch(1, {500, 500});
  f.frames(1);
  EXPECT_EQ(f.input.touchCount(), 2u);
  f.input.endTouch(1, {500, 500});
  f.input.endTouch(0, {12, 10});
  f.frames(1);
  ASSERT_EQ(f.heard.size(), 2u);
  // Taps come in the order the fingers were lifted, not the order they came down.
  EXPECT_EQ(f.heard[0].fingerIndex, 1);
  EXPECT_EQ(f.heard[1].fingerIndex, 0);
}

TEST(Input, KeysAreDownAndUpForOneFrameOnly) {
  InputFixture f;
  f.input.pressKey(Key::E);
  f.frames(1);
  EXPECT_TRUE(f.input.getKeyDown(Key::E));
  EXPECT_TRUE(f.input.getKey(Key::E));
  f.input.pressKey(Key::E);  // key repeat: still held, not down again
  f.frames(1);
  EXPECT_FALSE(f.input.getKeyDown(Key::E));
  EXPECT_TRUE(f.input.getKey(Key::E));
  f.input.releaseKey(Key::E);
  f.frames(1);
  EXPECT_TRUE(f.input.getKeyUp(Key::E));
  EXPECT_FALSE(f.input.getKey(Key::E));
  f.frames(1);
  EXPECT_FALSE(f.input.getKeyUp(Key::E));

  // Pressed and released between two frames: both edges are seen, and it is not held.
  f.input.pressKey(Key::Escape);
  f.input.releaseKey(Key::Escape);
  f.frames(1);
  EXPECT_TRUE(f.input.getKeyDown(Key::Escape));
  EXPECT_TRUE(f.input.getKeyUp(Key::Escape));
  EXPECT_FALSE(f.input.getKey(Key::Escape));

  f.input.pressKey(static_cast<Key>(250));  // a bad code from a client is ignored
  f.frames(1);
  EXPECT_FALSE(f.input.getKey(static_cast<Key>(250)));
  // Also shows that neither E nor Escape is still held.
  EXPECT_FALSE(f.input.anyKey());
}

TEST(Input, LeftMouseButtonActsAsFingerZero) {
  InputFixture f;
  f.input.moveMouse({640, 360});
  f.input.pressMouse(MouseButton::Left);
  f.frames(1);
  EXPECT_TRUE(f.input.getMouseButtonDown(MouseButton::Left));
  // The press alone has to create a touch, at the mouse position set before it.
  ASSERT_NE(f.input.touch(InputSystem::kMouseFinger), nullptr);
  f.input.moveMouse({645, 362});
  f.input.releaseMouse(MouseButton::Left);
  f.frames(1);
  EXPECT_TRUE(f.input.getMouseButtonUp(MouseButton::Left));
  ASSERT_EQ(f.heard.size(), 1u);
  EXPECT_EQ(f.heard[0].fingerIndex, InputSystem::kMouseFinger);
  // The tap starts where the button went down, not at the later position (645, 362).
  EXPECT_EQ(f.heard[0].startPosition, (Vec2{640, 360}));

  f.input.pressMouse(MouseButton::Right);  // only the left button touches
  f.input.releaseMouse(MouseButton::Right);
  f.frames(1);
  EXPECT_EQ(f.heard.size(), 1u);
}

TEST(Input, TypedTextLastsOneFrame) {
  InputFixture f;
  f.input.typeText("ab");
  // Two bytes that form one UTF-8 character. They must be appended unchanged to the text typed
  // earlier in the same frame.
  f.input.typeText("\xC3\xA9");
  f.frames(1);
  EXPECT_EQ(f.input.typedText(), "ab\xC3\xA9");
  f.frames(1);
  EXPECT_EQ(f.input.typedText(), "");
}

TEST(ScreenKeyboard, UserConfirmsOrCancels) {
  InputFixture f;
  auto keyboard = f.input.openKeyboard("");
  // Opening works at once, unlike the edits and the confirmation, which wait for the next frame.
  EXPECT_TRUE(keyboard->visible());
  EXPECT_EQ(f.input.visibleKeyboard(), keyboard);
  f.input.keyboardSetText("hello all");
  f.input.keyboardConfirm();
  EXPECT_TRUE(keyboard->visible());  // not before the next frame
  f.frames(1);
  EXPECT_TRUE(keyboard->done());
  EXPECT_EQ(keyboard->text(), "hello all");
  EXPECT_EQ(f.input.visibleKeyboard(), nullptr);

  f.input.keyboardSetText("ignored: nothing is open");
  f.frames(1);
  // With no keyboard open the text is dropped, so the finished one keeps its result.
  EXPECT_EQ(keyboard->text(), "hello all");

  auto second = f.input.openKeyboard("draft");
  f.input.keyboardSetText("draft edited");
  f.input.keyboardCancel();
  f.input.keyboardConfirm();  // too late: already cancelled
  f.frames(1);
  // Of two closing actions in one frame, the first decides.
  EXPECT_TRUE(second->cancelled());
  EXPECT_FALSE(second->done());
}

TEST(ScreenKeyboard, OpeningAnotherTakesTheFocus) {
  InputFixture f;
  auto first = f.input.openKeyboard("a");
  auto second = f.input.openKeyboard("b");
  // The first keyboard loses the focus as soon as the second opens, before any frame runs.
  EXPECT_EQ(first->status(), ScreenKeyboard::Status::LostFocus);
  f.input.keyboardConfirm();
  f.frames(1);
  EXPECT_FALSE(first->done());
  EXPECT_TRUE(second->done());
  // Confirming without an edit returns the text the keyboard was opened with.
  EXPECT_EQ(second->text(), "b");
}
