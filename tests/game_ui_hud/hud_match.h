#pragma once
// Peers that play a real map from the start menu with the HUD installed, named as the test
// wants, with the means to read what each peer's HUD shows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_backend.h"
#include "engine/audio/audio_system.h"
#include "game/actors/enemy_ai.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/net/game_content.h"
#include "game/net/start_menu_scene.h"
#include "game/ui/hud_install.h"
#include "game/ui/hud_player.h"
#include "game/ui/pause_menu.h"
#include "game/world/reference_holder.h"
#include "relay/transport/sim_network.h"
#include "sim/harness.h"

namespace kh::game::test {

inline const GameContent& hudContent() {
  static const GameContent content = [] {
    GameContent c = buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
    installHud(c);
    return c;
  }();
  return content;
}

class HudMatch {
 public:
  static constexpr int kVeldmoor = 2;

  explicit HudMatch(std::vector<std::string> names, int mapId = kVeldmoor)
      : names_(std::move(names)),
        mapId_(mapId),
        harness_({.peers = static_cast<int>(names_.size()),
                  .matchSeed = 7,
                  .templates = hudContent().templates,
                  .scenes = hudContent().scenes,
                  .linkConditions = {.latencySeconds = 0.02}}) {
    EXPECT_TRUE(hudContent().errors.empty());
    for (int i = 0; i < peers(); ++i) {
      engine::World& world = harness_.peer(i);
      prepareWorld(world);
      holdEnemies(world);
      world.system<MatchEvents>()->setRecording(true);
      engine::AudioSystem::of(world).setBackend(std::make_shared<engine::RecordingAudioBackend>());
      engine::World::Scope scope(world);
      world.loadScene(0);
    }
    harness_.run(0.1);
  }

  void play(int i, bool online = true) {
    StartMenuOptions choice;
    choice.online = online;
    choice.mapId = mapId_;
    choice.nickname = names_.at(static_cast<std::size_t>(i));
    choice.connection.serverAddress = std::string(relay::SimNetwork::kDefaultServerAddress);
    ASSERT_TRUE(playFromStartMenu(peer(i), choice));
    ASSERT_TRUE(harness_.runUntil(
        [&] {
          SyncPlayer* me = local(i);
          return (!online || client(i).inRoom()) && me && me->isLocalPlayer();
        },
        10));
  }

  int peers() const { return harness_.peerCount(); }
  sim::Harness& harness() { return harness_; }
  engine::World& peer(int i) { return harness_.peer(i); }
  relay::Client& client(int i) { return *harness_.client(i); }
  void run(double seconds) { harness_.run(seconds); }

  SyncPlayer* local(int i) {
    for (auto* s : peer(i).findObjectsOfType<SyncPlayer>())
      if (s->pView()) return s;
    return nullptr;
  }
  GameMenuHandler& menu(int i) { return *peer(i).findObjectOfType<GameMenuHandler>(true); }
  InGameMenuHandler& hud(int i) { return *local(i)->getComponent<InGameMenuHandler>(); }
  ReferenceHolder& hub(int i) { return *GameManager::instance(peer(i)).referenceHolder; }
  std::string playerList(int i) { return menu(i).playerText->text(); }

  std::vector<nlohmann::json> events(int i, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : peer(i).system<MatchEvents>()->recorded())
      if (e["event"] == name) out.push_back(e);
    return out;
  }

 private:
  std::vector<std::string> names_;
  int mapId_;
  sim::Harness harness_;
};

}  // namespace kh::game::test
