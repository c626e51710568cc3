/*
 * Decides who may act for a networked object by asking the relay client about its view id, and
 * keeps a listener registered with that client. Objects without a view id, and worlds outside a
 * room, fall to the local peer.
 */
#include "kit/network_link.h"

#include "engine/core/world.h"
#include "relay/world/network_system.h"

namespace kh::kit {

relay::Client* networkClient(engine::World& world) {
  auto* system = world.system<relay::NetworkSystem>();
  return system ? &system->client() : nullptr;
}

int viewIdOf(const engine::GameObject& object) {
  auto* source = object.getComponent<ViewIdSource>();
  return source ? source->viewId() : 0;
}

bool hasAuthority(const engine::GameObject& object) {
  const int viewId = viewIdOf(object);
  if (viewId <= 0) return true;
  relay::Client* client = networkClient(object.world());
  if (!client || !client->inRoom()) return true;
  return client->isMine(viewId);
}

bool senderControlsView(const relay::Client& client, int viewId, int senderActor) {
  // Rejected first, since an actor of 0 would otherwise match a view whose owner is 0.
  if (senderActor <= 0) return false;
  const int owner = client.ownerOf(viewId);
  if (owner == senderActor) return true;
  const relay::Room* room = client.currentRoom();
  if (!room) return false;
  const relay::Player* ownerPlayer = owner > 0 ? room->player(owner) : nullptr;
  const bool ownerAway = !ownerPlayer || ownerPlayer->isInactive;
  // With owner 3 inactive and master 1, actor 1 passes and actor 2 does not.
  return ownerAway && senderActor == room->masterActor;
}

void ListenerRegistration::attach(relay::Client* client, relay::ClientListener* listener) {
  // Attaching the same pair again changes nothing, so callers can repeat it.
  if (client == client_ && listener == listener_) return;
  reset();
  client_ = client;
  listener_ = listener;
  if (client_ && listener_) client_->addListener(listener_);
}

void ListenerRegistration::reset() {
  if (client_ && listener_) client_->removeListener(listener_);
  client_ = nullptr;
  listener_ = nullptr;
}

}  // namespace kh::kit
