// The player's equipment in a real house with several peers: one firearm at a time (the one held
// goes back into the house as a networked pick-up), what a firearm and ammunition bring, shots
// that hurt an enemy on the master client and show on every peer, stones thrown on every peer,
// and calls from a peer that does not control the character changing nothing.

#include <gtest/gtest.h>

#include "engine/input/input_system.h"
#include "engine/render/light.h"
#include "game/player/flash_light_manager.h"
#include "game/player/footstep_handler.h"
#include "game/player/inventory_manager.h"
#include "game/world/room_state.h"
#include "game_interaction/house_match.h"
#include "kit/camera_controller.h"
#include "kit/health.h"

namespace kh::game::test {
namespace {

using engine::Vec3;

class EquipmentMatch : public HouseMatch {
 public:
  explicit EquipmentMatch(int peers) : HouseMatch(peers) { playAll(); }

  InventoryManager& bag(int i) { return *local(i)->getComponent<InventoryManager>(); }
  // Peer i's copy of peer j's character.
  SyncPlayer* copyOf(int i, int j) {
    for (auto* s : peer(i).findObjectsOfType<SyncPlayer>())
      if (s->viewId() == local(j)->viewId()) return s;
    return nullptr;
  }
  // Presses a key on peer i for one frame, as a person (or a bot) does.
  void press(int i, engine::Key key) {
    auto& input = peer(i).requireSystem<engine::InputSystem>();
    input.pressKey(key);
    run(0.02);
    input.releaseKey(key);
    run(0.02);
  }
  void take(int i, std::string_view templateName) {
    use(i, item(i, templateName));
    run(0.3);
  }
  // A loose item of the kind that this peer placed for itself.
  void takeLoose(int i, PickUpItem::State kind) {
    for (auto* it : peer(i).findObjectsOfType<PickUpItem>())
      if (it->item == kind && !it->getComponent<kit::NetworkObjectInfo>()) {
        use(i, it->gameObject());
        run(0.3);
        return;
      }
    ADD_FAILURE() << "no loose item of kind " << static_cast<int>(kind);
  }
  // Peer i's player stands `metres` before the point and looks at it level.
  void standFacing(int i, Vec3 point, float metres) {
    engine::World::Scope scope(peer(i));
    SyncPlayer& me = *local(i);
    Vec3 away = me.transform().position() - point;
    away.y = 0;
    away = away.sqrLength() > 1e-4f ? away.normalized() : Vec3{0, 0, 1};
    me.teleport(point + away * metres);
    me.transform().setRotation(engine::Quat::lookRotation(-away));
    if (auto* camera = me.cameraController()) {
      camera->setPitch(0);
      camera->follow();
    }
  }
  std::vector<AICharacterControl*> enemies(int i) {
    return peer(i).findObjectsOfType<AICharacterControl>();
  }
  AICharacterControl* enemy(int i, int view) {
    for (auto* e : enemies(i))
      if (e->viewID() == view) return e;
    return nullptr;
  }
  // Every player far away from the house, so nothing stands between a shot and its enemy.
  void parkAll() {
    for (int i = 0; i < peers(); ++i) {
      engine::World::Scope scope(peer(i));
      local(i)->teleport(hub(i).getWaitingAreaSpawnPoint() + Vec3{0, 200.0f + 5.0f * i, 0});
    }
    run(0.2);
  }
};

TEST(EquipmentMatch, OneFirearmAtATimeTheOtherGoesBackIntoTheHouse) {
  EquipmentMatch match(2);
  const auto pistolsAtStart = match.shown(1, "Pistol").size();
  ASSERT_GT(pistolsAtStart, 0u);
  match.take(0, "Pistol");
  EXPECT_EQ(match.bag(0).heldWeapon(), 2);
  EXPECT_EQ(match.shown(1, "Pistol").size(), pistolsAtStart - 1);

  match.take(0, "Shotgun");
  InventoryManager& bag = match.bag(0);
  EXPECT_EQ(bag.heldWeapon(), 3);
  EXPECT_EQ(bag.inventoryBase()->amountOf(equipment::pistol()), 0);
  EXPECT_EQ(bag.inventoryBase()->amountOf(equipment::shotgun()), 1);
  match.run(0.5);
  // The pistol lies at the player's feet again, for everyone.
  const Vec3 feet = match.local(0)->transform().position();
  for (int i = 0; i < 2; ++i) {
    auto pistols = match.shown(i, "Pistol");
    EXPECT_EQ(pistols.size(), pistolsAtStart) << "peer " << i;
    bool atFeet = false;
    for (auto* p : pistols) atFeet |= Vec3::distance(p->transform().position(), feet) < 0.5f;
    EXPECT_TRUE(atFeet) << "peer " << i;
  }
  const auto picked = match.events(0, "weapon_picked");
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0]["kind"], "Pistol");
  EXPECT_EQ(picked[1]["kind"], "Shotgun");
  const auto dropped = match.events(0, "weapon_dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["kind"], "Pistol");

  // Dropping by key leaves nothing held; a second drop does nothing.
  match.press(0, engine::Key::T);
  match.press(0, engine::Key::T);
  EXPECT_EQ(bag.heldWeapon(), 0);
  EXPECT_EQ(match.events(0, "weapon_dropped").size(), 2u);
  match.run(0.5);
  EXPECT_FALSE(match.shown(1, "Shotgun").empty());
  match.expectOneWorld();
}

TEST(EquipmentMatch, ADroppedFirearmKeepsItsRoundsForWhoeverTakesItNext) {
  EquipmentMatch match(2);
  match.take(0, "Pistol");
  for (int shot = 0; shot < 4; ++shot) {
    match.press(0, engine::Key::F);
    match.run(0.4);
  }
  ASSERT_EQ(match.bag(0).loaded(), 2);
  match.press(0, engine::Key::T);
  match.run(0.5);
  ASSERT_EQ(match.events(0, "weapon_dropped").back()["loaded"], 2);
  // The other player takes it with the two rounds left, and so does the first again.
  for (int taker : {1, 0}) {
    SCOPED_TRACE(taker);
    engine::GameObject* dropped = nullptr;
    for (auto* pistol : match.shown(taker, "Pistol"))
      if (roundsLoadedIn(*pistol)) dropped = pistol;
    ASSERT_NE(dropped, nullptr);
    match.use(taker, *dropped);
    match.run(0.3);
    EXPECT_EQ(match.bag(taker).heldWeapon(), 2);
    EXPECT_EQ(match.bag(taker).loaded(), 2);
    match.press(taker, engine::Key::T);
    match.run(0.5);
  }
  match.expectOneWorld();
}

TEST(EquipmentMatch, AFirearmDroppedAgainAfterTheLastWasTakenLiesInTheHouseForEveryone) {
  EquipmentMatch match(2);
  match.take(0, "Pistol");
  match.press(0, engine::Key::T);
  match.run(0.5);
  // Taken again: the dropped copy goes for good, and its id may come back for the next drop.
  engine::GameObject* dropped = nullptr;
  for (auto* pistol : match.shown(0, "Pistol"))
    if (roundsLoadedIn(*pistol)) dropped = pistol;
  ASSERT_NE(dropped, nullptr);
  match.use(0, *dropped);
  match.run(0.5);
  match.press(0, engine::Key::T);
  match.run(0.5);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    int lying = 0;
    for (auto* pistol : match.shown(i, "Pistol")) {
      if (!roundsLoadedIn(*pistol)) continue;
      ++lying;
      // Nothing says it was taken, so a peer that rejoins keeps it too.
      EXPECT_FALSE(roomFlag(match.peer(i), PickUpItem::takenKey(kit::viewIdOf(*pistol))));
    }
    EXPECT_EQ(lying, 1);
  }
  match.expectOneWorld();
}

