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
  for (int map = 0; map < 4; ++map) EXPECT_EQ(saved.LevelsShown(map), 1);
  EXPECT_EQ(saved.Coins(), 0);
  EXPECT_EQ(saved.Region(), 0);
  EXPECT_FALSE(saved.HasUserName());
  EXPECT_FALSE(saved.TutorialClosed());
  EXPECT_EQ(saved.ShowHint(SavedData::kShowHintDefaultInTutorial), 0);
  EXPECT_EQ(saved.ShowHint(SavedData::kShowHintDefaultInHud), 1);
  EXPECT_FALSE(saved.HasSensitivity());
  EXPECT_EQ(saved.Sensitivity(), 0.5f);
  EXPECT_EQ(saved.LevelChosen(), 0);
}

TEST(SavedDataTest, UserNameLivesInTheSettingsFileOnly) {
  TempFolder folder("a");
  device::SaveStore store(folder.path());
  SavedData saved(store);
  ASSERT_TRUE(saved.SaveUserName("Ana"));
  EXPECT_TRUE(saved.HasUserName());
  EXPECT_EQ(saved.UserName(), "Ana");
  EXPECT_FALSE(store.keyExists("UserName"));  // the default file

  store.saveString("UserName", "Other");  // the same key in the default file is another value
  EXPECT_EQ(saved.UserName(), "Ana");
  EXPECT_EQ(store.loadString("UserName", "", "Settings"), "Ana");
}

TEST(SavedDataTest, KeysAsStored) {
  TempFolder folder("a");
  device::SaveStore store(folder.path());
  SavedData saved(store);
  saved.SaveLevelsUnlocked(1, 4);
  saved.SaveSkinUnlocked("Default", true);
  saved.SaveSelectedSkin("Nurse");
  saved.SaveTermsAccepted(true);
  saved.SaveHowToPlay(true);
  saved.SaveRegion(3);
  saved.SaveTutorialClosed(true);
  EXPECT_EQ(store.loadInt("Map1levelsUnlocked", 0), 4);
  EXPECT_EQ(LevelsUnlockedKey(12), "Map12levelsUnlocked");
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
  for (int i = 0; i < 14; ++i) saved.UnlockNextLevel(2);
  EXPECT_EQ(saved.LevelsUnlocked(2), 15);
  saved.UnlockNextLevel(2);
  EXPECT_EQ(saved.LevelsUnlocked(2), 15);
  EXPECT_EQ(saved.LevelsUnlocked(1), 1);  // other maps untouched

  saved.SaveLevelsUnlocked(0, 20);  // written by an older version
  EXPECT_EQ(saved.LevelsShown(0), 15);
  saved.UnlockNextLevel(0);
  EXPECT_EQ(saved.LevelsUnlocked(0), 20);
}

TEST(SavedDataTest, ValuesSurviveARelaunchOfTheWorld) {
  TempFolder folder("a");
  engine::World::Options options;
  options.persistentDataPath = folder.path().string();
  {
    engine::World world(options);
    SavedData saved = SavedData::Of(world);
    saved.SaveCoins(42);
    saved.SaveSensitivity(0.8f);
    ASSERT_TRUE(saved.SaveUserName("Ana"));
  }
  engine::World world(options);
  SavedData saved = SavedData::Of(world);
  EXPECT_EQ(saved.Coins(), 42);
  EXPECT_EQ(saved.Sensitivity(), 0.8f);
  EXPECT_EQ(saved.UserName(), "Ana");
}

}  // namespace
}  // namespace kh::game
