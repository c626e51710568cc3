#pragma once
// The wall clock of a real-time session, and the only place in the program that reads it. A World
// never reads it: its session measures the time that passed and steps the World by that much.
// Tests put a clock of their own in its place.

#include <memory>

namespace kh::runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since a fixed point of this clock; never goes back.
  virtual double now() = 0;
  // Returns once now() has reached `seconds`, at once when it already has.
  virtual void sleepUntil(double seconds) = 0;
};

// The system's steady clock (not the calendar: it does not jump when the date is set).
std::shared_ptr<Clock> steadyClock();

// Time that passes exactly as fast as the session asks: sleeping jumps to the time asked, so a
// session runs as fast as it can and the same every run (screenshots, tests, benchmarks).
std::shared_ptr<Clock> virtualClock();

}  // namespace kh::runtime
