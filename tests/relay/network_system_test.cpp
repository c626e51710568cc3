/*
 * Runs two Worlds against one relay over an in-memory network, each with its own NetworkSystem,
 * and checks that a scene load and the call sent after it take effect in that order on the other
 * side.
 */
#if KEYHOUSE_HAVE_RELAY_WORLD
#include "relay/world/network_system.h"

#include <gtest/gtest.h>

#include "relay_harness.h"

namespace kh::relay {
namespace {

// Two Worlds on one relay: the master's scene load is followed by the other World, and a call
// sent right after the load waits until the follower's scene is built.
TEST(NetworkSystem, FollowsTheMastersSceneAndHoldsCallsUntilItIsBuilt) {
  // Both Worlds get the same catalogue, so a scene name sent by one can be found by the other; the
  // scenes themselves are empty.
  auto scenes = std::make_shared<engine::SceneCatalogue>();
  scenes->add("Start", [](engine::World&) {});
  scenes->add("Veldmoor", [](engine::World&) {});
  engine::World::Options options;
  options.scenes = scenes;
  options.templates = std::make_shared<engine::TemplateLibrary>();

  LoopbackNetwork network;
  RelayConfig config;
  config.tokenSeed = 3;
  RelayCore core(network.server(), config);
  engine::World master(options), follower(options);
  auto& m = master.addSystem<NetworkSystem>(network.createClient());
  auto& f = follower.addSystem<NetworkSystem>(network.createClient());

  // Notes the follower's active scene at the moment the call arrives. The scene after the last
  // frame would not show whether the call came too early.
  struct SceneWhenCalled : ClientListener {
    engine::World* world = nullptr;
    std::string sceneAtCall;
    void onRpc(const RpcCall&) override { sceneAtCall = world->activeSceneName(); }
  } probe;
  probe.world = &follower;
  f.client().addListener(&probe);

  double now = 0;
  // One frame is 20 ms of virtual time, with the relay ticked before either World.
  auto frame = [&] {
    now += 0.02;
    core.tick(now);
    master.step(0.02);
    follower.step(0.02);
  };
  AppSettings settings;
  for (NetworkSystem* n : {&m, &f}) {
    n->client().setAutomaticallySyncScene(true);
    n->client().connect(settings);
  }
  for (int i = 0; i < 3; ++i) frame();
  m.client().createRoom("r", testing::gameRoomOptions(2));
  for (int i = 0; i < 3; ++i) frame();
  f.client().joinRoom("r");
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_TRUE(f.client().inRoom());

  m.client().loadScene("Veldmoor");
  // Sent with no frame in between, so the load cannot have reached the follower yet.
  m.client().rpc(1, "StartGame", RpcTarget::Others);
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(master.activeSceneName(), "Veldmoor");
  EXPECT_EQ(follower.activeSceneName(), "Veldmoor");
  EXPECT_EQ(probe.sceneAtCall, "Veldmoor");
  // The hold must end once the scene is there, or later calls would never be delivered.
  EXPECT_TRUE(f.client().messageQueueRunning());
}

}  // namespace
}  // namespace kh::relay
#endif
