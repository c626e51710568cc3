#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/character_monitor.h"
#include "kit/locomotion.h"
#include "kit/network_link.h"
#include "kit/transform_sync.h"
#include "sim/harness.h"

using namespace kh;
using engine::Vec3;

namespace {
// One copy of the networked character on one peer.
struct Copy {
  engine::GameObject* object = nullptr;
  kit::Health* health = nullptr;
  kit::Respawner* respawner = nullptr;
  kit::CharacterLocomotion* locomotion = nullptr;
  kit::TransformSynchroniser* sync = nullptr;
  kit::CharacterNetworkMonitor* monitor = nullptr;
  // Filled by the monitor's three signals in the order they fire, so a test can check order and
  // repeats as well as occurrence.
  std::vector<std::string> events;
  Vec3 position() const { return object->transform().position(); }
};

class NetworkedCharacter : public ::testing::Test {
 protected:
  sim::Harness harness{{.peers = 3, .matchSeed = 7}};
  // Held by pointer because the signal handlers keep the address of their Copy, which must not
  // change when the vector grows.
  std::vector<std::unique_ptr<Copy>> copies;
  int viewId = 0;

  void SetUp() override {
    harness.network()->setAllConditions({.latencySeconds = 0.03, .jitterSeconds = 0.01});
    ASSERT_TRUE(harness.connectAll());
    relay::RoomOptions options;
    options.maxPlayers = 4;
    ASSERT_TRUE(harness.joinAll("house", options));
    // Peer 0 owns the character; every peer holds a copy under the same view id.
    viewId = harness.client(0)->allocateViewId(harness.client(0)->localActorNumber());
    ASSERT_GT(viewId, 0);
    for (int i = 0; i < harness.peerCount(); ++i) copies.push_back(make(harness.peer(i)));
    // Ten times the base latency, so the first states have time to cross before a test starts
    // moving things.
    harness.run(0.3);
  }

  std::unique_ptr<Copy> make(engine::World& world) {
    auto copy = std::make_unique<Copy>();
    // Stays in scope until the components, the view id and the handlers are all in place, so the
    // character is complete when construction ends.
    engine::World::Construction construction(world);
    auto& o = world.createObject("player");
    copy->object = &o;
    o.addComponent<kit::NetworkIdentity>().setViewId(viewId);
    copy->locomotion = &o.addComponent<kit::CharacterLocomotion>();
    copy->health = &o.addComponent<kit::Health>();
    copy->respawner = &o.addComponent<kit::Respawner>();
    copy->sync = &o.addComponent<kit::TransformSynchroniser>();
    copy->monitor = &o.addComponent<kit::CharacterNetworkMonitor>();
    // The handlers capture this raw pointer instead of the unique_ptr, which is moved out on
    // return; the Copy itself stays where it is.
    Copy* c = copy.get();
    c->monitor->died().add([c](const kit::DamageInfo&) { c->events.push_back("died"); });
    c->monitor->respawned().add([c](const kit::SpawnPoint&) { c->events.push_back("respawned"); });
    c->monitor->teleported().add([c] { c->events.push_back("teleported"); });
    return copy;
  }
  Copy& owner() { return *copies[0]; }
  // Index 1 or 2; index 0 would give the owner's copy.
  Copy& remote(int i = 1) { return *copies[static_cast<std::size_t>(i)]; }
};
}  // namespace

TEST_F(NetworkedCharacter, RemoteCopiesGlideToWhereTheOwnerWalked) {
  EXPECT_TRUE(kit::hasAuthority(*owner().object));
  EXPECT_FALSE(kit::hasAuthority(*remote().object));
  owner().locomotion->setMoveInput({0, 1});
  float lastZ = remote().position().z;
  float biggestStep = 0;
  bool sawLag = false;
  for (int frame = 0; frame < 60; ++frame) {
    harness.stepRound();
    const float z = remote().position().z;
    // The small tolerance absorbs float rounding while still catching a copy that is pulled back
    // to an older state.
    EXPECT_GE(z, lastZ - 1e-4f) << "never backwards";
    biggestStep = std::max(biggestStep, z - lastZ);
    lastZ = z;
    // Sampled in mid-walk: past 0.5 shows the copy has really moved, and more than 0.05 behind
    // shows it plays states back late.
    if (frame == 40) sawLag = z > 0.5f && z < owner().position().z - 0.05f;
  }
  EXPECT_TRUE(sawLag) << "the copy trails the owner a little while it moves";
  // At a walking speed of 3 a frame covers about 3 / 60 = 0.05, so the limit equals three frames
  // of walking and a jump to the latest state would exceed it.
  EXPECT_LT(biggestStep, 0.15f) << "small steps: interpolated, not snapped";

  owner().locomotion->setMoveInput({});
  // The copies lag, so they need time after the owner stops to play the last states and come to
  // rest on the same spot.
  harness.run(1);
  EXPECT_NEAR(owner().position().z, 3, 0.06f);
  for (int i : {1, 2}) {
    EXPECT_NEAR(Vec3::distance(remote(i).position(), owner().position()), 0, 1e-3f) << i;
    EXPECT_TRUE(remote(i).events.empty());
  }
}

