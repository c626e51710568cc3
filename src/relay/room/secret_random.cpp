/*
 * Turns a 32-byte key into a stream of 64-bit values. The constructor packs the key into words,
 * and next() serves a 16-word buffer two words at a time, having block() refill it when it runs
 * out. Only the counter changes between refills, so a value depends on the key and its place in
 * the sequence.
 */
#include "relay/room/secret_random.h"

#include <bit>

namespace kh::relay {

namespace {

void quarterRound(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += b, d ^= a, d = std::rotl(d, 16);
  c += d, b ^= c, b = std::rotl(b, 12);
  a += b, d ^= a, d = std::rotl(d, 8);
  c += d, b ^= c, b = std::rotl(b, 7);
}

}  // namespace

SecretRandom::SecretRandom(const SecretKey& key) {
  // Least significant byte first: bytes 01 02 03 04 become 0x04030201, whatever the host's byte
  // order.
  for (std::size_t i = 0; i < key_.size(); ++i)
    key_[i] = static_cast<std::uint32_t>(key[4 * i]) |
              static_cast<std::uint32_t>(key[4 * i + 1]) << 8 |
              static_cast<std::uint32_t>(key[4 * i + 2]) << 16 |
              static_cast<std::uint32_t>(key[4 * i + 3]) << 24;
}

SecretKey SecretRandom::keyFromSeed(std::uint64_t seed) {
  SecretKey key{};
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < key.size(); i += 8) {
    // The state advances before mixing, so even seed 0 gives a key that is not all zero.
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    for (std::size_t b = 0; b < 8; ++b) key[i + b] = static_cast<std::uint8_t>(z >> (8 * b));
  }
  return key;
}

void SecretRandom::block(const std::array<std::uint32_t, 8>& key,
                         const std::array<std::uint32_t, 4>& counterAndNonce,
                         std::array<std::uint32_t, 16>& out) {
  std::array<std::uint32_t, 16> in{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (std::size_t i = 0; i < 8; ++i) in[4 + i] = key[i];
  for (std::size_t i = 0; i < 4; ++i) in[12 + i] = counterAndNonce[i];
  std::array<std::uint32_t, 16> x = in;
  // Each pass mixes the four columns, then the four diagonals: ten passes make ChaCha20's twenty
  // rounds.
  for (int round = 0; round < 10; ++round) {
    quarterRound(x[0], x[4], x[8], x[12]);
    quarterRound(x[1], x[5], x[9], x[13]);
    quarterRound(x[2], x[6], x[10], x[14]);
    quarterRound(x[3], x[7], x[11], x[15]);
    quarterRound(x[0], x[5], x[10], x[15]);
    quarterRound(x[1], x[6], x[11], x[12]);
    quarterRound(x[2], x[7], x[8], x[13]);
    quarterRound(x[3], x[4], x[9], x[14]);
  }
  // Without adding the input back, the rounds could be run backwards from the output to the key.
  for (std::size_t i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

std::uint64_t SecretRandom::next() {
  // used_ starts at 16, so the first call fills the buffer; eight calls then empty it.
  if (used_ + 2 > buffer_.size()) {
    block(key_,
          {static_cast<std::uint32_t>(counter_), static_cast<std::uint32_t>(counter_ >> 32), 0, 0},
          buffer_);
    ++counter_;
    used_ = 0;
  }
  const std::uint64_t low = buffer_[used_++];
  return low | static_cast<std::uint64_t>(buffer_[used_++]) << 32;
}

}  // namespace kh::relay
