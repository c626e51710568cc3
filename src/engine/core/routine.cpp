/*
 * Passes control between nested coroutine frames and records what a suspended routine is waiting
 * for. The frames of one routine share a RoutineState: awaiting a sub-routine pushes its frame and
 * jumps into it, and its end pops it and jumps back. The wait types write a kind and an earliest
 * wake frame or step into that state, which the World reads once the routine has yielded. They
 * dereference the state and its owner, so both must be set before the first resume.
 */
#include "engine/core/routine.h"

#include <cstdio>

#include "engine/core/object.h"
#include "engine/core/world.h"

namespace kh::engine {

void RoutineState::finish() {
  // Cancelling and tearing down may both get here; the flag keeps the owner's count from dropping
  // twice.
  if (finished) return;
  finished = true;
  if (owner && owner->routineCount_ > 0) owner->routineCount_--;
}

void RoutineState::destroyFrames() {
  if (finishedChild) {
    finishedChild.destroy();
    finishedChild = {};
  }
  // Innermost first: a parent frame owns nothing of its child's.
  while (!stack.empty()) {
    stack.back().destroy();
    stack.pop_back();
  }
  condition = nullptr;
}

RoutineState::~RoutineState() {
  destroyFrames();
}

std::coroutine_handle<> Routine::promise_type::FinalAwaiter::await_suspend(
    std::coroutine_handle<promise_type> h) noexcept {
  RoutineState* s = h.promise().state;
  if (!s) return std::noop_coroutine();
  // With one frame left the started routine itself has ended. A cancelled one stops here too, so
  // its parent frames never continue.
  if (s->cancelled || s->stack.size() <= 1) {
    s->done = true;
    s->finish();
    return std::noop_coroutine();
  }
  // A sub-routine ended: hand control back to the routine that awaited it.
  s->stack.pop_back();
  // `h` is still suspended in this call, so its frame is freed later, by the parent's await_resume
  // or by destroyFrames.
  s->finishedChild = h;
  return s->stack.back();
}

void Routine::promise_type::unhandled_exception() {
  // A failing routine stops; the rest of the frame goes on.
  const char* what = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  if (state) {
    // The final awaiter runs next and sees this flag, so an exception in a sub-routine ends the
    // whole chain instead of reaching the parent.
    state->cancelled = true;
    state->finish();
    if (state->owner)
      state->owner->world().log(Log::Level::Error, std::string("routine failed: ") + what);
  } else {
    std::fprintf(stderr, "routine failed: %s\n", what);
  }
}

std::coroutine_handle<> Routine::Awaiter::await_suspend(Handle parent) noexcept {
  RoutineState* s = parent.promise().state;
  child.promise().state = s;
  if (s) s->stack.push_back(child);
  state_ = s;
  return child;
}

void Routine::Awaiter::await_resume() noexcept {
  // `state_` stays null when the awaited routine was empty, since await_suspend is then skipped.
  if (state_ && state_->finishedChild) {
    state_->finishedChild.destroy();
    state_->finishedChild = {};
  }
}

bool RoutineHandle::running() const {
  auto s = state_.lock();
  return s && !s->done && !s->cancelled;
}

namespace {
World& worldOf(Routine::Handle h) {
  return h.promise().state->owner->world();
}
}  // namespace

void WaitSeconds::await_suspend(Routine::Handle h) const {
  RoutineState& s = *h.promise().state;
  const Time& t = worldOf(h).time();
  s.wait = WaitKind::ScaledSeconds;
  s.wakeTime = t.time + seconds;
  // Makes even a wait of zero seconds last until the next frame.
  s.wakeFrame = t.frameCount + 1;
}

void WaitRealSeconds::await_suspend(Routine::Handle h) const {
  RoutineState& s = *h.promise().state;
  const Time& t = worldOf(h).time();
  s.wait = WaitKind::RealSeconds;
  s.wakeTime = t.unscaledTime + seconds;
  s.wakeFrame = t.frameCount + 1;
}

void NextFrame::await_suspend(Routine::Handle h) const {
  RoutineState& s = *h.promise().state;
  s.wait = WaitKind::NextFrame;
  s.wakeFrame = worldOf(h).time().frameCount + 1;
}

void EndOfFrame::await_suspend(Routine::Handle h) const {
  RoutineState& s = *h.promise().state;
  World& w = worldOf(h);
  s.wait = WaitKind::EndOfFrame;
  // Awaited during update of frame 7 this gives 7; awaited inside the end-of-frame pass of frame 7
  // it gives 8, so that pass cannot resume it again.
  s.wakeFrame = w.time().frameCount + (w.inEndOfFrame_ ? 1 : 0);
}

void NextFixedStep::await_suspend(Routine::Handle h) const {
  RoutineState& s = *h.promise().state;
  s.wait = WaitKind::FixedStep;
  // Counts fixed steps, not frames: awaited during step 4, it wakes after step 5.
  s.wakeFrame = worldOf(h).fixedStepCount_ + 1;
}

void WaitUntil::await_suspend(Routine::Handle h) {
  RoutineState& s = *h.promise().state;
  s.wait = WaitKind::Condition;
  s.condition = std::move(condition);
  s.conditionWhile = false;
  s.wakeFrame = worldOf(h).time().frameCount + 1;
}

void WaitWhile::await_suspend(Routine::Handle h) {
  RoutineState& s = *h.promise().state;
  s.wait = WaitKind::Condition;
  s.condition = std::move(condition);
  s.conditionWhile = true;
  s.wakeFrame = worldOf(h).time().frameCount + 1;
}

}  // namespace kh::engine
