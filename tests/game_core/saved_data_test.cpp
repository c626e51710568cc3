/*
 * Checks how SavedData keeps progress and settings in a SaveStore, under which keys and with which
 * defaults. Each test works in its own temporary folder, so nothing stored by another is seen. The
 * stored key names are pinned as well, since a renamed key would leave existing save data unread.
 */
#include "game/core/saved_data.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kh::game {
namespace {

using test::TempFolder;

TEST(SavedDataTest, FreshInstallReadsTheDefaults) {
  TempFolder folder("a");
  device::SaveStore store(folder.path());
  SavedData saved(store);
  for (int map = 0; map < 4; ++map) EXPECT_EQ(saved.levelsShown(map), 1);
  EXPECT_EQ(saved.coins(), 0);
  EXPECT_EQ(saved.region(), 0);
  EXPECT_FALSE(saved.hasUserName());
  EXPECT_FALSE(saved.tutorialClosed());
  // With nothing stored the caller's default decides, and the tutorial and the HUD bring different
  // ones.
  EXPECT_EQ(saved.showHint(SavedData::kShowHintDefaultInTutorial), 0);
  EXPECT_EQ(saved.showHint(SavedData::kShowHintDefaultInHud), 1);
  // The 0.5 below is only a fallback; hasSensitivity tells it from a stored 0.5.
  EXPECT_FALSE(saved.hasSensitivity());
  EXPECT_EQ(saved.sensitivity(), 0.5f);
  EXPECT_EQ(saved.levelChosen(), 0);
}

TEST(SavedDataTest, UserNameLivesInTheSettingsFileOnly) {
  TempFolder folder("a");
  device::SaveStore store(folder.path());
  SavedData saved(store);
  ASSERT_TRUE(saved.saveUserName("Ana"));
  EXPECT_TRUE(saved.hasUserName());
  EXPECT_EQ(saved.userName(), "Ana");
  EXPECT_FALSE(store.keyExists("UserName"));  // the default file

  store.saveString("UserName", "Other");  // the same key in the default file is another value
  EXPECT_EQ(saved.userName(), "Ana");
  EXPECT_EQ(store.loadString("UserName", "", "Settings"), "Ana");
}

TEST(SavedDataTest, KeysAsStored) {
  TempFolder folder("a");
  device::SaveStore store(folder.path());
  SavedData saved(store);
  // Written through SavedData and read back from the raw store. Each load passes a default that
  // differs from the saved value, so a wrong key fails.
  saved.saveLevelsUnlocked(1, 4);
  saved.saveSkinUnlocked("Default", true);
  saved.saveSelectedSkin("Nurse");
  saved.saveTermsAccepted(true);
  saved.saveHowToPlay(true);
  saved.saveRegion(3);
  saved.saveTutorialClosed(true);
  EXPECT_EQ(store.loadInt("Map1levelsUnlocked", 0), 4);
  EXPECT_EQ(levelsUnlockedKey(12), "Map12levelsUnlocked");
  EXPECT_TRUE(store.loadBool("Default UnLocked", false));
  EXPECT_EQ(store.loadString("SelectedSkin", ""), "Nurse");
  EXPECT_TRUE(store.loadBool("TOS", false));
  EXPECT_TRUE(store.loadBool("HowToPlay", false));
  EXPECT_EQ(store.loadInt("region", 0), 3);
  EXPECT_TRUE(store.loadBool("Tutorial_Closed", false));
}

TEST(SavedDataTest, LevelCounterStopsAtFifteen) {
  TempFolder folder("a");
  device::SaveStore store(folder.path());
  SavedData saved(store);
  // An unsaved map counts as 1, so 14 unlocks reach 1 + 14 = 15.
  for (int i = 0; i < 14; ++i) saved.unlockNextLevel(2);
  EXPECT_EQ(saved.levelsUnlocked(2), 15);
  saved.unlockNextLevel(2);
  EXPECT_EQ(saved.levelsUnlocked(2), 15);
  EXPECT_EQ(saved.levelsUnlocked(1), 1);  // other maps untouched

  saved.saveLevelsUnlocked(0, 20);  // written by an older version
  // The limit applies to what is shown; the stored 20 is neither lowered nor raised by a further
  // unlock.
  EXPECT_EQ(saved.levelsShown(0), 15);
  saved.unlockNextLevel(0);
  EXPECT_EQ(saved.levelsUnlocked(0), 20);
}

TEST(SavedDataTest, ValuesSurviveARelaunchOfTheWorld) {
  TempFolder folder("a");
  engine::World::Options options;
  options.persistentDataPath = folder.path().string();
  {
    // This World ends with the block, so the second one can have the values only from the folder.
    engine::World world(options);
    SavedData saved = SavedData::of(world);
    saved.saveCoins(42);
    saved.saveSensitivity(0.8f);
    ASSERT_TRUE(saved.saveUserName("Ana"));
  }
  engine::World world(options);
  SavedData saved = SavedData::of(world);
  EXPECT_EQ(saved.coins(), 42);
  EXPECT_EQ(saved.sensitivity(), 0.8f);
  EXPECT_EQ(saved.userName(), "Ana");
}

}  // namespace
}  // namespace kh::game
