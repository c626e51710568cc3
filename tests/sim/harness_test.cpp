/*
 * Checks the harness that steps several peers together in one process, joined by an in-process
 * relay. rollsOf boils a run down to the numbers each peer drew, so whole runs can be compared by
 * value. The other tests drive the harness directly: one counts rounds against simulated time, and
 * one connects the peers, joins them to a room and then cuts the master's link.
 */
#include <gtest/gtest.h>

#include <set>

#include "sim/harness.h"

using namespace kh;

namespace {
// Draws one number a frame from its World's random source.
class Dice : public engine::Component {
 public:
  void update() override { rolls.push_back(world().random().intExclusive(0, 1000000)); }
  std::vector<int> rolls;
};

std::vector<std::vector<int>> rollsOf(std::uint64_t seed) {
  sim::Harness harness({.peers = 3, .matchSeed = seed});
  std::vector<Dice*> dice;
  for (int i = 0; i < harness.peerCount(); ++i)
    dice.push_back(&harness.peer(i).createObject("dice").addComponent<Dice>());
  harness.run(0.5);
  std::vector<std::vector<int>> out;
  // Copied out because the components belong to the harness, which is destroyed on return. The
  // outer index is the peer.
  for (auto* d : dice) out.push_back(d->rolls);
  return out;
}
}  // namespace

TEST(Harness, PeersHaveOwnSeedsAndFoldersAndReplayForASeed) {
  auto first = rollsOf(9), again = rollsOf(9), other = rollsOf(10);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // Seeding each World with the bare match seed would make these two equal.
  EXPECT_NE(first[0], first[1]) << "each peer has its own stream";

  sim::Harness harness({.peers = 2});
  EXPECT_NE(harness.dataFolder(0), harness.dataFolder(1));
  EXPECT_TRUE(std::filesystem::is_directory(harness.dataFolder(1)));
  EXPECT_EQ(harness.peer(1).settings().persistentDataPath, harness.dataFolder(1).string());
}

TEST(Harness, RunUntilStopsOnConditionOrTimeout) {
  sim::Harness harness({.peers = 2, .frameRate = 50});
  std::vector<double> seen;
  // Called once a round. At 50 frames a second a round lasts 0.02 s, so reaching 1.0 s takes 50
  // calls.
  harness.setBeforeRound([&](double now) { seen.push_back(now); });
  EXPECT_TRUE(harness.runUntil([&] { return harness.now() >= 1.0; }, 5.0));
  EXPECT_NEAR(harness.now(), 1.0, 1e-9);
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_NEAR(harness.peer(0).timeSeconds(), 1.0, 1e-9);
  // The timeout counts from the current time, so 0.5 s from 1.0 ends at 1.5.
  EXPECT_FALSE(harness.runUntil([] { return false; }, 0.5));
  EXPECT_NEAR(harness.now(), 1.5, 1e-9);
}

TEST(Harness, PeersMeetInOneRoomThroughTheInProcessRelay) {
  sim::Harness harness({.peers = 3, .matchSeed = 5});
  // Set before connecting, so that connecting and joining also run under delay and jitter.
  harness.network()->setAllConditions({.latencySeconds = 0.03, .jitterSeconds = 0.01});
  for (int i = 0; i < harness.peerCount(); ++i)
    harness.client(i)->setNickname("p" + std::to_string(i));
  ASSERT_TRUE(harness.connectAll());
  relay::RoomOptions options;
  options.maxPlayers = 4;
  ASSERT_TRUE(harness.joinAll("house", options));
  EXPECT_TRUE(harness.client(0)->isMasterClient());
  EXPECT_FALSE(harness.client(1)->isMasterClient());
  EXPECT_EQ(harness.relay()->stats().rooms, 1u);

  // The master drops off the network; the others pick a new master once it times out.
  harness.network()->setPartitioned(harness.link(0), true);
  ASSERT_TRUE(harness.runUntil(
      [&] { return harness.client(1)->isMasterClient() || harness.client(2)->isMasterClient(); },
      30.0));
  // runUntil stops as soon as either client is master. Comparing the two flags for inequality also
  // rules out both claiming it.
  EXPECT_NE(harness.client(1)->isMasterClient(), harness.client(2)->isMasterClient());
}