TEST(EquipmentMatch, TheRoundsADroppedFirearmClaimsStayWithinItsClip) {
  struct Case {
    const char* name;
    relay::Value data;
    int loaded;
  };
  const Case cases[] = {
      {"more than the clip", relay::Value(std::int32_t{99}), 6},
      {"fewer than none", relay::Value(std::int32_t{-3}), 0},
      {"not a number", relay::Value("six"), 6},
  };
  EquipmentMatch match(2);
  // Another peer leaves pistols that claim these rounds.
  const Vec3 at = match.local(1)->transform().position();
  std::vector<int> views;
  for (const Case& c : cases)
    views.push_back(
        match.client(1).instantiate("Pistol", {at.x, at.y, at.z}, {0, 0, 0, 1}, c.data));
  match.run(0.5);
  for (std::size_t k = 0; k < views.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    engine::GameObject* made = nullptr;
    for (auto* pistol : match.shown(0, "Pistol"))
      if (kit::viewIdOf(*pistol) == views[k]) made = pistol;
    ASSERT_NE(made, nullptr);
    match.use(0, *made);
    match.run(0.3);
    EXPECT_EQ(match.bag(0).loaded(), cases[k].loaded);
  }
}

TEST(EquipmentMatch, AFirearmComesLoadedAndAmmunitionIsCarriedBesideIt) {
  EquipmentMatch match(1);
  InventoryManager& bag = match.bag(0);
  // Ammunition picked up with no firearm is kept for later.
  match.takeLoose(0, PickUpItem::State::PistolAmmo);
  const int ammo = bag.inventoryBase()->amountOf(equipment::pistolAmmo());
  EXPECT_GE(ammo, 4);
  EXPECT_LE(ammo, 7);
  match.take(0, "Pistol");
  EXPECT_EQ(bag.loaded(), 6);
  EXPECT_EQ(bag.carried(), ammo);
  EXPECT_EQ(bag.ammoLabel(), "6 / " + std::to_string(ammo));
  // A respawn brings 4 shells and 11 rounds, no firearm.
  {
    engine::World::Scope scope(match.peer(0));
    bag.equipWeaponOnRespawn();
  }
  EXPECT_EQ(bag.carried(), ammo + 11);
  EXPECT_EQ(bag.inventoryBase()->amountOf(equipment::shotgunAmmo()), 4);
  EXPECT_EQ(bag.heldWeapon(), 2);
  EXPECT_EQ(bag.ammoLabel(), "6 / " + std::to_string(ammo + 11));
}

