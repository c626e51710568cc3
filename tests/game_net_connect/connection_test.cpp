#include <gtest/gtest.h>

#include <algorithm>

#include "game/core/game_manager.h"
#include "game/core/saved_data.h"
#include "game/net/connection_handler.h"
#include "game/net/queue_manager.h"
#include "net_test_support.h"

namespace kh::game {
namespace {

using test::Match;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Peers 0, 1 and 2 choose map 1 and peer 3 chooses map 3, so two rooms must come out, with three
// players in the first and each room led by the peer that opened it.
TEST(ConnectionHandlerTest, PeersMeetInARoomOfTheirMapAndFollowTheMastersScene) {
  Match match(4);
  match.play(0, match.choice(0, 1));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Scene"); }, 10));
  match.play(1, match.choice(1, 1));
  match.play(3, match.choice(3, 3));  // another map: a room of its own
  ASSERT_TRUE(match.harness.runUntil(
      [&] { return match.inScene(1, "Scene") && match.inScene(3, "Map4"); }, 10));
  // A late joiner, long after the master loaded the map, still lands in it.
  match.harness.run(5);
  match.play(2, match.choice(2, 1));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(2, "Scene"); }, 10));
  match.harness.run(0.1);

  // This is client 0's own view of the room, so the checks below also show what reached the
  // master; the short run before it lets the news of the last join arrive.
  const relay::Room& room = *match.client(0).currentRoom();
  for (int i : {1, 2}) EXPECT_EQ(match.client(i).currentRoom()->name, room.name);
  EXPECT_NE(match.client(3).currentRoom()->name, room.name);
  EXPECT_EQ(room.activePlayerCount(), 3);
  EXPECT_TRUE(match.client(0).isMasterClient());
  EXPECT_TRUE(match.client(3).isMasterClient());
  EXPECT_EQ(room.maxPlayers, 4);
  EXPECT_EQ(room.playerTtlMs, 120000);
  EXPECT_FALSE(room.cleanupOnLeave);
  EXPECT_TRUE(room.isVisible);
  EXPECT_EQ(room.lobbyProperties, std::vector<std::string>{"Scene"});
  EXPECT_EQ(room.properties.at("Scene"), relay::Value(std::int32_t{1}));
  EXPECT_EQ(room.properties.at("PlayerSpeed"), relay::Value(1.2f));
  EXPECT_EQ(room.properties.at("EnableEnemies"), relay::Value(false));
  EXPECT_FALSE(room.properties.count("CountDownEnabled"));

  auto joined = match.events(2, "joined_room");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0]["room"], room.name);
  EXPECT_EQ(joined[0]["actor"], match.client(2).localActorNumber());
  EXPECT_EQ(joined[0]["master"], false);
  EXPECT_EQ(joined[0]["master_actor"], room.masterActor);
  EXPECT_EQ(match.events(0, "joined_room").at(0)["master"], true);
  auto loaded = match.events(2, "scene_loaded");
  // Two loads, the menu and then the map, show that the late joiner went straight to the master's
  // scene without passing through another.
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0]["scene"], "StartMenu");
  EXPECT_EQ(loaded[1]["scene"], "Scene");

  GameManager& game = GameManager::instance(match.peer(2));
  EXPECT_FALSE(game.isOfflineMode);
  EXPECT_FALSE(game.ghostMode);
  EXPECT_EQ(game.enemyNos, 3);
  EXPECT_EQ(game.enemyAiSpeed, 3.f);
  EXPECT_EQ(match.analytics(2), (std::vector<std::string>{"map1", "multi_player"}));
}

