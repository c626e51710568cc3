#include "game/core/saved_data.h"

#include <algorithm>

#include "game/core/device_services.h"

namespace kh::game {

std::string SkinUnlockedKey(std::string_view skinName) {
  std::string key(skinName);
  key += save_keys::SkinUnlockedSuffix;
  return key;
}

std::string LevelsUnlockedKey(int map) {
  std::string key(save_keys::LevelsUnlockedPrefix);
  key += std::to_string(map);
  key += save_keys::LevelsUnlockedSuffix;
  return key;
}

SavedData SavedData::Of(engine::World& world) {
  return SavedData(DeviceServices::Of(world).saveStore());
}

int SavedData::LevelsShown(int map) const {
  return std::min(LevelsUnlocked(map), kMaxLevels);
}

void SavedData::UnlockNextLevel(int map) {
  const int stored = LevelsUnlocked(map);
  if (stored < kMaxLevels) SaveLevelsUnlocked(map, stored + 1);
}

}  // namespace kh::game
