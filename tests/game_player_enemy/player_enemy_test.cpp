// The enemy a player steers, in a real house with two peers: strike, guard, scan and stone stuns
// through the steering player's keys, the same on both peers; calls from a peer that does not
// steer it change nothing; ladder zones free its height.

#include <gtest/gtest.h>

#include "engine/input/input_system.h"
#include "engine/physics/collider.h"
#include "game/actors/player_enemy.h"
#include "game/core/network_catalogue.h"
#include "game_interaction/house_match.h"
#include "kit/network_object_spawner.h"

namespace kh::game::test {
namespace {

using engine::Vec3;

class SteeredEnemy : public ::testing::Test {
 protected:
  HouseMatch match{2};
  int view = 0;

  void SetUp() override {
    match.playAll();
    // Player 1's player stands in the reach of the character's weapon, which faces it.
    SyncPlayer* target = match.local(1);
    ASSERT_NE(target, nullptr);
    const Vec3 at = target->transform().position() - Vec3{0, 0, 0.7f};
    view = match.client(0).instantiate(std::string(network_objects::VaviruDezizi),
                                       {at.x, at.y, at.z}, {});
    ASSERT_GT(view, 0);
    match.run(0.5);
    ASSERT_NE(enemy(0), nullptr);
    ASSERT_NE(enemy(1), nullptr);
  }

  EnemyManager* enemy(int i) {
    auto* spawner = match.peer(i).system<kit::NetworkObjectSpawner>();
    engine::GameObject* o = spawner ? spawner->objectFor(view) : nullptr;
    return o ? o->getComponent<EnemyManager>() : nullptr;
  }
  // The steering player presses a key for one frame.
  void press(engine::Key key) {
    auto& input = match.peer(0).requireSystem<engine::InputSystem>();
    input.pressKey(key);
    match.harness().stepRound();
    input.releaseKey(key);
    match.harness().stepRound();
  }
  std::vector<std::string> actions(int i) {
    std::vector<std::string> out;
    for (const auto& e : match.events(i, "player_enemy")) out.push_back(e["action"]);
    return out;
  }
};

TEST_F(SteeredEnemy, AStrikeIsLiveFromAThirdOfASecondAndStrikesThePlayerOnItsOwnPeer) {
  press(engine::Key::L);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(enemy(i)->isAttacking()) << "peer " << i;
  EXPECT_EQ(actions(0), std::vector<std::string>{"strike"});
  match.run(1.5);
  EXPECT_EQ(actions(1), std::vector<std::string>{"strike"});
  EXPECT_TRUE(match.local(1)->gotHit());
  ASSERT_EQ(match.events(1, "player_struck").size(), 1u);
  EXPECT_EQ(match.events(1, "player_struck")[0]["enemy"], view);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(enemy(i)->isAttacking()) << "peer " << i;
}

TEST_F(SteeredEnemy, AGuardBlocksStrikesAndStonesForFourSecondsThenAStrikeWorksAtOnce) {
  press(engine::Key::G);
  match.run(0.2);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(enemy(i)->isGuarding()) << "peer " << i;
  press(engine::Key::L);
  {
    engine::World::Scope scope(match.peer(0));
    enemy(0)->takeDamage();
  }
  match.run(3.9);
  EXPECT_EQ(actions(1), std::vector<std::string>{"guard"});
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(enemy(i)->isGuarding()) << "peer " << i;
  press(engine::Key::L);
  match.run(0.2);
  EXPECT_EQ(actions(1), (std::vector<std::string>{"guard", "strike"}));
}

TEST_F(SteeredEnemy, AThrownStoneStunsOnEveryPeerButNotAStunnedOne) {
  const Vec3 body = enemy(0)->transform().position() + Vec3{0, 1, 0};
  {
    engine::World::Scope scope(match.peer(0));
    throwStone(match.peer(0), body + Vec3{1.5f, 0, 0}, {-12, 0, 0}, "p0");
  }
  match.run(0.5);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(enemy(i)->isHurt()) << "peer " << i;
  // Stunned: keys and more stones do nothing.
  press(engine::Key::L);
  press(engine::Key::G);
  {
    engine::World::Scope scope(match.peer(0));
    enemy(0)->takeDamage();
  }
  match.run(3.7);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(enemy(i)->isHurt()) << "peer " << i;
    EXPECT_EQ(actions(i), std::vector<std::string>{"stunned"}) << "peer " << i;
  }
}

TEST_F(SteeredEnemy, CallsFromAPeerThatDoesNotSteerItAreDropped) {
  match.client(1).rpc(view, rpc::Bat, relay::RpcTarget::All);
  match.client(1).rpc(view, rpc::StoneHit, relay::RpcTarget::All);
  match.client(0).rpc(view, rpc::Guard, relay::RpcTarget::All, {relay::Value(1)});
  match.run(1.5);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(actions(i).empty()) << "peer " << i;
    EXPECT_EQ(enemy(i)->droppedCalls(), 3) << "peer " << i;
  }
  EXPECT_FALSE(match.local(1)->gotHit());
}

