/*
 * Checks the life of remote values in RemoteConfigClient: defaults are registered, values are
 * fetched on a worker, and they become readable after activation. Continuations come back through
 * the main-thread queue, so each asynchronous step needs the queue to run before its result can be
 * seen. The fixture wraps these steps into blocking helpers and holds the clock that decides on
 * caching and throttling. Other tests cover clients built without a service, a client destroyed
 * with work pending, and how one stored value reads as each type.
 */
#include "device/remote_config_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "test_support.h"

namespace kh::device {
namespace {

using test::MainThreadQueue;

// The game's defaults for a few keys of each type, as the start menu registers them.
std::vector<std::pair<std::string, RemoteValue>> gameDefaults() {
  return {{"EnableEnemies", false},        {"PatrolSpeed", 2.0},
          {"PlayerSpeedMultiplier", 1.2},  {"MaxPlayers", std::int64_t{4}},
          {"NoOfCoins", std::int64_t{15}}, {"Motd", std::string("hello")}};
}

class RemoteConfigTest : public ::testing::Test {
 protected:
  // Runs one asynchronous step to its continuation.
  AsyncOutcome fetch(double cacheExpiration) {
    std::optional<AsyncOutcome> outcome;
    client.fetchAsync(cacheExpiration, [&](AsyncOutcome result) { outcome = result; });
    // Running the queue here keeps the local outcome alive until the continuation has written to
    // it.
    EXPECT_TRUE(main.runUntil([&] { return outcome.has_value(); }));
    // If no continuation came, the helper reports Faulted, so a test expecting Completed fails as
    // well.
    return outcome.value_or(AsyncOutcome::Faulted);
  }
  // Returns what the client reports: true when fetched values have newly become active, false when
  // there was nothing new to activate.
  bool activate() {
    std::optional<bool> activated;
    client.activateAsync([&](bool result) { activated = result; });
    EXPECT_TRUE(main.runUntil([&] { return activated.has_value(); }));
    return activated.value_or(false);
  }
  void registerDefaults() {
    bool registered = false;
    client.setDefaultsAsync(gameDefaults(), [&] { registered = true; });
    EXPECT_TRUE(main.runUntil([&] { return registered; }));
  }

