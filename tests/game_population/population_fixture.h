#pragma once
// A small scene hub with as many points as a test asks for, peers that meet in one room through
// the in-process relay (or play offline), and a recorder of the networked objects a peer sees.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/world.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/saved_data.h"
#include "game/world/instantiation_manager_base.h"
#include "game/world/population_templates.h"
#include "game/world/reference_holder.h"
#include "relay/client/client.h"
#include "sim/harness.h"

namespace kh::game::test {

struct HubSize {
  int junk = 330;
  int floor = 40;
  int weapon = 6;
  int escape = 1;  // candidates of each escape item
};

inline std::vector<engine::Transform*> makePoints(engine::World& world, engine::GameObject& parent,
                                                  const std::string& name, int count, float y) {
  std::vector<engine::Transform*> out;
  for (int i = 0; i < count; ++i) {
    auto& point = world.createObject(name + std::to_string(i), &parent.transform());
    point.transform().setPosition({static_cast<float>(i), y, 0});
    out.push_back(&point.transform());
  }
  return out;
}

// The hub registers itself in the peer's game state.
inline ReferenceHolder& makeHub(engine::World& world, const HubSize& size = {}) {
  auto& object = world.createObject("ReferenceHolder");
  auto& hub = object.addComponent<ReferenceHolder>();
  hub.junkSpawnPoints = makePoints(world, object, "junk", size.junk, 0.1f);
  hub.floorSpawnPoints = makePoints(world, object, "floor", size.floor, 1.1f);
  hub.weaponSpawnPoints = makePoints(world, object, "weapon", size.weapon, 2.1f);
  hub.fuseSpawnPoint = makePoints(world, object, "fuse", size.escape, 3.1f);
  hub.cardSpawnPoint = makePoints(world, object, "card", size.escape, 4.1f);
  hub.fuelSpawnPoint = makePoints(world, object, "fuel", size.escape, 5.1f);
  hub.crowBarSpawnPoint = makePoints(world, object, "crowbar", size.escape, 6.1f);
  auto enemyAt = [&](const char* name, engine::Vec3 p) {
    auto& o = world.createObject(name, &object.transform());
    o.transform().setPosition(p);
    return &o.transform();
  };
  hub.groundFloorEnemyPos = enemyAt("ground", {1, 0, 2});
  hub.upperFloorEnemyPos = enemyAt("upper", {1, 3, 2});
  hub.baseFloorEnemy = enemyAt("basement", {1, -3, 2});
  return hub;
}

inline std::shared_ptr<engine::TemplateLibrary> populationLibrary() {
  auto templates = std::make_shared<engine::TemplateLibrary>();
  registerPopulationTemplates(*templates);
  return templates;
}

// Every networked object a peer learns of, in order.
class ObjectRecorder : public relay::ClientListener {
 public:
  explicit ObjectRecorder(relay::Client& client) : client_(client) { client_.addListener(this); }
  ~ObjectRecorder() override { client_.removeListener(this); }
  ObjectRecorder(const ObjectRecorder&) = delete;
  ObjectRecorder& operator=(const ObjectRecorder&) = delete;

  void onInstantiate(const relay::NetworkObject& object) override { objects.push_back(object); }

  // Names of the objects created by that actor, in order.
  std::vector<std::string> namesBy(int actor) const {
    std::vector<std::string> out;
    for (const auto& o : objects)
      if (o.creatorActor == actor) out.push_back(o.templateName);
    return out;
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& o : objects) n += o.templateName == name;
    return n;
  }

  std::vector<relay::NetworkObject> objects;

 private:
  relay::Client& client_;
};

// Peers with the population templates, match events recorded on every peer.
class PopulationPeers {
 public:
  explicit PopulationPeers(int peers, std::uint64_t seed = 3)
      : harness_({.peers = peers, .matchSeed = seed, .templates = populationLibrary()}) {
    for (int i = 0; i < peers; ++i) {
      harness_.peer(i).addSystem<MatchEvents>().setRecording(true);
      GameManager::create(harness_.peer(i));
      recorders_.push_back(std::make_unique<ObjectRecorder>(*harness_.client(i)));
    }
  }

  sim::Harness& harness() { return harness_; }
  engine::World& peer(int i) { return harness_.peer(i); }
  relay::Client& client(int i) { return *harness_.client(i); }
  ObjectRecorder& seen(int i) { return *recorders_.at(static_cast<std::size_t>(i)); }
  GameManager& game(int i) { return GameManager::instance(peer(i)); }

  std::vector<nlohmann::json> events(int i, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : peer(i).system<MatchEvents>()->recorded())
      if (e["event"] == name) out.push_back(e);
    return out;
  }

  // Offline play: the peer is alone in its local room at once.
  void playOffline(int i) {
    client(i).setOfflineMode(true);
    ASSERT_TRUE(client(i).createRoom("offline", {}));
    ASSERT_TRUE(client(i).inRoom());
    game(i).isOfflineMode = true;
  }

  void connect(int i) {
    relay::AppSettings settings;
    settings.serverAddress = std::string(relay::SimNetwork::kDefaultServerAddress);
    client(i).setNickname("p" + std::to_string(i));
    ASSERT_TRUE(client(i).connect(settings));
    ASSERT_TRUE(harness_.runUntil([&] { return client(i).isConnectedAndReady(); }, 5.0));
  }

  // Joins (or, first, creates) the room "house" and waits until inside.
  void join(int i) {
    relay::RoomOptions options;
    options.maxPlayers = 4;
    ASSERT_TRUE(client(i).joinOrCreateRoom("house", options));
    ASSERT_TRUE(harness_.runUntil([&] { return client(i).inRoom(); }, 5.0));
  }

  void run(double seconds) { harness_.run(seconds); }

 private:
  sim::Harness harness_;
  std::vector<std::unique_ptr<ObjectRecorder>> recorders_;
};

// The population of a variant on a new object of the peer (it starts with the next frame).
template <class Variant>
Variant& addVariant(engine::World& world) {
  return world.createObject("InstantiationManager").addComponent<Variant>();
}

}  // namespace kh::game::test
