/*
 * Spawns and destroys networked objects through three simulated peers and checks what each peer's
 * spawner ends up holding. The fixture gives every peer a spawner before anyone connects, and
 * join() then takes one peer into the shared room, so a test decides who is present when an object
 * is made. Calls go out through a peer's client and results are read from the spawners by view id.
 */
#include <gtest/gtest.h>

#include "kit/network_object_spawner.h"
#include "sim/harness.h"

using namespace kh;

namespace {

// Remembers the view id its object had when it woke.
class Crate : public engine::Component {
 public:
  // The id has to be on the object before its components wake; set later, this would record
  // something other than the id instantiate() returned.
  void awake() override { viewIdAtAwake = kit::viewIdOf(gameObject()); }
  int viewIdAtAwake = -1;
};

std::shared_ptr<engine::TemplateLibrary> crateTemplates() {
  auto templates = std::make_shared<engine::TemplateLibrary>();
  templates->add("Crate", [](engine::GameObject& root) { root.addComponent<Crate>(); });
  return templates;
}

struct SpawnerFixture {
  sim::Harness harness{{.peers = 3, .matchSeed = 3, .templates = crateTemplates()}};

  SpawnerFixture() {
    harness.network()->setAllConditions({.latencySeconds = 0.02});
    for (int i = 0; i < harness.peerCount(); ++i)
      harness.peer(i).requireSystem<kit::NetworkObjectSpawner>();
  }
  kit::NetworkObjectSpawner& spawner(int i) {
    // Dereferenced unchecked, which relies on the constructor having required the system on this
    // peer.
    return *harness.peer(i).system<kit::NetworkObjectSpawner>();
  }
  void join(int i) {
    relay::AppSettings settings;
    settings.serverAddress = std::string(relay::SimNetwork::kDefaultServerAddress);
    ASSERT_TRUE(harness.client(i)->connect(settings));
    ASSERT_TRUE(harness.runUntil([&] { return harness.client(i)->isConnectedAndReady(); }, 5));
    relay::RoomOptions options;
    options.maxPlayers = 4;
    ASSERT_TRUE(harness.client(i)->joinOrCreateRoom("house", options));
    ASSERT_TRUE(harness.runUntil([&] { return harness.client(i)->inRoom(); }, 5));
  }
};

}  // namespace

TEST(NetworkObjectSpawner, RoomObjectsAppearOnEveryPeerLateJoinersIncludedAndGoTogether) {
  SpawnerFixture f;
  f.join(0);
  f.join(1);
  int viewId = f.harness.client(0)->instantiate("Crate", {1, 2, 3}, {}, {}, true);
  ASSERT_GT(viewId, 0);
  engine::GameObject* own = f.spawner(0).objectFor(viewId);
  ASSERT_NE(own, nullptr) << "the creating peer gets its object at once";
  EXPECT_EQ(own->getComponent<Crate>()->viewIdAtAwake, viewId);
  EXPECT_EQ(own->transform().position(), (engine::Vec3{1, 2, 3}));

  ASSERT_TRUE(f.harness.runUntil([&] { return f.spawner(1).objectFor(viewId) != nullptr; }, 2));
  f.join(2);  // the room's cache brings it to a late joiner
  ASSERT_TRUE(f.harness.runUntil([&] { return f.spawner(2).objectFor(viewId) != nullptr; }, 2));
  EXPECT_EQ(f.spawner(2).objectFor(viewId)->getComponent<Crate>()->viewIdAtAwake, viewId);

  ASSERT_TRUE(f.harness.client(0)->destroy(viewId));
  // With 0.02 s of latency the removal takes time to reach the others, so this polls for up to 2 s
  // until all three are empty.
  ASSERT_TRUE(f.harness.runUntil(
      [&] {
        for (int i = 0; i < 3; ++i)
          if (f.spawner(i).liveObjectCount() != 0) return false;
        return true;
      },
      2));
  EXPECT_TRUE(f.harness.peer(1).findObjectsOfType<Crate>().empty());
}

TEST(NetworkObjectSpawner, UnknownTemplateMakesNothing) {
  SpawnerFixture f;
  f.join(0);
  f.harness.peer(0).logger().sink = [](engine::Log::Level, std::string_view) {};
  int viewId = f.harness.client(0)->instantiate("NoSuchThing", {}, {}, {}, true);
  // Ten times the latency, so an object that was going to appear would have done so.
  f.harness.run(0.2);
  EXPECT_EQ(f.spawner(0).objectFor(viewId), nullptr);
  EXPECT_EQ(f.spawner(0).liveObjectCount(), 0u);
}
