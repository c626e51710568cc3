/*
 * Logs the game's analytics events through a peer's world and checks what an in-process service
 * receives: the names in order, the optional parameter and the client id. Sending is not
 * immediate, so the test pumps the world until the events have arrived.
 */
#include "game/core/analytics.h"

#include <gtest/gtest.h>

#include "game/core/device_services.h"
#include "test_support.h"

namespace kh::game {
namespace {

using device::AnalyticsEvent;

TEST(AnalyticsTest, EventsReachTheServiceWithTheirNamesAndParameters) {
  test::Peer peer("peer-1");
  auto service = std::make_shared<device::InProcessRemoteService>();
  peer.addDeviceServices(service);

  EXPECT_TRUE(logSinglePlayerEvent(peer.world));
  EXPECT_TRUE(logMultiPlayerEvent(peer.world));
  EXPECT_TRUE(logMapEvent(peer.world, 2));
  EXPECT_TRUE(logMaxCcuEvent(peer.world));
  EXPECT_TRUE(logPlayerNosEvent(peer.world, 3));
  EXPECT_FALSE(logMapEvent(peer.world, -1));  // "map-1" is no event name: refused, not sent

  // Waits for five events, the number of accepted calls. The refused one must not appear, which
  // the exact size check below confirms.
  ASSERT_TRUE(
      peer.posts.runUntil(peer.world, [&] { return service->receivedEvents().size() >= 5; }));
  std::vector<AnalyticsEvent> events = service->receivedEvents();
  ASSERT_EQ(events.size(), 5u);
  std::vector<std::string> names;
  for (const AnalyticsEvent& e : events) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"single_player", "multi_player", "map2", "max_ccu",
                                             "PlayerNos"}));
  // An event logged without a parameter leaves the name unset and not empty, so the two can be
  // told apart.
  EXPECT_FALSE(events[0].parameterName);
  EXPECT_EQ(events[4].parameterName, std::optional<std::string>("NoOfPlayers"));
  EXPECT_EQ(events[4].parameterValue, 3);
  EXPECT_EQ(service->receivedBatches().front().clientId, "peer-1");
}

}  // namespace
}  // namespace kh::game
