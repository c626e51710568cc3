#include <gtest/gtest.h>

#include "game/ui/ad_manager.h"
#include "menus_test_support.h"

namespace kh::game {
namespace {

TEST(Ads, TheAppOpenAdvertisementShowsOncePerProcessAndCloses) {
  test::MenuPeers peers;
  peers.openMenu();
  peers.harness.run(0.2);
  AdManager& ads = AdManager::instance(peers.peer());
  EXPECT_TRUE(ads.initialized());
  ASSERT_EQ(ads.showingFormat(), device::AdFormat::AppOpen);
  EXPECT_TRUE(ads.adScreen()->activeInHierarchy());
  EXPECT_FALSE(ads.showing()->title.empty());
  ASSERT_TRUE(closeAdvertisement(peers.peer()));
  peers.harness.run(0.1);
  EXPECT_FALSE(ads.showingFormat());
  EXPECT_FALSE(ads.adScreen()->activeInHierarchy());
  // The menu opens again (after a match): the service is not started twice.
  peers.openMenu();
  peers.harness.run(0.2);
  EXPECT_EQ(peers.events("ad_shown").size(), 1u);
  EXPECT_EQ(peers.events("ad_closed").size(), 1u);
  EXPECT_TRUE(ads.isInterstitialAvailable());
}

TEST(Ads, AFailingServiceNeverHoldsUpPlay) {
  test::MenuPeers peers({.failingAds = true});
  peers.openMenu();
  peers.harness.run(0.2);
  EXPECT_FALSE(AdManager::instance(peers.peer()).initialized());
  EXPECT_FALSE(peers.events("ad_failed").empty());
  MenuChoice choice = peers.choice(false, 2);
  choice.mode = 0;
  ASSERT_TRUE(playThroughMenus(peers.peer(), choice).started);
  EXPECT_TRUE(peers.harness.runUntil([&] { return peers.inScene("Veldmoor"); }, 4));
}

// The house advertisements, whose first start fails.
class FirstStartFails final : public device::AdvertisingService {
 public:
  explicit FirstStartFails(engine::World& world)
      : post_([&world](std::function<void()> fn) { world.post(std::move(fn)); }),
        house_(test::shippedAssets() / "ads", post_) {}
  void initialise(InitialisedHandler done) override {
    if (starts_++ == 0) {
      post_([done] { done(false, "not reachable yet"); });
      return;
    }
    house_.initialise(std::move(done));
  }
  void setEvents(device::AdFormat f, device::AdEvents e) override { house_.setEvents(f, e); }
  void load(device::AdFormat f) override { house_.load(f); }
  bool isLoaded(device::AdFormat f) const override { return house_.isLoaded(f); }
  void show(device::AdFormat f, std::string_view p) override { house_.show(f, p); }
  std::optional<device::HouseAd> showing() const override { return house_.showing(); }
  void close() override { house_.close(); }

 private:
  PostFunction post_;
  device::HouseAdvertisingService house_;
  int starts_ = 0;
};

TEST(Ads, AStartThatFailedAtTheMenuIsRetriedWhenTheMapStarts) {
  test::MenuPeers peers(
      {.makeAds = [](engine::World& w) { return std::make_shared<FirstStartFails>(w); }});
  peers.openMenu();
  peers.harness.run(0.2);
  EXPECT_FALSE(AdManager::instance(peers.peer()).initialized());
  EXPECT_TRUE(peers.events("ad_shown").empty());
  MenuChoice choice = peers.choice(false, 2);
  choice.mode = 1;
  ASSERT_TRUE(playThroughMenus(peers.peer(), choice).started);
  ASSERT_TRUE(peers.harness.runUntil([&] { return peers.inScene("Veldmoor"); }, 4));
  peers.harness.run(0.2);
  EXPECT_TRUE(AdManager::instance(peers.peer()).initialized());
  ASSERT_EQ(peers.events("ad_shown").size(), 1u);
  EXPECT_EQ(peers.events("ad_shown")[0]["kind"], "app_open");
}

// The Ghost-mode interval of a map: the notice from 120 s to 123 s, then the interstitial.
TEST(Ads, GhostModeShowsANoticeThenAnInterstitialEvery123Seconds) {
  test::MenuPeers peers;
  peers.openMenu();
  peers.harness.run(0.2);
  closeAdvertisement(peers.peer());
  MenuChoice choice = peers.choice(false, 2);
  choice.mode = 0;
  ASSERT_TRUE(playThroughMenus(peers.peer(), choice).started);
  ASSERT_TRUE(peers.harness.runUntil([&] { return peers.inScene("Veldmoor"); }, 4));
  engine::World& w = peers.peer();
  peers.harness.run(119.5);
  EXPECT_FALSE(w.findObjectOfType<AutoAds>()->text->activeSelf());
  peers.harness.run(1.0);
  EXPECT_TRUE(w.findObjectOfType<AutoAds>()->text->activeSelf());
  EXPECT_EQ(peers.events("ad_notice").size(), 1u);
  peers.harness.run(3.0);
  EXPECT_FALSE(w.findObjectOfType<AutoAds>()->text->activeSelf());
  AdManager& ads = AdManager::instance(w);
  ASSERT_EQ(ads.showingFormat(), device::AdFormat::Interstitial);
  closeAdvertisement(w);
  peers.harness.run(123.0);
  EXPECT_EQ(ads.showingFormat(), device::AdFormat::Interstitial);
  const auto shown = peers.events("ad_shown");
  ASSERT_EQ(shown.size(), 3u);  // the app-open one, then two interstitials
  EXPECT_NEAR(shown[2]["t"].get<double>() - shown[1]["t"].get<double>(), 123.0, 0.1);
}

TEST(Ads, OutsideGhostModeTheIntervalGoes) {
  test::MenuPeers peers;
  peers.openMenu();
  MenuChoice choice = peers.choice(false, 2);
  choice.mode = 1;
  ASSERT_TRUE(playThroughMenus(peers.peer(), choice).started);
  ASSERT_TRUE(peers.harness.runUntil([&] { return peers.inScene("Veldmoor"); }, 4));
  peers.harness.run(0.1);
  EXPECT_EQ(peers.peer().findObjectOfType<AutoAds>(true), nullptr);
}

}  // namespace
}  // namespace kh::game
