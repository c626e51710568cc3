#include <gtest/gtest.h>

#include "game/ui/name_entry.h"
#include "game/ui/start_menu_ui.h"
#include "menus_test_support.h"

namespace kh::game {
namespace {

TEST(NameRules, TheNameEntryTakesWhatTheRulesAllowAndCutsAt12) {
  const device::ListWordFilter filter(std::vector<std::string>{"bad", "idiot"});
  struct Case {
    std::string typed;
    bool ok;
    std::string_view expected;  // the name kept, or the message shown
  };
  const Case cases[] = {
      {"", false, name_messages::TooShort},
      {"ab", false, name_messages::TooShort},
      {"     ", false, name_messages::TooShort},
      {"abc", true, "abc"},
      {"Abcdefghijkl", true, "Abcdefghijkl"},   // 12: whole
      {"Abcdefghijklm", true, "Abcdefghijkl"},  // 13: its first 12
      {"ÄÖÜäöüßÄÖÜäöü", true, "ÄÖÜäöüßÄÖÜäö"},  // characters, not bytes
      {"you IDIOT", false, name_messages::Obscene},
      {"b4d guy", false, name_messages::Obscene},
      {"aaaaaaaa badge", false, name_messages::Obscene},  // its cut form ends in "bad"
      {"badge", true, "badge"},
      {"Bob\xff\xfe", false, name_messages::BadCharacters},
      {"Bob\nAlice", false, name_messages::BadCharacters},
      {"<color=#FF0000>Bob</color>", false, name_messages::Markup},
      {"</b>Bobby", false, name_messages::Markup},
      {"I <3 keys", true, "I <3 keys"},
  };
  for (const Case& c : cases) {
    const NameCheck check = checkName(c.typed, &filter);
    EXPECT_EQ(check.ok, c.ok) << c.typed;
    EXPECT_EQ(c.ok ? check.name : check.message, c.expected) << c.typed;
  }
}

TEST(NameEntry, ARefusedNameStaysInTheEntryAndNothingIsSaved) {
  test::MenuPeers peers;
  StartMenuScreen& screen = peers.openMenu();
  ASSERT_TRUE(screen.press("Multiplayer"));
  ASSERT_TRUE(StartMenuScreen::shown(screen.enterName));
  for (const char* typed : {"ab", "idiot", "<b>Bob</b>"}) {
    screen.nameInput->setText(typed);
    ASSERT_TRUE(screen.press("EnterName"));
    EXPECT_TRUE(StartMenuScreen::shown(screen.enterName)) << typed;
    EXPECT_FALSE(screen.nameWarning->text().empty()) << typed;
    EXPECT_FALSE(peers.saved().hasUserName()) << typed;
  }
  screen.nameInput->setText("ab");
  screen.press("EnterName");
  EXPECT_EQ(screen.nameWarning->text(), "*Minimum 3 Character.");
  EXPECT_EQ(peers.events("name_rejected").size(), 4u);
}

TEST(NameEntry, AThirteenCharacterNameIsSavedAndPlaysAsItsFirstTwelve) {
  test::MenuPeers peers;
  StartMenuScreen& screen = peers.openMenu();
  screen.press("Multiplayer");
  screen.nameInput->setText("Thirteenchars");
  ASSERT_TRUE(screen.press("EnterName"));
  EXPECT_FALSE(StartMenuScreen::shown(screen.enterName));
  EXPECT_TRUE(StartMenuScreen::shown(screen.mpPanel));
  EXPECT_EQ(peers.saved().userName(), "Thirteenchar");
  EXPECT_EQ(screen.nameInput->text(), "Thirteenchar");
  EXPECT_EQ(screen.displayName->text(), "Thirteenchar");
  EXPECT_EQ(findConnectionHandler(peers.peer())->playerName, "Thirteenchar");
  EXPECT_FALSE(peers.game().isOfflineMode);
  // The "UserName" key lives in the settings file only.
  EXPECT_FALSE(peers.saved().store().keyExists("UserName"));
}

TEST(NameEntry, ASavedNameTheRulesRefuseIsAskedForAgain) {
  test::MenuPeers peers;
  StartMenuScreen& screen = peers.openMenu();
  ASSERT_TRUE(peers.saved().saveUserName("<color=#FF0000>X</color>"));
  screen.press("Multiplayer");
  EXPECT_TRUE(StartMenuScreen::shown(screen.enterName));

  ASSERT_TRUE(peers.saved().saveUserName("Rowan"));
  screen.press("EnterNameBack");
  screen.press("Multiplayer");
  EXPECT_FALSE(StartMenuScreen::shown(screen.enterName));
  EXPECT_EQ(screen.displayName->text(), "Rowan");
}

}  // namespace
}  // namespace kh::game
