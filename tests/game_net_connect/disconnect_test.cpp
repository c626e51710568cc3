/*
 * Tests what a player goes through after losing the link or leaving a room: a rejoin under the
 * same actor number, or the way back to a start menu that works. Several tests first bring the
 * peers together with meet, then partition one simulated link and let simulated time run until the
 * client notices, since a cut is only felt as silence. What follows is read from the client's
 * state, the active scene and recorded events such as reconnecting, rejoined and left. The last
 * two tests need no network and check the decision whether a rejoin is tried.
 */
#include <gtest/gtest.h>

#include <memory>
#include <span>

#include "game/core/game_manager.h"
#include "game/net/connection_handler.h"
#include "game/net/disconnect_handler.h"
#include "net_test_support.h"
#include "relay/world/network_system.h"

namespace kh::game {
namespace {

using relay::DisconnectCause;
using test::Match;

// Every peer online in one room of Veldmoor, the first one master.
void meet(Match& match) {
  // One at a time, so that peer 0 opens the room and the others find it there; the half second at
  // the end lets the views take in the last join.
  for (int i = 0; i < match.harness.peerCount(); ++i) {
    match.play(i, match.choice(i, 2));
    ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(i, "Veldmoor"); }, 10));
  }
  match.harness.run(0.5);
}

// Either end may call the silence a timeout, so both causes count. A client that is down for
// another reason, such as a refused reconnect, does not.
bool timedOut(relay::Client& client) {
  const DisconnectCause cause = client.lastDisconnectCause();
  return !client.isConnected() &&
         (cause == DisconnectCause::ServerTimeout || cause == DisconnectCause::ClientTimeout);
}

// Cuts a peer off until its client notices the lost link, then heals the link at once.
void timeOut(Match& match, int i) {
  // The link is healed only after the client has dropped its connection; a shorter cut could pass
  // unnoticed and test nothing.
  match.harness.network()->setPartitioned(match.harness.link(i), true);
  ASSERT_TRUE(match.harness.runUntil([&] { return timedOut(match.client(i)); }, 30));
  match.harness.network()->setPartitioned(match.harness.link(i), false);
}

TEST(DisconnectHandlerTest, TimedOutPlayerRejoinsAsItselfWhileOthersAreActive) {
  Match match(3);
  meet(match);
  // Taken before the cut, since these are what the rejoin has to bring back: a new actor number
  // would mean a new player in the room.
  const int actor = match.client(2).localActorNumber();
  const std::string room = match.client(2).currentRoom()->name;
  {
    engine::World::Scope scope(match.peer(2));
    GameManager& game = GameManager::instance(match.peer(2));
    game.setPlayerPropertyInt(3, "Skin");
    game.setPlayerPropertyBool(true, "Hiding");
  }
  match.harness.run(0.5);

  timeOut(match, 2);
  ASSERT_TRUE(match.harness.runUntil([&] { return !match.events(2, "rejoined").empty(); }, 20));
  match.harness.run(0.5);

  EXPECT_EQ(match.peer(2).activeSceneName(), "Veldmoor");
  EXPECT_EQ(match.client(2).localActorNumber(), actor);
  EXPECT_EQ(match.client(2).currentRoom()->name, room);
  auto rejoined = match.events(2, "rejoined").at(0);
  EXPECT_EQ(rejoined["room"], room);
  EXPECT_EQ(rejoined["actor"], actor);
  EXPECT_EQ(rejoined["master_actor"], match.client(0).currentRoom()->masterActor);
  // Viewer 0 shows that the others still hold the same player, now active; viewer 2 shows that the
  // returning client got its own properties back.
  for (int viewer : {0, 2}) {
    const relay::Player* player = match.client(viewer).currentRoom()->player(actor);
    ASSERT_NE(player, nullptr);
    EXPECT_FALSE(player->isInactive);
    EXPECT_EQ(player->properties.at("Skin"), relay::Value(std::int32_t{3}));
    EXPECT_EQ(player->properties.at("Hiding"), relay::Value(true));
  }
  EXPECT_TRUE(match.events(2, "left").empty());
}

TEST(DisconnectHandlerTest, TimedOutPlayerAloneReturnsToTheStartMenu) {
  Match match(1);
  meet(match);
  // With nobody else active the room is not worth a rejoin, so the timeout leads to the menu
  // although the link is healed.
  timeOut(match, 0);
  ASSERT_TRUE(match.harness.runUntil(
      [&] { return match.peer(0).activeSceneIndex() == scenes::StartMenuIndex; }, 5));
  match.harness.run(2);
  EXPECT_FALSE(match.client(0).isConnected());
  EXPECT_TRUE(match.events(0, "rejoined").empty());
}

