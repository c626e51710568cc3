/*
 * Checks how published values reach a World's GameTuning: which are taken, which are refused, and
 * when a fetch happens at all. A test publishes to an in-process service, adds a
 * RemoteConfigInitializer and steps the World until the rating prompt callback tells that the
 * fetch has completed. Results come from worker threads but are posted to the World, so they take
 * effect only while a test steps it. Values have to be published before the menu is opened, and a
 * few more steps are run after the prompt before the game state is read.
 */
#include "game/core/remote_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "game/core/device_services.h"
#include "game/core/room_options.h"
#include "test_support.h"

namespace kh::game {
namespace {

using device::InProcessRemoteService;
using device::RemoteValue;
using test::Peer;

// Stands in for the start menu's update prompt.
struct UpdatePrompt : engine::Component, UpdateDialogHost {
  // Keeps each call in order, so comparing the whole vector checks the number of calls as well as
  // the value.
  std::vector<float> shown;
  void showUpdateDialog(float val) override { shown.push_back(val); }
};

// A peer whose start menu runs the remote configuration against an in-process service.
class RemoteConfigTest : public ::testing::Test {
 protected:
  explicit RemoteConfigTest() {
    peer.addDeviceServices(service, [this] {
      ++ratingPrompts;
      // The device clients work on their own threads, but the prompt has to arrive through the
      // World's queue, which runs on the thread that steps the World.
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
    });
  }

  GameManager& game() { return GameManager::instance(peer.world); }
  DeviceServices& services() { return DeviceServices::of(peer.world); }

  // Opens the start menu (a new initializer) and runs until the rating prompt was asked.
  RemoteConfigInitializer& openMenuAndFetch() {
    // Taken before the menu opens so that a second use in one test waits for a new prompt: with
    // one prompt already counted, it waits for two.
    const int before = ratingPrompts;
    RemoteConfigInitializer& initializer = openMenu();
    // EXPECT rather than ASSERT, because ASSERT needs a void function. After a timeout the helper
    // still returns the initializer and the test runs on.
    EXPECT_TRUE(peer.posts.runUntil(peer.world, [&] { return ratingPrompts > before; }));
    // The prompt only tells that the fetch completed. The values may not be in the game state yet,
    // so two more frames run before the caller looks.
    peer.world.step(1.0 / 60);  // activation, when there is one
    peer.world.step(1.0 / 60);
    return initializer;
  }
  // Neither steps the World nor waits. Each call makes a new object, so calling it twice starts
  // two separate flows.
  RemoteConfigInitializer& openMenu() {
    return peer.world.createObject("RemoteConfig").addComponent<RemoteConfigInitializer>();
  }

