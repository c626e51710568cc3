// keyhouse-relay processes sharing a room directory in a redis-server of the test's own: the
// rooms of both relays are listed and joined, a client is sent to the relay that holds its
// room without its game noticing, players asking at once on two relays meet in one room, a
// killed relay's rooms leave the lists within the lease while the other's carry on, and a
// restarted store is filled again by the relays.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "processes.h"
#include "relay/client/client.h"
#include "relay/directory/redis/redis_room_directory.h"
#include "relay/transport/enet_transport.h"

namespace kh::relay {
namespace {

using testing::ChildProcess;
using testing::freePort;
using testing::RedisServer;
using testing::steadySeconds;

constexpr int kLeaseMs = 1000;

struct Recorder final : ClientListener {
  int connected = 0, onMaster = 0, joined = 0, created = 0;
  std::vector<DisconnectCause> disconnects;
  std::vector<ErrorCode> failures;
  std::vector<RoomInfo> rooms;
  std::vector<Properties> roomChanges;
  void onConnected() override { ++connected; }
  void onConnectedToMaster() override { ++onMaster; }
  void onDisconnected(DisconnectCause cause) override { disconnects.push_back(cause); }
  void onJoinedRoom() override { ++joined; }
  void onCreatedRoom() override { ++created; }
  void onJoinRoomFailed(ErrorCode code, const std::string&) override { failures.push_back(code); }
  void onJoinRandomFailed(ErrorCode code, const std::string&) override { failures.push_back(code); }
  void onCreateRoomFailed(ErrorCode code, const std::string&) override { failures.push_back(code); }
  void onRoomListUpdate(const std::vector<RoomInfo>& list) override { rooms = list; }
  void onRoomPropertiesUpdate(const Properties& changes) override {
    roomChanges.push_back(changes);
  }
  bool lists(const std::string& name) const {
    for (const auto& room : rooms)
      if (room.name == name) return true;
    return false;
  }
};

struct Peer {
  explicit Peer(std::shared_ptr<EnetClientHost> host)
      : client(std::make_unique<EnetClientTransport>(std::move(host))) {
    client.addListener(&recorder);
  }
  Recorder recorder;
  Client client;
};

// One keyhouse-relay on a free loopback port, sharing the test's directory.
struct Relay {
  ChildProcess process;
  std::uint16_t port = 0;
  std::string address;

  // A port found free may be taken by another program before the relay binds it: then
  // another port.
  bool start(const std::string& directoryUrl) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = freePort(SOCK_DGRAM);
      address = "127.0.0.1:" + std::to_string(port);
      if (!process.start(
              KEYHOUSE_RELAY_PROGRAM,
              {"--listen", "127.0.0.1", "--port", std::to_string(port), "--directory",
               directoryUrl + "?lease_ms=" + std::to_string(kLeaseMs), "--stats-interval", "0"},
              /*quiet=*/true))
        return false;
      // Listening once it holds its port.
      const double deadline = steadySeconds() + 10;
      while (steadySeconds() < deadline && process.alive()) {
        if (process.holdsUdpPort(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      process.stop(SIGKILL);
    }
    return false;
  }
};

RoomOptions sceneOptions(int scene, int maxPlayers) {
  RoomOptions options;
  options.maxPlayers = maxPlayers;
  options.playerTtlMs = 120000;
  options.customProperties["Scene"] = Value(std::int32_t{scene});
  options.lobbyProperties = {"Scene"};
  return options;
}

class TwoRelays : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RedisServer::program().empty())
      GTEST_SKIP() << "redis-server is not installed (Debian package redis-server); relays "
                      "sharing a directory are not tested";
    ASSERT_TRUE(redis.start());
    ASSERT_TRUE(a.start(redis.url()));
    ASSERT_TRUE(b.start(redis.url()));
    std::string error;
    host = EnetClientHost::create({}, error);
    ASSERT_NE(host, nullptr) << error;
    started = steadySeconds();
  }

  double now() const { return steadySeconds() - started; }

  void turn() {
    host->service(1);
    for (auto& peer : peers) {
      peer->client.service(now());
      peer->client.sendOutgoing(now());
    }
    host->flush();
  }

