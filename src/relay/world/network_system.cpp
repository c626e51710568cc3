/*
 * Ties a relay client to a World's frame phases, and turns a scene change announced by the client
 * into a scene load during which incoming messages are held.
 */
#include "relay/world/network_system.h"

namespace kh::relay {

NetworkSystem::NetworkSystem(engine::World& world, std::unique_ptr<ClientTransport> transport)
    : engine::WorldSystem(world), client_(std::make_unique<Client>(std::move(transport))) {
  client_->addListener(this);
}

NetworkSystem::~NetworkSystem() {
  client_->removeListener(this);
}

void NetworkSystem::onNetworkDispatch() {
  client_->service(world().unscaledTime());
}

void NetworkSystem::onNetworkSend() {
  client_->sendOutgoing(world().unscaledTime());
}

void NetworkSystem::onApplicationPause(bool paused) {
  client_->setApplicationPaused(paused);
  // Whatever is queued goes out before the application stops running frames.
  if (paused) client_->flush();
}

void NetworkSystem::onLoadScene(const std::string& sceneName) {
  if (!client_->automaticallySyncScene()) return;
  // The master client reloads a scene that is already active; for the others the request ends
  // here.
  if (world().activeSceneName() == sceneName && !client_->isMasterClient()) return;
  // A refused load returns before the queue is stopped, since no finished scene would start it
  // again.
  if (!world().loadScene(sceneName)) return;
  holdingForScene_ = true;
  client_->setMessageQueueRunning(false);
}

void NetworkSystem::onSceneLoaded(int sceneHandle) {
  (void)sceneHandle;
  if (!holdingForScene_) return;
  holdingForScene_ = false;
  client_->setMessageQueueRunning(true);
}

}  // namespace kh::relay
