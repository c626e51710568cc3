// The Ghost-mode interval on a real map: once the local player has escaped, or the game-over
// summary shows, no notice and no interstitial come to lie over the summary.

#include <gtest/gtest.h>

#include <string>

#include "game/actors/enemy_ai.h"
#include "game/actors/sync_player.h"
#include "game/net/game_content.h"
#include "game/ui/ad_manager.h"
#include "game/ui/hud_install.h"
#include "game/world/interaction_handler.h"
#include "menus_test_support.h"

namespace kh::game {
namespace {

const GameContent& realMaps() {
  static const GameContent content = [] {
    GameContent c =
        buildGameContentWithMenus({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
    installHud(c);
    return c;
  }();
  return content;
}

class GhostMatch {
 public:
  GhostMatch()
      : harness({.peers = 1,
                 .matchSeed = 5,
                 .templates = realMaps().templates,
                 .scenes = realMaps().scenes,
                 .linkConditions = {.latencySeconds = 0.02}}) {
    engine::World& w = world();
    prepareWorld(w);
    holdEnemies(w);
    w.addSystem<MenuServices>(MenuServices::Options{.assetsFolder = test::shippedAssets()});
    w.system<MatchEvents>()->setRecording(true);
    engine::World::Scope scope(w);
    w.loadScene(0);
  }

  engine::World& world() { return harness.peer(0); }
  SyncPlayer* local() {
    for (SyncPlayer* s : world().findObjectsOfType<SyncPlayer>())
      if (s->isLocalPlayer()) return s;
    return nullptr;
  }
  int count(const std::string& event) {
    int n = 0;
    for (const auto& e : world().system<MatchEvents>()->recorded())
      if (e.at("event") == event) ++n;
    return n;
  }

  sim::Harness harness;
};

enum class End { None, Escaped, Summary };

TEST(AdsAfterEscape, NoInterstitialOnceTheLocalPlayerEscapedOrTheSummaryShows) {
  struct Case {
    const char* name;
    End end;
    double at;          // seconds into the map when the match ends here
    bool interstitial;  // expected by 124 s
  };
  const Case cases[] = {
      {"playing on", End::None, 0, true},
      {"escaped", End::Escaped, 60, false},
      {"summary shown", End::Summary, 60, false},
      {"escaped during the notice", End::Escaped, 121, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GhostMatch match;
    engine::World& w = match.world();
    ASSERT_TRUE(match.harness.runUntil([&] { return readyStartMenu(w) != nullptr; }, 2));
    match.harness.run(0.2);
    closeAdvertisement(w);
    MenuChoice choice;
    choice.online = false;
    choice.mapId = 2;
    choice.mode = 0;
    ASSERT_TRUE(playThroughMenus(w, choice).started);
    ASSERT_TRUE(match.harness.runUntil([&] { return match.local() != nullptr; }, 10));
    AdManager& ads = AdManager::instance(w);
    ASSERT_NE(w.findObjectOfType<AutoAds>(), nullptr) << "not in Ghost mode";
    EXPECT_TRUE(ads.isInterstitialAvailable());

    if (c.end != End::None) {
      match.harness.run(c.at);
      if (c.at > AutoAds::kIntervalSeconds) {
        ASSERT_TRUE(w.findObjectOfType<AutoAds>()->text->activeSelf()) << "the notice is up";
      }
      engine::World::Scope scope(w);
      if (c.end == End::Escaped)
        match.local()->markEscaped();
      else
        w.singleton<GameOverScreen>()->gameOver();
    }
    match.harness.run(124 - c.at);
    EXPECT_EQ(ads.showingFormat() == device::AdFormat::Interstitial, c.interstitial);
    EXPECT_EQ(match.count("ad_notice"), c.interstitial || c.at > AutoAds::kIntervalSeconds ? 1 : 0);
    EXPECT_FALSE(w.findObjectOfType<AutoAds>(true) &&
                 w.findObjectOfType<AutoAds>(true)->text->activeSelf())
        << "the notice stays up";
  }
}

}  // namespace
}  // namespace kh::game
