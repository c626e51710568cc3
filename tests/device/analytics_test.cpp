/*
 * Drives an AnalyticsClient against an in-process service and checks what arrives, in which order,
 * and what stays queued. Events pass from logEvent into a queue kept on disk, then in batches
 * through the transport on a worker; results come back through the main-thread queue, which a test
 * has to run to see progress. Clients made by the fixture share its folder, clock and service, so
 * a second client in the same test stands for a restart. Time moves when a test sets it.
 */
#include "device/analytics_client.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kh::device {
namespace {

using test::MainThreadQueue;
using test::TempFolder;
using test::writeText;

class AnalyticsTest : public ::testing::Test {
 protected:
  std::unique_ptr<AnalyticsClient> makeClient(std::shared_ptr<RemoteServiceTransport> transport) {
    AnalyticsClientOptions options;
    options.folder = folder.path();
    options.clientId = "peer-1";
    options.maxBatchEvents = 2;
    // The clock lambda reads now through the fixture at each call, so a test can move time after
    // the client is built.
    return std::make_unique<AnalyticsClient>(options, std::move(transport), main.poster(),
                                             [this] { return now; });
  }
  // Waits for the worker until the client has nothing in flight.
  void settle(AnalyticsClient& client) {
    EXPECT_TRUE(main.runUntil([&] { return !client.uploading(); }));
  }
  void sendAll(AnalyticsClient& client) {
    // An idle client can still hold events, as it does after a failed upload, so both conditions
    // are needed.
    EXPECT_TRUE(main.runUntil([&] { return !client.uploading() && client.unsentCount() == 0; }));
  }

