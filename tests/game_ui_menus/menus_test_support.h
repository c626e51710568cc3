#pragma once
// Peers that open the start menu with its screen, with stand-in map scenes (the connection
// objects every map has) and a stand-in tutorial house, in the multi-peer harness.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/core/saved_data.h"
#include "game/net/connection_handler.h"
#include "game/net/start_menu_scene.h"
#include "game/ui/start_menu_content.h"
#include "game/ui/start_menu_play.h"
#include "game/ui/start_menu_screen.h"
#include "game/ui/start_menu_services.h"
#include "relay/transport/sim_network.h"
#include "sim/harness.h"

namespace kh::game::test {

inline std::filesystem::path shippedAssets() {
  return std::filesystem::path(KEYHOUSE_SOURCE_DIR) / "assets";
}

inline std::shared_ptr<engine::SceneCatalogue> menuCatalogue() {
  GameContent content;
  content.scenes = std::make_shared<engine::SceneCatalogue>();
  addStartMenuScene(*content.scenes, {});
  std::vector<std::string> maps(scenes::kMapScenes.begin(), scenes::kMapScenes.end());
  maps.emplace_back(kTutorialSceneName);
  for (const std::string& scene : maps)
    content.scenes->add(scene, [scene](engine::World& world) {
      world.createObject("map:" + scene);
      addMapConnectionObjects(world);
    });
  addMenusToContent(content, {.assetsFolder = {}});
  return content.scenes;
}

struct MenuOptions {
  int peers = 1;
  // The menus' services of every peer (the shipped assets unless changed).
  MenuServices::Options services{.assetsFolder = shippedAssets()};
  // Tuning before the menu opens.
  std::function<void(GameTuning&)> tune;
  // Every advertisement request fails.
  bool failingAds = false;
  // Makes each peer's advertising service when given.
  std::function<std::shared_ptr<device::AdvertisingService>(engine::World&)> makeAds;
};

class MenuPeers {
 public:
  explicit MenuPeers(MenuOptions options = {})
      : harness({.peers = options.peers,
                 .matchSeed = 11,
                 .scenes = menuCatalogue(),
                 .linkConditions = {.latencySeconds = 0.02}}) {
    for (int i = 0; i < options.peers; ++i) {
      engine::World& w = harness.peer(i);
      MenuServices::Options services = options.services;
      if (options.failingAds)
        services.advertising = std::make_shared<device::FailingAdvertisingService>(
            "no advertising service", [&w](std::function<void()> fn) { w.post(std::move(fn)); });
      if (options.makeAds) services.advertising = options.makeAds(w);
      w.addSystem<MenuServices>(services);
      auto& events = w.addSystem<MatchEvents>();
      events.setRecording(true);
      events.setPeerName("Player" + std::to_string(i + 1));
      auto& game = GameManager::create(w);
      if (options.tune) {
        GameTuning tuning = game.tuning();
        options.tune(tuning);
        game.applyTuning(tuning);
      }
    }
  }

  engine::World& peer(int i = 0) { return harness.peer(i); }
  GameManager& game(int i = 0) { return GameManager::instance(peer(i)); }
  SavedData saved(int i = 0) { return SavedData::of(peer(i)); }

  // Opens the start menu and runs until its screen takes presses.
  StartMenuScreen& openMenu(int i = 0) {
    peer(i).loadScene(scenes::StartMenuIndex);
    EXPECT_TRUE(harness.runUntil([&] { return readyStartMenu(peer(i)) != nullptr; }, 1));
    return *readyStartMenu(peer(i));
  }

  MenuChoice choice(bool online, int mapId) const {
    MenuChoice c;
    c.online = online;
    c.mapId = mapId;
    c.connection.serverAddress = std::string(relay::SimNetwork::kDefaultServerAddress);
    return c;
  }

  std::vector<nlohmann::json> events(std::string_view name, int i = 0) {
    std::vector<nlohmann::json> out;
    for (const auto& e : peer(i).system<MatchEvents>()->recorded())
      if (e.at("event") == name) out.push_back(e);
    return out;
  }

  bool inScene(std::string_view scene, int i = 0) {
    relay::Client* c = harness.client(i);
    return peer(i).activeSceneName() == scene && c && c->inRoom();
  }

  sim::Harness harness;
};

}  // namespace kh::game::test
