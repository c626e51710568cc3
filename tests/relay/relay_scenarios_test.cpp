#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "relay/wire/messages.h"
#include "relay_harness.h"

namespace kh::relay {
namespace {

using testing::gameRoomOptions;
using testing::Harness;
using testing::Peer;

// Two peers in room "r": a (actor 1, master) and b (actor 2).
struct TwoPeers : ::testing::Test {
  Harness h;
  Peer& a = h.connectedPeer("a");
  Peer& b = h.connectedPeer("b");
  void SetUp() override {
    a.client->createRoom("r", gameRoomOptions(2));
    h.step();
    b.client->joinRoom("r");
    h.step();
    ASSERT_TRUE(a.client->isMasterClient());
    ASSERT_EQ(b.client->localActorNumber(), 2);
  }
};

TEST(Matchmaking, JoinRandomMatchesTypedPropertiesAndSize) {
  Harness h;
  auto& host0 = h.connectedPeer("h0");
  auto& host1 = h.connectedPeer("h1");
  host0.client->createRoom("map0", gameRoomOptions(0, 4));
  host1.client->createRoom("map1", gameRoomOptions(1, 2));
  h.step();

  struct Case {
    Properties expected;
    int expectedMaxPlayers;
    std::string room;  // empty: no match
  };
  const std::vector<Case> cases = {
      {{{"Scene", Value(std::int32_t{1})}}, 0, "map1"},
      {{{"Scene", Value(std::int32_t{0})}}, 4, "map0"},
      {{{"Scene", Value(std::int32_t{1})}}, 4, ""},  // size differs
      {{{"Scene", Value(1.0f)}}, 0, ""},             // a float is not the int stored
      {{{"Scene", Value(std::int32_t{3})}}, 0, ""},
  };
  for (const auto& c : cases) {
    auto& p = h.connectedPeer("p");
    ASSERT_TRUE(p.client->joinRandomRoom(c.expected, c.expectedMaxPlayers));
    h.step();
    if (c.room.empty()) {
      EXPECT_FALSE(p.client->inRoom());
      ASSERT_EQ(p.recorder.joinRandomFailures.size(), 1u);
      EXPECT_EQ(p.recorder.joinRandomFailures[0], ErrorCode::NoMatchFound);
      EXPECT_EQ(p.client->state(), ClientState::ConnectedToMaster);
    } else {
      ASSERT_TRUE(p.client->inRoom());
      EXPECT_EQ(p.client->currentRoom()->name, c.room);
      p.client->leaveRoom();
      h.step();
    }
  }
}

// Join-random-or-create joins a room that fits, and a room it makes holds what was expected;
// options that contradict what is expected are refused, not made into a room nobody finds.
TEST(Matchmaking, JoinRandomOrCreateJoinsWhatFitsAndMakesWhatTheNextFinds) {
  Harness h;
  const Properties scene2{{"Scene", Value(std::int32_t{2})}};
  RoomOptions scene3;
  scene3.customProperties["Scene"] = Value(std::int32_t{3});
  Peer& first = h.connectedPeer("first");
  ASSERT_TRUE(first.client->joinRandomOrCreateRoom(scene2, 2, RoomOptions{}));
  h.step();
  ASSERT_TRUE(first.client->inRoom());
  EXPECT_EQ(first.client->currentRoom()->properties, scene2);
  EXPECT_EQ(first.client->currentRoom()->maxPlayers, 2);
  Peer& second = h.connectedPeer("second");
  ASSERT_TRUE(second.client->joinRandomOrCreateRoom(scene2, 2, scene3));  // fits: joined
  h.step();
  EXPECT_EQ(second.client->currentRoom()->name, first.client->currentRoom()->name);
  Peer& third = h.connectedPeer("third");
  // Full, so a room would be made: with a scene the request does not expect.
  ASSERT_TRUE(third.client->joinRandomOrCreateRoom(scene2, 2, scene3));
  h.step();
  EXPECT_EQ(third.recorder.answers, (std::vector<std::pair<Operation, ErrorCode>>{
                                        {Operation::CreateRoom, ErrorCode::InvalidRequest}}));
  EXPECT_EQ(h.core.stats().rooms, 1u);
}

TEST(Matchmaking, ClosedFullAndHiddenRoomsAreNotJoined) {
  Harness h;
  auto& host = h.connectedPeer("host");
  RoomOptions hidden = gameRoomOptions(0, 2);
  hidden.isVisible = false;
  host.client->createRoom("private", hidden);
  h.step();
  auto& p = h.connectedPeer("p");
  p.client->joinRandomRoom();
  h.step();
  EXPECT_FALSE(p.client->inRoom());  // invisible to join-random
  p.client->joinOrCreateRoom("private", hidden);
  h.step();
  ASSERT_TRUE(p.client->inRoom());  // but joinable by name
  EXPECT_EQ(p.client->localActorNumber(), 2);
  auto& late = h.connectedPeer("late");
  late.client->joinRoom("private");
  h.step();
  ASSERT_EQ(late.recorder.joinFailures.size(), 1u);
  EXPECT_EQ(late.recorder.joinFailures[0], ErrorCode::RoomFull);
  host.client->setRoomOpen(false);
  p.client->leaveRoom();
  h.step();
  late.client->joinRoom("private");
  h.step();
  ASSERT_EQ(late.recorder.joinFailures.size(), 2u);
  EXPECT_EQ(late.recorder.joinFailures[1], ErrorCode::RoomClosed);
}

TEST_F(TwoPeers, BufferedCallsReplayToJoinersAfterCachedObjectsInSendOrder) {
  const int key = a.client->instantiate("KeyRed", {1, 0, 2}, {}, {}, /*roomObject=*/true);
  const int machine = a.client->instantiate("Generator", {0, 0, 0}, {}, {}, true);
  ASSERT_GT(key, 0);
  a.client->rpc(machine, "StartGame", RpcTarget::AllBuffered);
  b.client->rpc(key, "RPC_Destroy", RpcTarget::AllBuffered);
  a.client->rpc(machine, "RPC_HandleGenerator", RpcTarget::OthersBuffered);
  a.client->rpc(machine, "RPC_PlayScareAudio", RpcTarget::All, {Value(std::int32_t{2})});
  a.client->rpc(machine, "RPC_HandleFuseBox", RpcTarget::AllBuffered);
  h.step();

  auto& c = h.connectedPeer("c");
  c.client->joinRoom("r");
  h.step();
  const std::vector<std::string> expected = {
      "instantiate " + std::to_string(key) + " KeyRed",
      "instantiate " + std::to_string(machine) + " Generator",
      "rpc " + std::to_string(machine) + " StartGame from 1",
      "rpc " + std::to_string(key) + " RPC_Destroy from 2",
      "rpc " + std::to_string(machine) + " RPC_HandleGenerator from 1",
      "rpc " + std::to_string(machine) + " RPC_HandleFuseBox from 1",
  };
  std::vector<std::string> got;
  for (const auto& line : c.recorder.log)
    if (line.rfind("rpc", 0) == 0 || line.rfind("instantiate", 0) == 0) got.push_back(line);
  EXPECT_EQ(got, expected);

  // Removing one method's calls, then destroying the key, leaves only the other calls.
  b.client->removeBufferedRpcs(machine, "StartGame");
  a.client->destroy(key);
  h.step();
  EXPECT_TRUE(b.recorder.saw("destroy " + std::to_string(key)));
  auto& d = h.connectedPeer("d");
  d.client->joinRoom("r");
  h.step();
  got.clear();
  for (const auto& line : d.recorder.log)
    if (line.rfind("rpc", 0) == 0 || line.rfind("instantiate", 0) == 0) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{expected[1], expected[4], expected[5]}));
}

