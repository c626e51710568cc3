/*
 * Saves client settings to a store on disk, loads them back and compares the result, then does the
 * same with bad values and with a file that is not a store file. Each test gets its own temporary
 * folder, and the load goes through a new SaveStore opened after the writing one has gone, so the
 * values have to come from disk. Problems found by a load are collected in a list of notes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/settings.h"
#include "game/core/saved_data.h"

namespace kh::client {
namespace {

struct Folder {
  std::filesystem::path path;
  Folder() {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/keyhouse-settings-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~Folder() {
    // With an error_code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

TEST(ClientSettings, SavedSettingsComeBackAndTheSensitivityIsTheGamesKey) {
  Folder folder;
  ClientSettings saved;
  saved.masterVolume = 0.3f;
  saved.musicVolume = 0.1f;
  saved.effectsVolume = 1;
  saved.sensitivity = 0.9f;
  saved.fullScreen = true;
  saved.width = 844;
  saved.height = 390;
  saved.language = "de";
  {
    device::SaveStore store(folder.path);
    ASSERT_TRUE(saved.save(store));
  }
  device::SaveStore store(folder.path);
  std::vector<std::string> notes;
  EXPECT_EQ(ClientSettings::load(store, notes), saved);
  EXPECT_TRUE(notes.empty());
  // Read without kFile and with a default of 0, so a value stored under another key or only in the
  // settings file would fail here.
  EXPECT_FLOAT_EQ(store.loadFloat(game::save_keys::SensVal, 0), 0.9f);
}

TEST(ClientSettings, ValuesOutOfRangeFallBackToTheirDefaultsAndSaySo) {
  Folder folder;
  {
    device::SaveStore store(folder.path);
    store.saveFloat("MasterVolume", 7, ClientSettings::kFile);
    store.saveInt("Width", 0, ClientSettings::kFile);
    store.saveInt("Height", 720, ClientSettings::kFile);
    store.saveString("Language", "../../etc", ClientSettings::kFile);
    store.saveInt("FullScreen", 3, ClientSettings::kFile);
    store.saveFloat("MusicVolume", 0.25f, ClientSettings::kFile);
  }
  device::SaveStore store(folder.path);
  std::vector<std::string> notes;
  const ClientSettings s = ClientSettings::load(store, notes);
  const ClientSettings defaults;
  EXPECT_EQ(s.masterVolume, defaults.masterVolume);
  EXPECT_EQ(s.width, defaults.width);
  EXPECT_EQ(s.language, defaults.language);
  EXPECT_EQ(s.fullScreen, defaults.fullScreen);
  EXPECT_FLOAT_EQ(s.musicVolume, 0.25f);
  // One note each for MasterVolume, Width, Language and FullScreen; Height and MusicVolume are in
  // range and add none.
  EXPECT_EQ(notes.size(), 4u);
}

TEST(ClientSettings, ACorruptSettingsFileGivesTheDefaultsAndANote) {
  Folder folder;
  {
    device::SaveStore store(folder.path);
    ClientSettings s;
    s.masterVolume = 0.2f;
    ASSERT_TRUE(s.save(store));
  }
  auto file = device::SaveStore(folder.path).pathOf(ClientSettings::kFile);
  ASSERT_TRUE(file);
  {
    std::ofstream garbage(*file, std::ios::trunc);
    garbage << "\x01\x02 not a store file";
  }
  device::SaveStore store(folder.path);
  std::vector<std::string> notes;
  const ClientSettings s = ClientSettings::load(store, notes);
  EXPECT_EQ(s.masterVolume, ClientSettings().masterVolume);
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes.back().find(ClientSettings::kFile), std::string::npos) << notes.back();
}

}  // namespace
}  // namespace kh::client
