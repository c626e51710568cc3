/*
 * Turns raw touch, key, mouse, text and on-screen keyboard events into the input state of one
 * frame. The event methods only append to a queue; nothing they report is visible until onInput
 * swaps the queue out and applies it in arrival order. Touches carry a phase from frame to frame,
 * while presses, releases, typed text and taps last for one frame. A primary mouse button can
 * drive a touch of its own through the same begin, move and end steps as a finger. Tap handlers
 * run last, once the whole batch has been applied.
 */
#include "engine/input/input_system.h"

#include <algorithm>

namespace kh::engine {

// --- queued events -------------------------------------------------------------------------------

void InputSystem::beginTouch(int finger, Vec2 position) {
  queue_.push_back({Event::Kind::TouchBegin, finger, position, {}});
}
void InputSystem::moveTouch(int finger, Vec2 position) {
  queue_.push_back({Event::Kind::TouchMove, finger, position, {}});
}
void InputSystem::endTouch(int finger, Vec2 position) {
  queue_.push_back({Event::Kind::TouchEnd, finger, position, {}});
}
void InputSystem::cancelTouch(int finger) {
  queue_.push_back({Event::Kind::TouchCancel, finger, {}, {}});
}
void InputSystem::pressKey(Key key) {
  // The key travels in the same integer field that touch events use for the finger, and apply
  // reads it according to the event kind.
  queue_.push_back({Event::Kind::KeyDown, static_cast<int>(key), {}, {}});
}
void InputSystem::releaseKey(Key key) {
  queue_.push_back({Event::Kind::KeyUp, static_cast<int>(key), {}, {}});
}
void InputSystem::moveMouse(Vec2 position) {
  queue_.push_back({Event::Kind::MouseMove, 0, position, {}});
}
void InputSystem::pressMouse(MouseButton button) {
  queue_.push_back({Event::Kind::MouseDown, static_cast<int>(button), {}, {}});
}
void InputSystem::releaseMouse(MouseButton button) {
  queue_.push_back({Event::Kind::MouseUp, static_cast<int>(button), {}, {}});
}
void InputSystem::typeText(std::string text) {
  queue_.push_back({Event::Kind::Text, 0, {}, std::move(text)});
}
void InputSystem::keyboardSetText(std::string text) {
  queue_.push_back({Event::Kind::KeyboardText, 0, {}, std::move(text)});
}
void InputSystem::keyboardConfirm() {
  queue_.push_back({Event::Kind::KeyboardConfirm, 0, {}, {}});
}
void InputSystem::keyboardCancel() {
  queue_.push_back({Event::Kind::KeyboardCancel, 0, {}, {}});
}

// --- frame ---------------------------------------------------------------------------------------

const Touch* InputSystem::touch(int finger) const {
  // Also finds a touch that ended or was cancelled this frame, since those stay in the list until
  // the next onInput. The pointer goes stale once touches are added or erased.
  for (const Touch& t : touches_)
    if (t.fingerId == finger) return &t;
  return nullptr;
}

Touch* InputSystem::findActiveTouch(int finger) {
  // Skips finished touches, so a late move or a second end for a lifted finger has no effect.
  for (Touch& t : touches_)
    if (t.fingerId == finger && t.phase != TouchPhase::Ended && t.phase != TouchPhase::Cancelled)
      return &t;
  return nullptr;
}

void InputSystem::onInput() {
  // Fingers lifted last frame are gone; the others stand still until an event moves them.
  std::erase_if(touches_, [](const Touch& t) {
    return t.phase == TouchPhase::Ended || t.phase == TouchPhase::Cancelled;
  });
  for (Touch& t : touches_) {
    t.phase = TouchPhase::Stationary;
    t.deltaPosition = {};
  }
  taps_.clear();
  // Only the edges are cleared; the held keys and buttons and the mouse position carry over.
  keysDown_.reset();
  keysUp_.reset();
  mouseDown_.reset();
  mouseUp_.reset();
  typedText_.clear();

  // Swapping first means that input queued by a tap handler waits for the next frame.
  std::vector<Event> batch;
  batch.swap(queue_);
  for (const Event& event : batch) apply(event);

  // Copy: a tap handler may queue input or open a keyboard.
  std::vector<FingerTap> taps = taps_;
  for (const FingerTap& tap : taps) onFingerTap_(tap);
}

void InputSystem::touchBegan(int finger, Vec2 position) {
  // A second "began" for a finger already down means its end was lost: the old touch is dropped
  // and never becomes a tap.
  std::erase_if(touches_, [finger](const Touch& t) { return t.fingerId == finger; });
  // A tap already recorded by an earlier end in this batch is still reported, because taps are
  // kept apart from the touches.
  Touch t;
  t.fingerId = finger;
  t.phase = TouchPhase::Began;
  t.position = t.startPosition = position;
  t.startTime = world().unscaledTime();
  touches_.push_back(t);
}

void InputSystem::touchMoved(int finger, Vec2 position) {
  Touch* t = findActiveTouch(finger);
  if (!t) return;
  // Sums all moves of the frame: from x = 10, moves to 14 and then 20 give a delta of 4 + 6 = 10.
  t->deltaPosition = t->deltaPosition + (position - t->position);
  t->position = position;
  // A touch that began this frame stays Began even if it moves, so readers don't miss its start.
  if (t->phase != TouchPhase::Began) t->phase = TouchPhase::Moved;
  // The flag is never cleared here, so a finger that strays and comes back is no longer a tap.
  if ((position - t->startPosition).length() > maxTapDistance_) t->leftTapArea = true;
}

void InputSystem::touchEnded(int finger, Vec2 position) {
  Touch* t = findActiveTouch(finger);
  if (!t) return;
  // The lift position counts as a last move and can still rule out a tap. The phase is set
  // afterwards, because touchMoved may set it to Moved.
  touchMoved(finger, position);
  t->phase = TouchPhase::Ended;
  double held = world().unscaledTime() - t->startTime;
  // The small margin absorbs rounding in summed frame times: 0.1 + 0.2 comes out slightly above
  // 0.3. A touch that begins and ends in one batch has been held for 0 seconds.
  if (!t->leftTapArea && held <= maxTapDuration_ + 1e-9)
    taps_.push_back({t->fingerId, t->startPosition, t->position});
}

void InputSystem::apply(const Event& event) {
  switch (event.kind) {
    case Event::Kind::TouchBegin:
      touchBegan(event.code, event.position);
      break;
    case Event::Kind::TouchMove:
      touchMoved(event.code, event.position);
      break;
    case Event::Kind::TouchEnd:
      touchEnded(event.code, event.position);
      break;
    case Event::Kind::TouchCancel:
      // The touch stays listed as Cancelled for this frame and yields no tap.
      if (Touch* t = findActiveTouch(event.code)) t->phase = TouchPhase::Cancelled;
      break;
    case Event::Kind::KeyDown:
    case Event::Kind::KeyUp: {
      auto key = static_cast<std::size_t>(event.code);
      if (event.code < 0 || key >= kKeys) break;
      bool down = event.kind == Event::Kind::KeyDown;
      // Repeated downs of a held key raise no new edge. A down and an up in one batch set both
      // edges and leave the key not held.
      if (down && !keysHeld_[key]) keysDown_[key] = true;
      if (!down && keysHeld_[key]) keysUp_[key] = true;
      keysHeld_[key] = down;
      break;
    }
    case Event::Kind::MouseMove:
      mousePosition_ = event.position;
      if (mouseSimulatesTouch_ && mouseHeld_[0]) touchMoved(kMouseFinger, event.position);
      break;
    case Event::Kind::MouseDown:
    case Event::Kind::MouseUp: {
      auto button = static_cast<std::size_t>(event.code);
      if (event.code < 0 || button >= kButtons) break;
      bool down = event.kind == Event::Kind::MouseDown;
      // A repeated press or release is dropped whole, so it can't restart the simulated touch.
      if (down == mouseHeld_[button]) break;
      (down ? mouseDown_ : mouseUp_)[button] = true;
      mouseHeld_[button] = down;
      if (mouseSimulatesTouch_ && button == 0) {
        // Button events carry no position, so the touch uses the last mouse move; queue the move
        // before the press.
        if (down)
          touchBegan(kMouseFinger, mousePosition_);
        else
          touchEnded(kMouseFinger, mousePosition_);
      }
      break;
    }
    case Event::Kind::Text:
      typedText_ += event.text;
      break;
    case Event::Kind::KeyboardText:
      // Replaces the whole text rather than appending, and is ignored once the keyboard is no
      // longer visible.
      if (keyboard_ && keyboard_->visible()) keyboard_->text_ = event.text;
      break;
    case Event::Kind::KeyboardConfirm:
      if (keyboard_ && keyboard_->visible()) keyboard_->status_ = ScreenKeyboard::Status::Done;
      break;
    case Event::Kind::KeyboardCancel:
      if (keyboard_ && keyboard_->visible()) keyboard_->status_ = ScreenKeyboard::Status::Cancelled;
      break;
  }
}

// --- on-screen keyboard --------------------------------------------------------------------------

std::shared_ptr<ScreenKeyboard> InputSystem::openKeyboard(std::string initialText) {
  // The previous keyboard is hidden first, so only the newest receives events; callers still
  // holding the old one keep a valid object.
  if (keyboard_) keyboard_->hide();
  keyboard_ = std::make_shared<ScreenKeyboard>(std::move(initialText));
  return keyboard_;
}

std::shared_ptr<ScreenKeyboard> InputSystem::visibleKeyboard() const {
  return keyboard_ && keyboard_->visible() ? keyboard_ : nullptr;
}

}  // namespace kh::engine