// Players who press play in the same frame, over links that lose a tenth of what they carry,
// meet in one room with one master.
TEST(ConnectionHandlerTest, PlayersWhoPressPlayTogetherOnALossyNetworkMeetInOneRoom) {
  // Each seed gives the simulated network its own pattern of losses and jitter, and the trace
  // names the seed that failed so that it can be run again alone.
  for (std::uint64_t seed : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(seed);
    Match match(
        4, {.link = {.latencySeconds = 0.2, .jitterSeconds = 0.05, .lossRate = 0.1}, .seed = seed});
    // All menus open before the first press, and no simulated time passes between the presses, so
    // no peer can see another's room before it asks for one itself.
    for (int i = 0; i < 4; ++i) match.openStartMenu(i);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(playFromStartMenu(match.peer(i), match.choice(i, 2)));
    ASSERT_TRUE(match.harness.runUntil(
        [&] {
          // inScene is tested first, so currentRoom is read only for a peer that already stands in
          // the map. Each peer must count four in its own view, which rules out two rooms of two.
          for (int i = 0; i < 4; ++i)
            if (!match.inScene(i, "Veldmoor") ||
                match.client(i).currentRoom()->activePlayerCount() != 4)
              return false;
          return true;
        },
        30))
        << "not every peer sees the four of them in its room";
    const relay::Room& room = *match.client(0).currentRoom();
    int masters = 0;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(match.client(i).currentRoom()->name, room.name);
      masters += match.client(i).isMasterClient() ? 1 : 0;
    }
    // Each client answers from its own view, so a sum of 1 means that exactly one of them takes
    // itself for the master.
    EXPECT_EQ(masters, 1);
    EXPECT_EQ(room.properties.at("Scene"), relay::Value(std::int32_t{2}));
  }
}

// A try that loses its link, or whose step runs out of time, is made again on a fresh link, and
// the attempt still ends in the room of the others.
TEST(ConnectionHandlerTest, ATryThatLosesItsLinkIsMadeAgainOnAFreshOne) {
  enum class CutAt { Press, Join };
  struct Case {
    const char* name;
    CutAt at;
    double cutSeconds;
  };
  // Both cuts, of 6 and 7 s, outlast the 5 s link timeout set below, so the first try cannot
  // survive by waiting and a new link is needed.
  for (const Case& c : {Case{"cut when play is pressed", CutAt::Press, 6},
                        Case{"cut once the room is asked for", CutAt::Join, 7}}) {
    SCOPED_TRACE(c.name);
    // A connect not answered fails after 5 s, as over UDP.
    Match match(2, {.linkTimeoutSeconds = 5});
    match.play(0, match.choice(0, 2));
    ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Veldmoor"); }, 10));
    match.openStartMenu(1);
    relay::SimNetwork& network = *match.harness.network();
    const relay::SimLinkId link = match.harness.link(1);
    // The cut comes before the press here, so the try starts on a dead link; in the other case the
    // link fails only after the client has reached Joining.
    if (c.at == CutAt::Press) network.setPartitioned(link, true);
    ASSERT_TRUE(playFromStartMenu(match.peer(1), match.choice(1, 2)));
    if (c.at == CutAt::Join) {
      ASSERT_TRUE(match.harness.runUntil(
          [&] { return match.client(1).state() == relay::ClientState::Joining; }, 10));
      network.setPartitioned(link, true);
    }
    match.harness.run(c.cutSeconds);
    EXPECT_FALSE(match.client(1).inRoom());
    network.setPartitioned(link, false);
    ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(1, "Veldmoor"); }, 20));
    // At least one retry but no failure event: the attempt as a whole went on while single tries
    // were lost.
    EXPECT_FALSE(match.events(1, "play_retry").empty());
    EXPECT_TRUE(match.events(1, "play_failed").empty());
    EXPECT_EQ(match.client(1).currentRoom()->name, match.client(0).currentRoom()->name);
    EXPECT_EQ(match.client(0).currentRoom()->activePlayerCount(), 2);
  }
}

TEST(ConnectionHandlerTest, FullRoomsOfTheMapLeadToANewVisibleRoom) {
  Match match(3);
  // Only peer 0 gets the limit of 2, because the peer that opens the room sets its size. Peers 0
  // and 1 fill that room, so peer 2 finds no place and opens another.
  GameManager::instance(match.peer(0)).applyTuning([] {
    GameTuning t;
    t.maxPlayers = 2;
    return t;
  }());
  match.play(0, match.choice(0, 0));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Map3"); }, 10));
  match.play(1, match.choice(1, 0));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(1, "Map3"); }, 10));
  match.play(2, match.choice(2, 0));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(2, "Map3"); }, 10));
  EXPECT_EQ(match.client(0).currentRoom()->name, match.client(1).currentRoom()->name);
  EXPECT_NE(match.client(2).currentRoom()->name, match.client(0).currentRoom()->name);
  EXPECT_TRUE(match.client(2).isMasterClient());
  EXPECT_TRUE(match.client(2).currentRoom()->isVisible);
}