TEST_F(NetworkedCharacter, TeleportSnapsTheRemoteCopy) {
  const Vec3 from = owner().position();
  const Vec3 to{20, 0, -15};
  owner().locomotion->teleport(to);
  // Moving the owner's body is one step and telling the other peers is another. The announcement
  // comes second, when the new position is already in place.
  owner().monitor->teleport();
  bool arrived = false;
  for (int frame = 0; frame < 60; ++frame) {
    harness.stepRound();
    const Vec3 p = remote().position();
    // The owner stood still before the jump, so a copy can rightly be at just two places. Any
    // point between them means the jump was interpolated.
    const bool atStart = Vec3::distance(p, from) < 1e-3f, atEnd = Vec3::distance(p, to) < 1e-3f;
    EXPECT_TRUE(atStart || atEnd) << "no glide: frame " << frame << " at " << p.x << "," << p.z;
    arrived = arrived || atEnd;
  }
  EXPECT_TRUE(arrived);
  for (int i : {1, 2}) EXPECT_EQ(remote(i).events, std::vector<std::string>{"teleported"}) << i;

  // Dropping the buffer leaves the copy in place until the next states lead it on.
  remote().sync->clearBuffer();
  EXPECT_EQ(remote().sync->bufferedStates(), 0u);
  owner().locomotion->setMoveInput({1, 0});
  harness.run(0.5);
  owner().locomotion->setMoveInput({});
  harness.run(0.5);
  EXPECT_NEAR(Vec3::distance(remote().position(), owner().position()), 0, 1e-3f);
  // Still the one event from before: walking on after the buffer was cleared must not count as
  // another teleport.
  EXPECT_EQ(remote().events, std::vector<std::string>{"teleported"});
}

TEST_F(NetworkedCharacter, DeathAndRespawnReachEveryPeerOnce) {
  owner().respawner->setAutoRespawn(true);
  // The checks below fall at 0.5 s, 1.8 s and 2.5 s after the death, so two come before this delay
  // ends and one after it.
  owner().respawner->setDelay(2);
  const Vec3 spawn{-5, 0, -5};
  owner().respawner->setSpawnPointProvider([&] { return kit::SpawnPoint{spawn, {}}; });
  // Mirrors never respawn on their own, even when asked to.
  remote().respawner->setAutoRespawn(true);
  // Far shorter than the owner's 2 s. A mirror acting on its own timer would already be alive at
  // the 0.5 s check, which expects it dead.
  remote().respawner->setDelay(0.1);

  owner().health->kill({.position = {1, 1, 1}});
  // Checked before any stepping, so the owner's event cannot have depended on a trip over the
  // network.
  EXPECT_EQ(owner().events, std::vector<std::string>{"died"}) << "at once on the owner";
  harness.run(0.5);
  for (int i : {1, 2}) {
    EXPECT_EQ(remote(i).events, std::vector<std::string>{"died"}) << i;
    EXPECT_TRUE(remote(i).health->dead()) << i;
  }

  harness.run(1.3);
  EXPECT_TRUE(owner().health->dead()) << "still within the delay";
  EXPECT_EQ(remote().events.size(), 1u);
  harness.run(0.7);
  const std::vector<std::string> lifeCycle{"died", "respawned"};
  // The owner's own list has no "teleported" entry, unlike the lists of the other copies below.
  EXPECT_EQ(owner().events, lifeCycle);
  EXPECT_EQ(owner().position(), spawn);
  for (int i : {1, 2}) {
    // The respawn moved the character, so the copies jumped there too.
    EXPECT_EQ(remote(i).events, (std::vector<std::string>{"died", "teleported", "respawned"})) << i;
    EXPECT_TRUE(remote(i).health->alive()) << i;
    EXPECT_NEAR(Vec3::distance(remote(i).position(), spawn), 0, 1e-3f) << i;
  }
  harness.run(1);
  // A further second gives a repeated or late message the chance to show up as a fourth entry.
  EXPECT_EQ(remote().events.size(), 3u) << "nothing more";
}

