// The quick-start scene played on its own: an offline room at once, the steered enemy at
// (1, 1, 1) under the local player's control, not a message on the network; quitting leads to
// the start menu.

#include <gtest/gtest.h>

#include "engine/input/input_system.h"
#include "game/actors/player_enemy.h"
#include "game/net/quick_start.h"
#include "game_interaction/house_match.h"

namespace kh::game::test {
namespace {

TEST(QuickStart, TheSceneGivesTheLocalPlayerTheSteeredEnemyWithoutNetworkTraffic) {
  sim::Harness harness{{.peers = 1,
                        .matchSeed = 9,
                        .templates = houseContent().templates,
                        .scenes = houseContent().scenes}};
  engine::World& world = harness.peer(0);
  prepareWorld(world);
  world.system<MatchEvents>()->setRecording(true);
  {
    engine::World::Scope scope(world);
    ASSERT_TRUE(world.loadScene(kQuickStartSceneName));
  }
  harness.run(0.1);
  relay::Client& client = *harness.client(0);
  ASSERT_TRUE(client.inRoom());
  EXPECT_TRUE(client.offlineMode());
  auto* steered = world.findObjectOfType<EnemyManager>();
  ASSERT_NE(steered, nullptr);
  const engine::Vec3 spawned = steered->transform().position();
  EXPECT_NEAR(spawned.x, 1, 1e-3f);
  EXPECT_NEAR(spawned.z, 1, 1e-3f);
  EXPECT_TRUE(client.isMine(steered->viewID()));
  // The steering peer's controls and camera, not the name tag the others see.
  EXPECT_TRUE(steered->getComponent<EnemyUIHandler>()->canvas->activeSelf());
  EXPECT_FALSE(steered->getComponent<EnemyUIHandler>()->nameDisplayText);
  // Its first seconds free its height, so it comes down onto the floor.
  harness.run(3.5);
  EXPECT_NEAR(steered->transform().position().y, 0, 0.05f);
  EXPECT_TRUE(steered->verticalLocked());

  // The abilities work offline, through the keys.
  auto& input = world.requireSystem<engine::InputSystem>();
  input.pressKey(engine::Key::G);
  harness.run(0.1);
  EXPECT_TRUE(steered->isGuarding());

  const relay::SimNetworkStats stats = harness.network()->stats();
  EXPECT_EQ(stats.reliableDelivered + stats.unreliableDelivered + stats.sentWithoutConnection, 0u);

  world.findObjectOfType<AutoConnect>()->quit();
  harness.run(0.2);
  EXPECT_EQ(world.activeSceneIndex(), scenes::StartMenuIndex);
}

}  // namespace
}  // namespace kh::game::test
