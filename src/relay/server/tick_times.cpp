#include "relay/server/tick_times.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kh::relay {

int TickTimes::bucketOf(std::uint64_t micros) {
  if (micros < kSubBuckets) return static_cast<int>(micros);
  const int octave = std::bit_width(micros) - 1;  // 3 or more
  const int sub = static_cast<int>((micros >> (octave - 3)) & (kSubBuckets - 1));
  return std::min((octave - 2) * kSubBuckets + sub, kBuckets - 1);
}

double TickTimes::upperBoundSeconds(int bucket) {
  // Whole microseconds divided once, so that the bound prints as the round figure it is.
  if (bucket < kSubBuckets) return static_cast<double>(bucket + 1) / 1e6;
  const int octave = bucket / kSubBuckets + 2;
  const auto sub = static_cast<std::uint64_t>(bucket % kSubBuckets);
  return static_cast<double>((kSubBuckets + sub + 1) << (octave - 3)) / 1e6;
}

void TickTimes::add(double seconds) {
  seconds = std::max(seconds, 0.0);
  const double micros = std::min(seconds * 1e6, 1e15);
  ++buckets_[static_cast<std::size_t>(bucketOf(static_cast<std::uint64_t>(micros)))];
  ++count_;
  sumSeconds_ += seconds;
  maxSeconds_ = std::max(maxSeconds_, seconds);
}

void TickTimes::merge(const TickTimes& other) {
  for (std::size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
  sumSeconds_ += other.sumSeconds_;
  maxSeconds_ = std::max(maxSeconds_, other.maxSeconds_);
}

TickTimes TickTimes::since(const TickTimes& earlier) const {
  TickTimes window;
  int highest = -1;
  for (int i = 0; i < kBuckets; ++i) {
    const auto at = static_cast<std::size_t>(i);
    window.buckets_[at] = buckets_[at] - std::min(buckets_[at], earlier.buckets_[at]);
    if (window.buckets_[at] != 0) highest = i;
  }
  window.count_ = count_ - std::min(count_, earlier.count_);
  window.sumSeconds_ = std::max(sumSeconds_ - earlier.sumSeconds_, 0.0);
  window.maxSeconds_ = highest < 0 ? 0.0 : std::min(maxSeconds_, upperBoundSeconds(highest));
  return window;
}

double TickTimes::percentileSeconds(double fraction) const {
  if (count_ == 0) return 0.0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const auto rank = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count_))), 1);
  std::uint64_t seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen += buckets_[static_cast<std::size_t>(i)];
    if (seen >= rank) return upperBoundSeconds(i);
  }
  return upperBoundSeconds(kBuckets - 1);
}

}  // namespace kh::relay