TEST_F(TwoPeers, RpcTargetsReachTheRightPeers) {
  auto& c = h.connectedPeer("c");
  c.client->joinRoom("r");
  h.step();
  struct Case {
    RpcTarget target;
    int targetActor;
    std::vector<bool> runsOn;  // a, b, c; b sends
  };
  const std::vector<Case> cases = {
      {RpcTarget::All, 0, {true, true, true}},
      {RpcTarget::Others, 0, {true, false, true}},
      {RpcTarget::MasterClient, 0, {true, false, false}},
      {RpcTarget::Player, 3, {false, false, true}},
      {RpcTarget::AllViaServer, 0, {true, true, true}},
      {RpcTarget::OthersBuffered, 0, {true, false, true}},
  };
  Peer* peers[] = {&a, &b, &c};
  for (const auto& cs : cases) {
    for (Peer* p : peers) p->recorder.log.clear();
    ASSERT_TRUE(b.client->rpc(2001, "RPC_Sync", cs.target, {Value(true)}, cs.targetActor));
    h.step();
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(peers[i]->recorder.saw("rpc 2001 RPC_Sync from 2"), cs.runsOn[i])
          << "target " << int(cs.target) << " peer " << i;
  }
  // The sender's own copy of All runs at once, inside the call.
  b.recorder.log.clear();
  b.client->rpc(2001, "RPC_Sync", RpcTarget::All, {Value(false)});
  EXPECT_TRUE(b.recorder.saw("rpc 2001 RPC_Sync from 2"));
}

TEST_F(TwoPeers, EventsHonourReceiversAndTargetActors) {
  auto& c = h.connectedPeer("c");
  c.client->joinRoom("r");
  h.step();
  Client::EventOptions toNewcomer;
  toNewcomer.targetActors = {3};
  b.client->raiseEvent(11, Value(ValueArray{Value(std::int32_t{101})}), toNewcomer);
  Client::EventOptions toMaster;
  toMaster.receivers = ReceiverGroup::MasterClient;
  b.client->raiseEvent(156, Value(std::int32_t{2001}), toMaster);
  Client::EventOptions all;
  all.receivers = ReceiverGroup::All;
  all.reliable = false;
  c.client->raiseEvent(14, Value(ValueArray{Value(std::int32_t{100}), Value(true), Value(false)}),
                       all);
  h.step();
  EXPECT_TRUE(c.recorder.saw("event 11 from 2"));
  EXPECT_FALSE(a.recorder.saw("event 11 from 2"));
  EXPECT_TRUE(a.recorder.saw("event 156 from 2"));
  EXPECT_FALSE(c.recorder.saw("event 156 from 2"));
  for (Peer* p : {&a, &b, &c}) EXPECT_TRUE(p->recorder.saw("event 14 from 3"));
  ASSERT_FALSE(a.recorder.eventPayloads.empty());
  EXPECT_EQ(a.recorder.eventPayloads[0], Value(std::int32_t{2001}));  // a single int, not an array
}

// An event that names its target many times reaches it once.
TEST_F(TwoPeers, AnEventNamingItsTargetOftenArrivesOnce) {
  Client::EventOptions toB;
  toB.targetActors.assign(ProtocolLimits::kMaxTargetActors, 2);
  ASSERT_TRUE(a.client->raiseEvent(11, Value(true), toB));
  h.step();
  EXPECT_EQ(std::count(b.recorder.log.begin(), b.recorder.log.end(), "event 11 from 1"), 1);
}

// A peer sent more at once than its queue may hold (8 MiB by default, reckoned to drain at
// 1 MiB/s) cannot keep up: it alone is told why and disconnected, and may rejoin; the others
// carry on.
TEST_F(TwoPeers, APeerThatCannotKeepUpIsToldWhyAndDisconnected) {
  Peer& c = h.connectedPeer("c");
  c.client->joinRoom("r");
  h.step();
  Client::EventOptions toC;
  toC.targetActors = {3};
  const Value chunk(Bytes(32 * 1024, 7));
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(a.client->raiseEvent(12, chunk, toC));
  h.step();
  EXPECT_EQ(c.recorder.disconnects,
            std::vector<DisconnectCause>{DisconnectCause::DisconnectByServerLogic});
  EXPECT_FALSE(c.client->lastDisconnectReason().empty());
  EXPECT_EQ(h.core.stats().overloadDisconnects, 1u);
  EXPECT_TRUE(b.recorder.saw("inactive 3"));
  a.client->rpc(1001, "RPC_Open", RpcTarget::Others);
  h.step();
  EXPECT_TRUE(b.recorder.saw("rpc 1001 RPC_Open from 1"));
  ASSERT_TRUE(c.client->reconnectAndRejoin());
  h.step();
  EXPECT_TRUE(c.client->inRoom());
  EXPECT_EQ(c.client->localActorNumber(), 3);
}

// The master hands its role to whom it likes. Anyone else takes it only for itself, and only
// from a master the relay has not heard from for the quiet time; closing or hiding the room is
// the master's alone.
TEST_F(TwoPeers, OnlyTheMasterGivesItsRoleAwayUnlessItHasGoneQuiet) {
  Peer& c = h.connectedPeer("c");
  c.client->joinRoom("r");
  h.step();
  using Answers = std::vector<std::pair<Operation, ErrorCode>>;
  const Answers switchRefused{{Operation::SetMasterClient, ErrorCode::NotAllowed}};
  const Answers flagsRefused{{Operation::SetRoomFlags, ErrorCode::NotAllowed}};
  struct Case {
    const char* what;
    Peer* sender;
    std::vector<std::uint8_t> request;
    Answers answers;
    int masterAfter;
  };
  const std::vector<Case> cases = {
      {"a member names another", &b, encode(msg::SetMasterClient{3, 1}), switchRefused, 1},
      {"a member takes it from a master that answers", &b, encode(msg::SetMasterClient{2, 1}),
       switchRefused, 1},
      {"a member closes the room", &b, encode(msg::SetRoomFlags{false, std::nullopt}), flagsRefused,
       1},
      {"a member hides the room", &b, encode(msg::SetRoomFlags{std::nullopt, false}), flagsRefused,
       1},
      {"a stale view of the master",
       &a,
       encode(msg::SetMasterClient{3, 2}),
       {{Operation::SetMasterClient, ErrorCode::ExpectedValueMismatch}},
       1},
      {"the master hands it on", &a, encode(msg::SetMasterClient{3, 1}), {}, 3},
  };
  for (const Case& k : cases) {
    k.sender->recorder.answers.clear();
    h.network.injectFromClient(k.sender->link->id(), k.request);
    h.step();
    EXPECT_EQ(k.sender->recorder.answers, k.answers) << k.what;
    EXPECT_EQ(a.client->currentRoom()->masterActor, k.masterAfter) << k.what;
  }
  EXPECT_TRUE(a.client->currentRoom()->isOpen);
  EXPECT_TRUE(a.client->currentRoom()->isVisible);
  EXPECT_EQ(a.recorder.masterSwitches, 1);

  // c, master now, stops answering: b may take the role once the quiet time has passed.
  c.link->setSilent(true);
  h.step(10, 0.1);
  b.recorder.answers.clear();
  ASSERT_TRUE(b.client->setMasterClient(2));
  h.step();
  EXPECT_EQ(b.recorder.answers, switchRefused);
  h.step(20, 0.1);
  ASSERT_TRUE(b.client->setMasterClient(2));
  h.step();
  EXPECT_TRUE(b.client->isMasterClient());
  EXPECT_EQ(a.client->currentRoom()->masterActor, 2);
}

