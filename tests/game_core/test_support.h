#pragma once
// Helpers for the game-core tests: a folder per peer, a peer World whose relay client plays
// offline in its local room, and a main-thread queue that lets a test wait for the device
// clients' worker threads to post.

#include <gtest/gtest.h>
#include "support/temp_folder.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include "engine/core/world.h"
#include "game/core/device_services.h"
#include "game/core/game_manager.h"
#include "game/core/network.h"
#include "relay/client/client.h"
#include "relay/world/network_system.h"

namespace kh::game::test {

using kh::test::TempFolder;

// Counts what the device clients post to a World, so a test can wait until a worker thread has
// handed something back. The only waiting in these tests; bounded generously.
class PostCounter {
 public:
  device::PostFunction poster(engine::World& world) {
    return [this, &world](std::function<void()> fn) {
      world.post(std::move(fn));
      {
        std::lock_guard lock(mutex_);
        ++posted_;
      }
      wake_.notify_all();
    };
  }

  // Steps `world` until `done` holds; false when nothing more was posted within the bound.
  bool runUntil(engine::World& world, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      world.step(1.0 / 60);
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, deadline, [this] { return posted_ > seen_; })) return false;
      seen_ = posted_;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t posted_ = 0;
  std::uint64_t seen_ = 0;
};

// One peer: a World with its own data folder and a network system whose client plays offline,
// already in its local room; with the game state, as the start menu makes it, unless a test
// makes it itself.
struct Peer {
  enum class GameState { Created, Absent };

  explicit Peer(const std::string& name, std::shared_ptr<const engine::SceneCatalogue> scenes = {},
                GameState gameState = GameState::Created)
      : folder(name),
        world(options(name, folder, std::move(scenes))),
        client(world.addSystem<relay::NetworkSystem>(nullptr).client()) {
    client.setOfflineMode(true);
    EXPECT_TRUE(client.joinRandomRoom());
    EXPECT_TRUE(client.inRoom());
    if (gameState == GameState::Created) GameManager::create(world);
  }

  static engine::World::Options options(const std::string& name, const TempFolder& folder,
                                        std::shared_ptr<const engine::SceneCatalogue> scenes) {
    engine::World::Options o;
    o.name = name;
    o.persistentDataPath = folder.path().string();
    o.scenes = std::move(scenes);
    return o;
  }

  // Device services on a remote service (null: none); continuations are counted.
  DeviceServices& addDeviceServices(std::shared_ptr<device::RemoteServiceTransport> service,
                                    std::function<void()> ratingPrompt = {}) {
    DeviceServices::Options o;
    o.remoteService = std::move(service);
    o.post = posts.poster(world);
    o.ratingPrompt = std::move(ratingPrompt);
    o.analyticsClientId = world.name();
    return world.addSystem<DeviceServices>(std::move(o));
  }

  TempFolder folder;
  PostCounter posts;  // outlives the World, whose device clients post through it
  engine::World world;
  relay::Client& client;
};

}  // namespace kh::game::test