TEST(ConnectionHandlerTest, UserLimitFallsBackToAnOfflineMatchOfTheSameMap) {
  // With one place on the relay, peer 0 takes it and peer 1's connect is refused. The refusal must
  // still lead to Map3, as an offline match in which peer 1 is its own master.
  relay::RelayConfig config;
  config.maxUsers = 1;
  Match match(2, {.relay = config});
  match.play(0, match.choice(0, 0));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Map3"); }, 10));
  match.play(1, match.choice(1, 0));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(1, "Map3"); }, 10));

  relay::Client& fallback = match.client(1);
  EXPECT_TRUE(fallback.offlineMode());
  EXPECT_TRUE(fallback.isMasterClient());
  GameManager& game = GameManager::instance(match.peer(1));
  EXPECT_TRUE(game.isOfflineMode);
  EXPECT_FALSE(game.ghostMode);
  EXPECT_EQ(game.enemyNos, 3);
  {
    engine::World::Scope scope(match.peer(1));
    // The local room has no properties.
    EXPECT_EQ(game.getRoomPropertyFloat("PlayerSpeed"), 0.f);
  }
  EXPECT_TRUE(contains(match.analytics(1), "max_ccu"));
  EXPECT_FALSE(contains(match.analytics(0), "max_ccu"));
  EXPECT_EQ(match.events(1, "joined_room").at(0)["master"], true);
}

TEST(ConnectionHandlerTest, OfflineStartOpensALocalRoomAndLoadsTheMap) {
  Match match(1);
  auto choice = match.choice(0, 7);  // not a map id: the default map
  choice.online = false;
  match.play(0, choice);
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Veldmoor"); }, 5));
  EXPECT_TRUE(match.client(0).offlineMode());
  EXPECT_TRUE(GameManager::instance(match.peer(0)).isOfflineMode);
  EXPECT_EQ(match.client(0).nickname(), "P1");
  // The room knows the player by that name too: name tags and "P1 was caught." read it there.
  ASSERT_NE(match.client(0).localPlayer(), nullptr);
  EXPECT_EQ(match.client(0).localPlayer()->nickname, "P1");
  EXPECT_EQ(match.analytics(0), (std::vector<std::string>{"map7", "single_player"}));
}

TEST(ConnectionHandlerTest, PrivateRoomsAreJoinedByNameAndHiddenFromTheLobby) {
  Match match(3);
  auto named = [&](int i, const std::string& name) {
    auto c = match.choice(i, 2);
    c.privateRoomName = name;
    return c;
  };
  match.play(0, named(0, "attic"));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Veldmoor"); }, 10));
  match.play(1, named(1, "attic"));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(1, "Veldmoor"); }, 10));
  const relay::Room& room = *match.client(1).currentRoom();
  EXPECT_EQ(room.name, "attic");
  EXPECT_EQ(room.activePlayerCount(), 2);
  EXPECT_FALSE(room.isVisible);
  EXPECT_TRUE(GameManager::instance(match.peer(1)).privateRoom);

  // Blanks name no room: nothing is joined and the loading indicator goes away.
  match.play(2, named(2, "   "));
  // Nothing is expected to happen, so there is no condition to wait for; a fixed 3 s gives a wrong
  // join the time to show itself.
  match.harness.run(3);
  EXPECT_TRUE(match.client(2).inLobby());
  EXPECT_EQ(match.peer(2).activeSceneName(), "StartMenu");
  auto* handler = findConnectionHandler(match.peer(2));
  ASSERT_NE(handler, nullptr);
  EXPECT_FALSE(handler->loading->activeSelf());
}

