#include "runtime/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kh::runtime {
namespace {

class SteadyClock final : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
  }
  void sleepUntil(double seconds) override {
    // The cast is spelled out because floating-point seconds do not convert implicitly to integer
    // clock ticks.
    std::this_thread::sleep_until(origin_ +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(seconds)));
  }

 private:
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

class VirtualClock final : public Clock {
 public:
  double now() override { return now_; }
  void sleepUntil(double seconds) override { now_ = std::max(now_, seconds); }

 private:
  double now_ = 0;
};

}  // namespace

std::shared_ptr<Clock> virtualClock() {
  return std::make_shared<VirtualClock>();
}

std::shared_ptr<Clock> steadyClock() {
  return std::make_shared<SteadyClock>();
}

}  // namespace kh::runtime
