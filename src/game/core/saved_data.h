#pragma once
// What the game keeps on the device between launches: the keys, their store files and the
// value each read gives when the key is missing. No key is ever deleted.

#include <cstdint>
#include <string>
#include <string_view>

#include "device/save_store.h"
#include "engine/core/world.h"

namespace kh::game {

namespace save_keys {
inline constexpr std::string_view Region = "region";
inline constexpr std::string_view UserName = "UserName";  // in kSettingsFile
inline constexpr std::string_view TutorialClosed = "Tutorial_Closed";
inline constexpr std::string_view ShowHint = "showHint";
inline constexpr std::string_view HowToPlay = "HowToPlay";
inline constexpr std::string_view SensVal = "SensVal";
inline constexpr std::string_view Coins = "Coins";
inline constexpr std::string_view SkinUnlockedSuffix = " UnLocked";  // after the skin name
inline constexpr std::string_view SelectedSkin = "SelectedSkin";
inline constexpr std::string_view LevelsUnlockedPrefix = "Map";  // "Map" + map + "levelsUnlocked"
inline constexpr std::string_view LevelsUnlockedSuffix = "levelsUnlocked";
inline constexpr std::string_view LevelChosen = "LevelChosen";
inline constexpr std::string_view Tos = "TOS";
}  // namespace save_keys

// The store file of "UserName"; every other key lives in the default file.
inline constexpr std::string_view kSettingsFile = "Settings";

// "Default UnLocked" for the skin "Default".
std::string skinUnlockedKey(std::string_view skinName);
// "Map1levelsUnlocked" for map 1: the decimal map number without leading zeros.
std::string levelsUnlockedKey(int map);

class SavedData {
 public:
  static constexpr int kDefaultRegion = 0;
  static constexpr int kShowHintDefaultInTutorial = 0;
  static constexpr int kShowHintDefaultInHud = 1;
  static constexpr float kDefaultSensitivity = 0.5f;
  static constexpr int kDefaultLevelsUnlocked = 1;
  static constexpr int kMaxLevels = 15;  // the level menu shows at most this many

  explicit SavedData(device::SaveStore& store) : store_(store) {}
  // The saved data of a World (its device services' save store).
  static SavedData of(engine::World& world);

  int region() const { return store_.loadInt(save_keys::Region, kDefaultRegion); }
  void saveRegion(int region) { store_.saveInt(save_keys::Region, region); }

  bool hasUserName() const { return store_.keyExists(save_keys::UserName, kSettingsFile); }
  std::string userName() const { return store_.loadString(save_keys::UserName, "", kSettingsFile); }
  bool saveUserName(std::string_view name) {
    return store_.saveString(save_keys::UserName, name, kSettingsFile);
  }

  bool tutorialClosed() const { return store_.loadBool(save_keys::TutorialClosed, false); }
  void saveTutorialClosed(bool closed) { store_.saveBool(save_keys::TutorialClosed, closed); }

  // The tutorial reads it with kShowHintDefaultInTutorial, the HUD with kShowHintDefaultInHud.
  int showHint(int fallback) const { return store_.loadInt(save_keys::ShowHint, fallback); }
  void saveShowHint(int value) { store_.saveInt(save_keys::ShowHint, value); }

  void saveHowToPlay(bool closed) { store_.saveBool(save_keys::HowToPlay, closed); }

  bool hasSensitivity() const { return store_.keyExists(save_keys::SensVal); }
  float sensitivity() const { return store_.loadFloat(save_keys::SensVal, kDefaultSensitivity); }
  void saveSensitivity(float value) { store_.saveFloat(save_keys::SensVal, value); }

  int coins() const { return store_.loadInt(save_keys::Coins, 0); }
  void saveCoins(int coins) { store_.saveInt(save_keys::Coins, coins); }
  // Adds to the saved total at once and returns the new total. The sum stops at the largest int
  // instead of wrapping round to a debt, and a negative total read from a damaged file counts
  // from 0, so an addition never leaves fewer coins than the player had.
  int addCoins(int amount);

  void saveSkinUnlocked(std::string_view skinName, bool unlocked) {
    store_.saveBool(skinUnlockedKey(skinName), unlocked);
  }
  void saveSelectedSkin(std::string_view skinName) {
    store_.saveString(save_keys::SelectedSkin, skinName);
  }

  // The stored counter of a map (what the game-over summary raises).
  int levelsUnlocked(int map) const {
    return store_.loadInt(levelsUnlockedKey(map), kDefaultLevelsUnlocked);
  }
  void saveLevelsUnlocked(int map, int levels) { store_.saveInt(levelsUnlockedKey(map), levels); }
  // The counter as the level menu shows it: at most kMaxLevels.
  int levelsShown(int map) const;
  // The counter as a count of levels won: at least the one level every map starts with (a
  // counter below 1 can only come from a damaged file).
  int levelsEarned(int map) const;
  // One more unlocked level, unless kMaxLevels are unlocked already; counted from levelsEarned.
  void unlockNextLevel(int map);

  int levelChosen() const { return store_.loadInt(save_keys::LevelChosen, 0); }
  void saveLevelChosen(int level) { store_.saveInt(save_keys::LevelChosen, level); }

  void saveTermsAccepted(bool accepted) { store_.saveBool(save_keys::Tos, accepted); }

  device::SaveStore& store() const { return store_; }

 private:
  device::SaveStore& store_;
};

}  // namespace kh::game
