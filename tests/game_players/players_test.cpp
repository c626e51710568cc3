/*
 * Runs up to four peers in one simulated room and checks that they agree on the characters in it.
 * A test acts on the owner's character, runs the harness so that messages can cross the link, then
 * compares the copies that copyOf finds by the owner's view id. The fixture gives each World its
 * game state, hub, spawner, HUD and chat before it connects, and a peer has to join the room
 * before it spawns. The tests go through announcements, skins, departures and rejoins, death and
 * respawn, traps, enemy claims, hiding and the floor of a real map.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/animator.h"
#include "engine/render/renderer.h"
#include "game/actors/player_template.h"
#include "game/actors/spawn_manager.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/world/map/map_parser.h"
#include "game/world/reference_holder.h"
#include "game/world/reference_holder_install.h"
#include "kit/camera_controller.h"
#include "kit/character_input.h"
#include "kit/character_monitor.h"
#include "kit/health.h"
#include "kit/locomotion.h"
#include "sim/harness.h"

using namespace kh;
using game::SpawnManager;
using game::SyncPlayer;
using relay::Value;

namespace {

// A valid index into the skins, unlike 99 or -1, so it reaches the case of a missing renderer and
// not that of an unknown number.
constexpr int kBareSkin = 5;

// The player template, except that its sixth skin model has no renderer.
std::shared_ptr<const engine::TemplateLibrary> playerTemplates() {
  auto library = std::make_shared<engine::TemplateLibrary>();
  game::registerPlayerTemplates(*library);
  // A copy, because the recipe added below under the same name calls it; looking the name up at
  // that point would find the new recipe and recurse.
  engine::TemplateRecipe player = *library->find(game::kPlayerTemplate);
  library->add(game::kPlayerTemplate, [player](engine::GameObject& o) {
    player(o);
    engine::GameObject* skin = o.getComponent<SyncPlayer>()->skins[kBareSkin].get();
    // Only the renderer goes. The model stays in the skins list, so the indexes of the others do
    // not shift.
    o.world().destroy(*skin->getComponent<engine::Renderer>());
  });
  return library;
}

// What a peer's HUD and room chat are told.
struct HudStandIn : game::PlayerHud {
  void enableDisableName(SyncPlayer& player, bool enabled) override {
    nameShown[player.viewId()] = enabled;
  }
  void showOrHideBloodScreen(bool shown) override { bloodScreen.push_back(shown); }
  // Holds the latest call for each view. A view the HUD was never told about has no entry, so at()
  // in the tests throws instead of passing for false.
  std::map<int, bool> nameShown;  // by view id
  // Keeps the calls in order, so a repeated or missing one makes the comparison fail.
  std::vector<bool> bloodScreen;
};
struct ChatStandIn : game::DeathMessageReceiver {
  void sendDeathMsg(const std::string& msg) override { sent.push_back(msg); }
  std::vector<std::string> sent;
};

// Peers of one room, each with the spawner of its map scene, a hub whose start point is
// kSpawnPoint, and a HUD and chat of its own.
class Players : public ::testing::Test {
 protected:
  static constexpr engine::Vec3 kSpawnPoint{20, 0, 20};

  // Before the harness: they outlive its Worlds.
  std::array<HudStandIn, 4> huds;
  std::array<ChatStandIn, 4> chats;
  sim::Harness harness{{.peers = 4, .matchSeed = 11, .templates = playerTemplates()}};
  // Indexed by peer. The components belong to the Worlds, so these pointers are good only while
  // the harness lives.
  std::vector<SpawnManager*> spawners;

  void SetUp() override {
    // With latency and jitter a change on one peer is not on the others at once, so tests run the
    // harness before they look at a mirror.
    harness.network()->setAllConditions({.latencySeconds = 0.03, .jitterSeconds = 0.01});
    for (int i = 0; i < harness.peerCount(); ++i) {
      engine::World& world = harness.peer(i);
      world.addSystem<game::MatchEvents>().setRecording(true);
      game::GameManager::create(world);
      world.createObject("ReferenceHolder")
          .addComponent<game::ReferenceHolder>()
          .transform()
          .setPosition(kSpawnPoint);
      spawners.push_back(&world.createObject("SpawnManager").addComponent<SpawnManager>());
      harness.client(i)->setNickname("p" + std::to_string(i));
      world.setSingleton<game::PlayerHud>(&huds[static_cast<std::size_t>(i)]);
      world.setSingleton<game::DeathMessageReceiver>(&chats[static_cast<std::size_t>(i)]);
    }
    // Comes last, so that game state, hub, spawner and HUD are in place before network traffic
    // arrives.
    ASSERT_TRUE(harness.connectAll());
  }

  relay::Client& client(int i) { return *harness.client(i); }
  int actor(int i) { return client(i).localActorNumber(); }
  game::GameManager& state(int i) { return game::GameManager::instance(harness.peer(i)); }

  void join(int i) {
    relay::RoomOptions options;
    options.maxPlayers = 4;
    // Two minutes in which a dropped player keeps its place in the room, enough for the tests that
    // cut a link and rejoin.
    options.playerTtlMs = 120000;
    ASSERT_TRUE(client(i).joinOrCreateRoom("house", options));
    ASSERT_TRUE(harness.runUntil([&] { return client(i).inRoom(); }, 5.0));
  }
  // Peers stand 2 apart along x, so peer 1 starts at x = 2 and peer 3 at x = 6; later checks use
  // these numbers.
  void spawn(int i, game::SpawnArea area = game::SpawnArea::Start) {
    // The spawn is called from outside the World's own step, so the scope names this peer's World
    // while it runs.
    engine::World::Scope scope(harness.peer(i));
    ASSERT_NE(
        spawners[i]->spawnPlayer(*client(i).localPlayer(), {static_cast<float>(i) * 2, 0, 0}, area),
        nullptr);
  }
  void joinAndSpawn(int count) {
    // Joining one at a time keeps players in peer order, which tests that compare player indexes
    // rely on.
    for (int i = 0; i < count; ++i) {
      join(i);
      spawn(i);
    }
    harness.run(0.5);
  }

  // The characters on peer i, by view id.
  std::map<int, SyncPlayer*> characters(int i) {
    std::map<int, SyncPlayer*> out;
    // The argument true takes in inactive objects, so a character that was switched off still
    // counts.
    for (auto* s : harness.peer(i).findObjectsOfType<SyncPlayer>(true)) {
      EXPECT_EQ(out.count(s->viewId()), 0u) << "two copies of view " << s->viewId();
      out[s->viewId()] = s;
    }
    return out;
  }
  SyncPlayer& copyOf(int peer, int ownerPeer) {
    // The owner must have spawned, since its own view supplies the id. A copy that is not on this
    // peer comes out of the map as null.
    SyncPlayer* s = characters(peer)[spawners[ownerPeer]->myView()->viewId()];
    EXPECT_NE(s, nullptr);
    return *s;
  }
  std::vector<nlohmann::json> events(int i, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (auto& e : harness.peer(i).system<game::MatchEvents>()->recorded())
      if (e["event"] == name) out.push_back(e);
    return out;
  }
  // Sends an event straight through the client, past the SpawnManager, so a test can forge what a
  // spawner would announce.
  void raise(int from, std::uint8_t code, Value payload) {
    relay::Client::EventOptions options;
    client(from).raiseEvent(code, payload, options);
  }
};

// Leaves out the height, because a character in these Worlds without a floor falls.
float flatDistance(engine::Vec3 a, engine::Vec3 b) {
  return engine::Vec3::distance({a.x, 0, a.z}, {b.x, 0, b.z});
}

// The order is that of a character announcement: position, rotation, view id, then the owner's
// actor number, both numbers as 32-bit integers.
relay::ValueArray group(relay::Vector3 p, int viewId, int owner) {
  return {Value(p), Value(relay::Quaternion{}), Value(std::int32_t{viewId}),
          Value(std::int32_t{owner})};
}

}  // namespace

TEST_F(Players, EveryPeerHoldsOneCopyOfEveryCharacterUnderItsViewId) {
  for (int i = 0; i < 3; ++i) {
    join(i);
    // As the player entry does: the skin first, then the character.
    if (i == 1)
      client(1).setLocalPlayerProperties({{std::string(game::player_keys::Skin), Value(3)}});
    spawn(i);
  }
  harness.run(0.5);
  // The fourth peer hears of the three characters from their owners and announces its own.
  join(3);
  // The other three use the start area, so this one shows that the recorded event carries the area
  // it was given.
  spawn(3, game::SpawnArea::Waiting);
  harness.run(0.6);

  std::map<int, int> ownerByView;
  for (int i = 0; i < 4; ++i) ownerByView[spawners[i]->myView()->viewId()] = actor(i);
  for (int i = 0; i < 4; ++i) {
    auto here = characters(i);
    ASSERT_EQ(here.size(), 4u) << "peer " << i;
    EXPECT_EQ(spawners[i]->playerCount(), 4);
    for (auto& [viewId, sync] : here) {
      ASSERT_TRUE(ownerByView.count(viewId)) << viewId;
      const int owner = ownerByView[viewId];
      EXPECT_EQ(spawners[i]->characterOf(owner)->viewId(), viewId);
      // Each peer controls exactly one of the four characters it holds, its own.
      EXPECT_EQ(sync->pView(), owner == actor(i));
      EXPECT_TRUE(sync->setUpDone());
    }
    // A peer's own character is recorded as spawned and those of the other three as copies, so 1 +
    // 3 makes the four characters.
    EXPECT_EQ(events(i, "spawned").size(), 1u);
    EXPECT_EQ(events(i, "copy_created").size(), 3u) << "peer " << i;
    for (auto& e : events(i, "copy_created"))
      EXPECT_EQ(ownerByView[e["view_id"].get<int>()], e["owner"].get<int>());
  }
  auto spawned = events(3, "spawned").front();
  EXPECT_EQ(spawned["area"], "waiting");
  EXPECT_EQ(spawned["view_id"], spawners[3]->myView()->viewId());
  // The x comes from spawn(): index 3 times 2 is 6.
  EXPECT_EQ(spawned["position"], nlohmann::json({6.0, 0.0, 0.0}));
  EXPECT_EQ(events(0, "spawned").front()["area"], "start");

  // Mirrors wear the owner's skin; the owner keeps the template's and looks through its camera.
  SyncPlayer& mirror = copyOf(0, 1);
  EXPECT_TRUE(mirror.skins[3]->activeSelf());
  EXPECT_EQ(mirror.skin(), mirror.skins[3]->getComponent<engine::Renderer>());
  EXPECT_NE(mirror.gameObject().name().find("p1"), std::string::npos);
  // Objects meant for the player's own screen are off on a mirror and on for the owner, as checked
  // below.
  EXPECT_FALSE(mirror.ownerOnly[0]->activeSelf());
  EXPECT_EQ(copyOf(0, 2).skin(), copyOf(0, 2).skins[0]->getComponent<engine::Renderer>())
      << "no Skin property: skin 0";
  SyncPlayer& own = copyOf(1, 1);
  EXPECT_FALSE(own.skins[3]->activeSelf());
  EXPECT_TRUE(own.ownerOnly[0]->activeSelf());
  EXPECT_NE(own.cameraController(), nullptr);
  EXPECT_NEAR(own.playerController()->speedMultiplier(), state(1).tuning().playerSpeed, 1e-6f)
      << "no PlayerSpeed in the room: the game state's";
}

// The skin number each peer writes, and the model its mirrors show.
TEST_F(Players, ExactlyOneSkinModelIsActiveOnEveryCopy) {
  const std::vector<std::pair<int, std::size_t>> skinAndShown{{
      {99, 0},  // unknown: the default
      {3, 3},
      {-1, 0},
      {kBareSkin, 0},  // no renderer: the default instead
  }};
  for (int i = 0; i < 4; ++i) {
    join(i);
    // Written before the spawn, so the property is on its way before the others hear of the
    // character and build their copies.
    client(i).setLocalPlayerProperties(
        {{std::string(game::player_keys::Skin), Value(skinAndShown[i].first)}});
    spawn(i);
  }
  harness.run(0.6);
  for (int peer = 0; peer < 4; ++peer)
    for (int owner = 0; owner < 4; ++owner) {
      SyncPlayer& copy = copyOf(peer, owner);
      // The owner's copy stays on model 0 whatever it wrote. Peer 1 writes 3, so its mirrors show
      // model 3 while its own copy shows 0.
      const std::size_t shown = peer == owner ? 0 : skinAndShown[owner].second;
      for (std::size_t s = 0; s < copy.skins.size(); ++s) {
        EXPECT_EQ(copy.skins[s]->activeSelf(), s == shown)
            << "peer " << peer << ", copy of " << owner << ", skin " << s;
      }
      if (peer != owner) {
        EXPECT_EQ(copy.skin(), copy.skins[shown]->getComponent<engine::Renderer>())
            << "peer " << peer << ", copy of " << owner;
      }
    }
}

TEST_F(Players, DuplicateForgedAndMalformedAnnouncementsCreateNothing) {
  joinAndSpawn(3);
  const int view1 = spawners[1]->myView()->viewId();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  using relay::ValueArray;
  // Each pair holds the index of the sending peer and its payload. View ids lie in a block of 1000
  // per actor: were actor(1) equal to 2, the second entry would claim 2050.
  const std::vector<std::pair<int, Value>> bad{
      {1, Value(group({5, 0, 5}, view1, actor(1)))},                 // duplicate
      {2, Value(group({5, 0, 5}, actor(1) * 1000 + 50, actor(1)))},  // another's character
      {2, Value(group({5, 0, 5}, actor(1) * 1000 + 51, actor(2)))},  // another's view id
      {2, Value(ValueArray{Value(relay::Vector3{}), Value(relay::Quaternion{})})},  // short
      {2, Value(group({nan, 0, 0}, actor(2) * 1000 + 60, actor(2)))},
      {2, Value(ValueArray{Value(1), Value(2), Value(actor(2) * 1000 + 61), Value(actor(2))})},
      {2, Value(std::int32_t{7})},
  };
  for (auto& [from, payload] : bad) raise(from, game::event_codes::CreatePlayerCharacter, payload);
  // A peer that does not own a copy may not have it woken.
  spawners[1]->myView()->gameObject().setActive(false);
  // Peer 1 owns the view, so this event from peer 2 has no right to switch the character on again.
  raise(2, game::event_codes::CopyOwnedByReceiver, Value(std::int32_t{view1}));
  harness.run(0.5);
  ASSERT_NE(spawners[1]->myView(), nullptr) << "its own character stays";
  for (int i = 0; i < 3; ++i) {
    // Still three on each peer, so none of the seven payloads made a character.
    EXPECT_EQ(characters(i).size(), 3u) << "peer " << i;
    EXPECT_EQ(spawners[i]->playerCount(), 3);
  }
  EXPECT_FALSE(spawners[1]->myView()->gameObject().activeSelf());
  // Peer 1 spawned at x = 2, and the duplicate carried 5.
  EXPECT_EQ(copyOf(0, 1).transform().position().x, 2) << "the duplicate moved nothing";
}

TEST_F(Players, LeavingPlayersLoseTheirCopiesAndLaterIndexesMoveDown) {
  joinAndSpawn(4);
  // Actor numbers and view ids are noted while all are in the room, because they are still needed
  // once their players have left it.
  const int a1 = actor(1), a2 = actor(2), a3 = actor(3);
  ASSERT_EQ(spawners[0]->playerIndex(a1), 1);
  const int view2 = spawners[2]->myView()->viewId(), view3 = spawners[3]->myView()->viewId();

  client(1).leaveRoom();
  harness.run(0.5);
  for (int i : {0, 2, 3}) {
    EXPECT_EQ(characters(i).size(), 3u) << "peer " << i;
    EXPECT_EQ(spawners[i]->characterOf(a1), nullptr);
    // A player who leaves on purpose gets no record, unlike the one whose link is cut further
    // down.
    EXPECT_EQ(spawners[i]->inactivePlayer(a1), nullptr);
  }
  SpawnManager& s = *spawners[0];
  EXPECT_EQ(s.playerCount(), 3);
  EXPECT_EQ(s.playerIndex(a1), -1);
  // Peers 2 and 3 had indexes 2 and 3; with index 1 gone, each moves down by one.
  EXPECT_EQ(s.playerIndex(a2), 1);
  EXPECT_EQ(s.playerIndex(a3), 2);
  EXPECT_EQ(s.playerAt(1)->viewId(), view2);
  EXPECT_EQ(s.playerAt(2)->viewId(), view3);

  // A player who drops may come back: its copy goes, a record stays for the timeout.
  for (auto* spawner : spawners) spawner->inactiveTimeout = 1;
  harness.network()->setPartitioned(harness.link(2), true);
  // Nobody announces a cut link. The copy goes once the silence has been noticed, so the wait is
  // generous.
  ASSERT_TRUE(harness.runUntil([&] { return spawners[0]->characterOf(a2) == nullptr; }, 30));
  EXPECT_EQ(characters(0).size(), 2u);
  const game::InactivePlayer* record = s.inactivePlayer(a2);
  ASSERT_NE(record, nullptr);
  // The record keeps the index the player had, even though the player after it has moved down to 1
  // as well.
  EXPECT_EQ(record->playerIndex, 1);
  EXPECT_EQ(s.playerIndex(a3), 1);
  // Passes the timeout of 1 s set above, after which the record is dropped.
  harness.run(1.2);
  EXPECT_EQ(s.inactivePlayer(a2), nullptr);

  // Back in the room, its own announcement brings the character back everywhere.
  harness.network()->setPartitioned(harness.link(2), false);
  // The rejoin starts from the disconnected state, so the client has to notice the loss of its
  // link first.
  ASSERT_TRUE(
      harness.runUntil([&] { return client(2).state() == relay::ClientState::Disconnected; }, 30));
  ASSERT_TRUE(client(2).reconnectAndRejoin());
  ASSERT_TRUE(harness.runUntil(
      [&] { return spawners[0]->characterOf(a2) && spawners[3]->characterOf(a2); }, 10));
  harness.run(0.5);
  // The view id survives the drop, so the others get the same character back and not a new one.
  EXPECT_EQ(spawners[0]->characterOf(a2)->viewId(), view2);
  for (int i : {0, 2, 3}) EXPECT_EQ(characters(i).size(), 3u) << "peer " << i;
}

TEST_F(Players, StrikeDeathIsMirroredAndTheRespawnBringsEveryCopyBack) {
  joinAndSpawn(3);
  SyncPlayer& owner = copyOf(1, 1);
  // Only the owner's peer acts on a strike.
  copyOf(0, 1).takeDamage();
  harness.run(0.3);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(copyOf(i, 1).gotHit());

  const int view1 = spawners[1]->myView()->viewId();
  // Deaths are counted on each copy because a second one would not show in gotHit(), which is
  // already true.
  std::array<int, 3> deaths{};
  for (int i = 0; i < 3; ++i)
    copyOf(i, 1).getComponent<kit::CharacterNetworkMonitor>()->died().add(
        [&deaths, i](const kit::DamageInfo&) { ++deaths[static_cast<std::size_t>(i)]; });
  owner.takeDamage();
  // On the owner's peer the strike counts at once. The other copies learn of it by message, hence
  // the run that follows.
  EXPECT_TRUE(owner.gotHit());
  EXPECT_FALSE(owner.canInput());
  harness.run(0.5);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(copyOf(i, 1).gotHit()) << "peer " << i;
  for (int i : {0, 2}) EXPECT_FALSE(huds[i].nameShown.at(view1)) << "peer " << i;
  // A second strike of the dead: no second death anywhere, no second notice, and the respawn
  // keeps the time of the first.
  owner.takeDamage();
  // Now 1.5 s after the death, and the revive is still to come. The 0.7 s below makes it 2.2 s,
  // which is past it.
  harness.run(1.0);
  EXPECT_TRUE(owner.gotHit()) << "within the revive delay";
  EXPECT_EQ(chats[1].sent, std::vector<std::string>{"p1 was caught."});
  harness.run(0.7);
  for (int i = 0; i < 3; ++i) {
    SyncPlayer& c = copyOf(i, 1);
    EXPECT_FALSE(c.gotHit()) << "peer " << i;
    EXPECT_EQ(deaths[static_cast<std::size_t>(i)], 1) << "peer " << i;
    // The character started at x = 2, so 20 shows that the move to the start point reached this
    // copy.
    EXPECT_NEAR(c.transform().position().x, kSpawnPoint.x, 1e-3f) << "peer " << i;
    EXPECT_NEAR(c.transform().position().z, kSpawnPoint.z, 1e-3f) << "peer " << i;
  }
  for (int i : {0, 2}) EXPECT_TRUE(huds[i].nameShown.at(view1)) << "peer " << i;
  EXPECT_TRUE(owner.canInput());
  EXPECT_EQ(state(1).respawnTimes, 1);
  // The count belongs to the player who respawned. Peer 0 saw it happen on its mirror and counts
  // nothing.
  EXPECT_EQ(state(0).respawnTimes, 0);

  // A hidden player is not struck.
  owner.hide({3, 0, 3});
  owner.takeDamage();
  EXPECT_FALSE(owner.gotHit());
  harness.run(0.5);
  EXPECT_FALSE(copyOf(0, 1).skin()->enabled()) << "the others stop drawing a hidden player";
  owner.unHide({4, 0, 4});
  // 0.1 s lies inside the 0.2 s of cover that remains after leaving. The further 0.5 s below ends
  // it, and the same strike then kills.
  harness.run(0.1);
  owner.takeDamage();
  EXPECT_FALSE(owner.gotHit()) << "still hidden for 0.2 s after leaving";
  harness.run(0.5);
  EXPECT_TRUE(copyOf(0, 1).skin()->enabled());
  owner.takeDamage();
  EXPECT_TRUE(owner.gotHit());
  harness.run(3);
  // The first death and the last make two; the strikes on the hidden player added none.
  EXPECT_EQ(state(1).respawnTimes, 2);
}

TEST_F(Players, TheDeadNeitherWalkNorTurnUntilTheyRespawn) {
  joinAndSpawn(2);
  SyncPlayer& owner = copyOf(1, 1);
  auto* input = owner.getComponent<kit::CharacterInput>();
  // The stick stays pushed for the whole test, so it is death that stops the character and not a
  // lack of input.
  input->setStick({0, 1});
  harness.run(0.5);
  const engine::Vec3 walked = owner.transform().position();
  ASSERT_GT(walked.z, 0.5f) << "the stick walks it while alive";

  owner.takeDamage();
  const engine::Quat facing = owner.transform().rotation();
  const float pitch = owner.cameraController()->pitch();
  for (int frame = 0; frame < 100; ++frame) {
    // Fed in on each frame, so the dead character would turn and its camera would tilt if either
    // still took input.
    input->addLook({40, 10});
    harness.stepRound();
  }
  ASSERT_TRUE(owner.gotHit()) << "still dead, before the revive";
  // Without a floor here it falls; across the floor it does not move.
  EXPECT_NEAR(flatDistance(owner.transform().position(), walked), 0, 1e-4f);
  // A quaternion and its negative describe the same rotation, so the absolute dot product is 1
  // when the facing has not changed.
  EXPECT_NEAR(std::abs(owner.transform().rotation().dot(facing)), 1, 1e-6f);
  EXPECT_EQ(owner.cameraController()->pitch(), pitch);

  harness.run(0.5);
  ASSERT_FALSE(owner.gotHit());
  const engine::Vec3 respawned = owner.transform().position();
  harness.run(0.5);
  EXPECT_GT(flatDistance(owner.transform().position(), respawned), 0.5f)
      << "it walks again after the respawn";
}

TEST_F(Players, AJoinerSeesAPlayerWhoIsDeadDeadUntilTheRespawn) {
  joinAndSpawn(2);
  SyncPlayer& owner = copyOf(1, 1);
  owner.takeDamage();
  harness.run(0.3);
  join(2);
  spawn(2);
  // Together with the 0.3 s above and the join, this has to fit into the revive delay, or the
  // joiner would meet a living player.
  harness.run(0.6);
  ASSERT_TRUE(owner.gotHit()) << "within the revive delay";
  SyncPlayer& seen = copyOf(2, 1);
  // Peer 2 was not in the room when the strike fell, so it must learn of the death on arrival and
  // not from the strike's own message.
  EXPECT_TRUE(seen.gotHit());
  EXPECT_TRUE(seen.getComponent<kit::Health>()->dead());
  EXPECT_FALSE(huds[2].nameShown.at(seen.viewId()));
  EXPECT_FALSE(copyOf(2, 0).gotHit()) << "the living stay alive";

  harness.run(1.5);
  EXPECT_FALSE(owner.gotHit());
  EXPECT_FALSE(seen.gotHit());
  EXPECT_TRUE(seen.getComponent<kit::Health>()->alive());
  EXPECT_TRUE(huds[2].nameShown.at(seen.viewId()));
  // A joiner after the respawn sees it alive.
  join(3);
  spawn(3);
  harness.run(0.6);
  EXPECT_FALSE(copyOf(3, 1).gotHit());
  EXPECT_TRUE(copyOf(3, 1).getComponent<kit::Health>()->alive());
}

// The death dialog of the World, when there is one, decides when the player comes back.
TEST_F(Players, ARegisteredReviveFlowRespawnsThePlayer) {
  // Records the call and does nothing else, so a respawn during the wait could only come from the
  // player itself.
  struct ReviveStandIn : game::PlayerReviveFlow {
    void showTryAgainDialog(SyncPlayer& player) override { shownFor.push_back(&player); }
    std::vector<SyncPlayer*> shownFor;
  } flow;
  // Only the World of the player who dies gets the flow; peer 0 just mirrors the outcome.
  harness.peer(1).setSingleton<game::PlayerReviveFlow>(&flow);
  joinAndSpawn(2);
  SyncPlayer& owner = copyOf(1, 1);
  owner.takeDamage();
  // Well past the delay after which a player without a flow is back, which is under 2.2 s in the
  // strike test.
  harness.run(3);
  EXPECT_EQ(flow.shownFor, std::vector<SyncPlayer*>{&owner});
  EXPECT_TRUE(owner.gotHit()) << "no respawn of its own";
  owner.respawn();
  harness.run(0.5);
  EXPECT_FALSE(owner.gotHit());
  EXPECT_FALSE(copyOf(0, 1).gotHit());
  // The flow is a local and goes before the fixture's Worlds do, so its pointer has to be taken
  // out here.
  harness.peer(1).clearSingleton<game::PlayerReviveFlow>(&flow);
}

// Died in the room, respawned while cut off from it: after the rejoin every copy is alive.
TEST_F(Players, APlayerWhoRespawnedWhileCutOffComesBackAlive) {
  joinAndSpawn(2);
  SyncPlayer& owner = copyOf(1, 1);
  const int a1 = actor(1);
  owner.takeDamage();
  harness.run(0.3);
  // Cut 0.3 s after the death and before the revive, so the last thing peer 0 heard of this
  // character is that it died.
  harness.network()->setPartitioned(harness.link(1), true);
  ASSERT_TRUE(harness.runUntil([&] { return spawners[0]->characterOf(a1) == nullptr; }, 30));
  ASSERT_FALSE(owner.gotHit()) << "respawned meanwhile";
  harness.network()->setPartitioned(harness.link(1), false);
  ASSERT_TRUE(
      harness.runUntil([&] { return client(1).state() == relay::ClientState::Disconnected; }, 30));
  ASSERT_TRUE(client(1).reconnectAndRejoin());
  ASSERT_TRUE(harness.runUntil([&] { return spawners[0]->characterOf(a1) != nullptr; }, 10));
  harness.run(0.5);
  // The new copy has to follow the owner's present state and not the death that was sent before
  // the cut.
  EXPECT_FALSE(copyOf(0, 1).gotHit());
  EXPECT_TRUE(copyOf(0, 1).getComponent<kit::Health>()->alive());
}

TEST_F(Players, ThirdTrapHitKillsAndOnlyTheOwnerMayReportOne) {
  joinAndSpawn(3);
  SyncPlayer& owner = copyOf(1, 1);
  const int view1 = spawners[1]->myView()->viewId();
  // A trap hit claimed by another peer changes nothing anywhere.
  client(2).rpc(view1, game::rpc::TrapDamage, relay::RpcTarget::All);
  harness.run(0.5);
  EXPECT_EQ(owner.trapDmgCount(), 0);
  EXPECT_FALSE(copyOf(0, 1).getComponent<engine::Animator>()->getBool(SyncPlayer::Hurt));

  owner.trapDamage();
  harness.run(0.3);
  EXPECT_EQ(owner.trapDmgCount(), 1);
  EXPECT_FALSE(owner.canInput());
  EXPECT_EQ(huds[1].bloodScreen, std::vector<bool>{true});
  EXPECT_TRUE(owner.playerController()->restricted());
  EXPECT_FALSE(owner.playerController()->rotationAllowed());
  EXPECT_TRUE(copyOf(0, 1).getComponent<engine::Animator>()->getBool(SyncPlayer::Hurt));
  // 3.3 s after the hit the pin is over and input is back, but the hit stays counted, which is
  // what makes the third one fatal.
  harness.run(3);
  EXPECT_TRUE(owner.canInput());
  EXPECT_EQ(huds[1].bloodScreen, (std::vector<bool>{true, false}));
  EXPECT_FALSE(owner.playerController()->restricted());
  EXPECT_FALSE(copyOf(0, 1).getComponent<engine::Animator>()->getBool(SyncPlayer::Hurt));

  owner.trapDamage();
  harness.run(0.3);
  // Only 0.3 s after the second hit, so a hit counts even while the character is still pinned by
  // the last.
  owner.trapDamage();
  harness.run(0.5);
  EXPECT_TRUE(owner.gotHit()) << "third hit since the respawn";
  EXPECT_TRUE(copyOf(0, 1).gotHit());
  // The respawn comes while the pin still runs: it holds the character at the spawn point.
  harness.run(2.0);
  EXPECT_FALSE(owner.gotHit());
  // The respawn clears the count, so the next life starts with none.
  EXPECT_EQ(owner.trapDmgCount(), 0);
  // Lets the pin run out. Had it kept the place of the hit, it would have pulled the character
  // away from the start point.
  harness.run(1.0);
  EXPECT_NEAR(owner.transform().position().x, kSpawnPoint.x, 1e-3f);
  EXPECT_NEAR(owner.transform().position().z, kSpawnPoint.z, 1e-3f);
  EXPECT_EQ(state(1).respawnTimes, 1);
}

TEST_F(Players, AMedKitBetweenTrapHitsStartsTheCountAgain) {
  joinAndSpawn(1);
  SyncPlayer& p = copyOf(0, 0);
  p.trapDamage();
  p.trapDamage();
  harness.run(0.2);
  // Two is the most a living player can carry, so without the reset the next hit would kill.
  ASSERT_EQ(p.trapDmgCount(), 2);
  p.resetTrapDamage();
  p.trapDamage();
  harness.run(0.2);
  EXPECT_EQ(p.trapDmgCount(), 1);
  EXPECT_FALSE(p.gotHit()) << "the third hit, but the first since the med kit";
}

TEST_F(Players, EnemyClaimLastsThreeSeconds) {
  joinAndSpawn(1);
  SyncPlayer& p = copyOf(0, 0);
  // 0 before the first claim but -1 once a claim has run out, so hasTarget() is the way to ask
  // whether one is active.
  EXPECT_EQ(p.followedBy(), 0);
  p.setTarget(42);
  EXPECT_TRUE(p.hasTarget());
  EXPECT_EQ(p.followedBy(), 42);
  harness.run(2);
  p.setTarget(43);  // a new claim restarts the timer
  // 4 s after the first claim and 2 s after the second. The first alone would have ended at 3 s.
  harness.run(2);
  EXPECT_TRUE(p.hasTarget());
  // 2 + 1.2 = 3.2 s after the second claim, just past its end.
  harness.run(1.2);
  EXPECT_FALSE(p.hasTarget());
  EXPECT_EQ(p.followedBy(), -1);
}

TEST_F(Players, LateJoinersSeeAHiddenPlayerHiddenAndGhostsAreNeverStruck) {
  // Set before the spawn, so the character is a ghost from its first moment.
  state(0).ghostMode = true;
  join(0);
  spawn(0);
  harness.run(0.3);
  SyncPlayer& ghost = copyOf(0, 0);
  EXPECT_TRUE(ghost.isHiding()) << "a ghost counts as hidden all match";
  ghost.takeDamage();
  EXPECT_FALSE(ghost.gotHit());
  ghost.hide({1, 0, 1});
  // Hiding lowers the camera to 0.1, and unHide below puts it back to the character's own
  // anchorOffset.
  EXPECT_NEAR(ghost.cameraController()->anchorOffset().y, 0.1f, 1e-6f);
  harness.run(0.3);

  join(1);
  spawn(1);
  harness.run(0.6);
  SyncPlayer& seen = copyOf(1, 0);
  EXPECT_FALSE(seen.skin()->enabled()) << "hidden from the start";
  ghost.unHide({2, 0, 2});
  EXPECT_NEAR(ghost.cameraController()->anchorOffset().y, ghost.anchorOffset, 1e-6f);
  harness.run(0.6);
  EXPECT_TRUE(seen.skin()->enabled());
  EXPECT_TRUE(ghost.isHiding()) << "still a ghost after leaving the spot";
  // Ghost mode was set in the game state of peer 0 only, so the character of peer 1 is an ordinary
  // one.
  EXPECT_FALSE(copyOf(1, 1).isHiding());
}

TEST_F(Players, ACutOffPeerDoesNotActForTheCopiesOfOthers) {
  joinAndSpawn(2);
  SyncPlayer& mirror = copyOf(0, 1);
  const engine::Vec3 before = mirror.transform().position();
  harness.network()->setPartitioned(harness.link(0), true);
  // Out of the room, peer 0 still holds the mirror, and the calls below must not treat it as peer
  // 0's own.
  ASSERT_TRUE(harness.runUntil([&] { return !client(0).inRoom(); }, 30));
  mirror.takeDamage();
  mirror.trapDamage();
  mirror.teleport({9, 0, 9});
  mirror.respawn();
  // Longer than both the revive delay and the pin, so an effect that comes late would show as
  // well.
  harness.run(3.5);
  EXPECT_FALSE(mirror.gotHit());
  EXPECT_EQ(mirror.trapDmgCount(), 0);
  EXPECT_EQ(state(0).respawnTimes, 0);
  EXPECT_NEAR(mirror.transform().position().x, before.x, 1e-3f);
  EXPECT_NEAR(mirror.transform().position().z, before.z, 1e-3f);
}

// The characters of a real house stand on its floor from the first frame.
TEST(PlayersOnAMap, SpawnStandingOnTheFloor) {
  game::map::ParseResult parsed =
      game::map::parseMapFile(std::string(KEYHOUSE_SOURCE_DIR) + "/maps/veldmoor.map");
  ASSERT_TRUE(parsed) << parsed.errorText();
  const game::map::MapData& house = *parsed.map;
  sim::Harness harness({.peers = 1, .matchSeed = 5, .templates = playerTemplates()});
  engine::World& world = harness.peer(0);
  // Made before the map is loaded, because the hub is later read through the game state's
  // referenceHolder.
  game::GameManager::create(world);
  game::map::MapLoader loader;
  // Has to be installed before load(), which builds the hub along with the house.
  game::installReferenceHolder(loader);
  ASSERT_TRUE(loader.load(world, house));
  auto& spawner = world.createObject("SpawnManager").addComponent<SpawnManager>();
  ASSERT_TRUE(harness.connectAll());
  ASSERT_TRUE(harness.client(0)->joinOrCreateRoom("house", {}));
  ASSERT_TRUE(harness.runUntil([&] { return harness.client(0)->inRoom(); }, 5.0));
  game::ReferenceHolder* hub = game::GameManager::instance(world).referenceHolder.get();
  ASSERT_NE(hub, nullptr);
  // The expected height comes from the parsed map and not from the World: an area names its floor
  // by index, and the elevation of that floor is the answer.
  auto floorOf = [&](const game::map::MapVolume& area) {
    return house.floors[static_cast<std::size_t>(area.floor)].elevation;
  };
  ASSERT_TRUE(house.waitingArea);
  // The points may differ from call to call, so twenty are checked instead of one.
  for (int draw = 0; draw < 20; ++draw) {
    EXPECT_NEAR(hub->getInitialPlayerSpawnPoint().y, floorOf(house.spawnAreas[0]), 1e-3f);
    EXPECT_NEAR(hub->getWaitingAreaSpawnPoint().y, floorOf(*house.waitingArea), 1e-3f);
  }

  engine::Vec3 start;
  {
    engine::World::Scope scope(world);
    kit::NetworkIdentity* view =
        spawner.spawnPlayer(*harness.client(0)->localPlayer(), hub->getInitialPlayerSpawnPoint());
    ASSERT_NE(view, nullptr);
    // Read before the harness steps, so it is the height the spawn itself gave, with no correction
    // by the ground yet.
    start = view->transform().position();
  }
  harness.run(1.0);
  const engine::Transform& feet = spawner.myView()->transform();
  EXPECT_NEAR(start.y, floorOf(house.spawnAreas[0]), 1e-3f);
  EXPECT_NEAR(feet.position().y, start.y, 1e-3f) << "no drop after the spawn";
  // Equal heights would also fit a character that hangs in the air, so the locomotion is asked
  // whether it stands on something.
  EXPECT_TRUE(spawner.myView()->getComponent<kit::CharacterLocomotion>()->grounded());
}