TEST_F(NetworkedCharacter, CallsFromAnyoneButTheOwnerAndMalformedCallsAreDropped) {
  using relay::Value;
  const relay::ValueArray good{Value(relay::Vector3{0, 0, 0}), Value(relay::Vector3{0, 0, 0})};
  // Peer 2 does not own the character: nobody acts on its word.
  harness.client(2)->rpc(viewId, kit::CharacterNetworkMonitor::kDiedMethod, relay::RpcTarget::All,
                         good);
  harness.client(2)->rpc(viewId, kit::CharacterNetworkMonitor::kRespawnedMethod,
                         relay::RpcTarget::All, good);
  // The owner's peer, with arguments of the wrong shape.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Four payloads: nothing at all, an integer with a string, a position with a NaN coordinate, and
  // a quaternion of zero length, which is no rotation, followed by two more values. Both methods
  // receive each of them, eight calls in all.
  for (const relay::ValueArray& bad :
       {relay::ValueArray{}, relay::ValueArray{Value(1), Value("x")},
        relay::ValueArray{Value(relay::Vector3{nan, 0, 0}), Value(relay::Vector3{})},
        relay::ValueArray{Value(relay::Vector3{}), Value(relay::Quaternion{0, 0, 0, 0}),
                          Value(true), Value(std::int64_t{9})}}) {
    harness.client(0)->rpc(viewId, kit::CharacterNetworkMonitor::kDiedMethod,
                           relay::RpcTarget::Others, bad);
    harness.client(0)->rpc(viewId, kit::CharacterNetworkMonitor::kRespawnedMethod,
                           relay::RpcTarget::Others, bad);
  }
  harness.run(0.5);
  // The owner's copy is included, since peer 2 addressed its calls to everyone.
  for (int i = 0; i < harness.peerCount(); ++i) {
    EXPECT_TRUE(copies[static_cast<std::size_t>(i)]->health->alive()) << i;
    EXPECT_TRUE(copies[static_cast<std::size_t>(i)]->events.empty()) << i;
  }
  // The owner's well-formed word still counts.
  owner().health->kill();
  harness.run(0.5);
  // Shows that the checks reject single calls and do not deafen the copy to its owner afterwards.
  EXPECT_TRUE(remote(2).health->dead());
}

TEST_F(NetworkedCharacter, CopyCarriesOnBrieflyWhenStatesStopThenHolds) {
  owner().locomotion->setMoveInput({0, 1});
  harness.run(1);
  // The owner's link goes silent while it keeps walking.
  harness.network()->setPartitioned(harness.link(0), true);
  // Taken at the moment of the cut. Nothing the owner does later gets through, so this bounds what
  // the copies can have been told.
  const float ownerAtCut = owner().position().z;
  harness.run(1.5);
  const float held = remote().position().z;
  harness.run(0.5);
  // Exact equality is meant: a copy that holds is no longer moved at all, so not even rounding may
  // change it.
  EXPECT_EQ(remote().position().z, held) << "holds once the extrapolation time is used up";
  // Past the owner's last state by at most the extrapolation time at walking speed.
  EXPECT_GT(held, ownerAtCut);
  // The extra 0.05 allows for about one frame of walking.
  EXPECT_LT(held, ownerAtCut + 3 * remote().sync->maxExtrapolation() + 0.05f);
}

TEST_F(NetworkedCharacter, AuthorityFollowsTheViewSourceAsItChanges) {
  engine::GameObject& object = *remote().object;
  engine::World& world = object.world();
  auto* identity = object.getComponent<kit::NetworkIdentity>();
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(kit::viewIdOf(object), viewId);
  EXPECT_FALSE(kit::hasAuthority(object));

  identity->setViewId(0);  // a kept source still reads its current id
  EXPECT_EQ(kit::viewIdOf(object), 0);
  EXPECT_TRUE(kit::hasAuthority(object));
  identity->setViewId(viewId);
  EXPECT_FALSE(kit::hasAuthority(object));

  world.destroy(*identity);  // out of sight at once, not at the end of the frame
  EXPECT_EQ(kit::viewIdOf(object), 0);
  EXPECT_TRUE(kit::hasAuthority(object));
  harness.stepRound();
  EXPECT_TRUE(kit::hasAuthority(object));

  object.addComponent<kit::NetworkIdentity>().setViewId(viewId);
  EXPECT_EQ(kit::viewIdOf(object), viewId);
  EXPECT_FALSE(kit::hasAuthority(object));
}