  TempFolder folder;
  MainThreadQueue main;
  double now = 0;
  std::shared_ptr<InProcessRemoteService> service = std::make_shared<InProcessRemoteService>();
};

AnalyticsEvent event(std::uint64_t sequence, std::string name,
                     std::optional<std::string> parameter = std::nullopt, std::int64_t value = 0) {
  return {sequence, std::move(name), std::move(parameter), value};
}

TEST_F(AnalyticsTest, EventsGoOutInBatchesInOrder) {
  auto client = makeClient(service);
  EXPECT_TRUE(client->logEvent("multi_player"));
  EXPECT_TRUE(client->logEvent("map3"));
  EXPECT_TRUE(client->logEvent("PlayerNos", "NoOfPlayers", 3));
  sendAll(*client);
  EXPECT_EQ(service->receivedEvents(),
            (std::vector<AnalyticsEvent>{event(1, "multi_player"), event(2, "map3"),
                                         event(3, "PlayerNos", "NoOfPlayers", 3)}));
  // Three events with maxBatchEvents at 2 need at least two uploads, so the size limit is really
  // exercised here.
  for (const auto& batch : service->receivedBatches()) {
    EXPECT_EQ(batch.clientId, "peer-1");
    EXPECT_LE(batch.events.size(), 2u);
  }
}

TEST_F(AnalyticsTest, UnsentEventsSurviveARestartAndGoOutLater) {
  service->setReachable(false);
  {
    auto client = makeClient(service);
    client->logEvent("single_player");
    client->logEvent("map1");
    client->logEvent("max_ccu");
    settle(*client);
    EXPECT_EQ(client->unsentCount(), 3u);
  }
  EXPECT_TRUE(service->receivedEvents().empty());

  service->setReachable(true);
  auto client = makeClient(service);
  // The first client is gone, so this count comes from what it left in the folder. The numbering
  // carries on as well: the event logged next gets sequence 4, not 1.
  EXPECT_EQ(client->unsentCount(), 3u);
  sendAll(*client);
  client->logEvent("map2");
  sendAll(*client);
  EXPECT_EQ(service->receivedEvents(),
            (std::vector<AnalyticsEvent>{event(1, "single_player"), event(2, "map1"),
                                         event(3, "max_ccu"), event(4, "map2")}));
  // Nothing is left to send again after another restart.
  EXPECT_EQ(makeClient(service)->unsentCount(), 0u);
}

TEST_F(AnalyticsTest, AfterAFailureTheNextTryWaitsOnTheCallersClock) {
  service->setReachable(false);
  auto client = makeClient(service);
  client->logEvent("single_player");
  settle(*client);
  service->setReachable(true);

  now = 4.9;  // the first retry is due 5 s after the failure
  client->update();
  EXPECT_FALSE(client->uploading());
  EXPECT_EQ(client->unsentCount(), 1u);
  // A due time equal to the clock counts as due: 4.9 still waits, 5 tries again.
  now = 5;
  client->update();
  EXPECT_TRUE(client->uploading());
  sendAll(*client);
  EXPECT_EQ(service->receivedEvents().size(), 1u);
}

TEST_F(AnalyticsTest, InvalidNamesAreRefused) {
  auto client = makeClient(service);
  for (const std::string& name : std::vector<std::string>{
           "", "1map", "with space", "semi;colon", "dash-ed", std::string(41, 'a'), "\xc3\xa9t"}) {
    EXPECT_FALSE(client->logEvent(name)) << name;
    EXPECT_FALSE(client->logEvent("PlayerNos", name, 1)) << name;
  }
  // Forty characters are still accepted, while the 41 above are one too many. The single received
  // event shows that no refused name entered the queue.
  EXPECT_TRUE(client->logEvent(std::string(40, 'a')));
  sendAll(*client);
  EXPECT_EQ(service->receivedEvents().size(), 1u);
}

TEST_F(AnalyticsTest, CorruptQueueFileIsReportedAndReplaced) {
  // The JSON stops inside a key, as a write cut short would leave it.
  writeText(folder.path() / AnalyticsClient::kQueueFileName, "{\"format\":1,\"events\":[{\"se");
  auto client = makeClient(service);
  EXPECT_TRUE(client->queueFileProblem().has_value());
  EXPECT_EQ(client->unsentCount(), 0u);
  client->logEvent("map1");
  sendAll(*client);
  EXPECT_EQ(service->receivedEvents().size(), 1u);
  // Another client on the same folder reads what was written since, so the absence of a problem
  // shows that the broken content was replaced.
  EXPECT_FALSE(makeClient(service)->queueFileProblem().has_value());
}

// A service that refuses every batch for good.
class RefusingService : public RemoteServiceTransport {
 public:
  FetchResult fetchValues() override { return {}; }
  UploadResult uploadEvents(const AnalyticsBatch&) override {
    return {UploadResult::Status::Rejected, "refused"};
  }
};

TEST_F(AnalyticsTest, RefusedBatchIsDroppedNotRetriedForever) {
  auto client = makeClient(std::make_shared<RefusingService>());
  client->logEvent("map1");
  client->logEvent("map2");
  client->logEvent("map3");
  // A rejection takes events out of the queue just as a delivery does, so this wait ends;
  // droppedCount tells the two apart.
  sendAll(*client);
  EXPECT_EQ(client->droppedCount(), 3u);
}

TEST_F(AnalyticsTest, FullQueueDropsTheOldestEvents) {
  service->setReachable(false);
  AnalyticsClientOptions options;
  options.folder = folder.path();
  options.maxQueuedEvents = 2;
  AnalyticsClient client(options, service, main.poster(), [this] { return now; });
  client.logEvent("map1");
  // Lets the failed upload of map1 finish, so that the event waits in the queue and is not in
  // flight when the next ones arrive. With room for 2, map3 then pushes out map1, which makes one
  // dropped event.
  settle(client);
  client.logEvent("map2");
  client.logEvent("map3");
  EXPECT_EQ(client.unsentCount(), 2u);
  EXPECT_EQ(client.droppedCount(), 1u);
  service->setReachable(true);
  // The clock still stands at 0 and the retry after the failure is not due, so sendNow is what
  // starts this upload.
  client.sendNow();
  sendAll(client);
  EXPECT_EQ(service->receivedEvents(),
            (std::vector<AnalyticsEvent>{event(2, "map2"), event(3, "map3")}));
}

}  // namespace
}  // namespace kh::device