TEST(EquipmentMatch, ShotsFromAnyPeerHurtTheEnemyOnTheMasterAndShowOnEveryPeer) {
  EquipmentMatch match(2);
  for (int i = 0; i < 2; ++i) holdEnemies(match.peer(i));
  match.run(3);
  ASSERT_FALSE(match.enemies(0).empty());
  ASSERT_TRUE(match.client(0).isMasterClient());
  match.parkAll();
  AICharacterControl& target = *match.enemies(0).front();
  const int view = target.viewID();
  ASSERT_NE(match.enemy(1, view), nullptr);
  kit::Health& health = *target.getComponent<kit::Health>();

  // The player of the peer that is not the master shoots.
  match.take(1, "Pistol");
  const Vec3 chest = target.transform().position() + Vec3{0, 1.6f, 0};
  match.standFacing(1, chest - Vec3{0, 1.6f, 0}, 3);
  match.run(0.1);
  match.standFacing(1, chest - Vec3{0, 1.6f, 0}, 3);
  {
    engine::World::Scope scope(match.peer(1));
    ASSERT_EQ(match.bag(1).fire(), kit::FireResult::Fired);
  }
  match.run(0.4);
  EXPECT_FLOAT_EQ(health.current(), health.maxHealth() - 20);
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(match.enemy(i, view)->getComponent<ThirdPersonCharacter>()->isHit())
        << "the hit shows on peer " << i;
  auto fired = match.events(1, "fired");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0]["weapon"], "Pistol");
  EXPECT_EQ(fired[0]["enemy"], view);

  // The rest of the clip kills it, on every peer.
  for (int shot = 0; shot < 5; ++shot) {
    match.standFacing(1, chest - Vec3{0, 1.6f, 0}, 3);
    {
      engine::World::Scope scope(match.peer(1));
      EXPECT_EQ(match.bag(1).fire(), kit::FireResult::Fired) << "shot " << shot;
    }
    match.run(0.4);
  }
  match.run(0.3);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(match.enemy(i, view)->isDead()) << "peer " << i;
  EXPECT_FLOAT_EQ(health.current(), health.maxHealth()) << "healed back where it is owned";
  {
    engine::World::Scope scope(match.peer(1));
    EXPECT_EQ(match.bag(1).fire(), kit::FireResult::Empty);
  }
  EXPECT_EQ(match.bag(1).ammoLabel(), "0 / 0");
}

