/*
 * Runs the start queue of a room on several simulated peers and checks when the match starts, who
 * is moved where and when the room closes. Match holds one engine World and one relay client per
 * peer, and its scene builder makes the map in each World that loads it. A test sets its options
 * on Match first, since the map and the room are built from them, then lets peer 0 create the
 * room, joins the others and runs the harness until a condition holds or a limit of simulated
 * seconds is reached. Results are read from the queue, the room properties and the events recorded
 * on each peer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "engine/physics/collider.h"
#include "engine/ui/graphics.h"
#include "game/actors/spawn_manager.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/core/room_options.h"
#include "game/net/queue_manager.h"
#include "game/world/instantiation_manager_base.h"
#include "game/world/reference_holder.h"
#include "kit/network_link.h"
#include "sim/harness.h"

namespace kh::game {
namespace {

using engine::Vec3;

constexpr const char* kMapScene = "QueueMap";

// Population that only counts its enemy spawns.
class PopulationStandIn : public InstantiationManagerBase {
 public:
  // Counts calls only, so a second spawn shows up as 2 instead of passing unseen.
  void initiateEnemySpawn() override { ++spawns; }
  int spawns = 0;

 protected:
  void initialise() override {}
  void onJoinedRoomCheck() override {}
};

// The parts of a map scene the start queue needs: the hub with a start and a waiting area, the
// player spawner with the player entry, and the queue, whose enemy spawns are counted per peer.
struct Match {
  // The option builder stores a reference to this object before the harness exists. That works
  // because it is used only later, when a peer loads the map scene.
  explicit Match(int peers, double frameRate = 60) : harness(options(peers, frameRate, *this)) {
    for (int i = 0; i < harness.peerCount(); ++i) {
      engine::World& w = harness.peer(i);
      auto& events = w.addSystem<MatchEvents>();
      events.setRecording(true);
      GameTuning tuning;
      // On for every peer by default; a test that wants no countdown applies a fresh GameTuning to
      // peer 0 before create().
      tuning.countDownEnabled = true;
      GameManager::create(w).applyTuning(tuning);
      harness.client(i)->setNickname("p" + std::to_string(i));
      // Only peer 0 ever calls loadScene; the other peers reach the map by following the room's
      // scene.
      harness.client(i)->setAutomaticallySyncScene(true);
      relay::AppSettings settings;
      settings.serverAddress = std::string(relay::SimNetwork::kDefaultServerAddress);
      // EXPECT rather than ASSERT here and below, because a failing ASSERT returns from the
      // function and gtest does not allow that in a constructor.
      EXPECT_TRUE(harness.client(i)->connect(settings));
    }
    EXPECT_TRUE(harness.runUntil(
        [&] {
          for (int i = 0; i < harness.peerCount(); ++i)
            if (!harness.client(i)->isConnectedAndReady()) return false;
          return true;
        },
        5.0));
  }

  // Static, as it runs in the initialiser of the harness; it must not read a member of match, only
  // hand the reference on.
  static sim::HarnessOptions options(int peers, double frameRate, Match& match) {
    auto templates = std::make_shared<engine::TemplateLibrary>();
    templates->add(kPlayerTemplate,
                   [](engine::GameObject& root) { root.addComponent<kit::NetworkIdentity>(); });
    auto scenes = std::make_shared<engine::SceneCatalogue>();
    scenes->add("Menu", [](engine::World&) {});
    scenes->add(kMapScene, [&match](engine::World& w) { match.buildMap(w); });
    sim::HarnessOptions o;
    o.peers = peers;
    o.frameRate = frameRate;
    o.templates = templates;
    o.scenes = scenes;
    return o;
  }

  void buildMap(engine::World& w) {
    // Held until the function returns, so the queue does not wake before its texts, its spawner
    // and its sibling population are in place.
    engine::World::Construction construction(w);
    // Makes a volume 2 wide, 1 high and 2 deep. Around the centre (10, 0, 0) it covers x from 9 to
    // 11 and z from -1 to 1, the same limits inArea() tests, so a new size here needs a new limit
    // there.
    auto box = [&](const char* name, Vec3 center) {
      engine::GameObject& o = w.createObject(name);
      o.transform().setPosition(center);
      auto& c = o.addComponent<engine::BoxCollider>();
      c.setSize({2, 1, 2});
      c.setEnabled(false);
      return &c;
    };
    auto& hub = w.createObject("ReferenceHolder").addComponent<ReferenceHolder>();
    hub.spawnAreas.push_back(box("SpawnArea", startCenter));
    hub.waitingArea = box("WaitingArea", waitingCenter);
    engine::GameObject& spawner = w.createObject("SpawnManager");
    spawner.addComponent<SpawnManager>();
    spawner.addComponent<PlayerEntry>();
    engine::GameObject& queueObject = w.createObject("QueueManager");
    auto& queue = queueObject.addComponent<QueueManager>();
    queue.waitText = &w.createObject("WaitText");
    queue.countText = &w.createObject("CountText").addComponent<engine::Text>();
    // Copied into the callback below, which outlives this function. The name is also the key under
    // which spawns() looks up the count, so the two must stay the same.
    std::string peer = w.name();
    if (withPopulation)
      queueObject.addComponent<PopulationStandIn>();
    else
      queue.enemySpawner = [this, peer] { ++enemySpawns[peer]; };
  }

  relay::Client& client(int i) { return *harness.client(i); }
  engine::World& world(int i) { return harness.peer(i); }
  QueueManager* queue(int i) { return world(i).findObjectOfType<QueueManager>(); }
  GameManager& game(int i) { return GameManager::instance(world(i)); }
  int spawns(int i) {
    // A peer that never spawned has no entry yet; operator[] adds one with 0, which is the wanted
    // answer.
    if (!withPopulation) return enemySpawns[world(i).name()];
    auto* population = world(i).findObjectOfType<PopulationStandIn>();
    // Gives -1 without a population, so that a test expecting 0 spawns fails instead of passing on
    // a map that was never built.
    return population ? population->spawns : -1;
  }

  // Peer 0 creates the room and loads the map; the others join later.
  void create() {
    // A failed ASSERT leaves only this helper. The test records the failure and still goes on with
    // its next line.
    ASSERT_TRUE(client(0).createRoom("house", makeRoomOptions(game(0), 0)));
    ASSERT_TRUE(harness.runUntil([&] { return client(0).inRoom(); }, 5.0));
    ASSERT_TRUE(client(0).loadScene(kMapScene));
  }
  // Only sends the request. The caller has to run the harness until inMap(i) holds before it uses
  // queue(i) or character(i), which are null until then.
  void join(int i) { ASSERT_TRUE(client(i).joinRoom("house")); }
  // The scene and the player's character arrive separately, so both are asked for.
  bool inMap(int i) { return queue(i) && character(i); }
  engine::GameObject* character(int i) {
    ReferenceHolder* hub = game(i).referenceHolder.get();
    return hub ? hub->character.get() : nullptr;
  }
  std::vector<nlohmann::json> events(int i, const std::string& name) {
    std::vector<nlohmann::json> out;
    // An entry without an "event" field reads as an empty name and is skipped for the names used
    // here.
    for (const auto& e : world(i).system<MatchEvents>()->recorded())
      if (e.value("event", "") == name) out.push_back(e);
    return out;
  }
  // Needs a character on that peer. Height is left out, so only the place on the floor counts.
  bool inArea(int i, Vec3 center) {
    const Vec3 p = character(i)->transform().position();
    return std::abs(p.x - center.x) <= 1 && std::abs(p.z - center.z) <= 1;
  }

  Vec3 startCenter{10, 0, 0};
  Vec3 waitingCenter{-10, 0, 0};
  std::map<std::string, int> enemySpawns;
  // Read while the map is built, so it must be set before create().
  bool withPopulation = false;  // the queue calls the population on its object
  // Declared last and therefore destroyed first: the Worlds hold callbacks that write to
  // enemySpawns and read the centres above, which must still exist then.
  sim::Harness harness;
};

TEST(QueueManager, TheFourthPlayerStartsTheCountdownMatchAtOnce) {
  Match m(4);
  // One known skin, one unknown and two peers left at the default; the end of the test checks the
  // number each of them turns into.
  m.game(1).skin = "Daisy";
  m.game(2).skin = "NoSuchSkin";
  m.create();
  // The order of joining gives the actor numbers: peer 0 is actor 1, peer 1 is actor 2 and so on,
  // which the skin table below relies on.
  for (int i = 1; i < 3; ++i) m.join(i);
  ASSERT_TRUE(m.harness.runUntil([&] { return m.inMap(0) && m.inMap(1) && m.inMap(2); }, 5.0));
  ASSERT_TRUE(m.harness.runUntil([&] { return m.queue(2)->isTimeToStartKnown(); }, 5.0));
  const double st = m.client(0).currentRoom()->properties.at("st").asDouble();
  // The countdown lasts 30 s; the tolerance covers the time that has passed since the master wrote
  // "st".
  EXPECT_NEAR(st - m.client(0).serverTime(), 30, 1.5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(m.inArea(i, m.waitingCenter)) << "peer " << i << " waits";
    EXPECT_TRUE(m.queue(i)->isCountDownEnabled());
  }

  // A start sent by a peer that is not the master is refused everywhere.
  m.client(1).rpc(kQueueManagerViewId, rpc::StartGame, relay::RpcTarget::AllBuffered);
  m.harness.run(1.0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(m.queue(i)->hasGameStarted()) << "peer " << i;

  // Second 10 of the countdown: the fourth player fills the room.
  ASSERT_TRUE(m.harness.runUntil([&] { return m.client(0).serverTime() >= st - 20; }, 30.0));
  m.join(3);
  ASSERT_TRUE(m.harness.runUntil(
      [&] {
        for (int i = 0; i < 4; ++i)
          if (!m.queue(i) || !m.queue(i)->hasGameStarted()) return false;
        return true;
      },
      5.0));
  // The fourth player joined with about 20 s left. More than 15 s left now means that the full
  // room started the match, not the clock.
  EXPECT_LT(m.client(0).serverTime(), st - 15) << "started well before the start time";
  m.harness.run(0.5);
  const relay::Room& room = *m.client(1).currentRoom();
  EXPECT_FALSE(room.isOpen);
  EXPECT_FALSE(room.isVisible);
  EXPECT_TRUE(m.queue(0)->closedRoom());
  EXPECT_EQ(m.events(0, "room_closed").size(), 1u);

  // Everybody saw the same start time, counts down and is moved to the start area.
  m.harness.run(3.5);
  // 0.5 s and 3.5 s have passed since the start, together more than the 3 s between the start and
  // the move.
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(m.queue(i)->timeToStart(), st) << "peer " << i;
    auto times = m.events(i, "start_time");
    ASSERT_FALSE(times.empty()) << "peer " << i;
    EXPECT_DOUBLE_EQ(times.back()["st"].get<double>(), st);
    // Exactly one start on each peer, also on peer 3, which joined after the refused buffered
    // call.
    EXPECT_EQ(m.events(i, "start_game").size(), 1u) << "peer " << i;
    ASSERT_EQ(m.events(i, "teleported").size(), 1u) << "peer " << i;
    EXPECT_TRUE(m.inArea(i, m.startCenter)) << "peer " << i;
    EXPECT_TRUE(m.queue(i)->closedRoom()) << "peer " << i;
    EXPECT_EQ(m.spawns(i), i == 0 ? 1 : 0) << "only the master spawns the enemies";
  }
  const auto position = m.events(3, "teleported")[0]["position"];
  const Vec3 at = m.character(3)->transform().position();
  EXPECT_FLOAT_EQ(position[0].get<float>(), at.x);

  // The skin each peer wrote, as the master sees it.
  const std::map<int, int> expectedSkins{{1, 0}, {2, 3}, {3, 0}, {4, 0}};
  for (const auto& [actor, skin] : expectedSkins)
    EXPECT_EQ(room.player(actor)->properties.at("Skin").asInt(-1), skin) << "actor " << actor;
}

TEST(QueueManager, APrivateRoomStaysOpenAndALateJoinerCountsDownAlone) {
  Match m(3);
  // Set on every peer before the room is created.
  for (int i = 0; i < 3; ++i) m.game(i).privateRoom = true;
  m.create();
  m.join(1);
  // The limit of 40 s leaves room for the whole countdown of 30 s, as two players do not fill the
  // room.
  ASSERT_TRUE(m.harness.runUntil(
      [&] { return m.inMap(1) && m.queue(0)->hasGameStarted() && m.queue(1)->hasGameStarted(); },
      40.0));
  const double st = m.queue(0)->timeToStart();
  EXPECT_GE(m.client(0).serverTime(), st) << "two of four players: the start time decides";
  m.harness.run(5.0);
  EXPECT_TRUE(m.client(1).currentRoom()->isOpen);
  EXPECT_FALSE(m.client(1).currentRoom()->isVisible);
  // In a private room closedRoom() is true while isOpen is true as well: the closing step has run,
  // but it only hid the room.
  EXPECT_TRUE(m.queue(0)->closedRoom());

  // The late joiner gets the start from the room buffer and is moved 3 s later; nobody else
  // starts again.
  m.join(2);
  ASSERT_TRUE(m.harness.runUntil([&] { return m.inMap(2) && m.queue(2)->hasGameStarted(); }, 5.0));
  EXPECT_TRUE(m.inArea(2, m.waitingCenter));
  // The move follows 3 s after the start, so 4 s is enough for it and too short for another
  // countdown.
  ASSERT_TRUE(m.harness.runUntil([&] { return !m.events(2, "teleported").empty(); }, 4.0));
  EXPECT_TRUE(m.inArea(2, m.startCenter));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.events(i, "start_game").size(), 1u) << "peer " << i;
    EXPECT_EQ(m.spawns(i), i == 0 ? 1 : 0) << "peer " << i;
  }
}

// A player cut off during the countdown comes back as itself: before the start it starts with
// the others; after the start (the starting master gone meanwhile, the room sealed) it starts at
// once from the room buffer.
TEST(QueueManager, APlayerWhoRejoinsDuringOrAfterTheCountdownStarts) {
  // Each case gets a new Match, so no room, buffer or recorded event carries over.
  for (const bool afterStart : {false, true}) {
    SCOPED_TRACE(afterStart ? "rejoins after the start" : "rejoins during the countdown");
    Match m(3);
    m.create();
    for (int i = 1; i < 3; ++i) m.join(i);
    ASSERT_TRUE(m.harness.runUntil([&] { return m.inMap(0) && m.inMap(1) && m.inMap(2); }, 5.0));
    ASSERT_TRUE(m.harness.runUntil([&] { return m.queue(1)->isTimeToStartKnown(); }, 5.0));
    // Read before the cut, to compare with the number after the rejoin.
    const int actor = m.client(1).localActorNumber();

    relay::SimNetwork& network = *m.harness.network();
    network.setPartitioned(m.harness.link(1), true);
    // The client notices the cut only after a while; rejoining makes sense once it knows that it
    // is disconnected.
    ASSERT_TRUE(m.harness.runUntil([&] { return !m.client(1).isConnected(); }, 30.0));
    if (afterStart) {
      ASSERT_TRUE(m.harness.runUntil([&] { return m.queue(0)->hasGameStarted(); }, 40.0));
      // The master that started leaves; the room is closed and has another master.
      ASSERT_TRUE(m.client(0).leaveRoom());
      // Peer 1 is cut off and peer 0 has left, so peer 2 is the only one that can take over.
      ASSERT_TRUE(m.harness.runUntil([&] { return m.client(2).isMasterClient(); }, 5.0));
      ASSERT_FALSE(m.client(2).currentRoom()->isOpen);
    }
    network.setPartitioned(m.harness.link(1), false);
    ASSERT_TRUE(m.client(1).reconnectAndRejoin());
    ASSERT_TRUE(m.harness.runUntil([&] { return m.client(1).inRoom(); }, 10.0));
    // The same number means the old place in the room was taken up again, not a new player added.
    EXPECT_EQ(m.client(1).localActorNumber(), actor);
    // Covers both cases: what is left of the countdown plus the 3 s before the move, or just those
    // 3 s.
    ASSERT_TRUE(m.harness.runUntil([&] { return !m.events(1, "teleported").empty(); }, 40.0));
    EXPECT_TRUE(m.queue(1)->hasGameStarted());
    EXPECT_TRUE(m.inArea(1, m.startCenter));
    EXPECT_EQ(m.events(1, "start_game").size(), 1u);
  }
}

TEST(QueueManager, WithoutTheCountdownTheRoomClosesTenMinutesAfterTheClockWasRead) {
  // With 10 frames a second the ten minutes take about 6000 frames; at the default 60 they would
  // take 36000.
  Match m(2, 10);
  m.withPopulation = true;
  GameTuning tuning;  // the countdown is off
  // Only peer 0, which creates the room, is changed. Peer 1 keeps its countdown setting and must
  // still follow the room.
  m.game(0).applyTuning(tuning);
  m.create();
  m.join(1);
  ASSERT_TRUE(m.harness.runUntil([&] { return m.inMap(0) && m.inMap(1); }, 5.0));
  ASSERT_TRUE(m.harness.runUntil([&] { return m.queue(1)->isTimeToStartKnown(); }, 5.0));
  const double closing = m.queue(0)->timeToStart();
  EXPECT_NEAR(closing - m.client(0).serverTime(), 600, 2);
  EXPECT_DOUBLE_EQ(m.queue(1)->timeToStart(), closing);
  EXPECT_EQ(m.spawns(0), 1) << "enemies at once on the master";
  EXPECT_EQ(m.spawns(1), 0);
  EXPECT_TRUE(m.inArea(0, m.startCenter));
  EXPECT_TRUE(m.inArea(1, m.startCenter));
  EXPECT_FALSE(m.queue(0)->hasGameStarted()) << "no start call without the countdown";

  // Stops one second early to show the room still open, then allows 3 s for the closing to reach
  // peer 1.
  ASSERT_TRUE(m.harness.runUntil([&] { return m.client(0).serverTime() >= closing - 1; }, 700));
  EXPECT_TRUE(m.client(1).currentRoom()->isOpen);
  ASSERT_TRUE(m.harness.runUntil([&] { return !m.client(1).currentRoom()->isOpen; }, 3.0));
  EXPECT_FALSE(m.client(1).currentRoom()->isVisible);
  EXPECT_TRUE(m.queue(1)->closedRoom());
  // Closing the room must not spawn the enemies a second time.
  EXPECT_EQ(m.spawns(0), 1);
}

TEST(QueueManager, APopulationAddedAfterTheQueueIsTakenWhenTheQueueStarts) {
  Match m(1);
  GameTuning tuning;  // the countdown is off: the master spawns the enemies at queue start
  m.game(0).applyTuning(tuning);
  m.create();
  ASSERT_TRUE(m.harness.runUntil([&] { return m.inMap(0); }, 5.0));
  // Outside a construction the queue wakes before its sibling exists.
  engine::GameObject& object = m.world(0).createObject("LateQueue");
  object.addComponent<QueueManager>();
  // The queue of the map spawns through its callback here, so this count comes from the late queue
  // alone.
  auto& population = object.addComponent<PopulationStandIn>();
  m.harness.run(0.2);
  EXPECT_EQ(population.spawns, 1);
}

TEST(QueueManager, TakingAKeyRemovesEveryCopyOfItsColour) {
  Match m(1);
  m.create();
  ASSERT_TRUE(m.harness.runUntil([&] { return m.inMap(0); }, 5.0));
  engine::World& w = m.world(0);
  engine::GameObject& red1 = w.createObject("KeyRed");
  // A copy below another object, to show that nested keys are found too.
  engine::GameObject& red2 = w.createObject("KeyRed", &w.createObject("Drawer").transform());
  engine::GameObject& blue = w.createObject("KeyBlue");
  // The room property alone triggers the removal; no key is picked up here.
  m.client(0).setRoomProperties({{"RedKey", relay::Value(true)}});
  m.harness.run(0.5);
  EXPECT_FALSE(red1.activeSelf());
  EXPECT_FALSE(red2.activeSelf());
  EXPECT_TRUE(blue.activeSelf());
  // A value that is not a key kind removes nothing.
  m.queue(0)->onKeyPickedUp(7);
  EXPECT_TRUE(blue.activeSelf());
}

TEST(QueueManager, AStartTimeThatIsNotATimeIsIgnored) {
  Match m(1);
  m.create();
  ASSERT_TRUE(m.harness.runUntil([&] { return m.inMap(0); }, 5.0));
  ASSERT_TRUE(m.harness.runUntil([&] { return m.queue(0)->isTimeToStartKnown(); }, 5.0));
  const double st = m.queue(0)->timeToStart();
  // A text, a whole number where a double is expected, and a double that is no number. A NaN that
  // got through would fail the comparison below, as NaN equals nothing.
  for (const relay::Value& bad : {relay::Value("soon"), relay::Value(std::int32_t{5}),
                                  relay::Value(std::numeric_limits<double>::quiet_NaN())}) {
    m.client(0).setRoomProperties({{"st", bad}});
    m.harness.run(0.3);
    EXPECT_DOUBLE_EQ(m.queue(0)->timeToStart(), st);
  }
}

}  // namespace
}  // namespace kh::game
