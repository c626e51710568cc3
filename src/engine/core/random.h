#pragma once
// Seeded random source; one per World so that a match replays the same for the same seed.

#include <cstdint>

#include "engine/core/math.h"

namespace kh::engine {

class Random {
 public:
  explicit Random(std::uint64_t seed = 1) { reseed(seed); }
  void reseed(std::uint64_t seed);

  std::uint64_t nextU64();
  // [0, 1)
  double nextDouble() { return static_cast<double>(nextU64() >> 11) * 0x1.0p-53; }
  // Integer in [minInclusive, maxExclusive); minInclusive when the range is empty.
  int intExclusive(int minInclusive, int maxExclusive);
  // Integer in [minInclusive, maxInclusive]; minInclusive when the range is empty.
  int intInclusive(int minInclusive, int maxInclusive);
  // Float in [minInclusive, maxInclusive].
  float floatInclusive(float minInclusive, float maxInclusive);
  // Float in [0, 1].
  float value() { return floatInclusive(0.0f, 1.0f); }
  bool chance(double probability) { return nextDouble() < probability; }
  Vec3 insideUnitSphere();
  Vec3 onUnitSphere();
  Vec2 insideUnitCircle();

  // A seed for something derived from this source (another World, a sub-system).
  static std::uint64_t derive(std::uint64_t seed, std::uint64_t stream);

 private:
  std::uint64_t below(std::uint64_t span);
  std::uint64_t s_[4];
};

}  // namespace kh::engine
