// The HUD in matches of several peers on a real map: the revive two seconds after a death, the
// pause menu's player list as players join, leave and rejoin, and the owner switch of a copy.

#include <gtest/gtest.h>

#include "engine/physics/collider.h"
#include "engine/ui/controls.h"
#include "game/actors/enemy_ai.h"
#include "game/core/saved_data.h"
#include "game/player/inventory_manager.h"
#include "game/ui/hud_danger.h"
#include "game/ui/ui_components.h"
#include "game/world/interaction_handler.h"
#include "hud_match.h"

namespace kh::game::test {
namespace {

TEST(HudMatchTest, ADeadPlayerComesBackAtTheStartTwoSecondsLater) {
  HudMatch match({"Alice", "Bob"});
  match.play(0);
  match.play(1);
  match.run(1.0);
  SyncPlayer& alice = *match.local(0);
  auto mirrorOfAlice = [&]() -> InGameMenuHandler& {
    for (auto* s : match.peer(1).findObjectsOfType<SyncPlayer>())
      if (!s->pView()) return *s->getComponent<InGameMenuHandler>();
    throw std::runtime_error("no copy of Alice on Bob's peer");
  };
  ASSERT_TRUE(mirrorOfAlice().nameShown());
  EXPECT_EQ(mirrorOfAlice().nameDisplayText->text(), "Alice");
  {
    engine::World::Scope scope(match.peer(0));
    alice.takeDamage();
  }
  match.run(0.5);
  EXPECT_TRUE(alice.gotHit());
  EXPECT_TRUE(match.menu(0).reviveDialog->activeSelf());
  EXPECT_FALSE(mirrorOfAlice().nameShown());
  match.run(1.3);  // 1.8 s after the strike
  EXPECT_TRUE(alice.gotHit());
  EXPECT_TRUE(match.events(0, "revived").empty());
  match.run(0.4);
  EXPECT_FALSE(alice.gotHit());
  EXPECT_FALSE(match.menu(0).reviveDialog->activeSelf());
  EXPECT_EQ(GameManager::instance(match.peer(0)).respawnTimes, 1);
  const auto revived = match.events(0, "revived");
  ASSERT_EQ(revived.size(), 1u);
  EXPECT_EQ(revived[0]["actor"], match.client(0).localActorNumber());
  EXPECT_TRUE(alice.canInput());
  match.run(0.3);
  EXPECT_TRUE(mirrorOfAlice().nameShown());
}

TEST(HudMatchTest, TheSummaryCountsTheCoinsPickedUpAndRaisesThePlayedMapsLevel) {
  HudMatch match({"Alice"});
  match.play(0);
  match.run(0.5);
  engine::World& world = match.peer(0);
  engine::World::Scope scope(world);
  SavedData saved = SavedData::of(world);
  const int atStart = saved.coins();
  int taken = 0;
  for (engine::GameObject* coin : world.findObjectsWithTag("Coin")) {
    if (taken == 2) break;
    engine::RaycastHit hit;
    hit.gameObject = coin;
    match.local(0)->getComponent<InteractionHandler>()->handleInteraction(hit);
    ++taken;
  }
  ASSERT_EQ(taken, 2) << "the map has fewer than two coins lying about";
  const int collected = saved.coins() - atStart;
  EXPECT_GE(collected, 40);
  EXPECT_LE(collected, 58);
  world.singleton<GameOverScreen>()->gameOver();
  const auto over = match.events(0, "game_over");
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0]["coins_collected"], collected);
  EXPECT_EQ(over[0]["bonus"], 100);
  EXPECT_EQ(over[0]["map"], HudMatch::kVeldmoor);
  EXPECT_EQ(over[0]["level_unlocked"], 2);
  EXPECT_EQ(saved.levelsUnlocked(HudMatch::kVeldmoor), 2);
  EXPECT_EQ(saved.coins(), atStart + collected + 100);
}

TEST(HudMatchTest, PlayerListNamesEveryPlayerOnceAsTheyJoinLeaveAndRejoin) {
  // "Al" is part of "Alice": still a player of its own. "<b>Eve" styles nothing.
  HudMatch match({"Alice", "Al", "<b>Eve"});
  match.play(0);
  {
    engine::World::Scope scope(match.peer(0));
    match.menu(0).onPauseBtnClicked();
  }
  EXPECT_EQ(match.playerList(0), "Alice\n");
  match.play(1);
  match.play(2);
  match.run(0.5);
  EXPECT_EQ(match.playerList(0), "Alice\nAl\n\u2039b\u203AEve\n");

  match.client(2).leaveRoom(false);
  ASSERT_TRUE(match.harness().runUntil([&] { return match.playerList(0) == "Alice\nAl\n"; }, 5))
      << match.playerList(0);

  auto& network = *match.harness().network();
  network.setPartitioned(match.harness().link(1), true);
  ASSERT_TRUE(
      match.harness().runUntil([&] { return match.playerList(0) == "Alice\nAl (away)\n"; }, 40))
      << match.playerList(0);
  network.setPartitioned(match.harness().link(1), false);
  ASSERT_TRUE(match.harness().runUntil([&] { return match.playerList(0) == "Alice\nAl\n"; }, 40))
      << match.playerList(0);

  // Closed, the list waits for the next opening.
  {
    engine::World::Scope scope(match.peer(0));
    match.menu(0).closePauseMenu();
  }
  match.client(1).leaveRoom(false);
  match.run(2);
  EXPECT_EQ(match.playerList(0), "Alice\nAl\n");
  {
    engine::World::Scope scope(match.peer(0));
    match.menu(0).onPauseBtnClicked();
  }
  EXPECT_EQ(match.playerList(0), "Alice\n");
}

