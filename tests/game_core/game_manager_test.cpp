#include "game/core/game_manager.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "game/core/network_catalogue.h"
#include "game/core/saved_data.h"
#include "test_support.h"

namespace kh::game {
namespace {

using relay::Value;
using test::Peer;

// Two scenes that each carry a game state object, as the start menu and a map may.
std::shared_ptr<engine::SceneCatalogue> twoScenesWithGameState() {
  auto scenes = std::make_shared<engine::SceneCatalogue>();
  for (const char* name : {"Menu", "Map3"}) {
    // The builder runs when its scene is loaded, so each load brings another GameManager into the
    // world. The names are added in order, which makes "Menu" scene 0.
    scenes->add(name, [](engine::World& world) {
      world.createObject("GameManager").addComponent<GameManager>();
      world.createObject("Floor");
    });
  }
  return scenes;
}

// A lookup must not create the object as a side effect. instance() throws in both forms, while
// existing() returns null for callers that can do without a game state.
TEST(GameManagerTest, ReadingAMissingGameStateIsAnErrorThatCreatesNothing) {
  engine::World world;
  // Makes this the current World for as long as the scope lives. The form of instance() without an
  // argument depends on it.
  engine::World::Scope scope(world);
  // Written out by hand instead of with EXPECT_THROW because the message is checked too: it has to
  // name what is missing.
  try {
    GameManager::instance();
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find("GameManager"), std::string::npos) << error.what();
  }
  EXPECT_THROW(GameManager::instance(world), std::logic_error);
  EXPECT_EQ(world.find("GameManager"), nullptr);
  EXPECT_EQ(GameManager::existing(world), nullptr);
}

TEST(GameManagerTest, SetUpCreatesTheGameStateObjectOnce) {
  engine::World world;
  engine::World::Scope scope(world);
  GameManager& game = GameManager::create(world);
  EXPECT_EQ(game.gameObject().name(), "GameManager");
  // The object belongs to the persistent scene and not to the active one, so loading another scene
  // does not take it away.
  EXPECT_EQ(game.gameObject().sceneHandle(), engine::kPersistentScene);
  EXPECT_EQ(&GameManager::instance(), &game);
  // A second create() returns the existing object, so set-up code may run more than once.
  EXPECT_EQ(&GameManager::create(world), &game);
  EXPECT_EQ(world.findObjectsOfType<GameManager>().size(), 1u);

  // Initial values.
  EXPECT_FALSE(game.isOfflineMode);
  EXPECT_EQ(game.skin, "Default");
  EXPECT_EQ(game.enemyAiSpeed, 2.0f);
  EXPECT_EQ(game.enemyNos, 1);
  // Every built-in tuning value.
  const GameTuning& t = game.tuning();
  // Tuples compare a group of values in one statement. The order on both sides must match, since
  // the elements are paired by position.
  EXPECT_EQ(std::tuple(t.enemyAISpeed, t.playerSpeed, t.enemySpeed, t.noOfEnemies, t.patrolSpeed,
                       t.iosVersionCode, t.androidVersionCode),
            std::tuple(3.5f, 1.2f, 6.f, 2.f, 2.f, 0.f, 0.f));
  EXPECT_EQ(std::tuple(t.noOfCoins, t.maxPlayers, t.noOfStonesToSpawn, t.countDownTime,
                       t.noOfStonesToReward, t.noOfStonesAtStart),
            std::tuple(15, 4, 70, 30, 1, 0));
  EXPECT_EQ(std::tuple(t.enableEnemies, t.enableTutorial, t.enableBannerAds, t.enableThirdEnemy,
                       t.enableRewardedAds, t.enableAllPatrolWaypoints, t.spawnExtraKeys),
            std::tuple(false, false, false, false, true, false, true));
  EXPECT_EQ(std::tuple(t.countDownEnabled, t.showInterstitialAtStart, t.enableNativeRating,
                       t.enableLevelManager, t.enablePauseMenuAds, t.enableDeathInterstitialAds),
            std::tuple(false, true, false, false, false, false));
  EXPECT_FALSE(game.referenceHolder);
}

// The first game state comes from the menu scene, and the map scene then brings a second one. The
// older object must win, because it holds the values chosen so far.
TEST(GameManagerTest, SecondSceneCopyDestroysItselfAndValuesStay) {
  // The peer is built without a game state of its own, so that the one from the menu scene is the
  // first.
  Peer peer("a", twoScenesWithGameState(), Peer::GameState::Absent);
  engine::World& world = peer.world;
  world.loadScene(0);
  world.step(1.0 / 60);
  engine::World::Scope scope(world);
  GameManager& game = GameManager::instance();
  ASSERT_EQ(world.findObjectsOfType<GameManager>().size(), 1u);

  // These values differ from the defaults, so they would be lost visibly if the new copy replaced
  // the old object.
  game.ghostMode = true;
  game.selectedMap = 3;
  game.remoteConfigApplied = true;
  world.settings().targetFrameRate = 30;  // changed after the first enable

  world.loadScene("Map3");
  world.step(1.0 / 60);  // the map's copy wakes, then goes at the end of the next frame
  world.step(1.0 / 60);

  ASSERT_EQ(world.findObjectsOfType<GameManager>(true).size(), 1u);
  EXPECT_EQ(&GameManager::instance(), &game);
  EXPECT_EQ(world.activeSceneName(), "Map3");
  EXPECT_TRUE(game.ghostMode);
  EXPECT_EQ(game.selectedMap, 3);
  EXPECT_TRUE(game.remoteConfigApplied);
  // The copy applied no start-up settings of its own.
  EXPECT_EQ(world.settings().targetFrameRate, 30);
}

// Devices below 2000 MB drop to quality level 0, and from 2000 upwards the level stays as it was.
// The cases 1999 and 2000 pin the boundary.
TEST(GameManagerTest, FirstEnableAppliesEngineSettings) {
  struct Case {
    int memoryMb;
    int expectedQuality;
  };
  for (const Case& c : {Case{1999, 0}, Case{2000, 2}, Case{512, 0}, Case{8192, 2}}) {
    SCOPED_TRACE(c.memoryMb);
    engine::World world;
    engine::ApplicationSettings& settings = world.settings();
    settings.systemMemoryMb = c.memoryMb;
    // Set before create(), because the settings are applied while the object is being created. A
    // start value other than 0 makes the drop visible.
    settings.qualityLevel = 2;
    GameManager::create(world);
    EXPECT_EQ(settings.qualityLevel, c.expectedQuality);
    EXPECT_EQ(settings.targetFrameRate, 60);
    EXPECT_FALSE(settings.loggingEnabled);
    EXPECT_TRUE(settings.neverSleep);
  }
}

// The start-up step runs once per object and not on each enable. Switching the component off and
// on must neither reset the config flag nor overwrite a frame rate chosen later.
TEST(GameManagerTest, EnablingAgainAppliesNothingMore) {
  Peer peer("a");
  GameManager& game = GameManager::instance(peer.world);
  game.remoteConfigApplied = true;
  peer.world.settings().targetFrameRate = 30;
  game.setEnabled(false);
  game.setEnabled(true);
  EXPECT_TRUE(game.remoteConfigApplied);
  EXPECT_EQ(peer.world.settings().targetFrameRate, 30);
}

// The typed getters do not convert: a value of any other type reads as zero or false, just like a
// missing key. A 64-bit 7 is therefore not seen by the int read, nor the string "1.5" by the float
// read.
TEST(GameManagerTest, RoomPropertyReadsKeepTheExactType) {
  struct Case {
    const char* name;
    Value stored;  // null: the key is missing
    float asFloat;
    bool asBool;
    int asInt;
    double asDouble;
  };
  const std::vector<Case> cases = {
      {"float", Value(1.5f), 1.5f, false, 0, 0.0},
      {"missing", Value(), 0.0f, false, 0, 0.0},
      {"int", Value(std::int32_t{2}), 0.0f, false, 2, 0.0},
      {"bool", Value(true), 0.0f, true, 0, 0.0},
      {"double", Value(12.25), 0.0f, false, 0, 12.25},
      {"long", Value(std::int64_t{7}), 0.0f, false, 0, 0.0},
      {"string", Value("1.5"), 0.0f, false, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer("a");
    // A null stands for the missing key, so nothing is written in that case and the getters have
    // to fall back.
    if (!c.stored.isNull()) {
      ASSERT_TRUE(peer.client.setRoomProperties({{"PlayerSpeed", c.stored}}));
    }
    // The peer is not serviced between the write and the reads, so its own write must be readable
    // at once.
    const GameManager& game = GameManager::instance(peer.world);
    EXPECT_EQ(game.getRoomPropertyFloat(room_keys::PlayerSpeed), c.asFloat);
    EXPECT_EQ(game.getRoomPropertyBool(room_keys::PlayerSpeed), c.asBool);
    EXPECT_EQ(game.getRoomPropertyInt(room_keys::PlayerSpeed), c.asInt);
    EXPECT_EQ(game.getRoomPropertyDouble(room_keys::PlayerSpeed), c.asDouble);
  }
}

// Records the property changes the client reports to this peer.
struct ChangeRecorder : relay::ClientListener {
  // One entry per callback, holding the changed keys alone and not the full set, so the vector
  // sizes count the callbacks.
  std::vector<relay::Properties> room;
  std::vector<relay::Properties> player;
  void onRoomPropertiesUpdate(const relay::Properties& changed) override {
    room.push_back(changed);
  }
  void onPlayerPropertiesUpdate(const relay::Player&, const relay::Properties& changed) override {
    player.push_back(changed);
  }
};

// Each setter writes one key and leads to one callback of its own. The sender is notified of its
// own changes like any other peer, so game code can react in the callback alone.
TEST(GameManagerTest, OneKeyWritesReachTheSenderThroughTheCallbacks) {
  Peer peer("a");
  ChangeRecorder recorder;
  peer.client.addListener(&recorder);
  GameManager& game = GameManager::instance(peer.world);

  game.setPropertyBool(true, item_flags::RedKey);
  game.setPropertyInt(2, room_keys::Enemies);
  game.setPlayerPropertyBool(true, player_keys::Hiding);
  game.setPlayerPropertyInt(3, player_keys::Skin);
  // Callbacks are delivered while the client is serviced, so the recorder is checked after this
  // call.
  peer.client.service(0);

  const relay::Properties& props = peer.client.currentRoom()->properties;
  EXPECT_EQ(props.at("RedKey"), Value(true));
  EXPECT_EQ(props.at("enemies"), Value(std::int32_t{2}));
  EXPECT_TRUE(game.getRoomPropertyBool("RedKey"));
  EXPECT_EQ(game.getRoomPropertyInt("enemies"), 2);
  const relay::Properties& mine = peer.client.localPlayer()->properties;
  EXPECT_EQ(mine.at("Hiding"), Value(true));
  EXPECT_EQ(mine.at("Skin"), Value(std::int32_t{3}));

  // Two writes give two separate updates in the order they were made; they are not merged into
  // one.
  ASSERT_EQ(recorder.room.size(), 2u);
  EXPECT_EQ(recorder.room[0], (relay::Properties{{"RedKey", Value(true)}}));
  EXPECT_EQ(recorder.room[1], (relay::Properties{{"enemies", Value(std::int32_t{2})}}));
  ASSERT_EQ(recorder.player.size(), 2u);
  EXPECT_EQ(recorder.player[0], (relay::Properties{{"Hiding", Value(true)}}));
  // The client holds a plain pointer, and the recorder is destroyed before the peer because it was
  // declared later. It has to be removed here.
  peer.client.removeListener(&recorder);
}

// With no room to write to, the setters return without an error and the getters give their zero
// values, so callers need not check first.
TEST(GameManagerTest, PropertyOperationsOutsideARoomDoNothing) {
  Peer peer("a");
  ASSERT_TRUE(peer.client.leaveRoom());
  peer.client.service(0);
  ASSERT_FALSE(peer.client.inRoom());
  GameManager& game = GameManager::instance(peer.world);
  game.setPropertyInt(1, "enemies");
  game.setPlayerPropertyBool(true, "Hiding");
  EXPECT_EQ(game.getRoomPropertyInt("enemies"), 0);
}

// This world has no network client at all, which is a different path from being outside a room.
// The property calls must tolerate it in the same way.
TEST(GameManagerTest, PropertyOperationsWithoutANetworkDoNothing) {
  engine::World world;
  ASSERT_EQ(networkClient(world), nullptr);
  GameManager& game = GameManager::create(world);
  game.setPropertyBool(true, "RedKey");
  game.setPlayerPropertyInt(1, "Skin");
  EXPECT_FALSE(game.getRoomPropertyBool("RedKey"));
  EXPECT_EQ(game.getRoomPropertyFloat("PlayerSpeed"), 0.0f);
}

TEST(GameManagerTest, CoinsReachTheSubscribersOfTheMoment) {
  Peer peer("a");
  engine::World::Scope scope(peer.world);
  GameManager& game = GameManager::instance();
  game.addCoins(5);  // nobody listens: saved, not told

  std::vector<int> counter;
  auto token = GameManager::onCoinCollected().subscribe([&](int amt) { counter.push_back(amt); });
  // A subscriber that unsubscribes itself while being called.
  AtomicEvent<int>::Token once = 0;
  int onceCalls = 0;
  once = GameManager::onCoinCollected().subscribe([&](int) {
    ++onceCalls;
    GameManager::onCoinCollected().unsubscribe(once);
  });
  game.addCoins(3);
  game.addCoins(10);
  EXPECT_EQ(counter, (std::vector<int>{3, 10}));
  EXPECT_EQ(onceCalls, 1);

  GameManager::onCoinCollected().unsubscribe(token);
  EXPECT_FALSE(GameManager::onCoinCollected().hasSubscribers());
  game.addCoins(4);
  EXPECT_EQ(counter, (std::vector<int>{3, 10}));
}

// Adds collected coins to the saved total while enabled, as the coin counter does.
struct SavingCoinCounter : engine::Component {
  // Holds the subscription made in onEnable() so that onDisable() can end exactly that one. A
  // token that was not kept would leave a callback with a stale this behind.
  AtomicEvent<int>::Token token = 0;
  void onEnable() override {
    // Passes the world explicitly, so the component also works when no Scope is open, as in the
    // test below.
    token = GameManager::onCoinCollected(world()).subscribe([this](int amt) {
      SavedData saved = SavedData::of(world());
      // Reads the stored total and adds to it, so amounts build up across calls instead of
      // replacing each other.
      saved.saveCoins(saved.coins() + amt);
    });
  }
  void onDisable() override { GameManager::onCoinCollected(world()).unsubscribe(token); }
};

TEST(GameManagerTest, CoinsWhileNoCounterListensAreSavedAtOnce) {
  Peer peer("a");
  auto& counter = peer.world.createObject("Coins").addComponent<SavingCoinCounter>();
  GameManager& game = GameManager::instance(peer.world);
  game.addCoins(5);
  counter.setEnabled(false);
  game.addCoins(3);
  EXPECT_EQ(SavedData::of(peer.world).coins(), 8);
  counter.setEnabled(true);
  game.addCoins(2);  // the counter saves it, once
  EXPECT_EQ(SavedData::of(peer.world).coins(), 10);
  // The counter unsubscribes while the World is torn down, after or before the game state.
}

// Two peers live in one process, as when a test plays both sides. Flags, room properties and coin
// subscribers all belong to a World, so nothing done in one may show up in the other.
TEST(GameManagerTest, TwoWorldsNeverSeeEachOthersGameState) {
  Peer a("a");
  Peer b("b");
  int coinsOfA = 0;
  int coinsOfB = 0;
  {
    // The calls without an argument act on this peer until the block ends. The next block then
    // does the same for the other peer.
    engine::World::Scope scope(a.world);
    GameManager::instance().ghostMode = true;
    GameManager::instance().setPropertyBool(true, "Fuse");
    GameManager::onCoinCollected().subscribe([&](int amt) { coinsOfA += amt; });
  }
  {
    engine::World::Scope scope(b.world);
    GameManager& game = GameManager::instance();
    EXPECT_FALSE(game.ghostMode);
    EXPECT_FALSE(game.getRoomPropertyBool("Fuse"));
    GameManager::onCoinCollected().subscribe([&](int amt) { coinsOfB += amt; });
    // The event is raised in the second world, so its own subscriber gets 7 and the first world's
    // gets nothing.
    game.addCoins(7);
  }
  EXPECT_NE(&GameManager::instance(a.world), &GameManager::instance(b.world));
  EXPECT_TRUE(GameManager::instance(a.world).getRoomPropertyBool("Fuse"));
  EXPECT_EQ(coinsOfA, 0);
  EXPECT_EQ(coinsOfB, 7);
}

// With no Scope open there is no current World to look in, which is reported in the same way as a
// missing game state.
TEST(GameManagerTest, InstanceOutsideAnyWorldIsAnError) {
  EXPECT_THROW(GameManager::instance(), std::logic_error);
}

}  // namespace
}  // namespace kh::game