  // Set while the fixture is built, on the same thread that later runs the test body and steps the
  // World.
  const std::thread::id mainThread = std::this_thread::get_id();
  // Shared with the device services, so a test can publish, throttle and count fetches while they
  // use it.
  std::shared_ptr<InProcessRemoteService> service = std::make_shared<InProcessRemoteService>();
  Peer peer{"a"};
  // Rises once per completed fetch and stays at zero when the flow stops before fetching.
  int ratingPrompts = 0;
};

TEST_F(RemoteConfigTest, PublishedValuesAreAppliedOnceAndReachNewRooms) {
  // The key PlayerSpeedMultiplier fills the field playerSpeed, which the room options in turn
  // carry as PlayerSpeed.
  service->publish({{"MaxPlayers", std::int64_t{2}}, {"PlayerSpeedMultiplier", 1.5}});
  RemoteConfigInitializer& initializer = openMenuAndFetch();

  EXPECT_EQ(initializer.dependencyStatus(), device::DependencyStatus::Available);
  EXPECT_TRUE(game().remoteConfigApplied);
  EXPECT_EQ(game().tuning().maxPlayers, 2);
  EXPECT_EQ(game().tuning().playerSpeed, 1.5f);
  // Comparing the whole struct also catches a change to a field that nobody published.
  GameTuning expected;
  expected.maxPlayers = 2;
  expected.playerSpeed = 1.5f;
  EXPECT_EQ(game().tuning(), expected);  // keys not published keep their values
  EXPECT_EQ(ratingPrompts, 1);
  EXPECT_EQ(service->fetchCount(), 1);

  // The room is described after the values were applied, so it must offer 2 places instead of the
  // built-in 4. The speed was published as a double but travels as a float.
  const relay::RoomOptions options = makeRoomOptions(game(), 0);
  EXPECT_EQ(options.maxPlayers, 2);
  EXPECT_EQ(options.customProperties.at("PlayerSpeed"), relay::Value(1.5f));

  // Back in the start menu later: no second fetch in this World.
  service->publish({{"MaxPlayers", std::int64_t{3}}});
  openMenu();
  peer.world.run(1);
  // The applied flag is already set, so the newly published 3 must not be seen. The throttled test
  // below shows the opposite case, where the flag stayed false and the next menu fetches again.
  EXPECT_EQ(service->fetchCount(), 1);
  EXPECT_EQ(game().tuning().maxPlayers, 2);
}

// The defaults given to the remote configuration are read from the current tuning, not from a
// fresh GameTuning, so an unpublished MaxPlayers stays 3 and does not fall back to 4.
TEST_F(RemoteConfigTest, DefaultsComeFromTheGameStateOfTheMoment) {
  GameTuning configured;  // e.g. a pre-configured game state object in the menu scene
  configured.maxPlayers = 3;
  configured.patrolSpeed = 2.5f;
  // Must come before the menu opens, since the flow picks up its defaults from this state.
  game().applyTuning(configured);
  openMenuAndFetch();  // nothing published

  // A completed fetch counts as applied even when it brought no values.
  EXPECT_TRUE(game().remoteConfigApplied);
  EXPECT_EQ(game().tuning(), configured);
  const device::RemoteConfigValue maxPlayers = services().remoteConfig().getValue("MaxPlayers");
  // The source tells a default from a published value that happens to be equal. Whole numbers are
  // held as 64-bit integers, floats as doubles.
  EXPECT_EQ(maxPlayers.source(), device::RemoteValueSource::Default);
  EXPECT_EQ(maxPlayers.raw(), RemoteValue(std::int64_t{3}));
  // 2.5 is exact in binary, so the float field widens to precisely this double.
  EXPECT_EQ(services().remoteConfig().getValue("PatrolSpeed").raw(), RemoteValue(2.5));
  // This test never sets the field, so true is GameTuning's own initial value.
  EXPECT_EQ(services().remoteConfig().getValue("SpawnExtraKeys").raw(), RemoteValue(true));
}

TEST_F(RemoteConfigTest, PublishedValuesAreConvertedToTheFieldTypes) {
  service->publish({
      {"NoOfCoins", std::int64_t{(1LL << 32) + 7}},       // low 32 bits
      {"CountDownTime", std::int64_t{(1LL << 31) + 20}},  // low 32 bits: far below zero
      {"NoOfStonesToReward", std::int64_t{-(1LL << 32) + 2}},
      {"MaxPlayers", 3.0},                // a whole double read as an int
      {"EnemyAISpeed", std::int64_t{5}},  // an int read as a float
      {"PatrolSpeed", 1e300},             // beyond any speed: kept
      {"EnableEnemies", true},
      {"AndroidVersionCode", 1.3},
  });
  openMenuAndFetch();
  // 4294967303 is 2^32 + 7, so its low 32 bits give 7. In the same way -4294967294 gives 2 for the
  // stones below.
  EXPECT_EQ(game().tuning().noOfCoins, 7);
  // 2147483668 becomes -2147483628 as a signed 32-bit number. The range check sees the converted
  // value and refuses it, so the built-in 30 stays.
  EXPECT_EQ(game().tuning().countDownTime, 30);
  EXPECT_EQ(game().tuning().noOfStonesToReward, 2);
  EXPECT_EQ(game().tuning().maxPlayers, 3);
  EXPECT_EQ(game().tuning().enemyAISpeed, 5.0f);
  // 1e300 does not fit in a float, so the built-in 2 stays.
  EXPECT_EQ(game().tuning().patrolSpeed, 2.0f);
  EXPECT_TRUE(game().tuning().enableEnemies);
  EXPECT_EQ(game().tuning().androidVersionCode, 1.3f);
}

// Values the game cannot use keep the built-in ones, and each is reported; values at the edges
// of what it can use are taken.
TEST(RemoteConfigRangesTest, UnusableValuesKeepTheBuiltInOnesAndAreReported) {
  using Read = double (*)(const GameTuning&);
  // Lambdas without captures convert to the plain function pointer Read. Widening each field to
  // double lets integers and floats share one expected column; it is also why 1.2f is expected
  // below, since the double 1.2 would not equal the widened float.
  const Read maxPlayers = [](const GameTuning& t) { return double(t.maxPlayers); };
  const Read countDown = [](const GameTuning& t) { return double(t.countDownTime); };
  const Read coins = [](const GameTuning& t) { return double(t.noOfCoins); };
  const Read enemies = [](const GameTuning& t) { return double(t.noOfEnemies); };
  const Read enemySpeed = [](const GameTuning& t) { return double(t.enemySpeed); };
  const Read playerSpeed = [](const GameTuning& t) { return double(t.playerSpeed); };
  // One published value and its outcome: expected is the built-in value where reported is true,
  // and the published one where it is false.
  struct Case {
    const char* key;
    RemoteValue published;
    Read read;
    double expected;
    bool reported;
  };
  // NaN makes every ordered comparison false, so a check that only asks for too small or too large
  // would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The limits are tried from both sides: MaxPlayers refuses 0 and 5 but takes 1, and
  // CountDownTime refuses 0 but takes 1. Zero is a usable number of coins though not a usable
  // speed.
  const Case cases[] = {
      {"MaxPlayers", std::int64_t{-1}, maxPlayers, 4, true},
      {"MaxPlayers", std::int64_t{70000}, maxPlayers, 4, true},
      {"MaxPlayers", std::int64_t{0}, maxPlayers, 4, true},
      {"MaxPlayers", std::int64_t{5}, maxPlayers, 4, true},
      {"MaxPlayers", std::int64_t{1}, maxPlayers, 1, false},
      {"CountDownTime", std::int64_t{0}, countDown, 30, true},
      {"CountDownTime", std::int64_t{-30}, countDown, 30, true},
      {"CountDownTime", std::int64_t{100000}, countDown, 30, true},
      {"CountDownTime", std::int64_t{1}, countDown, 1, false},
      {"NoOfCoins", std::int64_t{-3}, coins, 15, true},
      {"NoOfCoins", std::int64_t{0}, coins, 0, false},
      {"NoOfEnemies", -1.0, enemies, 2, true},
      {"EnemySpeed", 0.0, enemySpeed, 6, true},
      {"EnemySpeed", -2.5, enemySpeed, 6, true},
      {"EnemySpeed", inf, enemySpeed, 6, true},
      {"EnemySpeed", 0.5, enemySpeed, 0.5, false},
      {"PlayerSpeedMultiplier", nan, playerSpeed, 1.2f, true},
      {"PlayerSpeedMultiplier", 1e9, playerSpeed, 1.2f, true},
  };
  for (const Case& c : cases) {
    // Keys repeat in the table, so the index is added. The subtraction works because c refers to
    // the array element itself.
    SCOPED_TRACE(std::string(c.key) + ", case " + std::to_string(&c - cases));
    // Each case needs its own World and service, because a World that has applied its
    // configuration does not fetch again.
    Peer peer("a");
    auto service = std::make_shared<InProcessRemoteService>();
    int prompts = 0;
    peer.addDeviceServices(service, [&] { ++prompts; });
    std::vector<std::string> warnings;
    // Installed before the menu opens, so warnings raised while the values are applied are
    // collected.
    peer.world.logger().sink = [&](engine::Log::Level level, std::string_view text) {
      if (level == engine::Log::Level::Warning) warnings.emplace_back(text);
    };
    GameManager& game = GameManager::instance(peer.world);
    peer.world.settings().loggingEnabled = true;  // the game state turns it off when it starts
    service->publish({{c.key, c.published}});
    peer.world.createObject("RemoteConfig").addComponent<RemoteConfigInitializer>();
    ASSERT_TRUE(peer.posts.runUntil(peer.world, [&] { return prompts > 0; }));
    peer.world.run(0.1);
    ASSERT_TRUE(game.remoteConfigApplied);

    EXPECT_EQ(c.read(game.tuning()), c.expected);
    // The quotes are part of the search, so a longer key that merely contains this one does not
    // match.
    const bool warned = std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
      return w.find(std::string("'") + c.key + "'") != std::string::npos;
    });
    EXPECT_EQ(warned, c.reported);
    // Everything logged before the marker has reached the service once the marker has.
    device::AnalyticsClient& analytics = DeviceServices::of(peer.world).analytics();
    ASSERT_TRUE(analytics.logEvent("marker"));
    analytics.sendNow();
    // This wait gives the zero count below its meaning: without it, a rejection event still on its
    // way would look like none.
    ASSERT_TRUE(peer.posts.runUntil(peer.world, [&] {
      const auto events = service->receivedEvents();
      return !events.empty() && events.back().name == "marker";
    }));
    std::vector<device::AnalyticsEvent> rejected;
    for (const auto& e : service->receivedEvents())
      if (e.name == "remote_value_rejected") rejected.push_back(e);
    // Exactly one event per refused value, so a double report fails too. ASSERT also guards the
    // access to the first element.
    ASSERT_EQ(rejected.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(rejected[0].parameterName, std::optional<std::string>(c.key));
    }
  }
}