TEST_F(TwoPeers, MasterMovesWhenTheMasterLeavesOrDrops) {
  auto& c = h.connectedPeer("c");
  c.client->joinRoom("r");
  h.step();
  a.link->cut();  // a goes inactive: the lowest active actor takes over
  h.step();
  EXPECT_TRUE(b.client->isMasterClient());
  EXPECT_TRUE(c.recorder.saw("inactive 1"));
  EXPECT_TRUE(c.recorder.saw("master 2"));
  b.client->leaveRoom();
  h.step();
  EXPECT_TRUE(c.client->isMasterClient());
  EXPECT_TRUE(c.recorder.saw("left 2"));
  EXPECT_EQ(b.recorder.connectedToMaster, 2);  // back on the master server after leaving
}

TEST_F(TwoPeers, PropertiesReachEveryPeerWithTheirTypesAndHonourExpectedValues) {
  a.client->setRoomProperties({{"st", Value(12.5)}, {"IsCreator", Value(true)}});
  h.step();
  for (Peer* p : {&a, &b}) {
    const auto& props = p->client->currentRoom()->properties;
    EXPECT_EQ(props.at("st"), Value(12.5));
    EXPECT_EQ(props.at("PlayerSpeed").asFloat(), 1.5f);
    EXPECT_EQ(props.at("Scene").asInt(), 2);
    EXPECT_EQ(props.at("Scene").asFloat(), 0.0f);   // an int read as float counts as 0
    ASSERT_FALSE(p->recorder.roomChanges.empty());  // the sender is told too
  }
  // Compare-and-set: only the first writer that expects the old value wins.
  const Properties expectUnset{{"RedKey", Value()}};
  a.client->setRoomProperties({{"RedKey", Value(true)}}, &expectUnset);
  b.client->setRoomProperties({{"RedKey", Value(false)}}, &expectUnset);
  h.step();
  EXPECT_EQ(b.client->currentRoom()->properties.at("RedKey"), Value(true));
  ASSERT_EQ(b.recorder.failures.size(), 1u);
  EXPECT_EQ(b.recorder.failures[0],
            std::make_pair(Operation::SetRoomProperties, ErrorCode::ExpectedValueMismatch));
  // 64-bit ints beyond 32 bits stay 64-bit.
  b.client->setLocalPlayerProperties({{"coins", Value(std::int64_t{1} << 40)}});
  h.step();
  EXPECT_EQ(a.client->currentRoom()->player(2)->properties.at("coins").asLong(),
            std::int64_t{1} << 40);
}

// A member cannot grow the tables every joiner receives without bound: the change that would
// take one over its byte budget is refused whole, and the tables stay as they were.
TEST_F(TwoPeers, PropertyTablesKeepToTheirByteBudgets) {
  const Value sixKiB(std::string(6 * 1024, 'x'));
  a.client->setRoomProperties({{"n1", sixKiB}, {"n2", sixKiB}});
  h.step();
  b.client->setRoomProperties({{"n3", sixKiB}});
  b.client->setLocalPlayerProperties({{"bio", Value(std::string(5 * 1024, 'y'))}});
  h.step();
  ASSERT_EQ(b.recorder.failures.size(), 2u);
  EXPECT_EQ(b.recorder.failures[0],
            std::make_pair(Operation::SetRoomProperties, ErrorCode::LimitExceeded));
  EXPECT_EQ(b.recorder.failures[1],
            std::make_pair(Operation::SetPlayerProperties, ErrorCode::LimitExceeded));
  for (Peer* p : {&a, &b}) {
    const auto& props = p->client->currentRoom()->properties;
    EXPECT_EQ(props.count("n1"), 1u);
    EXPECT_EQ(props.count("n3"), 0u);
    EXPECT_EQ(p->client->currentRoom()->player(2)->properties.count("bio"), 0u);
  }
  // Replacing a value inside the budget still goes through.
  b.client->setRoomProperties({{"n1", Value()}, {"n3", sixKiB}});
  h.step();
  EXPECT_EQ(a.client->currentRoom()->properties.count("n3"), 1u);
  EXPECT_EQ(a.client->currentRoom()->properties.count("n1"), 0u);

  // A room cannot be created with more than the budget either.
  Peer& c = h.connectedPeer("c");
  RoomOptions bloated = gameRoomOptions(2);
  for (const char* key : {"p1", "p2", "p3"}) bloated.customProperties[key] = sixKiB;
  c.client->createRoom("big", bloated);
  h.step();
  EXPECT_FALSE(c.client->inRoom());
  EXPECT_EQ(h.core.stats().rooms, 1u);
}

// A client that has gone can leave only so much behind: rooms, their lifetimes and their sizes
// are bounded, each refusal is answered, and the stats show the limits and their use.
TEST(Limits, RoomsTheirLifetimesAndTheirSizesAreBounded) {
  RelayConfig config;
  config.limits.maxRooms = 2;
  Harness h(config);
  Peer& p = h.connectedPeer("p");
  RoomOptions lasting;
  lasting.emptyRoomTtlMs = 60000;  // stays once its last player has left
  RoomOptions forDays = lasting;
  forDays.emptyRoomTtlMs = INT32_MAX;  // 24.8 days
  RoomOptions crowd;
  crowd.maxPlayers = 17;
  using Answers = std::vector<std::pair<Operation, ErrorCode>>;
  const Answers refused{{Operation::CreateRoom, ErrorCode::LimitExceeded}};
  struct Case {
    const char* what;
    std::string name;
    RoomOptions options;
    Answers answers;
  };
  const std::vector<Case> cases = {
      {"empty for 24.8 days", "a", forDays, refused},
      {"more players than a room holds", "b", crowd, refused},
      {"a first room", "c", lasting, {}},
      {"a second room", "d", lasting, {}},
      {"one room too many", "e", lasting, refused},
  };
  for (const Case& c : cases) {
    p.recorder.answers.clear();
    p.client->createRoom(c.name, c.options);
    h.step();
    EXPECT_EQ(p.recorder.answers, c.answers) << c.what;
    if (p.client->inRoom()) p.client->leaveRoom();
    h.step();
  }
  const RelayStats stats = h.core.stats();
  EXPECT_EQ(stats.rooms, 2u);
  EXPECT_EQ(stats.limits.maxRooms, 2u);
  EXPECT_EQ(stats.limitRefusals, 3u);
  EXPECT_EQ(stats.expiries, 2u);  // one empty-room timer each

  // A room made without a size holds as many members as the relay allows a room.
  Harness crowded;
  Peer& host = crowded.connectedPeer("host");
  host.client->createRoom("open", RoomOptions{});
  crowded.step();
  for (int i = 1; i < crowded.core.config().limits.maxMembers; ++i) {
    Peer& guest = crowded.connectedPeer("guest");
    guest.client->joinRoom("open");
    crowded.step();
    ASSERT_TRUE(guest.client->inRoom()) << i;
  }
  Peer& late = crowded.connectedPeer("late");
  late.client->joinRoom("open");
  crowded.step();
  EXPECT_EQ(late.recorder.joinFailures, std::vector<ErrorCode>{ErrorCode::RoomFull});
}

