// The HUD's pieces on one World without a network: escaping player text, the spaced item names,
// the stone counter, the game-over summary and what it saves, and the small UI components.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/world.h"
#include "engine/ui/graphics.h"
#include "game/core/game_manager.h"
#include "game/core/rich_text_escape.h"
#include "game/core/saved_data.h"
#include "game/ui/game_over.h"
#include "game/ui/hud_install.h"
#include "game/ui/hud_player.h"
#include "game/ui/pause_menu.h"
#include "game/ui/ui_components.h"
#include "game/world/reference_holder.h"
#include "support/temp_folder.h"

namespace kh::game {
namespace {

TEST(RichTextEscapeTest, PlayerTextOpensClosesOrBreaksNoTagAndNoLine) {
  struct Case {
    std::string nickname;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Alice", "Alice"},
      {"<size=200>Al", "\u2039size=200\u203AAl"},
      {"</color><color=#FF0000>Mallory", "\u2039/color\u203A\u2039color=#FF0000\u203AMallory"},
      {"<b>bold", "\u2039b\u203Abold"},
      {"line\nfeed\ttab", "line feed tab"},
      {"Zoë <3", "Zoë \u20393"},
  };
  for (const Case& c : cases) {
    const std::string escaped = escapeRichText(c.nickname);
    EXPECT_EQ(escaped, c.shown) << c.nickname;
    // Between our own tags it stays exactly what the player typed, styling nothing after it.
    const std::string notice = "<color=#03FF00>" + escaped + "</color> has escaped";
    EXPECT_EQ(engine::stripRichTextTags(notice), escaped + " has escaped") << c.nickname;
  }
}

TEST(GameMenuHandlerTest, AddSpacesToSentencePutsOneBlankBeforeEachWord) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RedKey", " Red Key"},
      {"IdCard", " Id Card"},
      {"AssaultRifleAmmo", " Assault Rifle Ammo"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(GameMenuHandler::addSpacesToSentence(in), out);
}

// One World with the game state, a hub, the HUD and a local player, saving in a folder.
struct HudWorld {
  explicit HudWorld(const std::filesystem::path& folder)
      : world({.persistentDataPath = folder.string()}) {
    engine::World::Scope scope(world);
    engine::World::Construction construction(world);
    GameManager::create(world);
    world.createObject("ReferenceHolder").addComponent<ReferenceHolder>();
    menu = &buildHud(world);
    player = &world.createObject("Player");
    addHudToPlayer(*player);
  }
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) world.step(1.0 / 60);
  }
  GameManager& game() { return GameManager::instance(world); }
  ReferenceHolder& hub() { return *game().referenceHolder; }
  SavedData saved() { return SavedData::of(world); }
  InGameMenuHandler& hud() { return *player->getComponent<InGameMenuHandler>(); }

  engine::World world;
  GameMenuHandler* menu = nullptr;
  engine::GameObject* player = nullptr;
};

TEST(InGameMenuHandlerTest, StoneCounterShowsEndlessNumbersOrHidesItsPanel) {
  test::TempFolder folder;
  HudWorld w(folder.path());
  w.step(2);
  engine::Text& counter = *w.hub().stoneText;
  engine::GameObject& panel = counter.transform().parent()->parent()->gameObject();
  EXPECT_EQ(counter.text(), "\u221E");  // the map's start supply
  struct Case {
    int stones;
    std::string text;
    bool shown;
  };
  for (const Case& c : {Case{1001, "\u221E", true}, Case{1000, "1000", true}, Case{1, "1", true},
                        Case{0, "1", false}}) {
    w.game().junkNo = c.stones;
    w.step();
    EXPECT_EQ(counter.text(), c.text) << c.stones;
    EXPECT_EQ(panel.activeSelf(), c.shown) << c.stones;
  }
}