TEST_F(RemoteConfigTest, UpdateDialogGetsTheAndroidVersionCode) {
  // The prompt has to be in the World before the fetched values arrive, or there is nobody to show
  // the dialog.
  UpdatePrompt& prompt = peer.world.createObject("StartMenu").addComponent<UpdatePrompt>();
  service->publish({{"AndroidVersionCode", 1.3}});
  openMenuAndFetch();
  EXPECT_EQ(prompt.shown, std::vector<float>{1.3f});
}

TEST_F(RemoteConfigTest, TwoFlowsUnderWayApplyOnce) {
  UpdatePrompt& prompt = peer.world.createObject("StartMenu").addComponent<UpdatePrompt>();
  service->publish({{"AndroidVersionCode", 2.0}});
  // No step lies between the two calls, so the second flow exists before the first can have
  // received a result.
  openMenu();
  openMenu();  // the menu opened again before the first fetch came back
  ASSERT_TRUE(peer.posts.runUntil(peer.world, [&] { return ratingPrompts == 2; }));
  peer.world.run(0.1);
  // Both flows fetch, as neither found the values applied when it began. The single entry in shown
  // proves that only one of them went on to apply.
  EXPECT_EQ(service->fetchCount(), 2);
  EXPECT_TRUE(game().remoteConfigApplied);
  EXPECT_EQ(prompt.shown, std::vector<float>{2.0f});
}