TEST(DisconnectHandlerTest, LeavingTheRoomDisconnectsAndEndsInTheStartMenu) {
  Match match(2);
  meet(match);
  ASSERT_TRUE(match.client(1).leaveRoom());
  ASSERT_TRUE(match.harness.runUntil(
      [&] { return match.peer(1).activeSceneIndex() == scenes::StartMenuIndex; }, 5));
  match.harness.run(1);
  EXPECT_EQ(match.events(1, "left").size(), 1u);
  EXPECT_FALSE(match.client(1).isConnected());
  EXPECT_EQ(match.client(1).lastDisconnectCause(), DisconnectCause::DisconnectByClientLogic);
  EXPECT_EQ(match.client(0).currentRoom()->activePlayerCount(), 1);
  EXPECT_EQ(match.peer(0).activeSceneName(), "Veldmoor");
}

// A client link whose connects can be refused at once, as when the service's host name does not
// resolve while the device is offline.
class RefusableTransport : public relay::ClientTransport {
 public:
  // Takes over the real link and keeps a reference to the caller's flag instead of a copy, so a
  // test can switch refusal on and off while the client is using the transport.
  RefusableTransport(std::unique_ptr<relay::SimClientTransport> inner, const bool& refuse)
      : inner_(std::move(inner)), refuse_(refuse) {}
  // The flag is read first: while it is set the inner link never hears of the attempt and the
  // caller gets false at once, not after a timeout.
  bool connect(const std::string& address) override { return !refuse_ && inner_->connect(address); }
  void send(std::span<const std::uint8_t> payload, relay::Delivery delivery) override {
    inner_->send(payload, delivery);
  }
  void disconnect() override { inner_->disconnect(); }
  void poll(std::vector<relay::TransportEvent>& out) override { inner_->poll(out); }
  void flush() override { inner_->flush(); }
  double roundTripMs() const override { return inner_->roundTripMs(); }

 private:
  std::unique_ptr<relay::SimClientTransport> inner_;
  const bool& refuse_;
};

// Connects refused at once, as by a device without a network, are tried again until one goes
// through.
TEST(DisconnectHandlerTest, AReconnectRefusedAtOnceIsTriedAgain) {
  Match match(2);
  bool refuse = false;
  auto inner = match.harness.network()->createClient();
  // The id has to be noted before inner is moved away, as the partition calls below need it.
  const relay::SimLinkId link = inner->link();
  // Peer 2 plays on this link from now on.
  match.peer(1).addSystem<relay::NetworkSystem>(
      std::make_unique<RefusableTransport>(std::move(inner), refuse));
  meet(match);
  const int actor = match.client(1).localActorNumber();

  // The partition ends the live connection, while the flag makes the following connects fail.
  // Healing the link afterwards leaves the flag as the one obstacle during the 5 s.
  refuse = true;
  match.harness.network()->setPartitioned(link, true);
  ASSERT_TRUE(match.harness.runUntil([&] { return !match.client(1).isConnected(); }, 30));
  match.harness.network()->setPartitioned(link, false);
  match.harness.run(5);
  EXPECT_GT(match.events(1, "reconnecting").size(), 1u);
  refuse = false;
  ASSERT_TRUE(match.harness.runUntil([&] { return !match.events(1, "rejoined").empty(); }, 5));
  EXPECT_EQ(match.peer(1).activeSceneName(), "Veldmoor");
  EXPECT_EQ(match.client(1).localActorNumber(), actor);
}

