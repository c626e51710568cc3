// What every room directory promises the relays that share it, held by the in-memory one and
// by the one in a real Redis alike: one listing per name across relays, join-random as one step
// that picks the oldest room that fits and holds the joiner's seat or claims a new room, and
// the lists of every relay's rooms.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "processes.h"
#include "relay/directory/memory_room_directory.h"
#include "relay/directory/redis/redis_room_directory.h"

namespace kh::relay {
namespace {

using testing::RedisServer;

RoomListing listing(const std::string& name, int scene, int capacity, int members = 1) {
  RoomListing room;
  room.name = name;
  room.lobbyProperties["Scene"] = Value(std::int32_t{scene});
  room.activePlayers = members;
  room.members = members;
  room.capacity = capacity;
  room.maxPlayers = capacity;
  return room;
}

std::vector<std::string> visibleNames(RoomDirectory& directory) {
  std::vector<std::string> names;
  directory.forEachVisible(100, [&](const RoomListing& room) { names.push_back(room.name); });
  return names;
}

// Two relays' handles on one directory.
struct Relays {
  std::unique_ptr<RoomDirectory> x, y;
  // What y sees of x's changes: the Redis one fetches the list while its lobby is watched.
  void settle() {
    x->tick(0, true);
    y->tick(0, true);
  }
};

struct Kind {
  std::string name;
  std::function<Relays(RedisServer*)> make;
};

class DirectoryContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam().name == "Redis") {
      if (RedisServer::program().empty())
        GTEST_SKIP() << "redis-server is not installed (Debian package redis-server); the "
                        "directory in Redis is not tested";
      ASSERT_TRUE(redis.start());
    }
    relays = GetParam().make(&redis);
  }
  RedisServer redis;
  Relays relays;
};

TEST_P(DirectoryContract, OneNameIsHeldByOneRelayUntilItsRelayReleasesIt) {
  RoomDirectory& x = *relays.x;
  RoomDirectory& y = *relays.y;
  ASSERT_TRUE(x.claim(listing("hall", 2, 4)).claimed);
  const ClaimOutcome second = y.claim(listing("hall", 3, 2));
  ASSERT_FALSE(second.claimed);
  EXPECT_EQ(second.holder.relay, x.relayAddress());
  const auto found = y.find("hall");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->relay, "x:1");
  EXPECT_EQ(found->lobbyProperties, (Properties{{"Scene", Value(std::int32_t{2})}}));
  EXPECT_EQ(found->capacity, 4);
  y.release("hall");  // not y's to release
  relays.settle();
  EXPECT_TRUE(y.find("hall").has_value());
  x.release("hall");
  relays.settle();
  EXPECT_FALSE(y.find("hall").has_value());
  EXPECT_TRUE(y.claim(listing("hall", 3, 2)).claimed);
}

TEST_P(DirectoryContract, JoinRandomTakesTheOldestRoomThatFitsAndHoldsTheSeat) {
  RoomDirectory& x = *relays.x;
  RoomDirectory& y = *relays.y;
  ASSERT_TRUE(x.claim(listing("old-scene1", 1, 4)).claimed);
  ASSERT_TRUE(y.claim(listing("pair-scene2", 2, 2)).claimed);
  ASSERT_TRUE(x.claim(listing("new-scene2", 2, 4)).claimed);
  RoomListing closed = listing("closed-scene2", 2, 4);
  closed.open = false;
  ASSERT_TRUE(y.claim(closed).claimed);
  relays.settle();

  struct Case {
    Properties expected;
    int expectedMaxPlayers;
    std::string room;  // empty: none
  };
  const Properties scene2{{"Scene", Value(std::int32_t{2})}};
  const std::vector<Case> cases = {
      {scene2, 0, "pair-scene2"},         // the oldest of scene 2; its second seat is now held
      {scene2, 0, "new-scene2"},          // so the pair is full
      {scene2, 2, ""},                    // no other room of two
      {{{"Scene", Value(2.0f)}}, 0, ""},  // a float is not the int listed
      {{}, 0, "old-scene1"},
  };
  for (const auto& c : cases) {
    const MatchOutcome outcome = x.match({c.expected, c.expectedMaxPlayers}, nullptr);
    if (c.room.empty()) {
      EXPECT_EQ(outcome.kind, MatchOutcome::Kind::None) << outcome.room.name;
    } else {
      EXPECT_EQ(outcome.kind, MatchOutcome::Kind::Found) << c.room;
      EXPECT_EQ(outcome.room.name, c.room);
    }
  }
  // Nothing fits: the room asked for is claimed in the same step, and found by the next asker.
  const RoomQuery pairs{scene2, 2};
  RoomListing made = listing("made", 2, 2);
  EXPECT_EQ(y.match(pairs, &made).kind, MatchOutcome::Kind::Created);
  const MatchOutcome next = x.match(pairs, &made);
  EXPECT_EQ(next.kind, MatchOutcome::Kind::Found);
  EXPECT_EQ(next.room.relay, y.relayAddress());
  EXPECT_EQ(x.match(pairs, &made).kind, MatchOutcome::Kind::NameTaken);
}

