/*
 * Tests how each instantiater variant fills a scene hub: loose items local to a peer, room objects
 * shared through the relay, and enemies. A test builds a hub on the peer's world, sets level,
 * tuning or enemy count, enters a room, then adds the variant's component, which starts with the
 * next frame that run() steps. Results are read from three sides: the component's own counts, the
 * recorded match events, and the objects each peer's recorder received. Later tests vary who is
 * master and when, delay the room property, exhaust the relay's ids, and load a real map.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/pool/object_pool.h"
#include "game/core/network_catalogue.h"
#include "game/world/map/map_parser.h"
#include "game/world/map3_instantiater.h"
#include "game/world/map4_instantiater.h"
#include "game/world/reference_holder_install.h"
#include "game/world/veldmoor_instantiater.h"
#include "game/world/veldmoor_old_map_instantiater.h"
#include "population_fixture.h"

namespace kh::game::test {
namespace {

using Names = std::vector<std::string>;
using AddVariant = InstantiationManagerBase& (*)(engine::World&);

// These wrappers turn the differently typed results of addVariant into one base reference, so that
// all variants fit the AddVariant function pointer in the case tables.
InstantiationManagerBase& veldmoor(engine::World& w) {
  return addVariant<VeldmoorInstantiater>(w);
}
InstantiationManagerBase& veldmoorOld(engine::World& w) {
  return addVariant<VeldmoorOldMapInstantiater>(w);
}
InstantiationManagerBase& map3(engine::World& w) {
  return addVariant<Map3Instantiater>(w);
}
InstantiationManagerBase& map4(engine::World& w) {
  return addVariant<Map4Instantiater>(w);
}

// Starts from the current tuning, so the fields not named here keep their values.
void setTuning(GameManager& game, bool spawnExtraKeys, bool enableThirdEnemy) {
  GameTuning tuning = game.tuning();
  tuning.spawnExtraKeys = spawnExtraKeys;
  tuning.enableThirdEnemy = enableThirdEnemy;
  game.applyTuning(tuning);
}

// Repeats the whole list, not each name: repeat(kKeySet, 2) is blue, red, iron, green, then the
// same four again.
Names repeat(const Names& names, int times) {
  Names out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), names.begin(), names.end());
  return out;
}
Names concat(std::initializer_list<Names> parts) {
  Names out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The order inside these lists matters, because they are compared with the order in which objects
// were created.
const Names kKeySet{"KeyBlue", "KeyRed", "KeyIron", "KeyGreen"};
const Names kEscape{"Fuse", "IDCard", "Fuel", "Crowbar"};

// --- loose items ------------------------------------------------------------------------------

struct LooseCase {
  // Becomes part of the test's name, so within a suite it must be unique and hold only letters,
  // digits and underscores, as gtest demands.
  const char* label;
  AddVariant add;
  int level;
  int junkPoints;
  std::map<std::string, int> expected;  // by item kind
};

class LooseItems : public ::testing::TestWithParam<LooseCase> {};

TEST_P(LooseItems, CountsFollowTheVariantAndLevelAndEachTakesItsOwnPoint) {
  const LooseCase& c = GetParam();
  PopulationPeers peers(1);
  engine::World& world = peers.peer(0);
  // The level has to be saved before the component starts, since the counts depend on it.
  SavedData::of(world).saveLevelChosen(c.level);
  ReferenceHolder& hub = makeHub(world, {.junk = c.junkPoints});
  // A copy, because placing an item takes its point out of the hub's list. The full list is needed
  // below to look for items on every original point.
  const std::vector<engine::Transform*> points = hub.junkSpawnPoints;
  peers.playOffline(0);
  InstantiationManagerBase& population = c.add(world);
  peers.run(0.1);

  EXPECT_EQ(population.localCounts(), c.expected);
  int total = 0;
  auto& pool = *world.system<engine::ObjectPool>();
  // Maps the item kinds used in the counts to the template names under which the object pool knows
  // them.
  const std::map<std::string, std::string> templateOf{
      {"ShotgunAmmo", hub.shotgunAmmo}, {"PistolAmmo", hub.pistolAmmo}, {"Battery", hub.battery},
      {"MedKit", hub.medKit},           {"Stone", hub.stoneTemplate},   {"Coin", hub.coinTemplate}};
  for (const auto& [kind, count] : c.expected) {
    EXPECT_EQ(pool.spawnedCount(templateOf.at(kind)), static_cast<std::size_t>(count)) << kind;
    total += count;
  }
  // Each item uses up one point: at level 20 Veldmoor places 0 + 20 + 20 + 10 + 30 + 30 = 110
  // items, so 220 of the 330 points stay in the list.
  EXPECT_EQ(hub.junkSpawnPoints.size(), points.size() - static_cast<std::size_t>(total));

  // Every item is the only child of one junk point, at its place.
  int children = 0;
  for (engine::Transform* point : points) {
    ASSERT_LE(point->childCount(), 1u);
    if (point->childCount() == 0) continue;
    ++children;
    engine::GameObject& item = point->child(0)->gameObject();
    EXPECT_EQ(item.transform().position(), point->position());
    // Med kits and stones are expected with no rotation of their own; the other kinds keep the
    // rotation of their template.
    const bool identity =
        item.templateName() == hub.medKit || item.templateName() == hub.stoneTemplate;
    const engine::Quat want =
        identity ? engine::Quat{} : populationTemplateRotation(item.templateName());
    const engine::Quat got = item.transform().rotation();
    // A quaternion and its negative describe the same rotation, so the absolute dot product is
    // compared with 1 and not the components one by one.
    EXPECT_NEAR(std::abs(got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w), 1.0f,
                1e-5f)
        << item.templateName();
  }
  // With at most one child on each point, equal totals mean that no item shares a point or lies
  // outside the junk points.
  EXPECT_EQ(children, total);

  auto populated = peers.events(0, "populated");
  ASSERT_EQ(populated.size(), 1u);
  EXPECT_EQ(populated[0]["local"], nlohmann::json(c.expected));
}

using Counts = std::map<std::string, int>;
// Kinds with a count of 0 stay in the map. The tests compare whole maps, so a missing entry would
// not equal a zero.
Counts counts(int shotgun, int pistol, int battery, int medkit, int stone, int coin) {
  return {{"ShotgunAmmo", shotgun}, {"PistolAmmo", pistol}, {"Battery", battery},
          {"MedKit", medkit},       {"Stone", stone},       {"Coin", coin}};
}

// Level 0 on Veldmoor needs 190 points, and its case offers exactly that many, as Map3Level0 does
// with 320. With 50 points the 40 shotgun rounds fit, pistol ammo gets the last 10 of its 60, and
// the other kinds get 0.
INSTANTIATE_TEST_SUITE_P(
    Variants, LooseItems,
    ::testing::Values(
        LooseCase{"VeldmoorLevel0", veldmoor, 0, 190, counts(40, 60, 20, 10, 30, 30)},
        LooseCase{"VeldmoorLevel20", veldmoor, 20, 330, counts(0, 20, 20, 10, 30, 30)},
        LooseCase{"OldLayoutLevel0", veldmoorOld, 0, 330, counts(40, 40, 10, 10, 30, 30)},
        LooseCase{"Map3Level0", map3, 0, 320, counts(100, 100, 20, 10, 30, 60)},
        LooseCase{"Map3Level17IsNegative", map3, 17, 330, counts(0, 0, 20, 10, 30, 60)},
        LooseCase{"Map4Level5", map4, 5, 330, counts(35, 35, 0, 10, 30, 30)},
        // Too few points: the kind that runs out stops there and nothing after it is placed.
        LooseCase{"PointsRunOut", veldmoor, 0, 50, counts(40, 10, 0, 0, 0, 0)}),
    [](const auto& param) { return std::string(param.param.label); });

// --- room objects -----------------------------------------------------------------------------

struct RoomCase {
  const char* label;
  AddVariant add;
  bool spawnExtraKeys;
  Names expected;
};

class RoomObjects : public ::testing::TestWithParam<RoomCase> {};

TEST_P(RoomObjects, FirearmsKeysAndEscapeItemsInOrderFromTheirLists) {
  const RoomCase& c = GetParam();
  PopulationPeers peers(1);
  engine::World& world = peers.peer(0);
  ReferenceHolder& hub = makeHub(world);
  // Set before the component is added, so the key routine already finds the wanted value when it
  // starts.
  setTuning(peers.game(0), c.spawnExtraKeys, false);
  peers.playOffline(0);
  InstantiationManagerBase& population = c.add(world);
  peers.run(0.1);

  const int me = peers.client(0).localActorNumber();
  // Compares the full sequence, so an object that is extra, missing or out of order fails the
  // test.
  EXPECT_EQ(peers.seen(0).namesBy(me), c.expected);
  EXPECT_TRUE(peers.game(0).getRoomPropertyBool(room_keys::IsCreator));
  EXPECT_TRUE(population.populatedRoom());
  // Each kind comes from its own list (the lists sit at their own heights).
  const std::map<std::string, float> heightOf{
      {"Pistol", 2.1f},  {"Shotgun", 2.1f},  {"KeyBlue", 1.1f}, {"KeyRed", 1.1f},
      {"KeyIron", 1.1f}, {"KeyGreen", 1.1f}, {"Fuse", 3.1f},    {"IDCard", 4.1f},
      {"Fuel", 5.1f},    {"Crowbar", 6.1f}};
  for (const auto& o : peers.seen(0).objects) {
    EXPECT_TRUE(o.roomObject);
    EXPECT_FLOAT_EQ(o.position.y, heightOf.at(o.templateName)) << o.templateName;
  }
  // The default hub has six weapon points and every case places six firearms, 3 + 3 or 2 + 4, so
  // none may be left over. Each escape list holds a single candidate, which is used up in the same
  // way.
  EXPECT_EQ(hub.weaponSpawnPoints.size(), 0u);
  EXPECT_TRUE(hub.fuseSpawnPoint.empty() && hub.crowBarSpawnPoint.empty());

  // The event reports totals by name, so the ordered list is folded into counts: two key sets
  // become 2 for each key.
  Counts room;
  for (const auto& name : c.expected) ++room[name];
  auto populated = peers.events(0, "populated");
  ASSERT_EQ(populated.size(), 1u);
  EXPECT_EQ(populated[0]["room"], nlohmann::json(room));
}

const Names kThreeAndThree = concat({repeat({"Pistol"}, 3), repeat({"Shotgun"}, 3)});

// With extra keys a room gets 6 firearms, 8 keys and 4 escape items, 18 objects in all. The old
// layout is given the same setting and must still place one key set.
INSTANTIATE_TEST_SUITE_P(
    Variants, RoomObjects,
    ::testing::Values(
        RoomCase{"VeldmoorExtraKeys", veldmoor, true,
                 concat({kThreeAndThree, repeat(kKeySet, 2), kEscape})},
        RoomCase{"VeldmoorOneKeySet", veldmoor, false, concat({kThreeAndThree, kKeySet, kEscape})},
        RoomCase{"OldLayoutNeverExtra", veldmoorOld, true,
                 concat({repeat({"Pistol"}, 2), repeat({"Shotgun"}, 4), kKeySet, kEscape})},
        RoomCase{"Map3ExtraKeys", map3, true,
                 concat({kThreeAndThree, repeat(kKeySet, 2), kEscape})},
        RoomCase{"Map4ExtraKeys", map4, true,
                 concat({kThreeAndThree, repeat(kKeySet, 2), kEscape})}),
    [](const auto& param) { return std::string(param.param.label); });

// Runs for longer than the other offline tests because the keys arrive in a later step than the
// firearms, and the single event is expected to include them.
TEST(Population, TutorialPlacesFortyKeysInInitAndNoKeySets) {
  PopulationPeers peers(1);
  engine::World& world = peers.peer(0);
  ReferenceHolder& hub = makeHub(world, {.floor = 40});
  peers.game(0).tutorialMode = true;
  peers.playOffline(0);
  veldmoorOld(world);
  peers.run(1.5);

  Names tutorialKeys;
  // Tutorial keys come grouped by colour, ten blue before the first red, which is why this is not
  // repeat(kKeySet, 10).
  for (const auto& key : kKeySet) {
    Names ten = repeat({key}, 10);
    tutorialKeys.insert(tutorialKeys.end(), ten.begin(), ten.end());
  }
  // The routine's first step (firearms, escape items) runs before Init places the keys.
  EXPECT_EQ(peers.seen(0).namesBy(peers.client(0).localActorNumber()),
            concat({repeat({"Pistol"}, 2), repeat({"Shotgun"}, 4), kEscape, tutorialKeys}));
  // Four colours of ten keys take all 40 floor points.
  EXPECT_TRUE(hub.floorSpawnPoints.empty());
  auto populated = peers.events(0, "populated");
  ASSERT_EQ(populated.size(), 1u);
  EXPECT_EQ(populated[0]["room"]["KeyGreen"], 10);
}

// --- enemies ----------------------------------------------------------------------------------

struct OfflineEnemyCase {
  AddVariant add;
  int enemyNos;
  Names expected;
};

// Every case gets its own peer and world, so objects and events of one case cannot leak into the
// next.
TEST(Population, OfflineEnemyCountsOfEveryVariant) {
  // The a lists hold for Veldmoor, map 3 and map 4, the b lists for the old layout, which begins
  // with Dedoro. A count of 4 on the old layout still gives the three names of b3.
  const Names a1{"Dedoro"}, a2{"Zavezid", "Dedoro"}, a3{"Zavezid", "Rizov", "Dedoro"};
  const Names b2{"Dedoro", "Zavezid"}, b3{"Dedoro", "Zavezid", "Rizov"};
  const std::vector<OfflineEnemyCase> cases{
      {veldmoor, 1, a1},    {veldmoor, 2, a2},   {veldmoor, 3, a3},    {map3, 1, a1},
      {map3, 3, a3},        {map4, 2, a2},       {veldmoorOld, 1, a1}, {veldmoorOld, 2, b2},
      {veldmoorOld, 3, b3}, {veldmoorOld, 4, b3}};
  // These are the ground, upper and basement positions that makeHub sets, so a right name at the
  // wrong place fails as well.
  const std::map<std::string, std::vector<float>> at{
      {"Dedoro", {1, 0, 2}}, {"Zavezid", {1, 3, 2}}, {"Rizov", {1, -3, 2}}};
  for (const auto& c : cases) {
    PopulationPeers peers(1);
    engine::World& world = peers.peer(0);
    makeHub(world);
    peers.playOffline(0);
    peers.game(0).enemyNos = c.enemyNos;
    // Online rules do not apply offline.
    setTuning(peers.game(0), true, true);
    InstantiationManagerBase& population = c.add(world);
    peers.run(0.1);
    population.initiateEnemySpawn();

    Names spawned;
    for (const auto& e : peers.events(0, "enemy_spawned")) {
      spawned.push_back(e["name"]);
      EXPECT_EQ(e["position"], nlohmann::json(at.at(e["name"])));
    }
    EXPECT_EQ(spawned, c.expected) << c.enemyNos;
    Names objects;
    // The recorder also holds firearms, keys and escape items; only names with an enemy position
    // are kept.
    for (const auto& o : peers.seen(0).objects)
      if (at.count(o.templateName)) objects.push_back(o.templateName);
    EXPECT_EQ(objects, c.expected);
  }
}

struct OnlineEnemyCase {
  AddVariant add;
  bool enableThirdEnemy;
  Names expected;
};

// The expected lists follow the tuning flag and not the enemy count: Veldmoor places two or three
// enemies although the count is 1. The old layout places all three even with the flag off.
TEST(Population, OnlineOrdersOfRulesAAndBSeenByTheOtherPeer) {
  const std::vector<OnlineEnemyCase> cases{
      {veldmoor, false, {"Zavezid", "Dedoro"}},
      {veldmoor, true, {"Zavezid", "Rizov", "Dedoro"}},
      {map4, false, {"Zavezid", "Dedoro"}},
      {veldmoorOld, false, {"Dedoro", "Zavezid", "Rizov"}},
  };
  for (const auto& c : cases) {
    PopulationPeers peers(2);
    std::vector<InstantiationManagerBase*> population;
    // Peer 0 must join first: it creates the room and so becomes its master, which the calls below
    // rely on.
    for (int i = 0; i < 2; ++i) {
      makeHub(peers.peer(i));
      // An offline enemy count must not matter online.
      peers.game(i).enemyNos = 1;
      setTuning(peers.game(i), true, c.enableThirdEnemy);
      peers.connect(i);
      peers.join(i);
      population.push_back(&c.add(peers.peer(i)));
    }
    peers.run(0.5);
    ASSERT_TRUE(peers.client(0).isMasterClient());

    // Only the master places enemies.
    population[1]->initiateEnemySpawn();
    // The other peer was asked first, so an enemy it placed wrongly would show up in its own
    // events and in the lists compared below.
    population[0]->initiateEnemySpawn();
    peers.run(0.5);
    EXPECT_TRUE(peers.events(1, "enemy_spawned").empty());
    Names names;
    for (const auto& e : peers.events(0, "enemy_spawned")) names.push_back(e["name"]);
    EXPECT_EQ(names, c.expected);
    // Peer 1's own recorder shows that the enemies crossed the relay in the same order, as room
    // objects.
    Names seenByOther;
    for (const auto& o : peers.seen(1).objects)
      if (o.templateName == "Dedoro" || o.templateName == "Zavezid" || o.templateName == "Rizov") {
        EXPECT_TRUE(o.roomObject);
        seenByOther.push_back(o.templateName);
      }
    EXPECT_EQ(seenByOther, c.expected);
  }
}

// --- who populates ----------------------------------------------------------------------------

TEST(Population, NonMastersAndMastersOfAPopulatedRoomPlaceLooseItemsOnly) {
  // Three roles in one room: peer 0 populates as first master, peer 1 arrives as an ordinary
  // player, and peer 2 is made master of a room already marked as populated. The pauses between
  // the joins let each step finish before the next one starts.
  PopulationPeers peers(3);
  std::vector<InstantiationManagerBase*> population(3);
  for (int i = 0; i < 3; ++i) {
    makeHub(peers.peer(i));
    peers.connect(i);
  }
  peers.join(0);
  population[0] = &veldmoor(peers.peer(0));
  peers.run(0.5);
  peers.join(1);
  population[1] = &veldmoor(peers.peer(1));
  peers.run(0.5);

  // Peer 2 becomes master before its scene populates.
  peers.join(2);
  // The actor number is given out by the room, so it is read only after the join.
  const int actor2 = peers.client(2).localActorNumber();
  ASSERT_TRUE(peers.client(0).setMasterClient(actor2));
  ASSERT_TRUE(peers.harness().runUntil([&] { return peers.client(2).isMasterClient(); }, 5.0));
  population[2] = &veldmoor(peers.peer(2));
  peers.run(1.0);

  const Counts full = counts(40, 60, 20, 10, 30, 30);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(population[i]->localCounts(), full) << i;
    EXPECT_TRUE(peers.game(i).getRoomPropertyBool(room_keys::IsCreator)) << i;
    auto populated = peers.events(i, "populated");
    ASSERT_EQ(populated.size(), 1u) << i;
    // The event carries a room part only on the peer that placed room objects, here peer 0.
    EXPECT_EQ(populated[0].contains("room"), i == 0) << i;
  }
  for (int i : {1, 2}) {
    EXPECT_TRUE(population[i]->roomCounts().empty()) << i;
    // Asked of peer 0 because it was in the room the whole time and would have received anything
    // the later peers created.
    EXPECT_TRUE(peers.seen(0).namesBy(peers.client(i).localActorNumber()).empty()) << i;
    // The first master's room objects reach the later peers.
    EXPECT_EQ(peers.seen(i).count("KeyRed"), 2) << i;
    // The exact counts also rule out a second population: another round would give six pistols.
    EXPECT_EQ(peers.seen(i).count("Pistol"), 3) << i;
  }
}

// Peer 0 never gets a population component, so it can be master and leave without placing
// anything. Peer 1 has by then finished its start as a non-master, and has to take up the room
// objects later.
TEST(Population, TheNextMasterPopulatesARoomItsFirstMasterLeftUnpopulated) {
  PopulationPeers peers(3);
  std::vector<InstantiationManagerBase*> population(3, nullptr);
  for (int i = 0; i < 3; ++i) {
    makeHub(peers.peer(i));
    peers.connect(i);
  }
  // The first master leaves before its scene has populated anything.
  peers.join(0);
  peers.join(1);
  population[1] = &veldmoor(peers.peer(1));
  peers.run(0.5);
  EXPECT_TRUE(population[1]->roomCounts().empty());
  ASSERT_TRUE(peers.client(0).leaveRoom());
  ASSERT_TRUE(peers.harness().runUntil([&] { return peers.client(1).isMasterClient(); }, 10.0));
  // At the moment peer 1 takes over, the room is still unmarked.
  EXPECT_FALSE(peers.game(1).getRoomPropertyBool(room_keys::IsCreator));

  // The next player to enter makes the current master populate.
  peers.join(2);
  population[2] = &veldmoor(peers.peer(2));
  peers.run(1.5);
  const Names expected = concat({kThreeAndThree, repeat(kKeySet, 2), kEscape});
  // Read on peer 2 and filtered by creator, which shows both that peer 1 placed everything and
  // that it arrived. Peer 2's own list must stay empty.
  EXPECT_EQ(peers.seen(2).namesBy(peers.client(1).localActorNumber()), expected);
  EXPECT_TRUE(peers.seen(2).namesBy(peers.client(2).localActorNumber()).empty());
  EXPECT_TRUE(peers.game(2).getRoomPropertyBool(room_keys::IsCreator));
  auto populated = peers.events(1, "populated");
  // The first event comes from peer 1's start and has loose items only, the second from populating
  // the room after peer 2 entered.
  ASSERT_EQ(populated.size(), 2u);
  EXPECT_FALSE(populated[0].contains("room"));
  EXPECT_EQ(populated[1]["room"]["KeyBlue"], 2);
  // Loose items are placed once, in Init.
  EXPECT_EQ(populated[1]["local"], populated[0]["local"]);
}

TEST(Population, APlayerEnteringBeforeTheRoomPropertyComesBackDoesNotPopulateTwice) {
  PopulationPeers peers(1);
  // The delay opens a gap between placing the objects and getting the room property back from the
  // relay; the test acts inside that gap.
  peers.harness().network()->setAllConditions({.latencySeconds = 0.1});
  makeHub(peers.peer(0));
  peers.connect(0);
  peers.join(0);
  InstantiationManagerBase& population = veldmoor(peers.peer(0));
  ASSERT_TRUE(peers.harness().runUntil([&] { return population.populatedRoom(); }, 2.0));
  // Guards the test itself: if the property had already arrived, the call below would no longer
  // meet the case in question.
  ASSERT_FALSE(peers.game(0).getRoomPropertyBool(room_keys::IsCreator)) << "still in flight";
  relay::Player newcomer;
  newcomer.actorNumber = 7;
  // The callback is invoked directly with a made-up player, so the timing does not hang on a real
  // peer's join.
  population.onPlayerEnteredRoom(newcomer);
  peers.run(1.5);
  EXPECT_TRUE(peers.game(0).getRoomPropertyBool(room_keys::IsCreator));
  // A second round would double these to 4 red keys and 2 fuses.
  EXPECT_EQ(peers.seen(0).count("KeyRed"), 2);
  EXPECT_EQ(peers.seen(0).count("Fuse"), 1);
}

// The relay refuses room objects while the room's view ids are used up: the room is not marked
// populated until every object is in, and the refused ones are placed when ids come free.
TEST(Population, RoomObjectsTheRelayRefusesAreReportedAndPlacedLater) {
  PopulationPeers peers(1);
  makeHub(peers.peer(0));
  setTuning(peers.game(0), true, false);
  peers.connect(0);
  peers.join(0);
  relay::Client& net = peers.client(0);
  // instantiate returns 0 when the relay refuses, so the loop uses up every id. The ids are kept
  // so that a chosen number can be freed again.
  std::vector<int> fillers;
  for (int id; (id = net.instantiate("Stone", {}, {}, {}, /*roomObject=*/true)) != 0;)
    fillers.push_back(id);
  ASSERT_GT(fillers.size(), 100u);
  // Room for the firearms and one key set only.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(net.destroy(fillers.back()));
    fillers.pop_back();
  }
  InstantiationManagerBase& population = veldmoor(peers.peer(0));
  peers.run(0.5);
  EXPECT_FALSE(population.populatedRoom());
  EXPECT_FALSE(peers.game(0).getRoomPropertyBool(room_keys::IsCreator));
  auto refused = peers.events(0, "room_objects_refused");
  ASSERT_FALSE(refused.empty());
  // Of the 18 objects due, the ten freed ids take 6 firearms and the first 4 keys. The second key
  // set and the escape items, 8 names, are refused. Only the first report is checked, as later
  // attempts may add more.
  EXPECT_EQ(refused[0]["refused"], nlohmann::json(concat({kKeySet, kEscape})));
  auto populated = peers.events(0, "populated");
  ASSERT_EQ(populated.size(), 1u);
  EXPECT_FALSE(populated[0].contains("room")) << "not a populated room";

  for (int i = 0; i < 20; ++i) {
    // Twenty free ids are more than the eight objects still waiting need.
    ASSERT_TRUE(net.destroy(fillers.back()));
    fillers.pop_back();
  }
  peers.run(2.0);
  EXPECT_TRUE(population.populatedRoom());
  EXPECT_TRUE(peers.game(0).getRoomPropertyBool(room_keys::IsCreator));
  const Names expected = concat({kThreeAndThree, repeat(kKeySet, 2), kEscape});
  // The fillers were created by the same actor, so they are left out by their name.
  Names placed;
  for (const auto& name : peers.seen(0).namesBy(net.localActorNumber()))
    if (name != "Stone") placed.push_back(name);
  EXPECT_EQ(placed, expected) << "each object once, the refused ones after the others";
  // Read again because events() returns a copy. The second event reports the whole room, with the
  // objects placed before the refusal and after it.
  populated = peers.events(0, "populated");
  ASSERT_EQ(populated.size(), 2u);
  EXPECT_EQ(populated[1]["room"]["KeyRed"], 2);
  EXPECT_EQ(populated[1]["room"]["Crowbar"], 1);
}