// What a room keeps for its joiners (buffered calls, cached objects, owners of views never
// instantiated) has a budget; the request past it is refused with an answer.
TEST_F(TwoPeers, WhatARoomKeepsForJoinersIsBounded) {
  const ValueArray sixtyKiB{Value(Bytes(30 * 1024, 1)), Value(Bytes(30 * 1024, 2))};
  int nextView = 1;
  struct Case {
    const char* what;
    std::function<void()> request;
    int fitting;  // within the default budget
    Operation operation;
  };
  const std::vector<Case> cases = {
      {"buffered calls of 60 KiB",
       [&] { a.client->rpc(1001, "RPC_Big", RpcTarget::AllBuffered, sixtyKiB); }, 4,
       Operation::Rpc},
      {"objects with 60 KiB of data",
       [&] { a.client->instantiate("Big", {}, {}, Value(sixtyKiB)); }, 4, Operation::Instantiate},
      {"owners of views never instantiated",
       [&] {
         // The room's views, then a's beyond the objects above.
         const int view = nextView < 1000 ? nextView : nextView + 100;
         ++nextView;
         a.client->transferOwnership(view, 2);
       },
       1024, Operation::TransferOwnership},
  };
  for (const Case& c : cases) {
    a.recorder.failures.clear();
    for (int i = 0; i < c.fitting; ++i) c.request();
    h.step();
    EXPECT_TRUE(a.recorder.failures.empty()) << c.what;
    c.request();
    h.step();
    EXPECT_EQ(
        a.recorder.failures,
        (std::vector<std::pair<Operation, ErrorCode>>{{c.operation, ErrorCode::LimitExceeded}}))
        << c.what;
  }
  const RelayStats stats = h.core.stats();
  EXPECT_EQ(stats.bufferedCalls, 4u);
  EXPECT_EQ(stats.objects, 4u);
  EXPECT_EQ(stats.viewOwners, 1024u);
  EXPECT_GT(stats.retainedBytes, 8u * 60 * 1024);
  EXPECT_LE(stats.retainedBytes, 2 * stats.limits.maxBufferedBytes);
}

// A player who drops and comes back, again and again, leaves no timer behind.
TEST_F(TwoPeers, DroppingAndRejoiningLeavesNoTimersBehind) {
  for (int i = 0; i < 20; ++i) {
    b.link->cut();
    h.step();
    ASSERT_TRUE(b.client->reconnectAndRejoin());
    h.step();
    ASSERT_TRUE(b.client->inRoom()) << i;
  }
  EXPECT_EQ(h.core.stats().expiries, 0u);
  b.link->cut();
  h.step();
  EXPECT_EQ(h.core.stats().expiries, 1u);
}

Value nested(int levels) {
  Value v(std::int32_t{1});
  for (int i = 0; i < levels; ++i) v = Value(ValueArray{v});
  return v;
}

// Whatever the relay takes into a room it can send to every joiner. A property value nested as
// deep as its request may carry (22 bytes) used to come back deeper inside the join answer,
// which no joiner could read: the room was unjoinable for good.
TEST_F(TwoPeers, WhatTheRelayAcceptsEveryJoinerCanRead) {
  a.client->setRoomProperties({{"deep", nested(10)}});
  b.client->setLocalPlayerProperties({{"deep", nested(9)}});
  h.step();
  EXPECT_EQ(a.recorder.failures, (std::vector<std::pair<Operation, ErrorCode>>{
                                     {Operation::SetRoomProperties, ErrorCode::LimitExceeded}}));
  EXPECT_EQ(b.recorder.failures, (std::vector<std::pair<Operation, ErrorCode>>{
                                     {Operation::SetPlayerProperties, ErrorCode::LimitExceeded}}));
  // The deepest values that fit, and as many owner records as a room keeps.
  a.client->setRoomProperties({{"fits", nested(8)}});
  b.client->setLocalPlayerProperties({{"fits", nested(8)}});
  for (int view = 1; view < 1000; ++view) a.client->transferOwnership(view, 2);
  for (int view = 1001; view <= 1025; ++view) a.client->transferOwnership(view, 2);
  h.step();
  Peer& c = h.connectedPeer("c");
  c.client->joinRoom("r");
  h.step();
  ASSERT_TRUE(c.client->inRoom());
  EXPECT_EQ(c.client->currentRoom()->properties.at("fits"), nested(8));
  EXPECT_EQ(c.client->currentRoom()->player(2)->properties.at("fits"), nested(8));
  EXPECT_EQ(c.client->ownerOf(1025), 2);
  EXPECT_EQ(c.client->droppedMessages(), 0u);
}

// The lobby's list of rooms stays readable however much the rooms show in it: rooms that would
// take it past what a reader takes are left out.
TEST(Lobby, TheRoomListStaysReadableWhateverTheRoomsShow) {
  Harness h;
  for (int i = 0; i < 5; ++i) {
    Peer& host = h.connectedPeer("host");
    RoomOptions o = gameRoomOptions(0);
    o.customProperties["Scene"] = Value(ValueArray(4000));  // shown in the lobby
    host.client->createRoom("big" + std::to_string(i), o);
  }
  h.step();
  Peer& looker = h.connectedPeer("looker");
  looker.client->joinLobby();
  h.step();
  EXPECT_TRUE(looker.client->inLobby());
  EXPECT_EQ(looker.client->droppedMessages(), 0u);
  EXPECT_EQ(looker.client->roomList().size(), 4u);
}

// The default limits fit one another: a room filled to every budget (members, their tables,
// the room's table, lobby keys, owner records) still sends a join answer its joiner reads.
TEST(Limits, ARoomFilledToEveryBudgetCanStillBeJoined) {
  Harness h;
  const RelayLimits limits = h.core.config().limits;
  RoomOptions options;
  options.maxPlayers = limits.maxMembers;
  options.customProperties["big"] = Value(ValueArray(limits.maxRoomPropertyElements - 96));
  for (int i = 0; i < static_cast<int>(ProtocolLimits::kMaxPropertiesPerTable); ++i) {
    std::string key = std::to_string(i);
    options.lobbyProperties.push_back(
        key + std::string(ProtocolLimits::kMaxPropertyKeyLength - key.size(), 'k'));
  }
  Peer& host = h.connectedPeer("host");
  host.client->createRoom("full", options);
  h.step();
  ASSERT_TRUE(host.client->inRoom());
  const Properties table{{"list", Value(ValueArray(limits.maxPlayerPropertyElements - 8))},
                         {"text", Value(std::string(3 * 1024, 't'))}};
  for (int i = 2; i < limits.maxMembers; ++i) {
    Peer& guest = h.connectedPeer("guest");
    guest.client->joinRoom("full");
    h.step();
    ASSERT_TRUE(guest.client->inRoom()) << i;
    guest.client->setLocalPlayerProperties(table);
  }
  for (int view = 1; view <= static_cast<int>(limits.maxViewOwners); ++view)
    host.client->transferOwnership(view < 1000 ? view : view + 1, 2);
  h.step();
  EXPECT_TRUE(host.recorder.failures.empty());
  EXPECT_EQ(h.core.stats().viewOwners, limits.maxViewOwners);
  Peer& last = h.connectedPeer("last");
  last.client->joinRoom("full");
  h.step();
  ASSERT_TRUE(last.client->inRoom());
  EXPECT_EQ(last.client->currentRoom()->playerCount(), limits.maxMembers);
  EXPECT_EQ(last.client->currentRoom()->player(2)->properties, table);
  EXPECT_EQ(last.client->droppedMessages(), 0u);
  EXPECT_EQ(h.core.stats().unsendable, 0u);
}

