/*
 * Builds the per-skin and per-map save keys and limits the unlocked-level counter on top of
 * SavedData's plain reads and writes.
 */
#include "game/core/saved_data.h"

#include <algorithm>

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

// A map without a stored counter reads 1, so its first unlock writes 2; at 15 nothing is written.
void SavedData::unlockNextLevel(int map) {
  const int stored = levelsUnlocked(map);
  if (stored < kMaxLevels) saveLevelsUnlocked(map, stored + 1);
}

}  // namespace kh::game
