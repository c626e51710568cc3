/*
 * Checks, with four peers playing the real scene, that a red key taken by one player disappears
 * for everyone in the room and stays gone for a player who joins later. RealMatch builds the
 * content from the map files, loads scene 0 on each peer and sends peers into the match through
 * the start menu. The test then sets the room's red key flag and counts the key objects left in
 * each peer's world.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/core/game_manager.h"
#include "game/core/network_catalogue.h"
#include "game/net/game_content.h"
#include "kit/network_object_spawner.h"
#include "relay/transport/sim_network.h"
#include "sim/harness.h"

namespace kh::game::test {
namespace {

// Peers that play the real Veldmoor scene from the start menu, as the program does.
class RealMatch {
 public:
  explicit RealMatch(int peers)
      : content_(buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"})),
        harness_({.peers = peers,
                  .matchSeed = 9,
                  .templates = content_.templates,
                  .scenes = content_.scenes,
                  .linkConditions = {.latencySeconds = 0.02}}) {
    EXPECT_TRUE(content_.errors.empty());
    for (int i = 0; i < peers; ++i) {
      engine::World& world = harness_.peer(i);
      prepareWorld(world);
      engine::World::Scope scope(world);
      world.loadScene(0);
    }
    harness_.run(0.1);
  }

  // Returns void because ASSERT_TRUE leaves the function with a bare return. Being in the room is
  // not enough to go on: copies() searches the scene, so that must be active too.
  void play(int i) {
    StartMenuOptions choice;
    choice.mapId = 2;
    choice.nickname = "p" + std::to_string(i);
    choice.connection.serverAddress = std::string(relay::SimNetwork::kDefaultServerAddress);
    ASSERT_TRUE(playFromStartMenu(harness_.peer(i), choice));
    ASSERT_TRUE(harness_.runUntil(
        [&] {
          return harness_.client(i)->inRoom() && harness_.peer(i).activeSceneName() == "Veldmoor";
        },
        10));
  }

  // The scene objects of the room's networked objects of one template, and how many are shown.
  int copies(int i, std::string_view name, bool shownOnly) {
    // With shownOnly false a hidden object that is not destroyed still counts, so 0 means removed
    // and not merely switched off.
    int n = 0;
    for (auto* info : harness_.peer(i).findObjectsOfType<kit::NetworkObjectInfo>(true))
      if (info->templateName == name && !info->gameObject().destroyed())
        n += !shownOnly || info->gameObject().activeInHierarchy();
    return n;
  }

  sim::Harness& harness() { return harness_; }
  relay::Client& client(int i) { return *harness_.client(i); }

 private:
  GameContent content_;
  sim::Harness harness_;
};

TEST(KeyRemoval, AKeyTakenIsGoneOnEveryPeerAndNeverReachesALateJoiner) {
  RealMatch match(4);
  for (int i = 0; i < 3; ++i) match.play(i);
  ASSERT_TRUE(match.harness().runUntil(
      [&] {
        for (int i = 0; i < 3; ++i)
          if (match.copies(i, network_objects::KeyRed, true) != 2) return false;
        return true;
      },
      5));
  ASSERT_TRUE(match.client(0).isMasterClient());

  // A player who is not the master takes the red key: the room learns it by its flag.
  match.client(2).setRoomProperties({{std::string(item_flags::RedKey), relay::Value(true)}});
  match.harness().run(1.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(match.copies(i, network_objects::KeyRed, false), 0) << "peer " << i;
    // The two blue keys are the control: the red flag must not remove another colour.
    EXPECT_EQ(match.copies(i, network_objects::KeyBlue, true), 2) << "peer " << i;
  }

  // Peer 3 was outside the room when the flag was set, so it meets the change only on joining.
  match.play(3);
  match.harness().run(1.0);
  EXPECT_EQ(match.copies(3, network_objects::KeyRed, false), 0);
  EXPECT_EQ(match.copies(3, network_objects::KeyBlue, true), 2);
  EXPECT_TRUE(
      GameManager::instance(match.harness().peer(3)).getRoomPropertyBool(item_flags::RedKey));
}

}  // namespace
}  // namespace kh::game::test