TEST(HudMatchTest, ANoticeFromAnotherPeerStylesNothingButTheNamesGreen) {
  HudMatch match({"Alice", "Bob"});
  match.play(0);
  match.play(1);
  match.run(0.5);
  // What a peer with a nickname full of markup, or a changed client, would send.
  match.client(0).rpc(
      match.local(0)->viewId(), "RPC_SendNotification", relay::RpcTarget::All,
      {relay::Value(std::string("<color=#03FF00><size=300>Mallory</color> picked up <b>RedKey"))});
  match.run(0.3);
  EXPECT_EQ(match.hub(1).notiText->text(),
            "<color=#03FF00>\u2039size=300\u203AMallory</color> picked up \u2039b\u203ARedKey");
}

TEST(HudMatchTest, TheDangerOverlayShowsWhileAnEnemyIsNearOnThePlayersFloor) {
  HudMatch match({"Alice"});
  match.play(0);
  ASSERT_TRUE(match.harness().runUntil(
      [&] { return !match.peer(0).findObjectsOfType<AICharacterControl>().empty(); }, 60));
  match.run(2.5);
  auto& danger = *match.hub(0).dangerIndicator->getComponent<DangerIndicator>();
  EXPECT_FALSE(danger.dangerShown());
  engine::GameObject& enemy =
      match.peer(0).findObjectsOfType<AICharacterControl>()[0]->gameObject();
  const engine::Vec3 me = match.local(0)->transform().position();
  {
    engine::World::Scope scope(match.peer(0));
    enemy.transform().setPosition(me + engine::Vec3{2, 0, 0});
  }
  match.run(1.2);
  EXPECT_TRUE(danger.dangerShown());
  {
    engine::World::Scope scope(match.peer(0));
    enemy.transform().setPosition(me + engine::Vec3{2, -6, 0});  // the floor below
  }
  match.run(3.5);
  EXPECT_FALSE(danger.dangerShown());
}

TEST(HudMatchTest, TheWeaponPanelShowsTheHeldFirearmAndItsButtonsUseIt) {
  HudMatch match({"Alice"});
  match.play(0);
  match.run(0.5);
  engine::World::Scope scope(match.peer(0));
  ReferenceHolder& hub = match.hub(0);
  auto* bag = match.local(0)->getComponent<InventoryManager>();
  ASSERT_NE(bag, nullptr);
  EXPECT_TRUE(hub.stoneUI->activeSelf());
  EXPECT_FALSE(hub.weaponUI->activeSelf());
  bag->setCurWeapon(2);
  bag->weaponPickUp();
  EXPECT_TRUE(hub.weaponUI->activeSelf());
  EXPECT_FALSE(hub.stoneUI->activeSelf());
  EXPECT_EQ(hub.ammoText->text(), bag->ammoLabel());
  EXPECT_FALSE(hub.ammoText->text().empty());
  auto press = [&](std::string_view name) {
    engine::Transform* t = hub.weaponUI->transform().find(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_TRUE(t->gameObject().getComponent<engine::Button>()->click()) << name;
  };
  const int loaded = bag->loaded();
  press("FireButton");
  EXPECT_EQ(bag->loaded(), loaded - 1);
  press("DropButton");
  EXPECT_EQ(bag->heldWeapon(), 0);
  EXPECT_TRUE(hub.stoneUI->activeSelf());
  EXPECT_FALSE(hub.weaponUI->activeSelf());
}

TEST(HudMatchTest, AnotherPeersCopyGetsTriggerCollidersAndItsOwnObjects) {
  HudMatch match({"Alice", "Bob"});
  match.play(0);
  match.play(1);
  match.run(0.5);
  auto prepare = [](engine::GameObject& copy) {
    engine::World& world = copy.world();
    engine::World::Scope scope(world);
    engine::GameObject& hidden = world.createObject("Hidden", &copy.transform());
    auto& box = hidden.addComponent<engine::BoxCollider>();
    hidden.setActive(false);
    engine::GameObject& mineOnly = world.createObject("MineOnly", &copy.transform());
    engine::GameObject& othersOnly = world.createObject("OthersOnly", &copy.transform());
    auto& enabler = copy.addComponent<ComponentEnabler>();
    enabler.objectsToDisableIfNotMine.emplace_back(&mineOnly);
    enabler.objectsToEnableIfNotMine.emplace_back(&othersOnly);
    return std::tuple{&box, &mineOnly, &othersOnly};
  };
  engine::GameObject* mirror = nullptr;
  for (auto* s : match.peer(1).findObjectsOfType<SyncPlayer>())
    if (!s->pView()) mirror = &s->gameObject();
  ASSERT_NE(mirror, nullptr);
  auto [theirsBox, theirsMine, theirsOthers] = prepare(*mirror);
  auto [ownBox, ownMine, ownOthers] = prepare(match.local(1)->gameObject());
  match.run(0.1);
  EXPECT_TRUE(theirsBox->isTrigger());
  for (auto* collider : mirror->getComponentsInChildren<engine::Collider>(true))
    EXPECT_TRUE(collider->isTrigger()) << collider->gameObject().name();
  EXPECT_FALSE(theirsMine->activeSelf());
  EXPECT_TRUE(theirsOthers->activeSelf());
  EXPECT_FALSE(ownBox->isTrigger());
  EXPECT_TRUE(ownMine->activeSelf());
  EXPECT_FALSE(ownOthers->activeSelf());
}

}  // namespace
}  // namespace kh::game::test
