// A client sent to another relay, in virtual time on the simulated network: two relay cores
// share an in-memory directory. When the room is gone by the time the client gets there, a
// join-random-or-create asks that relay afresh and a join by name fails as it would have on the
// first relay; the game sees one connection either way, and a client that asked from the
// lobby is in the lobby again.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "relay/client/client.h"
#include "relay/directory/memory_room_directory.h"
#include "relay/room/relay_core.h"
#include "relay/transport/sim_network.h"

namespace kh::relay {
namespace {

struct Recorder final : ClientListener {
  int connected = 0, onMaster = 0, joined = 0, created = 0, lobbies = 0;
  std::vector<DisconnectCause> disconnects;
  std::vector<std::pair<Operation, ErrorCode>> failures;
  void onConnected() override { ++connected; }
  void onConnectedToMaster() override { ++onMaster; }
  void onJoinedLobby() override { ++lobbies; }
  void onDisconnected(DisconnectCause cause) override { disconnects.push_back(cause); }
  void onJoinedRoom() override { ++joined; }
  void onCreatedRoom() override { ++created; }
  void onJoinRoomFailed(ErrorCode code, const std::string&) override {
    failures.push_back({Operation::JoinRoom, code});
  }
  void onCreateRoomFailed(ErrorCode code, const std::string&) override {
    failures.push_back({Operation::CreateRoom, code});
  }
};

struct TwoCores {
  TwoCores() {
    auto shared = std::make_unique<MemoryRoomDirectory>("sim:a");
    auto other = shared->attach("sim:b");
    RelayConfig config;
    config.tokenSeed = 3;
    a = std::make_unique<RelayCore>(*serverA, config, std::move(shared));
    b = std::make_unique<RelayCore>(*serverB, config, std::move(other));
    client.addListener(&recorder);
    AppSettings settings;
    settings.serverAddress = "sim:a";
    client.connect(settings);
    run(1.0);
    client.joinLobby();
    run(1.0);
  }
  void run(double seconds) {
    for (const double end = now + seconds; now < end;) {
      now += 0.01;
      net.advanceTo(now);
      a->tick(now);
      b->tick(now);
      client.service(now);
      client.sendOutgoing(now);
    }
  }
  // A listing of relay b for a room b no longer holds (left from before its restart).
  void listStaleRoom(const std::string& name) {
    RoomListing room;
    room.name = name;
    room.lobbyProperties["Scene"] = Value(std::int32_t{2});
    room.members = room.activePlayers = 1;
    room.capacity = room.maxPlayers = 4;
    ASSERT_TRUE(b->directory().claim(room).claimed);
  }

  SimNetwork net{5};
  std::unique_ptr<SimServerTransport> serverA = net.createServer("sim:a");
  std::unique_ptr<SimServerTransport> serverB = net.createServer("sim:b");
  std::unique_ptr<RelayCore> a, b;
  Recorder recorder;
  Client client{net.createClient()};
  double now = 0;
};

TEST(Redirect, AJoinRandomWhoseRoomIsGoneThereAsksThatRelayAfresh) {
  TwoCores relays;
  relays.listStaleRoom("gone");
  const Properties scene2{{"Scene", Value(std::int32_t{2})}};
  RoomOptions options;
  options.lobbyProperties = {"Scene"};
  ASSERT_TRUE(relays.client.joinRandomOrCreateRoom(scene2, 4, options));
  relays.run(2.0);
  ASSERT_TRUE(relays.client.inRoom());
  EXPECT_NE(relays.client.currentRoom()->name, "gone");
  EXPECT_EQ(relays.b->stats().rooms, 1u);  // made where the client was sent
  EXPECT_EQ(relays.a->stats().rooms, 0u);
  EXPECT_EQ(relays.a->stats().redirects, 1u);
  const Recorder& seen = relays.recorder;
  EXPECT_EQ(seen.connected, 1);
  EXPECT_EQ(seen.onMaster, 1);
  EXPECT_EQ(seen.created, 1);
  EXPECT_EQ(seen.joined, 1);
  EXPECT_TRUE(seen.disconnects.empty());
  EXPECT_TRUE(seen.failures.empty());
}

TEST(Redirect, AJoinByNameWhoseRoomIsGoneFailsAndLeavesTheClientInTheLobby) {
  TwoCores relays;
  relays.listStaleRoom("gone");
  ASSERT_TRUE(relays.client.joinRoom("gone"));
  relays.run(2.0);
  const Recorder& seen = relays.recorder;
  EXPECT_EQ(seen.failures, (std::vector<std::pair<Operation, ErrorCode>>{
                               {Operation::JoinRoom, ErrorCode::RoomNotFound}}));
  EXPECT_TRUE(relays.client.inLobby());
  EXPECT_EQ(seen.lobbies, 1);  // the lobby entered again on b is not news to the game
  EXPECT_EQ(seen.connected, 1);
  EXPECT_TRUE(seen.disconnects.empty());
  // And the lobby serves as before: a room is made from it.
  ASSERT_TRUE(relays.client.joinRandomOrCreateRoom({}, 4, RoomOptions{}));
  relays.run(1.0);
  EXPECT_TRUE(relays.client.inRoom());
}

}  // namespace
}  // namespace kh::relay