TEST_P(DirectoryContract, ListsShowEveryRelaysVisibleRoomsOldestFirst) {
  RoomDirectory& x = *relays.x;
  RoomDirectory& y = *relays.y;
  const std::uint64_t before = y.version();
  ASSERT_TRUE(x.claim(listing("first", 0, 4)).claimed);
  RoomListing hidden = listing("hidden", 0, 4);
  hidden.visible = false;
  ASSERT_TRUE(y.claim(hidden).claimed);
  ASSERT_TRUE(y.claim(listing("second", 0, 4)).claimed);
  ASSERT_TRUE(x.claim(listing("third", 0, 4)).claimed);
  relays.settle();
  EXPECT_NE(y.version(), before);  // so y's relay sends its lobby a new list
  EXPECT_EQ(visibleNames(y), (std::vector<std::string>{"first", "second", "third"}));
  RoomListing changed = listing("first", 0, 4, 3);
  x.update(changed);
  x.release("third");
  relays.settle();
  EXPECT_EQ(visibleNames(y), (std::vector<std::string>{"first", "second"}));
  int players = 0;
  y.forEachVisible(1, [&](const RoomListing& room) { players = room.activePlayers; });
  EXPECT_EQ(players, 3);
}

RedisDirectoryOptions redisOptions(const RedisServer& redis, const std::string& relay) {
  RedisDirectoryOptions options;
  options.port = redis.port();
  options.relayAddress = relay;
  options.listRefreshSeconds = 0;
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DirectoryContract,
    ::testing::Values(Kind{"Memory",
                           [](RedisServer*) {
                             auto x = std::make_unique<MemoryRoomDirectory>("x:1");
                             auto y = x->attach("y:2");
                             return Relays{std::move(x), std::move(y)};
                           }},
                      Kind{"Redis",
                           [](RedisServer* redis) {
                             return Relays{
                                 std::make_unique<RedisRoomDirectory>(redisOptions(*redis, "x:1")),
                                 std::make_unique<RedisRoomDirectory>(redisOptions(*redis, "y:2"))};
                           }}),
    [](const auto& test) { return test.param.name; });

// A relay whose store is not there serves its own rooms, and lists them once the store is up.
TEST(RedisDirectory, WithoutTheStoreARelayServesItsOwnRoomsAndListsThemOnceItIsBack) {
  if (RedisServer::program().empty())
    GTEST_SKIP() << "redis-server is not installed (Debian package redis-server)";
  RedisServer redis;
  const std::uint16_t port = testing::freePort(SOCK_STREAM);
  RedisDirectoryOptions options;
  options.port = port;
  options.relayAddress = "x:1";
  options.retrySeconds = 1;
  RedisRoomDirectory alone(options);
  EXPECT_FALSE(alone.connected());
  ASSERT_TRUE(alone.claim(listing("kept", 1, 4)).claimed);
  EXPECT_EQ(alone.match({}, nullptr).room.name, "kept");
  ASSERT_TRUE(redis.start(port));
  alone.tick(0.5, false);  // before the retry is due
  EXPECT_FALSE(alone.connected());
  alone.tick(1.0, false);
  EXPECT_TRUE(alone.connected());
  options.relayAddress = "y:2";
  RedisRoomDirectory other(options);
  const auto found = other.find("kept");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->relay, "x:1");
  EXPECT_EQ(found->members, 2);  // with the seat the match held
}

TEST(RedisDirectory, UrlsNameAHostAPortAndALease) {
  struct Case {
    std::string url;
    bool ok;
    std::string host;
    int port;
    double lease;
  };
  const std::vector<Case> cases = {
      {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380, 10},
      {"redis://cache.local", true, "cache.local", 6379, 10},
      {"redis://10.0.0.2:7000?lease_ms=1500", true, "10.0.0.2", 7000, 1.5},
      {"redis://h:0", false, "", 0, 0},
      {"redis://h:65536", false, "", 0, 0},
      {"redis://h:70x", false, "", 0, 0},
      {"redis://:6379", false, "", 0, 0},
      {"redis://user@h:6379", false, "", 0, 0},
      {"redis://h:6379?lease_ms=5", false, "", 0, 0},
      {"redis://h:6379?password=x", false, "", 0, 0},
      {"http://h:6379", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto parsed = parseRedisUrl(c.url, error);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.url;
    if (!parsed) {
      EXPECT_FALSE(error.empty()) << c.url;
      continue;
    }
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_DOUBLE_EQ(parsed->leaseSeconds, c.lease);
  }
}

}  // namespace
}  // namespace kh::relay
