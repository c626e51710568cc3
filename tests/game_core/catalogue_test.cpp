/*
 * Checks the fixed tables and settings that peers have to agree on: the options a room is created
 * with, the map scene for each index, and which remote calls are buffered. The room options are
 * also sent through a real create call and read back with the typed getters, which shows that
 * their value types survive.
 */
#include <gtest/gtest.h>

#include "game/core/game_manager.h"
#include "game/core/network_catalogue.h"
#include "game/core/room_options.h"
#include "test_support.h"

namespace kh::game {
namespace {

using relay::Value;
using test::Peer;

TEST(RoomOptionsTest, CarryTheMatchSettingsWithTheirTypes) {
  Peer peer("a");
  GameManager& game = GameManager::instance(peer.world);
  // The second argument is the map index, which comes back below as the "Scene" property.
  const relay::RoomOptions options = makeRoomOptions(game, 2);

  EXPECT_EQ(options.maxPlayers, 4);
  EXPECT_EQ(options.playerTtlMs, 120000);
  EXPECT_FALSE(options.cleanupOnLeave);
  EXPECT_TRUE(options.isVisible);
  EXPECT_EQ(options.lobbyProperties, std::vector<std::string>{"Scene"});
  // The comparison covers types as well as values. Whole numbers such as the enemy count are
  // stored as floats while the scene is a 32-bit int, and a getter of another type would not find
  // them.
  EXPECT_EQ(options.customProperties, (relay::Properties{
                                          {"EnemySpeed", Value(6.0f)},
                                          {"EnemyAISpeed", Value(3.5f)},
                                          {"NoOfEnemies", Value(2.0f)},
                                          {"EnableEnemies", Value(false)},
                                          {"Scene", Value(std::int32_t{2})},
                                          {"PlayerSpeed", Value(1.2f)},
                                      }));

  // A room made with them reads back through the typed reads.
  ASSERT_TRUE(peer.client.leaveRoom());
  // Leaving takes effect when the client is serviced, so this must run before a new room is
  // created.
  peer.client.service(0);
  ASSERT_TRUE(peer.client.createRoom("", options));
  peer.client.service(0);
  ASSERT_TRUE(peer.client.inRoom());
  EXPECT_EQ(game.getRoomPropertyFloat(room_keys::PlayerSpeed), 1.2f);
  EXPECT_EQ(game.getRoomPropertyInt(room_keys::Scene), 2);
  // The speed is stored as a float, so the int read gives 0 and not a truncated 1.
  EXPECT_EQ(game.getRoomPropertyInt(room_keys::PlayerSpeed), 0);
  EXPECT_EQ(peer.client.currentRoom()->maxPlayers, 4);
}

// The key is left out altogether when there is no countdown, rather than stored as false. Offline
// mode wins over the enabled setting.
TEST(RoomOptionsTest, CountDownOnlyOnlineAndWhenEnabled) {
  struct Case {
    bool countDownEnabled;
    bool offline;
    bool expected;
  };
  for (const Case& c :
       {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
    Peer peer("a");
    GameManager& game = GameManager::instance(peer.world);
    GameTuning tuning;
    tuning.countDownEnabled = c.countDownEnabled;
    game.applyTuning(tuning);
    game.isOfflineMode = c.offline;
    const relay::Properties props = makeRoomOptions(game, 0).customProperties;
    EXPECT_EQ(props.count("CountDownEnabled"), c.expected ? 1u : 0u);
    if (c.expected) {
      EXPECT_EQ(props.at("CountDownEnabled"), Value(true));
    }
  }
}

// Indices 0 to 3 have their own scenes, and an index outside that range falls back to "Veldmoor",
// the scene of index 2.
TEST(CatalogueTest, MapScenesAndBufferedCalls) {
  EXPECT_EQ(scenes::mapScene(0), "Map3");
  EXPECT_EQ(scenes::mapScene(1), "Scene");
  EXPECT_EQ(scenes::mapScene(2), "Veldmoor");
  EXPECT_EQ(scenes::mapScene(3), "Map4");
  EXPECT_EQ(scenes::mapScene(7), "Veldmoor");
  EXPECT_EQ(scenes::mapScene(-1), "Veldmoor");

  // Exactly the calls a late joiner must replay are buffered.
  std::vector<std::string_view> buffered;
  // The matches are collected in table order, so moving entries in the index also changes the
  // expected list.
  for (const rpc::Entry& entry : rpc::kIndex)
    if (relay::isBuffered(entry.target)) buffered.push_back(entry.method);
  EXPECT_EQ(buffered,
            (std::vector<std::string_view>{"StartGame", "RPC_Destroy", "RPC_HandleFuseBox",
                                           "RPC_HandleGenerator", "RPC_HandleEmissionColor"}));
}

}  // namespace
}  // namespace kh::game
