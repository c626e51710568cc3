#pragma once
// Touches, finger taps, keys, mouse, typed text and the on-screen keyboard of a World. Whoever
// sits at the controls (the windowed client, a bot, a test) queues events here; they take effect
// together in the input phase of the World's next frame, so every component sees the same input
// state for the whole frame.

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/signal.h"
#include "engine/core/world.h"

namespace kh::engine {

enum class TouchPhase : std::uint8_t { Began, Moved, Stationary, Ended, Cancelled };

struct Touch {
  int fingerId = 0;
  TouchPhase phase = TouchPhase::Began;
  Vec2 position;             // pixels, origin bottom-left
  Vec2 startPosition;        // where the finger first touched
  Vec2 deltaPosition;        // movement during this frame
  double startTime = 0;      // unscaled World time when the finger touched
  bool leftTapArea = false;  // moved too far from the start at some point to be a tap
};

// A short touch that ended near where it began.
struct FingerTap {
  int fingerIndex = 0;
  Vec2 startPosition;
  Vec2 endPosition;
};

// clang-format off
enum class Key : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Space, Enter, Escape, Backspace, Tab, Delete,
  Up, Down, Left, Right,
  LeftShift, RightShift, LeftControl, RightControl, LeftAlt, RightAlt,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Count  // number of keys, not a key
};
// clang-format on

enum class MouseButton : std::uint8_t { Left, Right, Middle, Count };

// The on-screen keyboard opened by the game. The user side (client, bot, test) answers it through
// the InputSystem's keyboard methods.
class ScreenKeyboard {
 public:
  enum class Status : std::uint8_t { Visible, Done, Cancelled, LostFocus };

  explicit ScreenKeyboard(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  Status status() const { return status_; }
  bool visible() const { return status_ == Status::Visible; }
  bool done() const { return status_ == Status::Done; }
  bool cancelled() const { return status_ == Status::Cancelled; }
  // The game closes the keyboard without a result.
  void hide() {
    if (status_ == Status::Visible) status_ = Status::LostFocus;
  }

 private:
  friend class InputSystem;
  std::string text_;
  Status status_ = Status::Visible;
};

class InputSystem : public WorldSystem {
 public:
  // The finger a mouse stands in for.
  static constexpr int kMouseFinger = 0;

  explicit InputSystem(World& world) : WorldSystem(world) {}

  // --- tap rules ----------------------------------------------------------------------------
  // A tap lasts at most this long (unscaled seconds) and never leaves the tap area.
  double maxTapDuration() const { return maxTapDuration_; }
  void setMaxTapDuration(double seconds) { maxTapDuration_ = seconds; }
  // Radius of the tap area around the start position, in pixels.
  float maxTapDistance() const { return maxTapDistance_; }
  void setMaxTapDistance(float pixels) { maxTapDistance_ = pixels; }
  // Whether the left mouse button drives finger kMouseFinger (true by default).
  bool mouseSimulatesTouch() const { return mouseSimulatesTouch_; }
  void setMouseSimulatesTouch(bool simulate) { mouseSimulatesTouch_ = simulate; }

  // --- events from the user side, applied in the next frame's input phase -------------------
  void beginTouch(int finger, Vec2 position);
  void moveTouch(int finger, Vec2 position);
  void endTouch(int finger, Vec2 position);
  void cancelTouch(int finger);
  void pressKey(Key key);
  void releaseKey(Key key);
  void moveMouse(Vec2 position);
  void pressMouse(MouseButton button);
  void releaseMouse(MouseButton button);
  // Characters typed on a physical keyboard (UTF-8).
  void typeText(std::string text);
  // The user edits, confirms or cancels the open on-screen keyboard.
  void keyboardSetText(std::string text);
  void keyboardConfirm();
  void keyboardCancel();

  // --- state of this frame ------------------------------------------------------------------
  // Fingers on the screen, and those that lifted or were cancelled this frame.
  const std::vector<Touch>& touches() const { return touches_; }
  std::size_t touchCount() const { return touches_.size(); }
  const Touch* touch(int finger) const;
  const std::vector<FingerTap>& taps() const { return taps_; }
  // Raised in the input phase for every tap of the frame.
  Signal<const FingerTap&>& onFingerTap() { return onFingerTap_; }

  bool getKey(Key key) const { return has(keysHeld_, key); }
  bool getKeyDown(Key key) const { return has(keysDown_, key); }
  bool getKeyUp(Key key) const { return has(keysUp_, key); }
  bool anyKey() const { return keysHeld_.any(); }

  Vec2 mousePosition() const { return mousePosition_; }
  bool getMouseButton(MouseButton b) const { return has(mouseHeld_, b); }
  bool getMouseButtonDown(MouseButton b) const { return has(mouseDown_, b); }
  bool getMouseButtonUp(MouseButton b) const { return has(mouseUp_, b); }

  // Text typed this frame.
  const std::string& typedText() const { return typedText_; }

  // --- on-screen keyboard -------------------------------------------------------------------
  // Shows the keyboard with a starting text. A keyboard still open loses the focus.
  std::shared_ptr<ScreenKeyboard> openKeyboard(std::string initialText = "");
  // The keyboard on screen, or null.
  std::shared_ptr<ScreenKeyboard> visibleKeyboard() const;

  void onInput() override;

 private:
  struct Event {
    enum class Kind : std::uint8_t {
      TouchBegin,
      TouchMove,
      TouchEnd,
      TouchCancel,
      KeyDown,
      KeyUp,
      MouseMove,
      MouseDown,
      MouseUp,
      Text,
      KeyboardText,
      KeyboardConfirm,
      KeyboardCancel
    };
    Kind kind;
    int code = 0;  // finger, key or button
    Vec2 position;
    std::string text;
  };

  // Codes outside the enumeration (a client's bad cast) read as not pressed.
  template <std::size_t N, class E>
  static bool has(const std::bitset<N>& bits, E e) {
    auto i = static_cast<std::size_t>(e);
    return i < N && bits[i];
  }
  void apply(const Event& event);
  Touch* findActiveTouch(int finger);
  void touchBegan(int finger, Vec2 position);
  void touchMoved(int finger, Vec2 position);
  void touchEnded(int finger, Vec2 position);

  double maxTapDuration_ = 0.3;
  float maxTapDistance_ = 25;
  bool mouseSimulatesTouch_ = true;

  std::vector<Event> queue_;
  std::vector<Touch> touches_;
  std::vector<FingerTap> taps_;
  Signal<const FingerTap&> onFingerTap_;

  static constexpr std::size_t kKeys = static_cast<std::size_t>(Key::Count);
  static constexpr std::size_t kButtons = static_cast<std::size_t>(MouseButton::Count);
  std::bitset<kKeys> keysHeld_, keysDown_, keysUp_;
  std::bitset<kButtons> mouseHeld_, mouseDown_, mouseUp_;
  Vec2 mousePosition_;
  std::string typedText_;
  std::shared_ptr<ScreenKeyboard> keyboard_;
};

}  // namespace kh::engine