// --- a real map -------------------------------------------------------------------------------

TEST(Population, VeldmoorThroughTheLoaderHasEnoughPointsAndIsPopulated) {
  map::ParseResult parsed =
      map::parseMapFile(std::string(KEYHOUSE_SOURCE_DIR) + "/maps/veldmoor.map");
  ASSERT_TRUE(parsed) << parsed.errorText();
  PopulationPeers peers(1);
  engine::World& world = peers.peer(0);
  map::MapLoader loader;
  // Has to come before load: the test adds no population component itself, and the one found below
  // is a result of loading the map.
  installReferenceHolder(loader, populationOnLoaded());
  map::MapLoadResult loaded = loader.load(world, *parsed.map);
  ASSERT_TRUE(loaded) << loaded.error;
  // The room is entered after loading but before the first frame, so the component is already in a
  // room when it starts.
  peers.playOffline(0);
  peers.run(0.5);

  auto* population = world.findObjectOfType<VeldmoorInstantiater>();
  ASSERT_NE(population, nullptr);
  EXPECT_EQ(population->localCounts(), counts(40, 60, 20, 10, 30, 30));
  // No tuning is set here, so the two full key sets are what the default settings give.
  EXPECT_EQ(population->roomCounts(), (Counts{{"Pistol", 3},
                                              {"Shotgun", 3},
                                              {"KeyBlue", 2},
                                              {"KeyRed", 2},
                                              {"KeyIron", 2},
                                              {"KeyGreen", 2},
                                              {"Fuse", 1},
                                              {"IDCard", 1},
                                              {"Fuel", 1},
                                              {"Crowbar", 1}}));
  population->initiateEnemySpawn();
  // The enemy count was left at its default, and offline that gives one enemy.
  EXPECT_EQ(peers.events(0, "enemy_spawned").size(), 1u);
}

// A dynamic_cast of null is null, so one check catches both a missing component and one of the
// wrong type. No frame is run, so the components are created but never start, and a null hub is
// enough.
TEST(Population, EachVariantNameGetsItsComponent) {
  engine::World world;
  EXPECT_NE(dynamic_cast<VeldmoorInstantiater*>(
                addPopulation(world, map::Variant::VeldmoorInstantiater, nullptr)),
            nullptr);
  EXPECT_NE(dynamic_cast<VeldmoorOldMapInstantiater*>(
                addPopulation(world, map::Variant::VeldmoorOldMapInstantiater, nullptr)),
            nullptr);
  EXPECT_NE(dynamic_cast<Map3Instantiater*>(
                addPopulation(world, map::Variant::Map3Instantiater, nullptr)),
            nullptr);
  EXPECT_NE(dynamic_cast<Map4Instantiater*>(
                addPopulation(world, map::Variant::Map4Instantiater, nullptr)),
            nullptr);
  // A map without a variant gets no component, and the caller has to expect null.
  EXPECT_EQ(addPopulation(world, map::Variant::None, nullptr), nullptr);
}

}  // namespace
}  // namespace kh::game::test
