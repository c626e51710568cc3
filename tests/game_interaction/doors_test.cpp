/*
 * Checks that doors and drawers end in the same state on every peer of a match in the house. Each
 * test acts on one peer, by a tap, an enemy or a raw event, runs the simulation so that messages
 * and swings can finish, and then compares doors, sounds and recorded events across the peers.
 * Door, drawer and view ids mean the same thing on each peer, while the objects behind them belong
 * to one World, so the tests carry ids from peer to peer and look the object up again.
 */
#include <gtest/gtest.h>

#include "engine/nav/navigation_system.h"
#include "engine/physics/collider.h"
#include "game/world/map/map_geometry.h"
#include "game_interaction/house_match.h"

namespace kh::game::test {
namespace {

using map::DoorType;

int movesOf(HouseMatch& match, int i, const char* event, int door) {
  int n = 0;
  // The comparison gives 0 or 1, so the sum is the number of events of that kind for this door.
  for (const auto& e : match.events(i, event)) n += e["door"] == door;
  return n;
}

TEST(Doors, ALateJoinerSeesDoorsAndDrawersAsTheOthersDoWithoutSound) {
  HouseMatch match(4);
  for (int i = 0; i < 3; ++i) match.play(i);
  match.run(0.5);
  // The last argument picks different doors of the same type, so the three taps do not meet on one
  // door.
  const int first = match.doorOf(0, DoorType::Open, 0).doorID;
  const int second = match.doorOf(0, DoorType::Open, 1).doorID;
  const int shutAgain = match.doorOf(0, DoorType::Open, 2).doorID;
  const int drawer = match.router(0).drawerIds().front();
  match.use(0, match.door(0, first).gameObject());
  match.use(1, match.door(1, second).gameObject());
  match.use(2, match.door(2, shutAgain).gameObject());
  match.use(2, match.drawer(2, drawer).gameObject());
  // Lets the doors finish moving, so that the next tap on the third door shuts it instead of
  // meeting its opening swing.
  match.run(1.0);
  match.use(0, match.door(0, shutAgain).gameObject());
  match.run(1.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(match.door(i, first).isOpen()) << "peer " << i;
    EXPECT_FALSE(match.door(i, shutAgain).isOpen()) << "peer " << i;
  }

  match.play(3);
  // Short on purpose of the check: the late joiner must find the state in place, not watch the
  // doors swing.
  match.run(0.2);
  EXPECT_TRUE(match.door(3, first).isOpen());
  EXPECT_TRUE(match.door(3, second).isOpen());
  EXPECT_FALSE(match.door(3, shutAgain).isOpen());
  EXPECT_TRUE(match.drawer(3, drawer).isOpen());
  EXPECT_EQ(match.played(3, "DoorOpen"), 0);
  EXPECT_EQ(match.played(3, "DrawerOpen"), 0);
  // The events are still recorded for the late joiner, marked as silent.
  for (const auto& e : match.events(3, "door_opened")) EXPECT_TRUE(e["silent"].get<bool>());
  EXPECT_TRUE(match.router(3).initialised());
  match.run(1.0);
  match.expectOneWorld();
}

// The networked items that lie in a chest of drawers on a peer, by view, with the drawer.
std::vector<std::pair<int, DrawerHandler*>> itemsInDrawers(HouseMatch& match, int i) {
  // The drawer pointers belong to peer i; for another peer take the drawerID and look it up there.
  // Items that lie in no drawer are left out.
  std::vector<std::pair<int, DrawerHandler*>> out;
  for (auto* info : match.peer(i).findObjectsOfType<kit::NetworkObjectInfo>())
    if (DrawerHandler* drawer = match.router(i).drawerHolding(info->transform().position()))
      out.emplace_back(kit::viewIdOf(info->gameObject()), drawer);
  return out;
}

TEST(Drawers, AKeyOrEscapeItemInADrawerComesOutWithItForEveryPeer) {
  HouseMatch match(3);
  match.play(0);
  match.play(1);
  match.run(0.5);
  auto inDrawers = itemsInDrawers(match, 1);
  ASSERT_FALSE(inDrawers.empty());
  const auto [view, drawer] = inDrawers.front();
  // Kept apart from the pointer, which is valid for peer 1 only.
  const int drawerId = drawer->drawerID;
  match.use(1, drawer->gameObject());
  match.run(1.0);
  // Joins after the drawer was opened, so it has to build the moved item from the room's state
  // while the others saw it move.
  match.play(2);
  match.run(0.5);
  for (int i = 0; i < 3; ++i) {
    engine::GameObject* item = match.peer(i).system<kit::NetworkObjectSpawner>()->objectFor(view);
    ASSERT_NE(item, nullptr) << "peer " << i;
    EXPECT_TRUE(match.drawer(i, drawerId).isOpen()) << "peer " << i;
    // The drawer has moved out of its chest, and an item left behind would still lie within the
    // chest.
    EXPECT_FALSE(match.drawer(i, drawerId).chestHolds(item->transform().position()))
        << "peer " << i;
  }
  match.expectOneWorld();
}

TEST(Doors, TwoPlayersTappingOneDoorInOneFrameOpenItOnce) {
  HouseMatch match(3);
  match.playAll();
  const int id = match.doorOf(0, DoorType::Open).doorID;
  // Both taps come before the next run, so neither peer knows of the other's. Were a tap a plain
  // toggle, the second one would shut the door again.
  match.use(0, match.door(0, id).gameObject());
  match.use(1, match.door(1, id).gameObject());
  match.run(1.5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(match.door(i, id).isOpen()) << "peer " << i;
    EXPECT_EQ(movesOf(match, i, "door_opened", id), 1) << "peer " << i;
    EXPECT_EQ(movesOf(match, i, "door_closed", id), 0) << "peer " << i;
  }
  match.expectOneWorld();
}

// A player on a slow link taps a door that, unknown to it, another player has opened and shut
// again; the others get that tap after their own swings have ended.
TEST(Doors, AStaleTapFromASlowLinkEndsTheSameEverywhere) {
  HouseMatch match(3);
  match.playAll();
  // From here on, what the others do reaches peer 1 late, and its own taps reach them late.
  match.harness().network()->setLatency(match.harness().link(1), 0.6);
  const int id = match.doorOf(0, DoorType::Open).doorID;
  match.use(0, match.door(0, id).gameObject());
  match.run(0.55);
  ASSERT_TRUE(match.door(0, id).isOpen());
  match.use(0, match.door(0, id).gameObject());
  match.run(0.05);
  // 0.6 s after the opening, peer 1 still sees the door as it was at the start, so its tap asks to
  // open a door that the others have opened and shut.
  ASSERT_FALSE(match.door(1, id).isOpen());
  match.use(1, match.door(1, id).gameObject());
  match.run(4.0);
  // Which way the door ends is left open; what counts is that all peers agree.
  const bool open = match.door(0, id).isOpen();
  for (int i = 1; i < 3; ++i) EXPECT_EQ(match.door(i, id).isOpen(), open) << "peer " << i;
  match.expectOneWorld();
}

TEST(Doors, AnEnemyOpensUnlockedDoorsOnTheMasterClientOnlyAndNeverClosesThem) {
  HouseMatch match(2);
  match.playAll();
  ASSERT_TRUE(match.client(0).isMasterClient());
  const int plain = match.doorOf(0, DoorType::Open, 0).doorID;
  const int other = match.doorOf(0, DoorType::Open, 1).doorID;
  const int red = match.doorOf(0, DoorType::RedDoor).doorID;
  // An enemy's copy walks into a door on a peer.
  auto walkInto = [&](int i, int door) {
    engine::World::Scope scope(match.peer(i));
    engine::GameObject& enemy = match.peer(i).createObject("Enemy");
    enemy.setTag("EnemyAI");
    // Far below the house, so the enemy touches no door while it is being set up.
    enemy.transform().setPosition({0, -50, 0});
    auto& body = enemy.addComponent<engine::CapsuleCollider>();
    body.setRadius(0.35f);
    body.setHeight(1.9f);
    match.run(0.1);
    DoorHandler& d = match.door(i, door);
    // The point is given in the door's own axes, so the same numbers put the enemy at any door,
    // however it is turned.
    enemy.transform().setPosition(d.transform().transformPoint({0.45f, 0, 0.3f}));
    match.run(1.0);
    // Leaves and comes back, because a second touch of an open door must not shut it.
    enemy.transform().setPosition({0, -50, 0});
    match.run(0.2);
    enemy.transform().setPosition(d.transform().transformPoint({0.45f, 0, 0.3f}));
    match.run(1.0);
    match.peer(i).destroy(enemy);
  };
  // A different door for each case: on the peer that is not the master, on the master, and a
  // locked one on the master. Only the second may open.
  walkInto(1, other);
  walkInto(0, plain);
  walkInto(0, red);
  match.run(0.5);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(match.door(i, plain).isOpen()) << "peer " << i;
    EXPECT_EQ(movesOf(match, i, "door_closed", plain), 0) << "peer " << i;
    EXPECT_FALSE(match.door(i, other).isOpen()) << "peer " << i;
    EXPECT_FALSE(match.door(i, red).isOpen()) << "peer " << i;
  }
  // The other peer is told that an enemy opened the door, not a player.
  EXPECT_TRUE(match.events(1, "door_opened").front()["by_enemy"].get<bool>());
  match.expectOneWorld();
}

TEST(Doors, ARedDoorStaysShutAndClosedToPathsUntilSomebodyTakesARedKey) {
  HouseMatch match(3);
  match.playAll();
  const int id = match.doorOf(0, DoorType::RedDoor).doorID;
  const int area = match.door(0, id).navArea;
  // A locked door has an area number of its own above the common doorway one, so paths through it
  // can be closed and opened separately.
  ASSERT_GT(area, map::kDoorwayNavArea);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(match.peer(i).system<engine::NavigationSystem>()->isAreaPassable(area));

  // A tap on the locked door gives the player who tapped a sound, a help text and an event, and
  // leaves the door shut.
  match.use(2, match.door(2, id).gameObject());
  match.run(0.5);
  EXPECT_FALSE(match.door(2, id).isOpen());
  EXPECT_EQ(match.played(2, "DoorLocked"), 1);
  EXPECT_EQ(match.events(2, "help").back()["text"], "No one has picked up the Red Key yet");
  ASSERT_EQ(match.events(2, "door_locked").size(), 1u);

  // One of the two red keys: both leave every peer's map, and the door gives way.
  ASSERT_EQ(match.shown(0, "KeyRed").size(), 2u);
  match.use(1, match.item(1, "KeyRed"));
  match.run(0.5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(match.shown(i, "KeyRed").empty()) << "peer " << i;
    EXPECT_TRUE(match.peer(i).system<engine::NavigationSystem>()->isAreaPassable(area));
  }
  // The key only unlocks; the door still needs a tap to open, here by a player who did not take
  // the key.
  match.use(2, match.door(2, id).gameObject());
  match.run(1.0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(match.door(i, id).isOpen()) << "peer " << i;
  match.expectOneWorld();
}

// The payload is a function because the ids are known only once a match runs, while the table is
// written before that.
struct BadEvent {
  const char* name;
  std::uint8_t code;
  // Builds the payload from the ids of a plain door, a red door and a drawer.
  relay::Value (*payload)(int plain, int red, int drawer);
};

TEST(Doors, EventsWithUnknownIdsBadPayloadsOrFromPeersThatMayNotSendThemChangeNothing) {
  // Code 14 moves a door with its id, whether it opens and whether an enemy did it; code 13 moves
  // a drawer with its id and whether it opens. Each row breaks one rule of that form or of who may
  // send it.
  const BadEvent cases[] = {
      {"unknown door", 14,
       [](int, int, int) {
         return relay::Value(relay::ValueArray{999, true, false});
       }},
      {"unknown drawer", 13,
       [](int, int, int) {
         return relay::Value(relay::ValueArray{5000, true});
       }},
      {"not an array", 14, [](int plain, int, int) { return relay::Value(plain); }},
      {"wrong types", 14,
       [](int plain, int, int) {
         // The number 1 stands where a bool is expected and must not be taken as true.
         return relay::Value(relay::ValueArray{plain, 1, false});
       }},
      {"an enemy move from a player", 14,
       [](int plain, int, int) {
         return relay::Value(relay::ValueArray{plain, true, true});
       }},
      {"a locked door", 14,
       [](int, int red, int) {
         return relay::Value(relay::ValueArray{red, true, false});
       }},
      {"a drawer id given as text", 13,
       [](int, int, int drawer) {
         return relay::Value(relay::ValueArray{std::to_string(drawer), true});
       }},
  };
  HouseMatch match(3);
  match.playAll();
  // The sender must not be the master, or the enemy move would come from a peer that may send it.
  ASSERT_FALSE(match.client(2).isMasterClient());
  const int plain = match.doorOf(0, DoorType::Open).doorID;
  const int red = match.doorOf(0, DoorType::RedDoor).doorID;
  const int drawer = match.router(0).drawerIds().front();
  std::uint64_t dropped = 0;
  for (const BadEvent& bad : cases) {
    match.client(2).raiseEvent(bad.code, bad.payload(plain, red, drawer), {});
    match.run(1.0);
    // The count is never reset: after the third case each receiver must have dropped exactly 3
    // events. This also proves that the event arrived and was refused, not lost on the way.
    ++dropped;
    // Peer 2 is the sender, so only the two receivers are checked.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(match.router(i).droppedEvents(), dropped) << bad.name << ", peer " << i;
      EXPECT_FALSE(match.door(i, plain).isOpen()) << bad.name;
      EXPECT_FALSE(match.door(i, red).isOpen()) << bad.name;
      EXPECT_FALSE(match.drawer(i, drawer).isOpen()) << bad.name;
    }
  }
  match.expectOneWorld();
}

}  // namespace
}  // namespace kh::game::test
