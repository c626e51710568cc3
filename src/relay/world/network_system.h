#pragma once
// Hooks a relay client into a World's frame: callbacks, calls and state are dispatched in the
// frame's network dispatch phase, periodic serialisation and the flush run at the end of the
// frame, and the application's pause reaches the client's background keep-alive. With
// automatic scene synchronisation, a scene asked for by the master client is loaded here and
// incoming messages wait until it is built, so calls for its objects find them.

#include <memory>

#include "engine/core/world.h"
#include "relay/client/client.h"

namespace kh::relay {

class NetworkSystem final : public engine::WorldSystem, private ClientListener {
 public:
  // Owns a client on this transport (null: offline only).
  NetworkSystem(engine::World& world, std::unique_ptr<ClientTransport> transport);
  ~NetworkSystem() override;

  Client& client() { return *client_; }
  const Client& client() const { return *client_; }

  void onNetworkDispatch() override;
  void onNetworkSend() override;
  void onApplicationPause(bool paused) override;
  void onSceneLoaded(int sceneHandle) override;

 private:
  void onLoadScene(const std::string& sceneName) override;

  std::unique_ptr<Client> client_;
  bool holdingForScene_ = false;
};

}  // namespace kh::relay
