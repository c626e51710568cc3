#pragma once
// Peers that start in the start-menu scene, with stand-in map scenes that carry only the
// connection objects every map has, in the multi-peer harness.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device/analytics_client.h"
#include "game/core/device_services.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/net/start_menu_scene.h"
#include "relay/transport/sim_network.h"
#include "sim/harness.h"

namespace kh::game::test {

inline std::shared_ptr<engine::SceneCatalogue> standInCatalogue() {
  auto scenes = std::make_shared<engine::SceneCatalogue>();
  addStartMenuScene(*scenes, {});
  for (std::string_view name : scenes::kMapScenes) {
    const std::string scene(name);
    scenes->add(scene, [scene](engine::World& world) {
      world.createObject("map:" + scene);
      addMapConnectionObjects(world);
    });
  }
  return scenes;
}

struct MatchOptions {
  relay::RelayConfig relay{};
  relay::LinkConditions link{.latencySeconds = 0.02};
  std::uint64_t seed = 7;
  // A link that carries nothing this long is dropped, and a connect not answered fails.
  double linkTimeoutSeconds = 10;
};

class Match {
 public:
  explicit Match(int peers, MatchOptions options = {})
      : harness({.peers = peers,
                 .matchSeed = options.seed,
                 .scenes = standInCatalogue(),
                 .relayConfig = options.relay,
                 .linkConditions = options.link,
                 .networkOptions = {.timeoutSeconds = options.linkTimeoutSeconds}}) {
    for (int i = 0; i < peers; ++i) {
      auto& events = harness.peer(i).addSystem<MatchEvents>();
      events.setRecording(true);
      events.setPeerName(nickname(i));
      // Tests set choices before the start menu, which would otherwise make it.
      GameManager::create(harness.peer(i));
    }
  }

  static std::string nickname(int i) { return "P" + std::to_string(i + 1); }

  engine::World& peer(int i) { return harness.peer(i); }
  relay::Client& client(int i) { return *harness.client(i); }

  void openStartMenu(int i) {
    peer(i).loadScene(scenes::StartMenuIndex);
    harness.run(0.1);
  }

  StartMenuOptions choice(int i, int mapId) const {
    StartMenuOptions c;
    c.mapId = mapId;
    c.nickname = nickname(i);
    c.connection.serverAddress = std::string(relay::SimNetwork::kDefaultServerAddress);
    return c;
  }

  // Opens the start menu and plays from it.
  void play(int i, const StartMenuOptions& c) {
    openStartMenu(i);
    ASSERT_TRUE(playFromStartMenu(peer(i), c));
  }

  std::vector<nlohmann::json> events(int i, std::string_view name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : peer(i).system<MatchEvents>()->recorded())
      if (e.at("event") == name) out.push_back(e);
    return out;
  }

  bool inScene(int i, std::string_view scene) {
    return peer(i).activeSceneName() == scene && client(i).inRoom();
  }

  // Names of the analytics events the peer logged (they wait on disk without a service).
  std::vector<std::string> analytics(int i) {
    std::ifstream in(DeviceServices::of(peer(i)).dataFolder() /
                     device::AnalyticsClient::kQueueFileName);
    std::vector<std::string> names;
    if (!in) return names;
    const auto document = nlohmann::json::parse(in, nullptr, false);
    if (!document.is_object() || !document.contains("events")) return names;
    for (const auto& event : document["events"]) names.push_back(event.value("name", ""));
    return names;
  }

  sim::Harness harness;
};

}  // namespace kh::game::test