TEST_F(SteeredEnemy, TheOthersSeeTheSteeringPlayersNameAndItsSteeringPeerTheControls) {
  auto& mine = *enemy(0)->getComponent<EnemyUIHandler>();
  auto& theirs = *enemy(1)->getComponent<EnemyUIHandler>();
  EXPECT_TRUE(mine.canvas->activeSelf());
  EXPECT_TRUE(mine.view->activeSelf()) << "its camera";
  EXPECT_FALSE(mine.nameDisplayText) << "no name tag over one's own head";
  EXPECT_FALSE(mine.fakeLight);
  EXPECT_FALSE(theirs.canvas->activeSelf());
  ASSERT_TRUE(theirs.nameDisplayText);
  EXPECT_EQ(theirs.nameDisplayText->text(), "p0");
  EXPECT_FALSE(theirs.nameDisplayText->richText());
  EXPECT_TRUE(theirs.fakeLight->activeSelf());
  EXPECT_FALSE(theirs.spotLight->activeInHierarchy());
}

TEST_F(SteeredEnemy, TheScanBlinksItsMessageOnTheSteeringPeerOnly) {
  press(engine::Key::X);
  EnemyManager& steered = *enemy(0);
  EXPECT_TRUE(steered.helpMsg->activeSelf());
  EXPECT_FALSE(steered.scanObj->activeSelf()) << "the button waits out its display";
  match.run(EnemyManager::kScanFadeSeconds * EnemyManager::kScanFadeLoops + 0.2);
  EXPECT_FALSE(steered.helpMsg->activeSelf());
  EXPECT_EQ(actions(0), std::vector<std::string>{"scan"});
  EXPECT_TRUE(actions(1).empty());
  // The display does not gate the key: a strike still goes.
  press(engine::Key::L);
  match.run(0.2);
  EXPECT_EQ(actions(1), std::vector<std::string>{"strike"});
}

TEST_F(SteeredEnemy, LadderZonesFreeItsHeightUntilThreeSecondsAfterTheLast) {
  engine::World& world = match.peer(0);
  EnemyManager& steered = *enemy(0);
  match.run(EnemyManager::kStartUpUnlockSeconds);
  EXPECT_TRUE(steered.verticalLocked()) << "held once it has settled";
  // Two zones out of its way; the test walks it in and out of them.
  engine::Collider* zones[2];
  for (int k = 0; k < 2; ++k) {
    engine::GameObject& zone = world.createObject("Ladder" + std::to_string(k));
    zone.setTag("Alarm");
    zone.transform().setPosition({k * 10.0f, -50, 0});
    auto& box = zone.addComponent<engine::BoxCollider>();
    box.setSize({2, 2, 2});
    box.setTrigger(true);
    zones[k] = &box;
  }
  steered.onTriggerEnter(*zones[0]);
  EXPECT_FALSE(steered.verticalLocked());
  steered.onTriggerExit(*zones[0]);
  match.run(2);
  steered.onTriggerEnter(*zones[1]);
  match.run(2);
  EXPECT_FALSE(steered.verticalLocked()) << "still in the second zone";
  steered.onTriggerExit(*zones[1]);
  match.run(2.9);
  EXPECT_FALSE(steered.verticalLocked());
  match.run(0.2);
  EXPECT_TRUE(steered.verticalLocked());
}

}  // namespace
}  // namespace kh::game::test