// A failed attempt hides the indicator, says why and leaves the menu able to play again. A
// refusal ends it at once; a service that cannot be reached is tried again first.
TEST(ConnectionHandlerTest, EveryFailedAttemptEndsVisiblyAndTheMenuPlaysAgain) {
  enum class Attempt { JoinByName, CreateByName, Random };
  struct Case {
    const char* name;
    Attempt attempt;
    std::string serverAddress;
    // Tries in all, the first included, so play_retry must appear tries - 1 times: none for a
    // refusal, kMaxTries - 1 for the address without a service.
    int tries;
  };
  const std::string relayAddress(relay::SimNetwork::kDefaultServerAddress);
  for (const Case& c :
       {Case{"join a full room by name", Attempt::JoinByName, relayAddress, 1},
        Case{"create a room whose name a full room has", Attempt::CreateByName, relayAddress, 1},
        Case{"no service at the address", Attempt::Random, "sim:nowhere",
             ConnectionHandler::kMaxTries}}) {
    SCOPED_TRACE(c.name);
    Match match(2);
    // With a limit of 1 the owner alone fills the room, so attic is already full when peer 1 asks
    // for it by either route.
    GameTuning single;
    single.maxPlayers = 1;
    GameManager::instance(match.peer(0)).applyTuning(single);
    auto owner = match.choice(0, 2);
    owner.privateRoomName = "attic";
    match.play(0, owner);
    ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Veldmoor"); }, 10));

    match.openStartMenu(1);
    ConnectionHandler& handler = *findConnectionHandler(match.peer(1));
    auto choice = match.choice(1, 2);
    choice.connection.serverAddress = c.serverAddress;
    {
      // The settings go in before initConnection so that the attempt uses the row's address. Both
      // name fields are filled in every case, which keeps the three rows alike up to the call that
      // starts the attempt.
      engine::World::Scope scope(match.peer(1));
      handler.connectionSettings = choice.connection;
      handler.initConnection(false, choice.nickname);
      handler.joinRoomNameTxt->setText("attic");
      handler.createRoomNameTxt->setText("attic");
      if (c.attempt == Attempt::JoinByName) handler.joinPrivateRoom();
      if (c.attempt == Attempt::CreateByName) handler.createPrivateRoom();
      if (c.attempt == Attempt::Random) handler.joinRandomRoom();
    }
    ASSERT_TRUE(handler.loading->activeSelf());
    ASSERT_TRUE(
        match.harness.runUntil([&] { return !match.events(1, "play_failed").empty(); }, 40));
    EXPECT_EQ(match.events(1, "play_retry").size(), static_cast<std::size_t>(c.tries - 1));
    EXPECT_FALSE(handler.loading->activeSelf());
    EXPECT_TRUE(handler.messageTxt->gameObject().activeSelf());
    EXPECT_EQ(handler.messageTxt->text(), match.events(1, "play_failed")[0]["reason"]);
    EXPECT_FALSE(handler.messageTxt->text().empty());
    EXPECT_EQ(match.peer(1).activeSceneName(), "StartMenu");

    // The same menu plays a public room of another map.
    ASSERT_TRUE(playFromStartMenu(match.peer(1), match.choice(1, 3)));
    // No step has run since the press, so the old message must vanish at the press itself and not
    // once the new room is reached.
    EXPECT_FALSE(handler.messageTxt->gameObject().activeSelf());
    EXPECT_TRUE(match.harness.runUntil([&] { return match.inScene(1, "Map4"); }, 10));
  }
}

