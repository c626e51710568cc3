#pragma once
// The relay core's generator of secrets: rejoin tokens, server-made room names and user ids.
// A ChaCha20 keystream, so that what one peer sees of it (its own token, a room name) tells
// nothing about the values handed to others, unlike a plain pseudo-random generator whose
// state shows through its output. The same key gives the same sequence, which keeps a core
// deterministic in tests; the real server keys it from the operating system's entropy.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kh::relay {

using SecretKey = std::array<std::uint8_t, 32>;

class SecretRandom {
 public:
  explicit SecretRandom(const SecretKey& key);
  // A key spread from a 64-bit seed: for tests and tools that need a fixed sequence.
  static SecretKey keyFromSeed(std::uint64_t seed);

  std::uint64_t next();

  // The block function: 16 words of keystream for key words, and the counter and nonce words
  // (12 to 15 of the state).
  static void block(const std::array<std::uint32_t, 8>& key,
                    const std::array<std::uint32_t, 4>& counterAndNonce,
                    std::array<std::uint32_t, 16>& out);

 private:
  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  std::array<std::uint32_t, 16> buffer_{};
  std::size_t used_ = 16;
};

}  // namespace kh::relay