// With limits set past what a join answer can carry, the relay refuses the join whose answer the
// joiner could not read, and counts it, rather than sending it.
TEST(Limits, AJoinWhoseAnswerWouldBeUnreadableIsRefused) {
  RelayConfig config;
  config.limits.maxRoomPropertyElements = 30000;
  config.limits.maxRoomPropertyBytes = 64 * 1024;
  Harness h(config);
  Peer& host = h.connectedPeer("host");
  host.client->createRoom("r", gameRoomOptions(0));
  h.step();
  for (const char* key : {"p1", "p2", "p3", "p4", "p5"})
    host.client->setRoomProperties({{key, Value(ValueArray(4000))}});
  h.step();
  ASSERT_EQ(host.client->currentRoom()->properties.size(), 7u);
  Peer& joiner = h.connectedPeer("joiner");
  joiner.client->joinRoom("r");
  h.step();
  EXPECT_EQ(joiner.recorder.joinFailures, std::vector<ErrorCode>{ErrorCode::LimitExceeded});
  EXPECT_FALSE(joiner.client->inRoom());
  EXPECT_EQ(h.core.stats().unsendable, 1u);
  EXPECT_EQ(host.client->currentRoom()->playerCount(), 1);
}

TEST_F(TwoPeers, RejoinWithinTheTimeToLiveKeepsActorAndProperties) {
  auto& c = h.connectedPeer("c");
  c.client->joinRoom("r");
  h.step();
  b.client->setLocalPlayerProperties({{"Skin", Value(std::int32_t{3})}, {"Hiding", Value(true)}});
  h.step();
  b.link->cut();
  h.step();
  ASSERT_EQ(b.recorder.disconnects.size(), 1u);
  EXPECT_EQ(b.recorder.disconnects[0], DisconnectCause::ClientTimeout);
  EXPECT_TRUE(a.client->currentRoom()->player(2)->isInactive);
  h.step(50, 0.1);  // five seconds later
  ASSERT_TRUE(b.client->reconnectAndRejoin());
  h.step();
  ASSERT_TRUE(b.client->inRoom());
  EXPECT_EQ(b.client->localActorNumber(), 2);
  EXPECT_EQ(b.client->localPlayer()->properties.at("Skin"), Value(std::int32_t{3}));
  EXPECT_EQ(b.client->localPlayer()->properties.at("Hiding"), Value(true));
  EXPECT_FALSE(a.client->currentRoom()->player(2)->isInactive);
  EXPECT_TRUE(a.recorder.saw("entered 2"));
}

TEST_F(TwoPeers, RejoinAfterTheTimeToLiveFails) {
  b.link->cut();
  h.step();
  h.step(130, 1.0);  // past 120 s
  EXPECT_EQ(a.client->currentRoom()->player(2), nullptr);
  EXPECT_TRUE(a.recorder.saw("left 2"));
  b.client->reconnectAndRejoin();
  h.step();
  EXPECT_FALSE(b.client->inRoom());
  ASSERT_EQ(b.recorder.joinFailures.size(), 1u);
  EXPECT_EQ(b.recorder.joinFailures[0], ErrorCode::NotInactivePlayer);
}

TEST(Rooms, ALonePlayerWhoDropsTakesTheRoomWithIt) {
  Harness h;
  auto& a = h.connectedPeer("a");
  a.client->createRoom("r", gameRoomOptions(0));  // empty-room time-to-live 0
  h.step();
  a.link->cut();
  h.step();
  EXPECT_EQ(h.core.stats().rooms, 0u);
  a.client->reconnectAndRejoin();
  h.step();
  EXPECT_FALSE(a.client->inRoom());
  EXPECT_EQ(a.recorder.joinFailures.at(0), ErrorCode::RoomNotFound);
}

// A started match cannot be found by guessing: the names the server makes come from the
// relay's secret generator (the same seed, the same names, as tests need), and a closed room
// takes nobody but the rejoin of one of its inactive players.
TEST(Rooms, ServerMadeNamesAreSecretAndAClosedRoomTakesOnlyRejoins) {
  auto madeNames = [](std::uint64_t seed) {
    RelayConfig config;
    config.tokenSeed = seed;
    Harness h(config);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
      Peer& p = h.connectedPeer("p");
      p.client->createRoom("", gameRoomOptions(0));
      h.step();
      names.push_back(p.client->inRoom() ? p.client->currentRoom()->name : "");
    }
    return names;
  };
  const auto names = madeNames(7);
  EXPECT_EQ(madeNames(7), names);
  EXPECT_NE(madeNames(8), names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i].size(), 21u) << names[i];  // "room-" and 64 bits
    EXPECT_NE(names[i], "room-" + std::to_string(i + 1));
  }

  Harness h;
  Peer& host = h.connectedPeer("host");
  host.client->createRoom("", gameRoomOptions(0));
  h.step();
  const std::string name = host.client->currentRoom()->name;
  Peer& player = h.connectedPeer("player");
  player.client->joinRoom(name);
  h.step();
  host.client->setRoomOpen(false);
  player.link->cut();  // inactive, may come back
  h.step();
  Peer& stranger = h.connectedPeer("stranger");
  stranger.client->joinRoom(name);
  h.step();
  stranger.client->joinOrCreateRoom(name, gameRoomOptions(0));
  h.step();
  EXPECT_EQ(stranger.recorder.answers, (std::vector<std::pair<Operation, ErrorCode>>{
                                           {Operation::JoinRoom, ErrorCode::RoomClosed},
                                           {Operation::CreateRoom, ErrorCode::RoomClosed}}));
  ASSERT_TRUE(player.client->reconnectAndRejoin());
  h.step();
  EXPECT_TRUE(player.client->inRoom());
  EXPECT_EQ(player.client->localActorNumber(), 2);
}

TEST_F(TwoPeers, ServerRefusesWhatThePeerHasNoRightTo) {
  const auto refusedBefore = h.core.stats().refused;
  // Another player's properties.
  h.network.injectFromClient(
      b.link->id(),
      encode(msg::SetPlayerProperties{1, {{"Skin", Value(std::int32_t{6})}}, std::nullopt}));
  // Someone else's object.
  const int trap = a.client->instantiate("Trap", {}, {}, {}, false);
  h.step();
  EXPECT_FALSE(b.client->destroy(trap));  // refused locally
  h.network.injectFromClient(b.link->id(), encode(msg::Destroy{trap}));
  // Instantiating in another actor's view range, and room objects while not master.
  h.network.injectFromClient(b.link->id(),
                             encode(msg::Instantiate{1005, "Trap", {}, {}, {}, false}));
  h.network.injectFromClient(b.link->id(), encode(msg::Instantiate{5, "KeyRed", {}, {}, {}, true}));
  // Taking a's view.
  b.client->transferOwnership(trap, 2);
  // A scene load from a non-master.
  h.network.injectFromClient(b.link->id(), encode(msg::LoadScene{"Map4"}));
  h.step();
  EXPECT_EQ(h.core.stats().refused - refusedBefore, 6u);
  EXPECT_FALSE(a.client->currentRoom()->player(1)->properties.count("Skin"));
  EXPECT_NE(a.client->object(trap), nullptr);
  EXPECT_EQ(a.client->ownerOf(trap), 1);
  EXPECT_TRUE(b.recorder.saw("owner-failed " + std::to_string(trap)));
  EXPECT_EQ(a.client->object(1005), nullptr);
  EXPECT_TRUE(a.client->currentRoom()->scene.empty());

  // The sender of a call is stamped by the server: an RPC cannot claim to come from a.
  b.client->rpc(1001, "RPC_MasterClientGranted", RpcTarget::Others);
  h.step();
  EXPECT_TRUE(a.recorder.saw("rpc 1001 RPC_MasterClientGranted from 2"));
}

