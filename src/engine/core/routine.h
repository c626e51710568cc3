#pragma once
// Routines: sequences written as C++20 coroutines that wait for time, frames or conditions.
//
//   Routine Door::openSlowly() {
//     co_await WaitSeconds{0.5};
//     co_await NextFrame{};
//     co_await WaitUntil{[this] { return open_; }};
//     co_await otherRoutine();  // runs to its end first
//   }
//
// A routine starts running at once when a component starts it, up to its first wait.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace kh::engine {

class Component;
struct RoutineState;

class Routine {
 public:
  struct promise_type {
    RoutineState* state = nullptr;
    Routine get_return_object() {
      return Routine{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept;
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : handle_(h) {}
  Routine(Routine&& o) noexcept : handle_(o.handle_) { o.handle_ = {}; }
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      if (handle_) handle_.destroy();
      handle_ = o.handle_;
      o.handle_ = {};
    }
    return *this;
  }
  ~Routine() {
    if (handle_) handle_.destroy();
  }
  Handle release() {
    Handle h = handle_;
    handle_ = {};
    return h;
  }
  bool valid() const { return static_cast<bool>(handle_); }

  // Awaiting a routine runs it as a sub-routine of the awaiting one.
  struct Awaiter {
    Handle child;
    RoutineState* state_ = nullptr;
    bool await_ready() const noexcept { return !child; }
    std::coroutine_handle<> await_suspend(Handle parent) noexcept;
    void await_resume() noexcept;
  };
  Awaiter operator co_await() && { return Awaiter{release(), nullptr}; }

 private:
  Handle handle_;
};

// Identifies a started routine; stopping through it is safe after the routine has ended.
class RoutineHandle {
 public:
  RoutineHandle() = default;
  explicit RoutineHandle(std::weak_ptr<RoutineState> state) : state_(std::move(state)) {}
  bool running() const;
  explicit operator bool() const { return running(); }
  void reset() { state_.reset(); }

 private:
  friend class World;
  std::weak_ptr<RoutineState> state_;
};

enum class WaitKind : std::uint8_t {
  None,
  NextFrame,
  ScaledSeconds,
  RealSeconds,
  EndOfFrame,
  Condition,
  FixedStep,
};

struct RoutineState {
  Component* owner = nullptr;
  std::vector<Routine::Handle> stack;  // bottom is the started routine, top is running
  Routine::Handle finishedChild;       // destroyed when its parent resumes
  WaitKind wait = WaitKind::None;
  double wakeTime = 0;
  std::uint64_t wakeFrame = 0;  // earliest frame to resume on
  std::function<bool()> condition;
  bool conditionWhile = false;  // WaitWhile: resume when the condition turns false
  bool done = false;
  bool cancelled = false;
  bool running = false;
  bool finished = false;    // done or cancelled has been counted off the owner
  std::uint64_t order = 0;  // start order; ties between routines due at once resume in it
  // Marks the routine over and tells its owner; safe to call more than once.
  void finish();
  // Destroys the coroutine frames now (only when not running).
  void destroyFrames();
  ~RoutineState();
};

// Waits. Each resumes its routine in the frame phase given in the comment.
struct WaitSeconds {  // routine phase, once scaled time has advanced this far
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};
struct WaitRealSeconds {  // routine phase, on unscaled time
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};
struct NextFrame {  // routine phase of the next frame
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};
struct EndOfFrame {  // after late per-frame work of this frame
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};
struct NextFixedStep {  // after the next fixed step's work
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};
struct WaitUntil {  // checked each routine phase from the next frame on
  std::function<bool()> condition;
  bool await_ready() const { return false; }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};
struct WaitWhile {
  std::function<bool()> condition;
  bool await_ready() const { return false; }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};

}  // namespace kh::engine