TEST(EquipmentMatch, ShotsAndThrowsClaimedByAnotherPeerChangeNothing) {
  EquipmentMatch match(2);
  for (int i = 0; i < 2; ++i) holdEnemies(match.peer(i));
  match.run(3);
  ASSERT_FALSE(match.enemies(0).empty());
  AICharacterControl& target = *match.enemies(0).front();
  kit::Health& health = *target.getComponent<kit::Health>();
  const int shooter = match.local(0)->viewId();
  const int stones = GameManager::instance(match.peer(0)).junkNo;
  // Peer 1 speaks for peer 0's character.
  const Vec3 at = target.transform().position();
  match.client(1).rpc(
      shooter, kit::Firearm::kShotMethod, relay::RpcTarget::All,
      {relay::Value(std::int32_t{equipment::shotgun().id}),
       relay::Value(relay::Vector3{at.x, at.y + 1, at.z - 2}),
       relay::Value(relay::Vector3{0, 0, 1}), relay::Value(std::int32_t{target.viewID()}),
       relay::Value(relay::Vector3{at.x, at.y + 1, at.z})});
  match.client(1).rpc(shooter, rpc::Throw, relay::RpcTarget::All,
                      {relay::Value(relay::Vector3{at.x, at.y, at.z})});
  match.run(0.5);
  EXPECT_FLOAT_EQ(health.current(), health.maxHealth());
  EXPECT_EQ(match.copyOf(0, 0)->getComponent<kit::Firearm>()->droppedShots(), 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(match.events(i, "stone_thrown").empty()) << "peer " << i;
    EXPECT_TRUE(match.copyOf(i, 0)->getComponent<InventoryManager>()->canThrow());
  }
  EXPECT_EQ(GameManager::instance(match.peer(0)).junkNo, stones);
}

TEST(EquipmentMatch, AThrowFliesOnEveryPeerAndTheLastStoneIsTheLast) {
  EquipmentMatch match(2);
  GameManager& game = GameManager::instance(match.peer(0));
  game.junkNo = 1;
  // Two presses within a second are one throw; with no stone left a press does nothing.
  match.press(0, engine::Key::M);
  match.press(0, engine::Key::M);
  match.run(1.2);
  match.press(0, engine::Key::M);
  match.run(0.5);
  EXPECT_EQ(game.junkNo, 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(match.events(i, "stone_thrown").size(), 1u) << "peer " << i;
  EXPECT_EQ(GameManager::instance(match.peer(1)).junkNo, 0) << "only the thrower counts";
  // Another player's steps are quieter than one's own.
  EXPECT_FLOAT_EQ(match.copyOf(1, 0)->getComponent<FootstepHandler>()->maxVolume, 0.1f);
  EXPECT_FLOAT_EQ(match.local(0)->getComponent<FootstepHandler>()->maxVolume, 0.3f);
}

TEST(EquipmentMatch, SentToTheBackgroundInAPublicRoomThePlayerLeavesItsFirearmBehind) {
  EquipmentMatch match(2);
  match.take(0, "Pistol");
  const auto pistols = match.shown(1, "Pistol").size();
  GameManager& game = GameManager::instance(match.peer(0));
  auto background = [&] {
    match.peer(0).setApplicationPaused(true);
    match.run(0.5);
    match.peer(0).setApplicationPaused(false);
    match.run(0.5);
  };
  // A private room keeps its players.
  game.privateRoom = true;
  background();
  EXPECT_TRUE(match.client(0).inRoom());
  EXPECT_EQ(match.shown(1, "Pistol").size(), pistols);
  game.privateRoom = false;
  background();
  EXPECT_FALSE(match.client(0).inRoom());
  EXPECT_EQ(match.shown(1, "Pistol").size(), pistols + 1) << "the pistol stays for the others";
}

TEST(EquipmentMatch, TheFlashlightDrainsOnlyWhileItIsOn) {
  EquipmentMatch match(1);
  FlashLightManager* torch = match.bag(0).flashLight();
  ASSERT_NE(torch, nullptr);
  EXPECT_FALSE(torch->gameObject().activeSelf());
  const float full = torch->batteryLife;
  match.run(2);
  EXPECT_FLOAT_EQ(torch->batteryLife, full);

  match.press(0, engine::Key::L);
  match.run(20);
  match.press(0, engine::Key::L);
  EXPECT_FALSE(torch->gameObject().activeSelf());
  const float drained = full - torch->batteryLife;
  EXPECT_NEAR(drained, 20.04f, 0.1f);
  match.run(5);
  EXPECT_FLOAT_EQ(torch->batteryLife, full - drained);
  // From a full battery down past 80 units: one event as each tenth is reached.
  const auto levels = match.events(0, "battery");
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_DOUBLE_EQ(levels[0]["level"].get<double>(), 0.9);
  EXPECT_DOUBLE_EQ(levels[1]["level"].get<double>(), 0.8);
}

}  // namespace
}  // namespace kh::game::test