TEST_F(RemoteConfigTest, NoInternetLeavesTheBuiltInValues) {
  // Set before the menu opens, because reachability is judged ahead of the fetch.
  peer.world.settings().internetReachability = engine::InternetReachability::NotReachable;
  service->publish({{"MaxPlayers", std::int64_t{2}}});
  RemoteConfigInitializer& initializer = openMenu();
  // A plain run, since no prompt will come: runUntil would wait out its 30 real seconds.
  peer.world.run(1);
  EXPECT_EQ(service->fetchCount(), 0);
  EXPECT_FALSE(game().remoteConfigApplied);
  EXPECT_EQ(game().tuning(), GameTuning{});
  EXPECT_EQ(initializer.dependencyStatus(), device::DependencyStatus::UnavailableOther);
  EXPECT_EQ(ratingPrompts, 0);
}

TEST_F(RemoteConfigTest, ThrottledFetchKeepsTheValuesAndTheNextMenuTriesAgain) {
  service->publish({{"MaxPlayers", std::int64_t{2}}});
  service->setThrottled(30);
  openMenuAndFetch();
  // The flag stays false after a failed fetch, and that is what lets the next menu try again.
  EXPECT_FALSE(game().remoteConfigApplied);
  EXPECT_EQ(game().tuning().maxPlayers, 4);
  EXPECT_EQ(ratingPrompts, 1);  // asked after every completed fetch
  EXPECT_EQ(services().remoteConfig().info().lastFetchFailureReason,
            device::FetchFailureReason::Throttled);

  service->setThrottled(0);
  peer.world.run(31);  // past the throttle, in virtual time
  openMenuAndFetch();
  EXPECT_TRUE(game().remoteConfigApplied);
  EXPECT_EQ(game().tuning().maxPlayers, 2);
  EXPECT_EQ(ratingPrompts, 2);
}

