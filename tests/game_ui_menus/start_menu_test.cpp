#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/tween/tween.h"
#include "game/core/device_services.h"
#include "game/ui/coin_manager.h"
#include "game/ui/level_menu.h"
#include "game/ui/skin_selector.h"
#include "game/ui/start_menu_ui.h"
#include "menus_test_support.h"

namespace kh::game {
namespace {

TEST(Modes, EachModeWritesItsValuesAndDescription) {
  test::MenuPeers peers;
  StartMenuScreen& screen = peers.openMenu();
  struct Case {
    const char* mode;
    bool ghost;
    float speed;
    int enemies;
    const char* term;
  };
  const Case cases[] = {{"Ghost", true, 2, 1, "GhostDesc"},
                        {"Easy", false, 2, 1, "EasyDesc"},
                        {"Normal", false, 2.5f, 2, "NormalDesc"},
                        {"Hard", false, 3, 2, "HardDesc"},
                        {"NightMare", false, 3.5f, 3, "InsaneDesc"}};
  auto* details = peers.peer().find("StartMenuCanvas/ModePanel/ModeDetails");
  ASSERT_NE(details, nullptr);
  for (const Case& c : cases) {
    ASSERT_TRUE(screen.press(std::string("Mode_") + c.mode));
    EXPECT_EQ(peers.game().ghostMode, c.ghost) << c.mode;
    EXPECT_FLOAT_EQ(peers.game().enemyAiSpeed, c.speed) << c.mode;
    EXPECT_EQ(peers.game().enemyNos, c.enemies) << c.mode;
    EXPECT_TRUE(peers.game().isOfflineMode) << c.mode;
    EXPECT_EQ(details->getComponent<engine::Text>()->text(),
              MenuServices::of(peers.peer()).text(c.term));
  }
  EXPECT_NE(MenuServices::of(peers.peer()).text("HardDesc"), "HardDesc");

  // Hard, then the multiplayer mode: its values until the online start sets its own.
  auto* menu = peers.peer().findObjectOfType<StartMenuUiHandler>();
  screen.press("Mode_Hard");
  menu->setGameMode(static_cast<int>(GameMode::Multiplayer));
  EXPECT_FLOAT_EQ(peers.game().enemyAiSpeed, 4);
  EXPECT_FALSE(peers.game().isOfflineMode);
}

TEST(LevelMenu, OnlyUnlockedLevelsShowANumberAndCanBeChosen) {
  test::MenuPeers peers({.tune = [](GameTuning& t) { t.enableLevelManager = true; }});
  StartMenuScreen& screen = peers.openMenu();
  auto* levels = peers.peer().findObjectOfType<LevelManager>();
  ASSERT_TRUE(screen.press("Map_Scene"));
  EXPECT_EQ(peers.game().selectedMap, 1);
  ASSERT_TRUE(StartMenuScreen::shown(screen.levelMenu));
  EXPECT_EQ(levels->buttons[0].label->text(), "1");
  EXPECT_FALSE(levels->buttons[0].lockImage->activeSelf());
  EXPECT_EQ(levels->buttons[1].label->text(), "");
  EXPECT_TRUE(levels->buttons[1].lockImage->activeSelf());

  peers.saved().saveLevelChosen(0);
  screen.press("Level_2");
  EXPECT_EQ(peers.saved().levelChosen(), 0);
  EXPECT_FALSE(StartMenuScreen::shown(screen.tipsPanel));
  screen.press("Level_1");
  EXPECT_EQ(peers.saved().levelChosen(), 1);
  EXPECT_FALSE(StartMenuScreen::shown(screen.levelMenu));
  EXPECT_TRUE(StartMenuScreen::shown(screen.tipsPanel));

  // A counter above the top (an older version's) shows 15; level 15 sits on the second page.
  peers.saved().saveLevelsUnlocked(1, 20);
  screen.press("TipsBack");
  screen.press("Map_Scene");
  EXPECT_EQ(levels->levelsUnlocked, 15);
  EXPECT_FALSE(screen.press("Level_15"));
  ASSERT_TRUE(screen.press("NextPanel"));
  screen.press("NextPanel");
  EXPECT_EQ(levels->panelIndex, 1);
  ASSERT_TRUE(screen.press("Level_15"));
  EXPECT_EQ(peers.saved().levelChosen(), 15);
}

TEST(LevelMenu, SwitchedOffItLeadsStraightToTheTips) {
  test::MenuPeers peers;
  StartMenuScreen& screen = peers.openMenu();
  screen.press("Map_Map4");
  EXPECT_FALSE(StartMenuScreen::shown(screen.levelMenu));
  EXPECT_TRUE(StartMenuScreen::shown(screen.tipsPanel));
}

TEST(StartMenu, AnOfflineMatchStartsThroughModeMapLevelAndPlay) {
  test::MenuPeers peers({.tune = [](GameTuning& t) { t.enableLevelManager = true; }});
  peers.openMenu();
  MenuChoice choice = peers.choice(false, 1);
  choice.mode = static_cast<int>(GameMode::Normal);
  choice.level = 1;
  const MenuPlay play = playThroughMenus(peers.peer(), choice);
  ASSERT_TRUE(play.started) << play.refusal;
  // The offline start waits 2 s.
  peers.harness.run(1.5);
  EXPECT_FALSE(peers.harness.client(0)->inRoom());
  ASSERT_TRUE(peers.harness.runUntil([&] { return peers.inScene("Scene"); }, 3));
  EXPECT_TRUE(peers.harness.client(0)->offlineMode());
  EXPECT_EQ(peers.harness.client(0)->nickname(), "Player");
  EXPECT_EQ(peers.saved().levelChosen(), 1);
  EXPECT_FALSE(peers.game().ghostMode);
  EXPECT_FLOAT_EQ(peers.game().enemyAiSpeed, 2.5f);
  EXPECT_EQ(peers.game().enemyNos, 2);
}

TEST(StartMenu, TheUpdateDialogShowsOnlyForANewerNumericVersion) {
  test::MenuPeers peers;
  peers.openMenu();
  auto* menu = peers.peer().findObjectOfType<StartMenuUiHandler>();
  struct Case {
    const char* installed;
    float offered;
    bool shown;
  };
  for (const Case& c : {Case{"1.2", 1.3f, true}, Case{"1.3", 1.3f, false},
                        Case{"1.2-beta", 9, false}, Case{"", 9, false}}) {
    menu->updateDialog->setActive(false);
    peers.peer().settings().version = c.installed;
    menu->showUpdateDialog(c.offered);
    EXPECT_EQ(menu->updateDialog->activeSelf(), c.shown) << c.installed;
  }
}

TEST(StartMenu, TermsShareAndDocumentsOpenThroughTheOpeners) {
  auto launcher = std::make_shared<device::LoggingLauncher>();
  test::MenuPeers peers(
      {.services = {.assetsFolder = test::shippedAssets(), .launcher = launcher}});
  StartMenuScreen& screen = peers.openMenu();
  ASSERT_TRUE(StartMenuScreen::shown(screen.tos));
  screen.press("AcceptTerms");
  EXPECT_TRUE(peers.saved().store().loadBool("TOS", false));
  screen.press("Terms");
  screen.press("Privacy");
  screen.press("Share");
  ASSERT_EQ(launcher->launched().size(), 3u);
  EXPECT_TRUE(launcher->launched()[0].back().ends_with("TOS.txt"));
  EXPECT_TRUE(launcher->launched()[1].back().ends_with("PP.txt"));
  EXPECT_TRUE(launcher->launched()[2].back().starts_with("https://"));
  // Accepted terms are not asked for at the next opening.
  peers.openMenu();
  EXPECT_FALSE(StartMenuScreen::shown(readyStartMenu(peers.peer())->tos));
}

TEST(Skins, TheFifthButtonShowsAndSelectsTheSecretary) {
  test::MenuPeers peers;
  StartMenuScreen& screen = peers.openMenu();
  ASSERT_TRUE(screen.press("Skins"));
  ASSERT_TRUE(screen.press("Skin_Secretary"));
  auto* selector = peers.peer().findObjectOfType<SkinSelector>();
  for (std::size_t i = 0; i < selector->characters.size(); ++i)
    EXPECT_EQ(selector->characters[i]->activeSelf(), i == 4) << i;
  EXPECT_EQ(peers.game().skin, "Default");
  ASSERT_TRUE(screen.press("SelectSkin"));
  EXPECT_EQ(peers.game().skin, "Secretary");
  EXPECT_EQ(peers.saved().store().loadString("SelectedSkin", ""), "Secretary");
  EXPECT_TRUE(peers.saved().store().loadBool("Default UnLocked", false));
  ASSERT_EQ(peers.events("skin_chosen").size(), 1u);
  EXPECT_EQ(peers.events("skin_chosen")[0]["skin"], "Secretary");
}

TEST(Coins, AnAdditionIsSavedAtOnceAndCountedUpOverTwoSeconds) {
  test::MenuPeers peers;
  peers.saved().saveCoins(250);
  StartMenuScreen& screen = peers.openMenu();
  EXPECT_EQ(screen.coinsText->text(), "250");
  peers.game().addCoins(100);
  EXPECT_EQ(peers.saved().coins(), 350);
  peers.harness.run(1.0);
  const int halfway = std::stoi(screen.coinsText->text());
  EXPECT_GT(halfway, 250);
  EXPECT_LT(halfway, 350);
  peers.game().addCoins(20);
  EXPECT_EQ(peers.saved().coins(), 370);
  peers.harness.run(2.1);
  EXPECT_EQ(screen.coinsText->text(), "370");
  const auto events = peers.events("coins");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["total"], 370);
}

TEST(Coins, TotalsStopAtTheLargestNumberInsteadOfWrapping) {
  EXPECT_EQ(addCoinsSaturating(2147483000, 1000000), 2147483647);
  EXPECT_EQ(addCoinsSaturating(5, 20), 25);
  test::MenuPeers peers;
  peers.saved().saveCoins(2147000000);
  peers.openMenu();
  peers.game().addCoins(SkinSelector::kCheatCoins);
  EXPECT_EQ(peers.saved().coins(), 2147483647);
  peers.harness.run(2.1);
  EXPECT_EQ(readyStartMenu(peers.peer())->coinsText->text(), "2147483647");
}

TEST(Localisation, TheLanguageDropdownSwitchesTheTextsAndTheChoiceIsSaved) {
  test::MenuPeers peers;
  StartMenuScreen& screen = peers.openMenu();
  screen.press("Mode_Hard");
  const auto* details =
      peers.peer().find("StartMenuCanvas/ModePanel/ModeDetails")->getComponent<engine::Text>();
  const std::string english = details->text();
  auto* dropdown = peers.peer().find("StartMenuCanvas/ModePanel/LanguageDropdown");
  auto& languages = *dropdown->getComponent<engine::Dropdown>();
  int german = -1;
  for (std::size_t i = 0; i < languages.options().size(); ++i)
    if (languages.options()[i].text == "de") german = static_cast<int>(i);
  ASSERT_GE(german, 0);
  ASSERT_TRUE(languages.userSelect(german));
  EXPECT_NE(details->text(), english);
  EXPECT_FALSE(details->text().empty());
  EXPECT_EQ(DeviceServices::of(peers.peer()).saveStore().loadString("Language", "", "Settings"),
            "de");
}

TEST(Localisation, ABrokenLanguageFileIsReportedAndEnglishApplies) {
  const auto folder = std::filesystem::temp_directory_path() / "keyhouse-menus-broken-assets";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "localisation");
  std::ofstream(folder / "localisation" / "de.json") << "{\"language\": \"de\", \"terms\": [";
  test::MenuPeers peers({.services = {.assetsFolder = folder}});
  // A German player whose language file broke since.
  DeviceServices::of(peers.peer()).saveStore().saveString("Language", "de", "Settings");
  StartMenuScreen& screen = peers.openMenu();
  screen.press("Mode_Easy");
  const auto* details = peers.peer().find("StartMenuCanvas/ModePanel/ModeDetails");
  EXPECT_EQ(details->getComponent<engine::Text>()->text(),
            device::builtInEnglishTerms().at("EasyDesc"));
  const auto& problems = MenuServices::of(peers.peer()).problems();
  EXPECT_EQ(std::count_if(problems.begin(), problems.end(),
                          [](const std::string& p) { return p.starts_with("localisation 'de'"); }),
            1);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kh::game
