/*
 * Produces repeatable pseudo-random numbers from a 64-bit seed. reseed() spreads the seed over the
 * four state words, nextU64() advances them, and the integer, float and vector methods build on
 * its output. A result depends on the seed and on the draws made before it, so adding or
 * reordering draws changes what follows. derive() stands apart and reads no state.
 */
#include "engine/core/random.h"

namespace kh::engine {
namespace {
std::uint64_t splitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
std::uint64_t rotl(std::uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}
}  // namespace

void Random::reseed(std::uint64_t seed) {
  // splitMix advances `seed` through its reference, so the four words differ and cannot all be
  // zero, a state the generator would never leave.
  for (auto& word : s_) word = splitMix(seed);
}

std::uint64_t Random::nextU64() {
  // xoshiro256**
  std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// `span` must not be zero. For 10, `limit` is UINT64_MAX - 5, a multiple of 10, and the six values
// from there up are redrawn.
std::uint64_t Random::below(std::uint64_t span) {
  // Rejection keeps every value equally likely.
  std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  std::uint64_t r;
  do r = nextU64();
  while (r >= limit);
  return r % span;
}

int Random::intExclusive(int minInclusive, int maxExclusive) {
  if (maxExclusive <= minInclusive) return minInclusive;
  auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(maxExclusive) - minInclusive);
  return static_cast<int>(minInclusive + static_cast<std::int64_t>(below(span)));
}

int Random::intInclusive(int minInclusive, int maxInclusive) {
  if (maxInclusive <= minInclusive) return minInclusive;
  auto span =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(maxInclusive) - minInclusive) + 1;
  return static_cast<int>(minInclusive + static_cast<std::int64_t>(below(span)));
}

float Random::floatInclusive(float minInclusive, float maxInclusive) {
  if (maxInclusive <= minInclusive) return minInclusive;
  // 24 bits with both ends reachable.
  float unit = static_cast<float>(nextU64() >> 40) / static_cast<float>((1u << 24) - 1);
  return minInclusive + (maxInclusive - minInclusive) * unit;
}

Vec3 Random::insideUnitSphere() {
  for (;;) {
    Vec3 p{floatInclusive(-1, 1), floatInclusive(-1, 1), floatInclusive(-1, 1)};
    if (p.sqrLength() <= 1.0f) return p;
  }
}

Vec3 Random::onUnitSphere() {
  for (;;) {
    Vec3 p = insideUnitSphere();
    // Points within 0.01 of the centre are redrawn, as normalizing them would magnify rounding.
    if (p.sqrLength() > 1e-4f) return p.normalized();
  }
}

Vec2 Random::insideUnitCircle() {
  for (;;) {
    Vec2 p{floatInclusive(-1, 1), floatInclusive(-1, 1)};
    if (p.x * p.x + p.y * p.y <= 1.0f) return p;
  }
}

std::uint64_t Random::derive(std::uint64_t seed, std::uint64_t stream) {
  std::uint64_t x = seed ^ (stream * 0xd1b54a32d192ed03ULL);
  splitMix(x);
  return splitMix(x);
}

}  // namespace kh::engine