  bool runUntil(const std::function<bool()>& done, double seconds) {
    const double deadline = now() + seconds;
    while (!done() && now() < deadline) turn();
    return done();
  }

  Peer& connect(const Relay& relay, const std::string& nickname, bool lobby = false) {
    peers.push_back(std::make_unique<Peer>(host));
    Peer& peer = *peers.back();
    peer.client.setNickname(nickname);
    AppSettings settings;
    settings.serverAddress = relay.address;
    EXPECT_TRUE(peer.client.connect(settings));
    EXPECT_TRUE(runUntil([&] { return peer.client.isConnectedAndReady(); }, 10)) << nickname;
    if (lobby) {
      peer.client.joinLobby();
      EXPECT_TRUE(runUntil([&] { return peer.client.inLobby(); }, 10)) << nickname;
    }
    return peer;
  }

  Peer& host_room(const Relay& relay, const std::string& room, int scene) {
    Peer& peer = connect(relay, "host-" + room);
    EXPECT_TRUE(peer.client.createRoom(room, sceneOptions(scene, 4)));
    EXPECT_TRUE(runUntil([&] { return peer.client.inRoom(); }, 10)) << room;
    return peer;
  }

  // The test's own look at the store, as a relay that holds nothing.
  std::optional<RoomListing> listed(const std::string& room) {
    if (!look) {
      RedisDirectoryOptions options;
      options.port = redis.port();
      options.relayAddress = "test:0";
      look = std::make_unique<RedisRoomDirectory>(options);
    }
    look->tick(now(), false);
    return look->find(room);
  }

  static int players(const Peer& peer) {
    return peer.client.inRoom() ? peer.client.currentRoom()->playerCount() : 0;
  }

  RedisServer redis;
  Relay a, b;
  std::shared_ptr<EnetClientHost> host;
  std::vector<std::unique_ptr<Peer>> peers;
  std::unique_ptr<RedisRoomDirectory> look;
  double started = 0;
};

TEST_F(TwoRelays, EachRelaysRoomsAreListedAndJoinedOnTheRelayThatHoldsThem) {
  Peer& hostA = host_room(a, "a-room", 0);
  Peer& hostB = host_room(b, "b-room", 1);
  Peer& watcher = connect(a, "watcher", /*lobby=*/true);
  EXPECT_TRUE(runUntil(
      [&] { return watcher.recorder.lists("a-room") && watcher.recorder.lists("b-room"); }, 5));

  // From A's lobby, a random room of scene 1: the one on B.
  Peer& seeker = connect(a, "seeker", /*lobby=*/true);
  ASSERT_TRUE(seeker.client.joinRandomRoom({{"Scene", Value(std::int32_t{1})}}));
  ASSERT_TRUE(runUntil([&] { return seeker.client.inRoom() && players(hostB) == 2; }, 10));
  EXPECT_EQ(seeker.client.currentRoom()->name, "b-room");
  EXPECT_EQ(players(seeker), 2);
  // Its game saw one connection and one join, nothing of the relay it left.
  EXPECT_EQ(seeker.recorder.connected, 1);
  EXPECT_EQ(seeker.recorder.onMaster, 1);
  EXPECT_EQ(seeker.recorder.joined, 1);
  EXPECT_TRUE(seeker.recorder.disconnects.empty());
  // Room traffic flows on B.
  ASSERT_TRUE(seeker.client.setRoomProperties({{"Key", Value(true)}}));
  EXPECT_TRUE(runUntil([&] { return hostB.recorder.roomChanges.size() == 1; }, 5));

  // By name, from B, a room of A.
  Peer& friendOnB = connect(b, "friend");
  ASSERT_TRUE(friendOnB.client.joinRoom("a-room"));
  ASSERT_TRUE(runUntil([&] { return players(hostA) == 2 && friendOnB.client.inRoom(); }, 10));
  EXPECT_EQ(friendOnB.client.currentRoom()->name, "a-room");
  EXPECT_TRUE(friendOnB.recorder.disconnects.empty());
  // A name nobody holds is not found, on either relay.
  Peer& lost = connect(b, "lost");
  ASSERT_TRUE(lost.client.joinRoom("nowhere"));
  ASSERT_TRUE(runUntil([&] { return !lost.recorder.failures.empty(); }, 5));
  EXPECT_EQ(lost.recorder.failures, std::vector<ErrorCode>{ErrorCode::RoomNotFound});
}