  MainThreadQueue main;
  double now = 100;
  std::shared_ptr<InProcessRemoteService> service = std::make_shared<InProcessRemoteService>();
  // Declared last because it is built from the queue, the service and the clock above; it is
  // therefore also destroyed first, while they still exist.
  RemoteConfigClient client{service, main.poster(), [this] { return now; }};
};

TEST_F(RemoteConfigTest, DefaultsFetchActivateAndTypedReads) {
  const auto mainThread = std::this_thread::get_id();
  std::optional<DependencyStatus> dependencies;
  client.checkDependenciesAsync([&](DependencyStatus status) { dependencies = status; });
  ASSERT_TRUE(main.runUntil([&] { return dependencies.has_value(); }));
  EXPECT_EQ(*dependencies, DependencyStatus::Available);
  registerDefaults();
  EXPECT_EQ(client.getValue("MaxPlayers").longValue(), 4);
  EXPECT_EQ(client.getValue("MaxPlayers").source(), RemoteValueSource::Default);

  // NoOfCoins and Motd are left out on purpose, to show that defaults remain for keys the service
  // does not publish. PatrolSpeed is an integer here although its default is a floating-point
  // number.
  service->publish({{"MaxPlayers", std::int64_t{2}},
                    {"PlayerSpeedMultiplier", 1.5},
                    {"EnableEnemies", true},
                    {"PatrolSpeed", std::int64_t{3}}});
  std::thread::id continuedOn;
  std::optional<AsyncOutcome> outcome;
  client.fetchAsync(0, [&](AsyncOutcome result) {
    continuedOn = std::this_thread::get_id();
    outcome = result;
  });
  // The main queue has not run since the call, so the result has not reached the client yet.
  EXPECT_EQ(client.info().lastFetchStatus, LastFetchStatus::Pending);
  ASSERT_TRUE(main.runUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, AsyncOutcome::Completed);
  EXPECT_EQ(continuedOn, mainThread);
  EXPECT_EQ(client.info().lastFetchStatus, LastFetchStatus::Success);
  // The fetch time is the caller's clock, which stands at 100.
  EXPECT_EQ(client.info().fetchTime, 100);

  // Fetched is not active until activated.
  EXPECT_EQ(client.getValue("MaxPlayers").longValue(), 4);
  EXPECT_TRUE(activate());
  // The same fetched values cannot be activated twice, so the second call gives false.
  EXPECT_FALSE(activate());

  EXPECT_EQ(client.getValue("MaxPlayers").longValue(), 2);
  EXPECT_EQ(client.getValue("MaxPlayers").source(), RemoteValueSource::Remote);
  EXPECT_EQ(static_cast<float>(client.getValue("PlayerSpeedMultiplier").doubleValue()), 1.5f);
  EXPECT_TRUE(client.getValue("EnableEnemies").booleanValue());
  EXPECT_EQ(client.getValue("PatrolSpeed").doubleValue(), 3.0);  // published as an integer
  // Absent on the server: the registered default.
  EXPECT_EQ(client.getValue("NoOfCoins").int32Value(), 15);
  EXPECT_EQ(client.getValue("NoOfCoins").source(), RemoteValueSource::Default);
  EXPECT_EQ(client.getValue("Motd").stringValue(), "hello");
  // Neither published nor registered.
  EXPECT_EQ(client.getValue("Unknown").source(), RemoteValueSource::Static);
  EXPECT_EQ(client.getValue("Unknown").longValue(), 0);
  EXPECT_FALSE(client.getValue("Unknown").booleanValue());
}

TEST_F(RemoteConfigTest, IntegerBeyond32BitsKeepsItsLow32BitsWhenNarrowed) {
  registerDefaults();
  struct Case {
    std::int64_t published;
    std::int32_t narrowed;
  };
  // Narrowing keeps the low 32 bits: 2^32 + 7 gives 7, 2^31 turns into the smallest 32-bit number,
  // and both -2^32 - 1 and the largest 64-bit number have all low bits set and give -1. A value
  // that fits, such as 30, is unchanged.
  const Case cases[] = {{4294967296LL + 7, 7},
                        {2147483648LL, -2147483647 - 1},
                        {-4294967297LL, -1},
                        {0x7FFFFFFFFFFFFFFFLL, -1},
                        {30, 30}};
  for (const Case& c : cases) {
    service->publish({{"NoOfCoins", c.published}});
    ASSERT_EQ(fetch(0), AsyncOutcome::Completed);
    activate();
    EXPECT_EQ(client.getValue("NoOfCoins").longValue(), c.published);
    EXPECT_EQ(client.getValue("NoOfCoins").int32Value(), c.narrowed) << c.published;
  }
}

TEST_F(RemoteConfigTest, FailedOrThrottledFetchKeepsTheValues) {
  registerDefaults();
  // Published before the service goes away, so a value of 2 after the failed fetch would mean that
  // it leaked through.
  service->publish({{"MaxPlayers", std::int64_t{2}}});
  service->setReachable(false);
  EXPECT_EQ(fetch(0), AsyncOutcome::Faulted);
  EXPECT_EQ(client.info().lastFetchStatus, LastFetchStatus::Failure);
  EXPECT_EQ(client.info().lastFetchFailureReason, FetchFailureReason::Error);
  // A failed fetch leaves nothing to activate.
  EXPECT_FALSE(activate());
  EXPECT_EQ(client.getValue("MaxPlayers").longValue(), 4);

  service->setReachable(true);
  service->setThrottled(30);
  EXPECT_EQ(fetch(0), AsyncOutcome::Faulted);
  EXPECT_EQ(client.info().lastFetchFailureReason, FetchFailureReason::Throttled);
  // The throttle of 30 s counts from the clock at 100, so it ends at 130.
  EXPECT_EQ(client.info().throttledEndTime, 130);
  // The service would answer again from here on, so the refusal at 129 comes from the client's own
  // record of the throttle. At 130 the wait is over, and the service is asked once.
  service->setThrottled(0);

  // Until the throttle ends the client does not ask the service at all.
  const int asked = service->fetchCount();
  now = 129;
  EXPECT_EQ(fetch(0), AsyncOutcome::Faulted);
  EXPECT_EQ(service->fetchCount(), asked);
  now = 130;
  EXPECT_EQ(fetch(0), AsyncOutcome::Completed);
  EXPECT_EQ(service->fetchCount(), asked + 1);
  EXPECT_TRUE(activate());
  EXPECT_EQ(client.getValue("MaxPlayers").longValue(), 2);
}

TEST_F(RemoteConfigTest, CacheExpirationDecidesWhetherTheServiceIsAsked) {
  // An expiration of 0 accepts no cached result, so two fetches at the same moment ask the service
  // twice.
  EXPECT_EQ(fetch(0), AsyncOutcome::Completed);
  EXPECT_EQ(fetch(0), AsyncOutcome::Completed);
  EXPECT_EQ(service->fetchCount(), 2);
  // The last fetch is now 59 s old and younger than 60, so the client completes without asking.
  // One second later its age equals the limit, the cache no longer counts, and the service is
  // asked a third time.
  now += 59;
  EXPECT_EQ(fetch(60), AsyncOutcome::Completed);
  EXPECT_EQ(service->fetchCount(), 2);
  now += 1;
  EXPECT_EQ(fetch(60), AsyncOutcome::Completed);
  EXPECT_EQ(service->fetchCount(), 3);
}

TEST(RemoteConfigClient, WithoutAServiceReportsItMissing) {
  MainThreadQueue main;
  // A null service is allowed and reported as a missing dependency, unlike a missing post function
  // or clock, which makes the constructor throw.
  RemoteConfigClient client(nullptr, main.poster(), [] { return 0.0; });
  EXPECT_FALSE(client.networkReachable());
  std::optional<DependencyStatus> status;
  client.checkDependenciesAsync([&](DependencyStatus s) { status = s; });
  ASSERT_TRUE(main.runUntil([&] { return status.has_value(); }));
  EXPECT_EQ(*status, DependencyStatus::UnavailableMissing);
}

TEST(RemoteConfigClient, RefusesToStartWithoutPostOrClock) {
  MainThreadQueue main;
  EXPECT_THROW(RemoteConfigClient(nullptr, {}, [] { return 0.0; }), std::invalid_argument);
  EXPECT_THROW(RemoteConfigClient(nullptr, main.poster(), {}), std::invalid_argument);
}

TEST(RemoteConfigClient, ContinuationsOfADestroyedClientAreDropped) {
  MainThreadQueue main;
  auto service = std::make_shared<InProcessRemoteService>();
  // Declared outside the inner scope, so that a continuation run after the client's end would
  // still have a valid variable to write to.
  bool called = false;
  {
    RemoteConfigClient client(service, main.poster(), [] { return 0.0; });
    client.fetchAsync(0, [&](AsyncOutcome) { called = true; });
    client.activateAsync([&](bool) { called = true; });
  }
  // Running the leftovers is the point of the test: posted work has to notice that its client is
  // gone and skip the continuation.
  main.runPosted();  // whatever the worker managed to post before it was joined
  EXPECT_FALSE(called);
}

TEST(RemoteConfigValue, TypedReadsOfOtherTypes) {
  struct Case {
    RemoteValue raw;
    bool asBool;
    std::int64_t asLong;
    double asDouble;
    std::string asString;
  };
  // A number reads as true unless it is 0; of the texts, "TRUE" and "1" are true but "12" is not.
  // A floating-point value reads as an integer if it is whole and fits: 3.0 gives 3, while 2.5 and
  // 1e300 give 0. Text has to be a number from end to end, so "12x" gives 0 and not 12, and "1.5"
  // gives 0 as an integer but 1.5 as a double.
  const Case cases[] = {
      {true, true, 1, 1.0, "true"},
      {std::int64_t{-3}, true, -3, -3.0, "-3"},
      {std::int64_t{0}, false, 0, 0.0, "0"},
      {3.0, true, 3, 3.0, "3.0"},
      {2.5, true, 0, 2.5, "2.5"},
      {1e300, true, 0, 1e300, "1e+300"},
      {std::string("TRUE"), true, 0, 0.0, "TRUE"},
      {std::string("12"), false, 12, 12.0, "12"},
      {std::string("1"), true, 1, 1.0, "1"},
      {std::string("1.5"), false, 0, 1.5, "1.5"},
      {std::string("12x"), false, 0, 0.0, "12x"},
      {std::string(""), false, 0, 0.0, ""},
  };
  for (const Case& c : cases) {
    const RemoteConfigValue value(c.raw, RemoteValueSource::Remote);
    SCOPED_TRACE(c.asString);
    EXPECT_EQ(value.booleanValue(), c.asBool);
    EXPECT_EQ(value.longValue(), c.asLong);
    EXPECT_EQ(value.doubleValue(), c.asDouble);
    EXPECT_EQ(value.stringValue(), c.asString);
  }
}

}  // namespace
}  // namespace kh::device
