#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/layers.h"
#include "engine/nav/navigation_system.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "game/actors/enemy_ai.h"
#include "game/core/network_catalogue.h"
#include "game/world/map/map_data.h"
#include "game_interaction/house_match.h"

namespace kh::game::test {
namespace {

using State = PickUpItem::State;

int count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

TEST(SharedItems, AKeyTakenTwiceCountsOnceForEachTaker) {
  HouseMatch match(3);
  match.playAll();
  auto reds = match.shown(0, "KeyRed");
  ASSERT_EQ(reds.size(), 2u);
  // Each peer has its own objects, so a pointer from peer 0 means nothing on peer 1. The view id
  // names the same key on both.
  const int second = kit::viewIdOf(*reds[1]);
  // The first player taps one key twice in a frame; the second the other key in the same frame.
  match.use(0, *reds[0]);
  // No time passes between the taps, so the second one comes before any answer from the network.
  // It must add neither a notice nor an event.
  match.use(0, *reds[0]);
  for (auto* key : match.shown(1, "KeyRed"))
    if (kit::viewIdOf(*key) == second) match.use(1, *key);
  match.run(1.0);
  for (int i = 0; i < 3; ++i) {
    const auto seen = match.notices(i);
    EXPECT_EQ(count(seen, "p0 picked up RedKey"), 1) << "peer " << i;
    EXPECT_EQ(count(seen, "p1 picked up RedKey"), 1) << "peer " << i;
    EXPECT_TRUE(match.shown(i, "KeyRed").empty()) << "peer " << i;
    EXPECT_TRUE(match.flag(i, item_flags::RedKey));
  }
  // Each peer was told of two pick-ups, but peer 0 records this event only for its own.
  EXPECT_EQ(match.events(0, "picked_up").size(), 1u);
  match.expectOneWorld();
}

TEST(SharedItems, PlanksTakenDownStayGoneForALaterJoiner) {
  HouseMatch match(4);
  for (int i = 0; i < 3; ++i) match.play(i);
  match.run(0.5);
  // Searches inactive objects too, because planks taken down are switched off and the later checks
  // must still find them. It throws when there are none, as a function that returns a reference
  // cannot leave through an ASSERT.
  auto planksOf = [&](int i) -> PickUpItem& {
    for (auto* item : match.peer(i).findObjectsOfType<PickUpItem>(true))
      if (item->item == State::WoodenPlanks) return *item;
    throw std::logic_error("no planks");
  };
  const int area = planksOf(0).getComponent<NavAreaGate>()->navArea;
  match.use(1, planksOf(1).gameObject());
  match.run(0.5);
  EXPECT_EQ(match.events(1, "help").back()["text"], "No one has picked up the CrowBar yet");
  EXPECT_TRUE(planksOf(1).gameObject().activeSelf());
  // While the planks stand, the area behind their gate is closed to navigation. It has to open on
  // every peer together with their removal.
  EXPECT_FALSE(match.peer(1).system<engine::NavigationSystem>()->isAreaPassable(area));

  match.use(0, match.item(0, "Crowbar"));
  match.run(0.5);
  // Peer 0 holds the crowbar, but peer 1 may now take the planks down.
  match.use(1, planksOf(1).gameObject());
  match.run(0.5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(planksOf(i).gameObject().activeSelf()) << "peer " << i;
    EXPECT_EQ(match.events(i, "planks_removed").size(), 1u) << "peer " << i;
    EXPECT_TRUE(match.peer(i).system<engine::NavigationSystem>()->isAreaPassable(area));
  }

  match.play(3);
  match.run(1.0);
  EXPECT_FALSE(planksOf(3).gameObject().activeSelf());
  EXPECT_TRUE(match.peer(3).system<engine::NavigationSystem>()->isAreaPassable(area));
  match.expectOneWorld();
}

TEST(SharedItems, APlayerWhoDropsAndRejoinsLosesWhatWasTakenMeanwhile) {
  HouseMatch match(3);
  match.playAll();
  // Cuts off peer 2 alone, so that everything taken below happens without its knowledge.
  match.harness().network()->setPartitioned(match.harness().link(2), true);
  match.run(1.0);
  match.use(0, match.item(0, "Pistol"));
  match.use(0, match.item(0, "KeyRed"));
  match.use(1, match.item(1, "Fuel"));
  match.use(1, match.doorOf(1, map::DoorType::Open).gameObject());
  // Long enough for peer 2 to lose its place in the room, which the next line makes sure of. A
  // shorter gap would test a delay and not a rejoin.
  match.run(25.0);
  ASSERT_FALSE(match.client(2).inRoom());
  match.harness().network()->setPartitioned(match.harness().link(2), false);
  ASSERT_TRUE(match.harness().runUntil([&] { return match.client(2).inRoom(); }, 30));
  // Being in the room is not enough; the peer also needs time to apply what it missed.
  match.run(3.0);
  // Pistols are compared by number because others may still lie on the map. Of the red keys only
  // one was taken, yet none may be left.
  EXPECT_EQ(match.shown(2, "Pistol").size(), match.shown(0, "Pistol").size());
  EXPECT_TRUE(match.shown(2, "KeyRed").empty());
  EXPECT_TRUE(match.shown(2, "Fuel").empty());
  match.expectOneWorld();
}

// A peer whose link is down goes on playing in its own map: what it did as the link went down
// never reached the room, and what it does while out of the room would be seen by nobody.
TEST(SharedItems, WhatAPeerDoesWhileItsLinkIsDownNeverPartsItsWorldFromTheRoom) {
  HouseMatch match(3);
  match.playAll();
  DoorHandler& first = match.doorOf(2, map::DoorType::Open);
  DoorHandler& second = match.doorOf(2, map::DoorType::Open, 1);
  match.harness().network()->setPartitioned(match.harness().link(2), true);
  // Not yet noticed: the move is sent, and lost with the link.
  match.use(2, first.gameObject());
  match.run(25.0);
  ASSERT_FALSE(match.client(2).inRoom());
  match.use(2, second.gameObject());
  match.use(2, match.item(2, "Pistol"));
  match.run(1.0);
  EXPECT_FALSE(second.target()) << "out of the room nothing moves";
  match.harness().network()->setPartitioned(match.harness().link(2), false);
  ASSERT_TRUE(match.harness().runUntil([&] { return match.client(2).inRoom(); }, 30));
  match.run(3.0);
  EXPECT_FALSE(first.target()) << "the room never heard of it";
  EXPECT_EQ(match.shown(2, "Pistol").size(), match.shown(0, "Pistol").size());
  match.expectOneWorld();
}

// Each peer flies its own copy of a thrown stone, so one may touch what another's misses: what
// it touches must not go with it when it goes.
TEST(SharedItems, PlanksAStoneFliesIntoStayWhereTheyStand) {
  HouseMatch match(2);
  match.playAll();
  PickUpItem* planks = nullptr;
  for (auto* item : match.peer(0).findObjectsOfType<PickUpItem>(true))
    if (item->item == State::WoodenPlanks) planks = item;
  ASSERT_NE(planks, nullptr);
  engine::GameObject& object = planks->gameObject();
  auto* parent = object.transform().parent();
  const engine::Vec3 centre = object.getComponent<engine::Collider>()->bounds().center;
  auto& physics = *match.peer(0).system<engine::PhysicsWorld>();
  // From whichever side of the doorway is open.
  bool thrown = false;
  for (engine::Vec3 side : {engine::Vec3{1, 0, 0}, engine::Vec3{-1, 0, 0}, engine::Vec3{0, 0, 1},
                            engine::Vec3{0, 0, -1}}) {
    const engine::Vec3 from = centre + side * 1.5f;
    auto hit =
        physics.raycast(from, side * -1.0f, 2, engine::kAllLayers, engine::TriggerQuery::Ignore);
    if (!hit || hit->gameObject != &object) continue;
    engine::World::Scope scope(match.peer(0));
    throwStone(match.peer(0), from, side * -10.0f, "p0");
    thrown = true;
    break;
  }
  ASSERT_TRUE(thrown);
  match.run(5);
  ASSERT_FALSE(object.destroyed());
  EXPECT_TRUE(object.activeSelf());
  EXPECT_EQ(object.transform().parent(), parent);
  match.expectOneWorld();
}

struct BadCall {
  const char* name;
  // The view the call goes to, from the match.
  int (*view)(HouseMatch& match);
  std::string_view method;
  relay::RpcTarget target;
  relay::ValueArray args;
};

// Peer 2 sends every call. The first goes to a view that belongs to another player; the others go
// to views it may address, but before the steps that would justify them.
TEST(SharedItems, CallsFromPeersThatMayNotSendThemChangeNothing) {
  const BadCall cases[] = {
      {"a notice on another player's view",
       [](HouseMatch& m) { return m.local(0)->viewId(); },
       rpc::SendNotification,
       relay::RpcTarget::All,
       {relay::Value("p0 picked up IdCard")}},
      {"the escape notice before the escape steps",
       [](HouseMatch& m) { return m.local(2)->viewId(); },
       rpc::SendEscapeNotification,
       relay::RpcTarget::All,
       {relay::Value("You can escape now!")}},
      {"the generator before anybody started it",
       [](HouseMatch&) { return scene_views::kGenerator; },
       rpc::HandleGenerator,
       relay::RpcTarget::AllBuffered,
       {}},
      {"the fuse before anybody fixed the box",
       [](HouseMatch&) { return scene_views::kFuseBox; },
       rpc::HandleFuseBox,
       relay::RpcTarget::AllBuffered,
       {}},
      {"the scanner before the card and the machines",
       [](HouseMatch&) { return scene_views::kScanner; },
       rpc::HandleEmissionColor,
       relay::RpcTarget::AllBuffered,
       {}},
      {"the fuel taken away before anybody took it",
       [](HouseMatch& m) { return kit::viewIdOf(m.item(2, "Fuel")); },
       rpc::Destroy,
       relay::RpcTarget::AllBuffered,
       {}},
  };
  HouseMatch match(4);
  for (int i = 0; i < 3; ++i) match.play(i);
  match.run(0.5);
  // One snapshot serves all the cases, since none of them may change anything.
  const auto factsBefore = worldFacts(match.peer(0));
  for (const BadCall& bad : cases) {
    const int view = bad.view(match);
    // The send itself must succeed, otherwise an unchanged world would prove nothing about how the
    // receivers judge the call.
    ASSERT_TRUE(match.client(2).rpc(view, bad.method, bad.target, bad.args)) << bad.name;
    match.run(0.5);
    // The sender is included: it must not act on its own call either.
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(match.notices(i).empty()) << bad.name << ", peer " << i;
      EXPECT_EQ(worldFacts(match.peer(i)), factsBefore) << bad.name << ", peer " << i;
    }
  }
  // A later joiner gets the buffered ones and refuses them as well.
  match.play(3);
  match.run(1.0);
  EXPECT_EQ(worldFacts(match.peer(3)), factsBefore);
  match.expectOneWorld();
}

}  // namespace
}  // namespace kh::game::test