TEST_F(TwoRelays, PlayersAskingAtOnceOnTwoRelaysMeetInOneRoom) {
  std::vector<Peer*> players4 = {&connect(a, "p1"), &connect(b, "p2"), &connect(a, "p3"),
                                 &connect(b, "p4")};
  const Properties scene2{{"Scene", Value(std::int32_t{2})}};
  for (Peer* p : players4)
    ASSERT_TRUE(p->client.joinRandomOrCreateRoom(scene2, 4, sceneOptions(2, 4)));
  ASSERT_TRUE(runUntil(
      [&] {
        for (Peer* p : players4)
          if (players(*p) != 4) return false;
        return true;
      },
      10));
  int created = 0;
  for (Peer* p : players4) {
    EXPECT_EQ(p->client.currentRoom()->name, players4[0]->client.currentRoom()->name);
    EXPECT_TRUE(p->recorder.disconnects.empty());
    created += p->recorder.created;
  }
  EXPECT_EQ(created, 1);
}

TEST_F(TwoRelays, AKilledRelaysRoomsLeaveTheListsWithinTheLeaseAndTheOthersCarryOn) {
  Peer& hostA = host_room(a, "a-room", 0);
  host_room(b, "b-room", 1);
  Peer& member = connect(a, "member");
  ASSERT_TRUE(member.client.joinRoom("a-room"));
  Peer& watcher = connect(a, "watcher", /*lobby=*/true);
  ASSERT_TRUE(
      runUntil([&] { return watcher.recorder.lists("b-room") && member.client.inRoom(); }, 5));
  ASSERT_TRUE(listed("b-room").has_value());

  b.process.stop(SIGKILL);
  const double killedAt = now();
  ASSERT_TRUE(runUntil([&] { return !listed("b-room"); }, 3.0 * kLeaseMs / 1000));
  const double unlisted = now() - killedAt;
  EXPECT_LE(unlisted, kLeaseMs / 1000.0 + 0.5);  // the lease, and this loop's own delays
  // A's lobby list follows within its refresh and its interval.
  ASSERT_TRUE(runUntil([&] { return !watcher.recorder.lists("b-room"); }, 3));
  const double unlistedInLobby = now() - killedAt;
  std::printf(
      "figure: a killed relay's room left the directory %.0f ms and A's lobby %.0f ms "
      "after SIGKILL (lease %d ms)\n",
      unlisted * 1000, unlistedInLobby * 1000, kLeaseMs);
  EXPECT_TRUE(watcher.recorder.lists("a-room"));
  EXPECT_TRUE(listed("a-room").has_value());
  ASSERT_TRUE(hostA.client.setRoomProperties({{"Door", Value(std::int32_t{3})}}));
  EXPECT_TRUE(runUntil([&] { return member.recorder.roomChanges.size() == 1; }, 5));
  EXPECT_TRUE(hostA.recorder.disconnects.empty());
}

TEST_F(TwoRelays, ARestartedStoreIsFilledAgainByTheRelays) {
  host_room(a, "a-room", 0);
  Peer& hostB = host_room(b, "b-room", 1);
  ASSERT_TRUE(listed("a-room") && listed("b-room"));
  const std::uint16_t port = redis.port();
  redis.kill();
  ASSERT_TRUE(redis.start(port));
  const double restartedAt = now();
  ASSERT_TRUE(runUntil([&] { return listed("a-room") && listed("b-room"); }, 6));
  std::printf("figure: both relays' rooms were listed again %.0f ms after the store restarted\n",
              (now() - restartedAt) * 1000);
  Peer& late = connect(a, "late");
  ASSERT_TRUE(late.client.joinRoom("b-room"));
  ASSERT_TRUE(runUntil([&] { return players(hostB) == 2 && late.client.inRoom(); }, 10));
  EXPECT_EQ(late.client.currentRoom()->name, "b-room");
}

}  // namespace
}  // namespace kh::relay
