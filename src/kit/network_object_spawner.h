#pragma once
// Turns the relay's networked objects into scene objects on every peer: each object the room
// creates by template name (this peer's own at once, other peers' and cached ones as they arrive,
// late joiners included) is instantiated from the World's template library with the object's
// pose, and carries its view id; a destroyed networked object is destroyed here too.

#include <map>
#include <string>

#include "engine/core/world.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"
#include "relay/wire/value.h"

namespace kh::kit {

// What the room said about a networked object, kept on the scene object made for it.
class NetworkObjectInfo : public engine::Component {
 public:
  std::string templateName;
  int creatorActor = 0;
  bool roomObject = false;
  relay::Value data;
};

class NetworkObjectSpawner final : public engine::WorldSystem, private relay::ClientListener {
 public:
  explicit NetworkObjectSpawner(engine::World& world);
  ~NetworkObjectSpawner() override;

  // The scene object made for a view id; null when there is none (or it was destroyed).
  engine::GameObject* objectFor(int viewId) const;
  std::size_t liveObjectCount() const;

  void onNetworkDispatch() override;

 private:
  void attach();
  void onInstantiate(const relay::NetworkObject& object) override;
  void onNetworkObjectDestroyed(int viewId) override;
  void onLeftRoom() override;

  ListenerRegistration registration_;
  std::map<int, engine::Ref<engine::GameObject>> objects_;
};

}  // namespace kh::kit