// A request the relay refuses is answered with its operation and a reason, so that no client
// waits for an answer that never comes; only bytes that form no message go unanswered.
TEST_F(TwoPeers, RefusedRequestsAreAnswered) {
  Peer& lobby = h.connectedPeer("c");  // on the master, in no room
  auto options = [](int maxPlayers, int emptyRoomTtlMs) {
    RoomOptions o;
    o.maxPlayers = maxPlayers;
    o.emptyRoomTtlMs = emptyRoomTtlMs;
    return o;
  };
  auto rpc = [](int view, RpcTarget target, std::string_view method, int targetActor = 0) {
    std::vector<std::uint8_t> out;
    encodeRpc(out, view, target, targetActor, method, {});
    return out;
  };
  auto event = [](ReceiverGroup receivers, int targets) {
    std::vector<std::uint8_t> out;
    const std::vector<int> actors(targets, 1);
    encodeRaiseEvent(out, 11, receivers, true, actors, Value());
    return out;
  };
  std::vector<std::uint8_t> noViews;
  encodeSerialize(noViews, 1, 0, {});
  struct Case {
    const char* what;
    Peer* sender;
    std::vector<std::uint8_t> request;
    Operation operation;
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {"max players -1", &lobby, encode(msg::CreateRoom{"n", options(-1, 0)}),
       Operation::CreateRoom, ErrorCode::InvalidRequest},
      {"max players 70000", &lobby, encode(msg::CreateRoom{"n", options(70000, 0)}),
       Operation::CreateRoom, ErrorCode::InvalidRequest},
      {"negative empty-room lifetime", &lobby, encode(msg::CreateRoom{"n", options(4, -1)}),
       Operation::CreateRoom, ErrorCode::InvalidRequest},
      {"room name too long", &lobby, encode(msg::JoinRoom{std::string(65, 'r')}),
       Operation::JoinRoom, ErrorCode::InvalidRequest},
      {"lobby from a room", &b, encode(msg::JoinLobby{}), Operation::JoinLobby,
       ErrorCode::WrongState},
      {"leaving no room", &lobby, encode(msg::LeaveRoom{false}), Operation::LeaveRoom,
       ErrorCode::NotInRoom},
      {"property key too long", &b,
       encode(msg::SetRoomProperties{{{std::string(65, 'k'), Value(true)}}, std::nullopt}),
       Operation::SetRoomProperties, ErrorCode::InvalidRequest},
      {"call from no room", &lobby, rpc(1001, RpcTarget::All, "RPC_Open"), Operation::Rpc,
       ErrorCode::NotInRoom},
      {"call on view 0", &b, rpc(0, RpcTarget::All, "RPC_Open"), Operation::Rpc,
       ErrorCode::ViewIdInvalid},
      {"call without a method", &b, rpc(2001, RpcTarget::All, ""), Operation::Rpc,
       ErrorCode::InvalidRequest},
      {"call to target 9", &b, rpc(2001, static_cast<RpcTarget>(9), "RPC_Open"), Operation::Rpc,
       ErrorCode::InvalidRequest},
      {"call to a player not there", &b, rpc(2001, RpcTarget::Player, "RPC_Open", 9),
       Operation::Rpc, ErrorCode::InvalidRequest},
      {"event to receivers 7", &b, event(static_cast<ReceiverGroup>(7), 0), Operation::RaiseEvent,
       ErrorCode::InvalidRequest},
      {"event to 65 actors", &b, event(ReceiverGroup::Others, 65), Operation::RaiseEvent,
       ErrorCode::InvalidRequest},
      {"state of no views", &b, noViews, Operation::Serialize, ErrorCode::InvalidRequest},
      {"object on view -5", &b, encode(msg::Instantiate{-5, "KeyRed", {}, {}, {}, false}),
       Operation::Instantiate, ErrorCode::ViewIdInvalid},
      {"ownership to actor -1", &b, encode(msg::TransferOwnership{2001, -1}),
       Operation::TransferOwnership, ErrorCode::InvalidRequest},
  };
  for (const Case& c : cases) {
    const RelayStats before = h.core.stats();
    c.sender->recorder.answers.clear();
    h.network.injectFromClient(c.sender->link->id(), c.request);
    h.step(1);
    EXPECT_EQ(c.sender->recorder.answers,
              (std::vector<std::pair<Operation, ErrorCode>>{{c.operation, c.code}}))
        << c.what;
    EXPECT_EQ(h.core.stats().refused, before.refused + 1) << c.what;
    EXPECT_EQ(h.core.stats().droppedMalformed, before.droppedMalformed) << c.what;
  }
  // The room carries on.
  EXPECT_TRUE(b.client->inRoom());
  EXPECT_EQ(a.client->currentRoom()->playerCount(), 2);
}

TEST_F(TwoPeers, OwnershipTransferAndRequest) {
  const int view = a.client->allocateViewId(1);
  ASSERT_EQ(view, 1001);
  b.client->requestOwnership(view);
  struct Granting : ClientListener {
    Client* client = nullptr;
    void onOwnershipRequest(int viewId, const Player& requester) override {
      client->transferOwnership(viewId, requester.actorNumber);
    }
  } granting;
  granting.client = a.client.get();
  a.client->addListener(&granting);
  h.step();
  EXPECT_EQ(a.client->ownerOf(view), 2);
  EXPECT_TRUE(b.client->isMine(view));
  EXPECT_TRUE(a.recorder.saw("owner 1001 2"));
  EXPECT_TRUE(b.recorder.saw("owner 1001 2"));
  // A joiner learns the moved owner.
  auto& c = h.connectedPeer("c");
  c.client->joinRoom("r");
  h.step();
  EXPECT_EQ(c.client->ownerOf(view), 2);
  a.client->removeListener(&granting);
  // The master takes a room object even from its current controller.
  const int enemy = a.client->instantiate("Dedoro", {}, {}, {}, true);
  a.client->transferOwnership(enemy, 1);
  a.client->setMasterClient(2);
  h.step();
  EXPECT_EQ(c.client->ownerOf(enemy), 1);
  b.client->transferOwnership(enemy, 2);
  h.step();
  EXPECT_EQ(c.client->ownerOf(enemy), 2);
}

TEST_F(TwoPeers, OwnedViewsAreSerialisedAtTheRate) {
  a.client->setSerializationRate(10);
  const int enemy = a.client->instantiate("Dedoro", {}, {}, {}, true);
  a.client->addSerializedView(enemy);
  a.recorder.serializedViews = {enemy};
  a.recorder.serializedValue = 0.5f;
  // b also registers the view but does not control it: it sends nothing.
  b.client->addSerializedView(enemy);
  b.recorder.serializedViews = {enemy};
  h.step(50, 0.02);  // one second
  EXPECT_GE(b.recorder.states.size(), 9u);
  EXPECT_LE(b.recorder.states.size(), 11u);
  ASSERT_FALSE(b.recorder.states.empty());
  EXPECT_EQ(b.recorder.states[0].second, (ValueArray{Value(0.5f)}));
  EXPECT_TRUE(a.recorder.states.empty());
}