TEST(RemoteConfigWithoutServiceTest, MissingServiceStopsAtTheDependencyCheck) {
  Peer peer("a");
  int ratingPrompts = 0;
  // The null service is why this test builds its own Peer: the fixture always supplies one.
  peer.addDeviceServices(nullptr, [&] { ++ratingPrompts; });
  auto& initializer =
      peer.world.createObject("RemoteConfig").addComponent<RemoteConfigInitializer>();
  peer.world.run(1);
  EXPECT_EQ(initializer.dependencyStatus(), device::DependencyStatus::UnavailableMissing);
  EXPECT_FALSE(GameManager::instance(peer.world).remoteConfigApplied);
  EXPECT_EQ(ratingPrompts, 0);
}

TEST(RemoteConfigTwoWorldsTest, EachWorldAppliesItsOwnValues) {
  Peer a("a");
  Peer b("b");
  auto serviceA = std::make_shared<InProcessRemoteService>();
  auto serviceB = std::make_shared<InProcessRemoteService>();
  // Each service publishes a different key, so a leak shows in either direction: A's enemy speed
  // would become 9 instead of 6, or B's player limit 2 instead of 4.
  serviceA->publish({{"MaxPlayers", std::int64_t{2}}});
  serviceB->publish({{"EnemySpeed", 9.0}});
  int promptsA = 0;
  int promptsB = 0;
  a.addDeviceServices(serviceA, [&] { ++promptsA; });
  b.addDeviceServices(serviceB, [&] { ++promptsB; });
  a.world.createObject("RemoteConfig").addComponent<RemoteConfigInitializer>();
  ASSERT_TRUE(a.posts.runUntil(a.world, [&] { return promptsA > 0; }));
  a.world.run(0.1);
  // Only A has been stepped and only A has opened its menu, so B must be untouched at this point.
  EXPECT_EQ(promptsB, 0);
  EXPECT_FALSE(GameManager::instance(b.world).remoteConfigApplied);

  b.world.createObject("RemoteConfig").addComponent<RemoteConfigInitializer>();
  ASSERT_TRUE(b.posts.runUntil(b.world, [&] { return promptsB > 0; }));
  b.world.run(0.1);

  const GameManager& gameA = GameManager::instance(a.world);
  const GameManager& gameB = GameManager::instance(b.world);
  EXPECT_EQ(gameA.tuning().maxPlayers, 2);
  EXPECT_EQ(gameA.tuning().enemySpeed, 6.0f);
  EXPECT_EQ(gameB.tuning().maxPlayers, 4);
  EXPECT_EQ(gameB.tuning().enemySpeed, 9.0f);
}

}  // namespace
}  // namespace kh::game
