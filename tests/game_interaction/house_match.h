#pragma once
// Peers that play a real map from the start menu, as the program does, with the means to act as
// each peer's player (the rules applied to a target, as a tap within reach would) and to read
// what every peer shows: notices, help messages, doors, drawers, items, machinery and digests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_backend.h"
#include "engine/audio/audio_system.h"
#include "engine/render/material.h"
#include "game/actors/enemy_ai.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/net/game_content.h"
#include "game/net/queue_manager.h"
#include "game/world/door_handler.h"
#include "game/world/escape_machinery.h"
#include "game/world/interaction_handler.h"
#include "game/world/pick_up_item.h"
#include "game/world/reference_holder.h"
#include "game/world/world_digest.h"
#include "kit/network_object_spawner.h"
#include "relay/transport/sim_network.h"
#include "sim/harness.h"

namespace kh::game::test {

inline const GameContent& houseContent() {
  static const GameContent content =
      buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
  return content;
}

class HouseMatch {
 public:
  static constexpr int kVeldmoor = 2;

  explicit HouseMatch(int peers, double latency = 0.02, int mapId = kVeldmoor)
      : mapId_(mapId),
        harness_({.peers = peers,
                  .matchSeed = 5,
                  .templates = houseContent().templates,
                  .scenes = houseContent().scenes,
                  .linkConditions = {.latencySeconds = latency}}) {
    EXPECT_TRUE(houseContent().errors.empty());
    auto sounds = std::make_shared<engine::SoundGroupLibrary>();
    sounds->add("PickUp", {engine::makeAudioClip("PickUp", 0.3)});
    for (int i = 0; i < peers; ++i) {
      engine::World& world = harness_.peer(i);
      prepareWorld(world);
      // Enemies stand still here; their own tests play them.
      holdEnemies(world);
      world.system<MatchEvents>()->setRecording(true);
      audio_.push_back(std::make_shared<engine::RecordingAudioBackend>());
      engine::AudioSystem::of(world).setBackend(audio_.back());
      engine::AudioSystem::of(world).setSoundGroups(sounds);
      engine::World::Scope scope(world);
      world.loadScene(0);
    }
    harness_.run(0.1);
  }

  // Presses play on the peer's start menu and waits until its player stands in the map.
  void play(int i, bool online = true) {
    StartMenuOptions choice;
    choice.online = online;
    choice.mapId = mapId_;
    choice.nickname = "p" + std::to_string(i);
    choice.connection.serverAddress = std::string(relay::SimNetwork::kDefaultServerAddress);
    ASSERT_TRUE(playFromStartMenu(peer(i), choice));
    ASSERT_TRUE(harness_.runUntil(
        [&] {
          SyncPlayer* me = local(i);
          return client(i).inRoom() && me && me->isLocalPlayer();
        },
        10));
  }
  void playAll() {
    for (int i = 0; i < peers(); ++i) play(i);
    run(1.0);
  }

  int peers() const { return harness_.peerCount(); }
  sim::Harness& harness() { return harness_; }
  engine::World& peer(int i) { return harness_.peer(i); }
  relay::Client& client(int i) { return *harness_.client(i); }
  engine::RecordingAudioBackend& audio(int i) { return *audio_.at(static_cast<std::size_t>(i)); }
  void run(double seconds) { harness_.run(seconds); }

  // The peer's own player character.
  SyncPlayer* local(int i) {
    for (auto* s : peer(i).findObjectsOfType<SyncPlayer>())
      if (s->pView()) return s;
    return nullptr;
  }
  InteractionHandler& hands(int i) {
    SyncPlayer* me = local(i);
    EXPECT_NE(me, nullptr);
    return *me->getComponent<InteractionHandler>();
  }
  // What a tap on `target` within reach does on peer i.
  void use(int i, engine::GameObject& target) {
    engine::RaycastHit hit;
    hit.gameObject = &target;
    hit.point = target.transform().position();
    engine::World::Scope scope(peer(i));
    hands(i).handleInteraction(hit);
  }

  DoorsController& router(int i) { return *peer(i).findObjectOfType<DoorsController>(true); }
  // The first door of a kind in map order.
  DoorHandler& doorOf(int i, map::DoorType type, int skip = 0) {
    for (auto& ref : router(i).doors)
      if (ref->doorType == type && skip-- == 0) return *ref;
    ADD_FAILURE() << "no such door";
    return *router(i).doors.front();
  }
  DoorHandler& door(int i, int id) { return *router(i).door(id); }
  DrawerHandler& drawer(int i, int id) { return *router(i).drawer(id); }

  // Networked items of a template that this peer still shows.
  std::vector<engine::GameObject*> shown(int i, std::string_view templateName) {
    std::vector<engine::GameObject*> out;
    for (auto* info : peer(i).findObjectsOfType<kit::NetworkObjectInfo>(true))
      if (info->templateName == templateName && !info->gameObject().destroyed() &&
          info->gameObject().activeInHierarchy())
        out.push_back(&info->gameObject());
    return out;
  }
  engine::GameObject& item(int i, std::string_view templateName) {
    auto all = shown(i, templateName);
    EXPECT_FALSE(all.empty()) << templateName;
    return *all.front();
  }
  template <class T>
  T& the(int i) {
    return *peer(i).findObjectOfType<T>(true);
  }
  engine::GameObject& wall(int i) { return *peer(i).find("Veldmoor/Geometry/Wall"); }
  ReferenceHolder& hub(int i) { return *GameManager::instance(peer(i)).referenceHolder; }
  bool flag(int i, std::string_view key) {
    return GameManager::instance(peer(i)).getRoomPropertyBool(key);
  }

  std::vector<nlohmann::json> events(int i, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : peer(i).system<MatchEvents>()->recorded())
      if (e["event"] == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> notices(int i) {
    std::vector<std::string> out;
    for (const auto& e : events(i, "notice")) out.push_back(e["text"]);
    return out;
  }
  // Sounds played on peer i from a clip of that name.
  int played(int i, std::string_view clip) {
    int n = 0;
    for (const auto& s : audio(i).played()) n += s.clip == clip;
    return n;
  }

  // Every peer in the room sees the same world.
  void expectOneWorld() {
    const std::vector<std::string> first = worldFacts(peer(0));
    for (int i = 1; i < peers(); ++i) {
      if (!client(i).inRoom()) continue;
      EXPECT_EQ(worldFacts(peer(i)), first) << "peer " << i;
      EXPECT_EQ(worldDigest(peer(i)), worldDigest(peer(0))) << "peer " << i;
    }
  }

 private:
  int mapId_;
  sim::Harness harness_;
  std::vector<std::shared_ptr<engine::RecordingAudioBackend>> audio_;
};

}  // namespace kh::game::test