// An earlier attempt at a private room leaves nothing behind: the public room of a later play
// closes when its match starts.
TEST(ConnectionHandlerTest, APublicRoomAfterAPrivateAttemptClosesAtTheStart) {
  Match match(1);
  GameTuning countdown;
  countdown.countDownEnabled = true;
  countdown.countDownTime = 1;
  GameManager::instance(match.peer(0)).applyTuning(countdown);
  // The callback is registered before play so that the map gets its QueueManager as it loads; the
  // 1 s countdown above then leads to the start_game event awaited below.
  match.peer(0).sceneLoaded().add([&](int) {
    if (match.peer(0).activeSceneName() == "Veldmoor")
      match.peer(0).createObject("QueueManager").addComponent<QueueManager>();
  });
  auto named = match.choice(0, 2);
  named.privateRoomName = "   ";
  match.play(0, named);
  ASSERT_TRUE(match.harness.runUntil([&] { return match.client(0).inLobby(); }, 10));
  // The blank name has been turned down by now; the extra second lets any late effect of it land
  // before the public play begins.
  match.harness.run(1);

  ASSERT_TRUE(playFromStartMenu(match.peer(0), match.choice(0, 2)));
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Veldmoor"); }, 10));
  ASSERT_TRUE(match.harness.runUntil([&] { return !match.events(0, "start_game").empty(); }, 10));
  match.harness.run(0.5);
  EXPECT_FALSE(match.client(0).currentRoom()->isVisible);
  EXPECT_FALSE(match.client(0).currentRoom()->isOpen);
}

TEST(ConnectionHandlerTest, RegionIsRestoredSavedAndUsedToConnect) {
  // Index 0 has an empty name, and so has an index outside the list on either side, here 7 and -1.
  EXPECT_EQ(regionName(0), "");
  EXPECT_EQ(regionName(3), "eu");
  EXPECT_EQ(regionName(6), "jp");
  EXPECT_EQ(regionName(7), "");
  EXPECT_EQ(regionName(-1), "");

  Match match(2);
  // Saved before the menu opens, because the menu restores the region when it starts.
  SavedData::of(match.peer(1)).saveRegion(4);
  GameManager& game0 = GameManager::instance(match.peer(0));
  game0.isTeamSet = true;
  game0.isEnemy = true;
  game0.trapCount = 5;
  // The fresh peer's dialog dropdown has a scene value of its own, set before the menu starts.
  match.peer(0).sceneLoaded().add([&](int) {
    // Setting without notifying keeps this scene value from counting as a choice by the player,
    // which would be saved and would move the other dropdown.
    if (auto* handler = findConnectionHandler(match.peer(0)))
      handler->dropdownDialog->setValueWithoutNotify(2);
  });
  for (int i : {0, 1}) match.openStartMenu(i);
  // The menu clears what a previous match left.
  EXPECT_FALSE(game0.isTeamSet);
  EXPECT_FALSE(game0.isEnemy);
  EXPECT_EQ(game0.trapCount, 0);

  auto* fresh = findConnectionHandler(match.peer(0));
  auto* saved = findConnectionHandler(match.peer(1));
  ASSERT_TRUE(fresh && saved);
  // A saved region of 0 leaves the dialog at its scene value.
  EXPECT_EQ(fresh->dropdown->value(), 0);
  EXPECT_EQ(fresh->dropdownDialog->value(), 2);
  EXPECT_EQ(saved->myRegion(), Regions::sa);
  EXPECT_EQ(GameManager::instance(match.peer(1)).region, 4);
  EXPECT_EQ(saved->dropdown->value(), 4);
  EXPECT_EQ(saved->dropdownDialog->value(), 4);

  // A choice in the dialog moves both dropdowns and is saved.
  ASSERT_TRUE(saved->dropdownDialog->userSelect(3));
  EXPECT_EQ(saved->dropdown->value(), 3);
  EXPECT_EQ(SavedData::of(match.peer(1)).region(), 3);
  EXPECT_EQ(GameManager::instance(match.peer(1)).region, 3);

  // The relay serves "eu": region 3 is accepted, region 1 refused.
  for (auto [peer, region, joins] : {std::tuple{0, 3, true}, std::tuple{1, 1, false}}) {
    auto c = match.choice(peer, 2);
    c.region = region;
    ASSERT_TRUE(playFromStartMenu(match.peer(peer), c));
  }
  ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(0, "Veldmoor"); }, 10));
  // A refusal loads no scene to wait for, so a fixed second is given before peer 1 is checked.
  match.harness.run(1);
  EXPECT_EQ(match.client(0).region(), "eu");
  EXPECT_FALSE(match.client(1).isConnected());
  EXPECT_EQ(match.client(1).lastDisconnectCause(), relay::DisconnectCause::InvalidRegion);
}

}  // namespace
}  // namespace kh::game
