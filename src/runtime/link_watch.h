#pragma once
// Tells when a peer's link to the relay is lost: a disconnection that the game did not ask for
// (any cause but DisconnectByClientLogic) after the link was up becomes a `link_lost` match event
// with the cause's name and number. A connect that never got through is not a lost link.

#include <string_view>

#include "engine/core/world.h"
#include "relay/client/client.h"
#include "relay/client/client_listener.h"

namespace kh::runtime {

// "ServerTimeout" for DisconnectCause::ServerTimeout; "Unknown" for a value without a name.
std::string_view disconnectCauseName(relay::DisconnectCause cause);

class LinkWatch final : private relay::ClientListener {
 public:
  // Listens to `client` until destroyed; both must outlive it.
  LinkWatch(engine::World& world, relay::Client& client);
  ~LinkWatch() override;
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;

 private:
  void onConnected() override;
  void onDisconnected(relay::DisconnectCause cause) override;

  engine::World& world_;
  relay::Client& client_;
  bool linked_ = false;
};

}  // namespace kh::runtime