// What a map scene's HUD would show.
class RecordedNotices : public ConnectionNotice {
 public:
  void show(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

// A player cut off while another is active keeps trying to come back for the room's player
// time-to-live: back as itself soon after the link returns, or, past the time-to-live, in the
// start menu saying why. Either way the player was told.
TEST(DisconnectHandlerTest, ACutPlayerKeepsTryingForTheTimeToLive) {
  struct Case {
    const char* name;
    double cutSeconds;
    bool back;
  };
  // The room keeps a lost player for 120 s. A 60 s cut ends inside that time and the player comes
  // back; a 150 s cut outlasts it, so the menu should appear while the link is still down.
  for (const Case& c : {Case{"a minute", 60, true}, Case{"past the time-to-live", 150, false}}) {
    SCOPED_TRACE(c.name);
    Match match(3);
    meet(match);
    const int actor = match.client(2).localActorNumber();
    const std::string room = match.client(2).currentRoom()->name;
    RecordedNotices hud;
    // The world is given a plain pointer to this local object, so it is taken out again after the
    // cut, before the first check that can return from the test early.
    match.peer(2).setSingleton<ConnectionNotice>(&hud);

    match.harness.network()->setPartitioned(match.harness.link(2), true);
    const double cutAt = match.harness.now();
    bool inMenu = false;
    // Stops at whichever comes first, the menu or the end of the cut. Both are valid outcomes, so
    // the result is kept in inMenu and judged per case below.
    match.harness.runUntil(
        [&] {
          inMenu = match.peer(2).activeSceneIndex() == scenes::StartMenuIndex;
          return inMenu || match.harness.now() - cutAt >= c.cutSeconds;
        },
        c.cutSeconds);
    match.peer(2).clearSingleton<ConnectionNotice>(&hud);
    match.harness.network()->setPartitioned(match.harness.link(2), false);
    const double healedAt = match.harness.now();
    ASSERT_FALSE(hud.shown.empty());
    EXPECT_EQ(hud.shown.front(), "The connection was lost. Reconnecting...");

    if (c.back) {
      EXPECT_FALSE(inMenu);
      ASSERT_TRUE(match.harness.runUntil([&] { return !match.events(2, "rejoined").empty(); }, 10))
          << "not back within 10 s of the link's return";
      EXPECT_LT(match.harness.now() - healedAt, 10);
      EXPECT_EQ(match.client(2).localActorNumber(), actor);
      EXPECT_EQ(match.client(2).currentRoom()->name, room);
      EXPECT_EQ(match.peer(2).activeSceneName(), "Veldmoor");
      EXPECT_GT(match.events(2, "reconnecting").size(), 3u);
      EXPECT_EQ(match.events(2, "connection_notice").back()["text"], "Back in the match.");
      continue;
    }
    ASSERT_TRUE(inMenu);
    // It gave up only once the relay no longer kept its place.
    EXPECT_GE(match.harness.now() - cutAt, 120);
    ConnectionHandler* menu = findConnectionHandler(match.peer(2));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->messageTxt->gameObject().activeSelf());
    EXPECT_EQ(menu->messageTxt->text(), match.events(2, "connection_notice").back()["text"]);
    EXPECT_NE(menu->messageTxt->text().find("too long"), std::string::npos);
    EXPECT_TRUE(match.events(2, "rejoined").empty());
  }
}

// The room went while this peer was cut off: its rejoin fails, and the start menu it lands in
// plays online again.
TEST(DisconnectHandlerTest, FailedRejoinEndsInAStartMenuThatPlaysOnlineAgain) {
  Match match(2);
  meet(match);
  // Peer 1 is cut off first, so it never learns that peer 0 left. In its own stale view another
  // player is still active, and it therefore tries a rejoin that must fail.
  match.harness.network()->setPartitioned(match.harness.link(1), true);
  ASSERT_TRUE(match.client(0).leaveRoom());
  timeOut(match, 1);
  ASSERT_TRUE(match.harness.runUntil(
      [&] { return match.peer(1).activeSceneIndex() == scenes::StartMenuIndex; }, 10));
  match.harness.run(1);
  EXPECT_TRUE(match.events(1, "rejoined").empty());
  ConnectionHandler* handler = findConnectionHandler(match.peer(1));
  ASSERT_NE(handler, nullptr);
  EXPECT_FALSE(handler->loading->activeSelf());

  ASSERT_TRUE(playFromStartMenu(match.peer(1), match.choice(1, 0)));
  EXPECT_TRUE(match.harness.runUntil([&] { return match.inScene(1, "Map3"); }, 10));
  EXPECT_FALSE(match.client(1).offlineMode());
}

// Back in the menu from a match without leaving its room (a match's end loads the menu): online
// play connects, after an offline match too.
TEST(DisconnectHandlerTest, OnlinePlayFromAMenuLoadedInsideARoomConnects) {
  for (const bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "offline match" : "online match");
    Match match(1);
    auto first = match.choice(0, 2);
    first.online = !offline;
    match.play(0, first);
    ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Veldmoor"); }, 10));
    ASSERT_EQ(match.client(0).offlineMode(), offline);

    // Called while the client is still inside the first room, with no leaveRoom before it: the
    // play has to get out of the old room or offline mode by itself.
    match.play(0, match.choice(0, 0));
    ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Map3"); }, 10));
    EXPECT_FALSE(match.client(0).offlineMode());
    EXPECT_EQ(match.client(0).region(), "eu");
    EXPECT_EQ(match.client(0).currentRoom()->properties.at("Scene"), relay::Value(std::int32_t{0}));
  }
}

