#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/physics/pair_index.h"

namespace kh::engine::testing {
namespace {

// Against a plain map: inserts, re-inserts and erases in a fixed order, many more keys than the
// first table holds, so runs grow, wrap round the end and are shifted back by erases.
TEST(PairIndexTest, FindsWhatAPlainMapFindsThroughGrowthAndErases) {
  physics::PairIndex<int> index;
  std::unordered_map<std::uint64_t, int*> reference;
  std::vector<int> values(64);
  std::vector<std::uint64_t> keys;
  for (std::uint64_t lo = 1; lo <= 30; ++lo)
    for (std::uint64_t hi = lo + 1; hi <= lo + 10; ++hi) keys.push_back(lo << 32 | hi);
  std::mt19937_64 draw(17);
  for (int round = 0; round < 4000; ++round) {
    const std::uint64_t key = keys[draw() % keys.size()];
    if (draw() % 3 == 0) {
      index.erase(key);
      reference.erase(key);
    } else {
      int* value = &values[draw() % values.size()];
      index.insert(key, value);
      reference[key] = value;
    }
    ASSERT_EQ(index.size(), reference.size()) << "round " << round;
  }
  for (std::uint64_t key : keys) {
    auto it = reference.find(key);
    EXPECT_EQ(index.find(key), it == reference.end() ? nullptr : it->second) << key;
  }
  for (std::uint64_t key : keys) index.erase(key);
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.find(keys.front()), nullptr);
}

}  // namespace
}  // namespace kh::engine::testing