TEST(Connection, RefusalsCarryTheirCauses) {
  RelayConfig config;
  config.maxUsers = 1;
  config.region = "eu";
  Harness h(config);
  auto& first = h.connectedPeer("first");
  EXPECT_TRUE(first.client->isConnectedAndReady());
  EXPECT_EQ(first.client->region(), "eu");

  auto& second = h.connectedPeer("second");
  ASSERT_EQ(second.recorder.disconnects.size(), 1u);
  EXPECT_EQ(static_cast<int>(second.recorder.disconnects[0]), 12);

  first.client->disconnect();
  h.step();
  EXPECT_EQ(static_cast<int>(first.recorder.disconnects.at(0)), 15);

  struct Case {
    std::string version, region;
    DisconnectCause cause;
  };
  for (const auto& c : {Case{"0", "", DisconnectCause::InvalidAuthentication},
                        Case{"1", "asia", DisconnectCause::InvalidRegion}}) {
    auto& p = h.addPeer("p");
    AppSettings s = h.settings();
    s.appVersion = c.version;
    s.fixedRegion = c.region;
    p.client->connect(s);
    h.step();
    ASSERT_EQ(p.recorder.disconnects.size(), 1u);
    EXPECT_EQ(p.recorder.disconnects[0], c.cause);
  }
}

// A second play in one process connects again whatever the client is doing: a connection to
// the same place serves (a room is left first), another is closed first, and offline mode is
// left and entered again.
TEST(Connection, ConnectCopesWithAConnectionAlreadyOpenAndWithOfflineMode) {
  Harness h;
  Peer& host = h.connectedPeer("host");
  host.client->createRoom("r", gameRoomOptions(0));
  h.step();
  Peer& p = h.connectedPeer("p");
  auto& r = p.recorder;

  ASSERT_TRUE(p.client->connect(h.settings()));  // on the master already
  h.step();
  EXPECT_EQ(r.connectedToMaster, 2);
  EXPECT_TRUE(r.disconnects.empty());

  p.client->joinRoom("r");
  h.step();
  ASSERT_TRUE(p.client->inRoom());
  ASSERT_TRUE(p.client->connect(h.settings()));  // in a room
  h.step();
  EXPECT_FALSE(p.client->inRoom());
  EXPECT_EQ(r.connectedToMaster, 3);
  EXPECT_TRUE(host.recorder.saw("left 2"));  // left, not dropped as inactive
  EXPECT_TRUE(r.disconnects.empty());

  AppSettings elsewhere = h.settings();
  elsewhere.serverAddress = "loopback-2";
  ASSERT_TRUE(p.client->connect(elsewhere));  // somewhere else: closed first
  EXPECT_EQ(r.disconnects, std::vector<DisconnectCause>{DisconnectCause::DisconnectByClientLogic});
  h.step();
  EXPECT_EQ(r.connectedToMaster, 4);
  EXPECT_EQ(h.core.stats().peers, 2u);

  p.client->setOfflineMode(true);  // from online
  EXPECT_EQ(r.disconnects.size(), 2u);
  ASSERT_TRUE(p.client->offlineMode());
  ASSERT_TRUE(p.client->joinRandomRoom());
  EXPECT_TRUE(p.client->inRoom());
  h.step();
  EXPECT_EQ(h.core.stats().peers, 1u);

  ASSERT_TRUE(p.client->connect(h.settings()));  // from offline, in its offline room
  EXPECT_FALSE(p.client->offlineMode());
  h.step();
  ASSERT_TRUE(p.client->isConnectedAndReady());
  p.client->joinRoom("r");
  h.step();
  EXPECT_TRUE(p.client->inRoom());
  EXPECT_EQ(host.client->currentRoom()->playerCount(), 2);
}

// A join answer the client cannot read is reported as a failed join and counted, and the
// client tells the server that it left the room it could not read.
TEST(Connection, AJoinAnswerTheClientCannotReadIsAFailedJoin) {
  LoopbackNetwork network;
  auto link = network.createClient();
  LoopbackClientTransport* raw = link.get();
  Client client(std::move(link));
  testing::Recorder recorder;
  client.addListener(&recorder);
  ASSERT_TRUE(client.connect(AppSettings{}));
  client.service(0.1);
  network.server().send(raw->id(), encode(msg::Welcome{"u1", "eu", 0.1, 10}), Delivery::Reliable);
  client.service(0.2);
  ASSERT_TRUE(client.joinRoom("poisoned"));
  msg::JoinedRoom answer;
  answer.name = "poisoned";
  answer.actorNumber = 2;
  answer.options.customProperties["deep"] = nested(10);
  network.server().send(raw->id(), encode(answer), Delivery::Reliable);
  std::vector<TransportEvent> toServer;
  network.server().poll(toServer);
  toServer.clear();
  client.service(0.3);
  EXPECT_EQ(recorder.joinFailures, std::vector<ErrorCode>{ErrorCode::UnreadableAnswer});
  EXPECT_EQ(client.state(), ClientState::ConnectedToMaster);
  EXPECT_EQ(client.droppedMessages(), 1u);
  network.server().poll(toServer);
  ASSERT_FALSE(toServer.empty());
  Reader last(toServer.back().payload);
  Op op{};
  ASSERT_TRUE(readHeader(last, op));
  EXPECT_EQ(op, Op::LeaveRoom);
}

// Raw ends of the protocol, to play a client that the Client class would never be.
struct RawLink {
  std::unique_ptr<LoopbackClientTransport> link;
  explicit RawLink(testing::Harness& h) : link(h.network.createClient()) {
    link->connect("loopback");
  }
  template <class M>
  void send(const M& message) {
    link->send(encode(message), Delivery::Reliable);
  }
  // The last message of kind M that arrived since the last call.
  template <class M>
  std::optional<M> last() {
    std::vector<TransportEvent> events;
    link->poll(events);
    std::optional<M> found;
    for (const auto& e : events) {
      Reader r(e.payload);
      Op op{};
      M m;
      if (e.kind == TransportEvent::Kind::Received && readHeader(r, op) && op == M::kOp &&
          decode(r, m) == DecodeResult::Ok)
        found = std::move(m);
    }
    return found;
  }
};

// A user id names one connected peer: a second hello with the same id gets one of its own. It
// may still rejoin the first one's player with that player's token (the first link had not
// timed out yet), and is then that user again.
TEST(Connection, TwoConnectedPeersNeverHoldTheSameUserId) {
  Harness h;
  RawLink first(h), second(h);
  first.send(msg::Hello{"keyhouse", "1", "", "first", "alice"});
  h.step(1);
  RoomOptions options = gameRoomOptions(0);
  first.send(msg::CreateRoom{"r", options});
  h.step(1);
  const auto joined = first.last<msg::JoinedRoom>();
  ASSERT_TRUE(joined);
  second.send(msg::Hello{"keyhouse", "1", "", "second", "alice"});
  h.step(1);
  const auto welcome = second.last<msg::Welcome>();
  ASSERT_TRUE(welcome);
  EXPECT_NE(welcome->userId, "alice");

  second.send(msg::RejoinRoom{"r", joined->rejoinToken});
  h.step(1);
  const auto rejoined = second.last<msg::JoinedRoom>();
  ASSERT_TRUE(rejoined);
  EXPECT_EQ(rejoined->actorNumber, 1);
  EXPECT_FALSE(first.link->connected());  // replaced
  RawLink third(h);
  third.send(msg::Hello{"keyhouse", "1", "", "third", "alice"});
  h.step(1);
  ASSERT_TRUE(third.last<msg::Welcome>());
  third.send(msg::JoinRoom{"r"});
  h.step(1);
  const auto members = third.last<msg::JoinedRoom>();
  ASSERT_TRUE(members);
  ASSERT_EQ(members->members.size(), 2u);
  EXPECT_EQ(members->members[0].userId, "alice");
  EXPECT_NE(members->members[1].userId, "alice");
}

