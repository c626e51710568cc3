#pragma once
// The device services of a World: its save store (in the World's persistent data folder), the
// remote configuration and analytics clients, and the platform's rating prompt. Continuations of
// the clients come back on the World's main thread through World::post.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "device/analytics_client.h"
#include "device/remote_config_client.h"
#include "device/remote_transport.h"
#include "device/save_store.h"
#include "engine/core/world.h"

namespace kh::game {

class DeviceServices : public engine::WorldSystem {
 public:
  struct Options {
    // Null: the remote configuration reports its service missing and analytics events wait on
    // disk for a later run.
    std::shared_ptr<device::RemoteServiceTransport> remoteService;
    std::string analyticsClientId;
    // Where the clients' continuations go; the World's post when empty.
    device::PostFunction post;
    // The platform's rating prompt, asked to show itself (it decides by its own conditions).
    std::function<void()> ratingPrompt;
  };

  explicit DeviceServices(engine::World& world, Options options = {});
  ~DeviceServices() override;

  // The World's services, with default options when none were added.
  static DeviceServices& of(engine::World& world) { return world.requireSystem<DeviceServices>(); }

  device::SaveStore& saveStore();
  device::RemoteConfigClient& remoteConfig();
  device::AnalyticsClient& analytics();

  // The device's view: the World's reachability and that of the remote service.
  bool internetReachable() const;
  void requestRatingPrompt();

  // The folder of the save store and the analytics queue.
  const std::filesystem::path& dataFolder() const { return folder_; }

  void onUpdate(double dt) override;

 private:
  Options options_;
  std::filesystem::path folder_;
  std::unique_ptr<device::SaveStore> saveStore_;
  std::unique_ptr<device::RemoteConfigClient> remoteConfig_;
  std::unique_ptr<device::AnalyticsClient> analytics_;
};

}  // namespace kh::game