TEST(GameOverManagerTest, SummaryCountsTheMatchsCoinsAndSavesBonusAndLevelOnce) {
  struct Case {
    const char* what;
    int levelsBefore;
    bool offline;
    int bonus;
    int levelsAfter;
  };
  const std::vector<Case> cases = {
      {"first online win", 1, false, 100, 2},
      {"fifteen levels", 15, false, 1500, 15},
      {"an older version's twenty", 20, false, 2000, 20},
      {"a damaged counter", -3, false, 100, 2},
      {"offline", 4, true, 400, 4},
  };
  constexpr int kMap = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder folder(std::to_string(&c - cases.data()));
    HudWorld w(folder.path());
    w.saved().saveLevelsUnlocked(kMap, c.levelsBefore);
    w.saved().saveCoins(250);
    w.game().selectedMap = kMap;
    w.game().isOfflineMode = c.offline;
    w.step();  // the player starts: the coins at the start of its match
    engine::World::Scope scope(w.world);
    // Coins of the match, whatever their source, with no coin counter listening.
    w.game().addCoins(23);
    w.game().addCoins(27);
    w.game().respawnTimes = 3;
    w.menu->gameOver();
    ASSERT_TRUE(w.hud().summary());
    const GameOverSummary& s = *w.hud().summary();
    EXPECT_EQ(s.coinsCollected, 50);
    EXPECT_EQ(s.coinBonus, c.bonus);
    EXPECT_EQ(w.saved().levelsUnlocked(kMap), c.levelsAfter);
    EXPECT_EQ(w.saved().coins(), 300 + c.bonus);
    auto* manager = w.hub().gameOverUi->getComponent<GameOverManager>();
    EXPECT_EQ(manager->coinsEarned->text(), "Coins Collected: 50");
    EXPECT_EQ(manager->coinBonus->text(), "Coin Bonus: " + std::to_string(c.bonus));
    EXPECT_EQ(manager->respawnAmt->text(), "Respawns: 3");
    EXPECT_TRUE(w.hub().gameOverUi->activeSelf());
    w.menu->gameOver();  // opens once: nothing saved twice
    EXPECT_EQ(w.saved().coins(), 300 + c.bonus);
    EXPECT_EQ(w.saved().levelsUnlocked(kMap), c.levelsAfter);
  }
}

TEST(SavedDataTest, CoinsAndLevelsContinueInTheNextRunAndNeverWrap) {
  test::TempFolder folder;
  {
    engine::World first({.persistentDataPath = folder.path().string()});
    SavedData saved = SavedData::of(first);
    saved.saveCoins(120);
    saved.unlockNextLevel(2);
  }
  engine::World second({.persistentDataPath = folder.path().string()});
  SavedData saved = SavedData::of(second);
  EXPECT_EQ(saved.coins(), 120);
  EXPECT_EQ(saved.levelsUnlocked(2), 2);
  saved.saveCoins(std::numeric_limits<int>::max() - 10);
  EXPECT_EQ(saved.addCoins(100), std::numeric_limits<int>::max());
}

TEST(WorldSpaceOverlayUITest, GraphicsSharingAMaterialShareOneOverlayCopy) {
  engine::World world;
  engine::World::Scope scope(world);
  engine::GameObject& root = world.createObject("Overlay");
  auto shared = std::make_shared<engine::UiMaterial>("UI");
  auto other = std::make_shared<engine::UiMaterial>("Other");
  auto& a = world.createObject("A", &root.transform()).addComponent<engine::Text>();
  auto& b = world.createObject("B", &root.transform()).addComponent<engine::Image>();
  auto& c = world.createObject("C", &root.transform()).addComponent<engine::Image>();
  auto& none = world.createObject("D", &root.transform()).addComponent<engine::Image>();
  a.setMaterial(shared);
  b.setMaterial(shared);
  c.setMaterial(other);
  root.addComponent<WorldSpaceOverlayUI>();
  world.step(1.0 / 60);
  EXPECT_EQ(a.material(), b.material());
  EXPECT_NE(a.material(), shared);
  EXPECT_NE(c.material(), a.material());
  EXPECT_EQ(a.material()->getInt(WorldSpaceOverlayUI::shaderTestMode),
            static_cast<int>(WorldSpaceOverlayUI::CompareFunction::Always));
  EXPECT_FALSE(shared->hasProperty(WorldSpaceOverlayUI::shaderTestMode));
  EXPECT_EQ(none.material(), nullptr);
}

}  // namespace
}  // namespace kh::game