// Reconnecting into a relay that filled up meanwhile: the start menu, from which play falls back
// to an offline match.
TEST(DisconnectHandlerTest, UserLimitOnTheReconnectLeadsToTheStartMenu) {
  relay::RelayConfig config;
  // Two places for three peers: peers 0 and 1 hold them, the relay frees one during 12 s of
  // silence from peer 1, and peer 2 takes it. When the link heals, peer 1 comes back to a full
  // relay.
  config.maxUsers = 2;
  Match match(3, {.relay = config});
  match.play(0, match.choice(0, 2));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Veldmoor"); }, 10));
  match.play(1, match.choice(1, 2));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(1, "Veldmoor"); }, 10));
  match.harness.network()->setPartitioned(match.harness.link(1), true);
  match.harness.run(12);  // the relay drops the silent peer and has a free place
  match.play(2, match.choice(2, 2));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(2, "Veldmoor"); }, 10));
  match.harness.network()->setPartitioned(match.harness.link(1), false);

  ASSERT_TRUE(match.harness.runUntil(
      [&] {
        return match.client(1).lastDisconnectCause() == DisconnectCause::MaxUsersReached &&
               match.peer(1).activeSceneIndex() == scenes::StartMenuIndex;
      },
      20));
  EXPECT_TRUE(match.events(1, "rejoined").empty());
  ASSERT_TRUE(playFromStartMenu(match.peer(1), match.choice(1, 2)));
  EXPECT_TRUE(match.harness.runUntil([&] { return match.inScene(1, "Veldmoor"); }, 10));
  EXPECT_TRUE(match.client(1).offlineMode());
}

TEST(DisconnectHandlerTest, OnlyTheRecoverableCausesAreWorthARejoin) {
  // The causes are given as enum numbers, so these lists also fail when a renumbering moves a
  // cause from one group to the other.
  for (int cause : {4, 5, 6, 7, 8, 11})
    EXPECT_TRUE(DisconnectHandler::isRecoverable(static_cast<DisconnectCause>(cause))) << cause;
  for (int cause : {0, 1, 3, 9, 12, 13, 14, 15})
    EXPECT_FALSE(DisconnectHandler::isRecoverable(static_cast<DisconnectCause>(cause))) << cause;
}

TEST(DisconnectHandlerTest, RejoinIsTriedWhenTheRoomWillStillBeThere) {
  auto roomWith = [](std::vector<relay::Player> players, int playerTtl, int emptyTtl) {
    relay::Room room;
    room.playerTtlMs = playerTtl;
    room.emptyRoomTtlMs = emptyTtl;
    for (auto& p : players) room.players[p.actorNumber] = p;
    return room;
  };
  const relay::Player self{.actorNumber = 1, .isLocal = true};
  const relay::Player active{.actorNumber = 2};
  const relay::Player dropped{.actorNumber = 3, .isInactive = true};
  struct Case {
    const char* name;
    relay::Room room;
    bool skipChecks, persistence;
    int minTime;
    bool expected;
  };
  // Columns after the room: skipChecks, persistence, minTime, expected. A rejoin needs a player
  // time-to-live above the minimum, so 120000 passes against 0 but fails against 120000. It also
  // needs a room that will last: another active player, an empty-room time-to-live above 0, or
  // persistence. Skipping the checks overrides both, as the last row shows with both times at 0.
  const Case cases[] = {
      {"another player active", roomWith({self, active}, 120000, 0), false, false, 0, true},
      {"alone", roomWith({self}, 120000, 0), false, false, 0, false},
      {"only dropped players", roomWith({self, dropped}, 120000, 0), false, false, 0, false},
      {"alone, room outlives", roomWith({self}, 120000, 5000), false, false, 0, true},
      {"alone, persistent room", roomWith({self}, 120000, 0), false, true, 0, true},
      {"ttl too short", roomWith({self, active}, 120000, 0), false, false, 120000, false},
      {"no ttl", roomWith({self, active}, 0, 0), false, false, 0, false},
      {"checks skipped", roomWith({self}, 0, 0), true, false, 0, true},
  };
  for (const Case& c : cases) {
    engine::World world;
    auto& handler = world.createObject("h").addComponent<DisconnectHandler>();
    handler.settings = {.skipRejoinChecks = c.skipChecks,
                        .persistenceEnabled = c.persistence,
                        .minTimeRequiredToRejoin = c.minTime};
    EXPECT_EQ(handler.shouldTryRejoin(&c.room), c.expected) << c.name;
    // No room, no rejoin, whatever the settings: this holds in the row that skips the checks too.
    EXPECT_FALSE(handler.shouldTryRejoin(nullptr));
  }
}

}  // namespace
}  // namespace kh::game
