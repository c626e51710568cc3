#include "game/core/saved_data.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "game/core/device_services.h"

namespace kh::game {

std::string skinUnlockedKey(std::string_view skinName) {
  std::string key(skinName);
  key += save_keys::SkinUnlockedSuffix;
  return key;
}

std::string levelsUnlockedKey(int map) {
  std::string key(save_keys::LevelsUnlockedPrefix);
  key += std::to_string(map);
  key += save_keys::LevelsUnlockedSuffix;
  return key;
}

SavedData SavedData::of(engine::World& world) {
  return SavedData(DeviceServices::of(world).saveStore());
}

int SavedData::levelsShown(int map) const {
  return std::min(levelsUnlocked(map), kMaxLevels);
}

int SavedData::levelsEarned(int map) const {
  return std::max(levelsUnlocked(map), kDefaultLevelsUnlocked);
}

void SavedData::unlockNextLevel(int map) {
  const int earned = levelsEarned(map);
  if (earned < kMaxLevels) saveLevelsUnlocked(map, earned + 1);
}

int SavedData::addCoins(int amount) {
  const std::int64_t sum = std::int64_t{std::max(coins(), 0)} + amount;
  const int total =
      static_cast<int>(std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::int32_t>::max()));
  saveCoins(total);
  return total;
}

}  // namespace kh::game
