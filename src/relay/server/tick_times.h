#pragma once
// How long the relay's ticks take: a histogram of durations with eight buckets per doubling
// from one microsecond, so that any percentile is known to within 1/8 of its value while the
// whole table stays a few hundred counters. Adding is a shift and an increment, cheap enough
// for every tick. A window of ticks is the difference of two copies taken at its ends.

#include <array>
#include <cstdint>

namespace kh::relay {

class TickTimes {
 public:
  static constexpr int kSubBuckets = 8;
  static constexpr int kOctaves = 26;  // 1 µs up to about a minute; longer ones share the last
  static constexpr int kBuckets = kSubBuckets * kOctaves;

  void add(double seconds);
  // Adds another's counts to this one's.
  void merge(const TickTimes& other);
  // The counts added to this since `earlier`, a copy of it taken before.
  TickTimes since(const TickTimes& earlier) const;

  std::uint64_t count() const { return count_; }
  double sumSeconds() const { return sumSeconds_; }
  double maxSeconds() const { return maxSeconds_; }
  // The upper bound of the bucket holding that share of the ticks (0 without any).
  double percentileSeconds(double fraction) const;

 private:
  static int bucketOf(std::uint64_t micros);
  static double upperBoundSeconds(int bucket);

  std::array<std::uint64_t, kBuckets> buckets_{};
  std::uint64_t count_ = 0;
  double sumSeconds_ = 0;
  double maxSeconds_ = 0;  // of all ticks; since() keeps the later copy's
};

}  // namespace kh::relay