// Rejoin guesses are bounded per connection within each window of the relay's clock.
TEST(Connection, RejoinGuessesAreLimited) {
  Harness h;
  Peer& host = h.connectedPeer("host");
  host.client->createRoom("r", gameRoomOptions(0));
  h.step();
  RawLink guesser(h);
  guesser.send(msg::Hello{"keyhouse", "1", "", "guesser", ""});
  h.step(1);
  std::vector<ErrorCode> answers;
  auto guess = [&](std::int64_t token) {
    guesser.send(msg::RejoinRoom{"r", token});
    h.step(1);
    const auto answer = guesser.last<msg::OperationFailed>();
    answers.push_back(answer ? static_cast<ErrorCode>(answer->code) : ErrorCode::Ok);
  };
  for (std::int64_t token = 1; token <= 6; ++token) guess(token);
  const std::vector<ErrorCode> expected = {
      ErrorCode::NotInactivePlayer, ErrorCode::NotInactivePlayer, ErrorCode::NotInactivePlayer,
      ErrorCode::NotInactivePlayer, ErrorCode::NotInactivePlayer, ErrorCode::LimitExceeded};
  EXPECT_EQ(answers, expected);
  h.step(60, 0.2);  // the next window
  answers.clear();
  guess(7);
  EXPECT_EQ(answers, std::vector<ErrorCode>{ErrorCode::NotInactivePlayer});
}

TEST(Connection, RejoinGuessesFromFreshLinksAreLimitedPerRoom) {
  Harness h;
  Peer& host = h.connectedPeer("host");
  Peer& otherHost = h.connectedPeer("other-host");
  host.client->createRoom("r", gameRoomOptions(0));
  otherHost.client->createRoom("other", gameRoomOptions(0));
  h.step();
  // Each link stays under its own limit; together they spend the room's budget.
  auto guessFromFreshLinks = [&](const std::string& room, int links, int guessesPerLink) {
    std::vector<ErrorCode> answers;
    std::int64_t token = 1;
    for (int l = 0; l < links; ++l) {
      RawLink guesser(h);
      guesser.send(msg::Hello{"keyhouse", "1", "", "guesser", ""});
      h.step(1);
      for (int g = 0; g < guessesPerLink; ++g) {
        guesser.send(msg::RejoinRoom{room, token++});
        h.step(1);
        const auto answer = guesser.last<msg::OperationFailed>();
        answers.push_back(answer ? static_cast<ErrorCode>(answer->code) : ErrorCode::Ok);
      }
    }
    return answers;
  };
  const int budget = RelayLimits{}.maxFailedRejoinsPerRoom;
  const auto answers = guessFromFreshLinks("r", budget / 4 + 1, 4);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(budget + 4));
  for (int i = 0; i < budget; ++i) EXPECT_EQ(answers[i], ErrorCode::NotInactivePlayer) << i;
  for (std::size_t i = budget; i < answers.size(); ++i)
    EXPECT_EQ(answers[i], ErrorCode::LimitExceeded) << i;
  // Another room keeps its own budget, and the spent one recovers with the next window.
  EXPECT_EQ(guessFromFreshLinks("other", 1, 1),
            std::vector<ErrorCode>{ErrorCode::NotInactivePlayer});
  h.step(60, 0.2);
  EXPECT_EQ(guessFromFreshLinks("r", 1, 1), std::vector<ErrorCode>{ErrorCode::NotInactivePlayer});
}

TEST(Connection, PausedClientKeepsItsLinkForTheKeepAliveThenTimesOut) {
  Harness h;
  auto& a = h.connectedPeer("a");
  a.client->createRoom("r", gameRoomOptions(0));
  h.step();
  a.client->setKeepAliveInBackground(60);
  a.client->setApplicationPaused(true);
  h.step(50, 1.0);  // 50 s: still connected, callbacks held
  EXPECT_TRUE(a.client->inRoom());
  h.step(20, 1.0);
  EXPECT_TRUE(a.recorder.disconnects.empty());  // delivered on resume
  a.client->setApplicationPaused(false);
  a.client->service(h.now);
  ASSERT_EQ(a.recorder.disconnects.size(), 1u);
  EXPECT_EQ(a.recorder.disconnects[0], DisconnectCause::ClientTimeout);
}

TEST(Clock, ServerTimeIsSharedAndPingMeasured) {
  Harness h;
  auto& a = h.connectedPeer("a");
  h.step(100, 0.02);
  EXPECT_NEAR(a.client->serverTime(), h.core.now(), 0.05);
  EXPECT_GE(a.client->ping(), 0);
}

TEST(SceneSync, MasterSceneLoadIsFollowedByOthersAndJoiners) {
  struct Scenes : ClientListener {
    std::vector<std::string> loaded;
    void onLoadScene(const std::string& s) override { loaded.push_back(s); }
  };
  Harness h;
  auto& a = h.connectedPeer("a");
  auto& b = h.connectedPeer("b");
  Scenes sa, sb, sc;
  a.client->addListener(&sa);
  b.client->addListener(&sb);
  a.client->setAutomaticallySyncScene(true);
  b.client->setAutomaticallySyncScene(true);
  a.client->createRoom("r", gameRoomOptions(2));
  h.step();
  b.client->joinRoom("r");
  h.step();
  a.client->loadScene("Veldmoor");
  h.step();
  EXPECT_EQ(sa.loaded, std::vector<std::string>{"Veldmoor"});
  EXPECT_EQ(sb.loaded, std::vector<std::string>{"Veldmoor"});
  EXPECT_FALSE(b.client->loadScene("Map4"));
  auto& c = h.connectedPeer("c");
  c.client->addListener(&sc);
  c.client->setAutomaticallySyncScene(true);
  c.client->joinRoom("r");
  h.step();
  EXPECT_EQ(sc.loaded, std::vector<std::string>{"Veldmoor"});
}

TEST(Offline, SameCallsWorkAtOnceWithoutNetwork) {
  Client client(nullptr);
  testing::Recorder recorder;
  client.addListener(&recorder);
  client.setNickname("solo");
  client.setOfflineMode(true);
  EXPECT_TRUE(client.isConnectedAndReady());  // at once, no service call
  EXPECT_EQ(recorder.connectedToMaster, 1);
  ASSERT_TRUE(client.joinRandomRoom({}, 1));
  EXPECT_TRUE(client.inRoom());
  EXPECT_EQ(recorder.joined, 1);
  EXPECT_TRUE(client.isMasterClient());
  EXPECT_EQ(client.currentRoom()->properties.count("PlayerSpeed"), 0u);

  const int enemy = client.instantiate("VaviruDezizi", {1, 1, 1}, {}, {}, false);
  EXPECT_TRUE(recorder.saw("instantiate " + std::to_string(enemy) + " VaviruDezizi"));
  EXPECT_TRUE(client.isMine(enemy));
  client.rpc(enemy, "RPC_Guard", RpcTarget::AllViaServer);
  EXPECT_TRUE(recorder.saw("rpc " + std::to_string(enemy) + " RPC_Guard from 1"));
  client.setRoomProperties({{"IsCreator", Value(true)}});
  EXPECT_EQ(client.currentRoom()->properties.at("IsCreator"), Value(true));
  client.service(1.0);
  EXPECT_DOUBLE_EQ(client.serverTime(), 1.0);

  client.disconnect();
  EXPECT_FALSE(client.isConnected());
  ASSERT_EQ(recorder.disconnects.size(), 1u);
  EXPECT_EQ(recorder.disconnects[0], DisconnectCause::DisconnectByClientLogic);
}

}  // namespace
}  // namespace kh::relay
