/*
 * Finds the World's network system on each call and returns its client's address.
 */
#include "game/core/network.h"

#include "relay/world/network_system.h"

namespace kh::game {

relay::Client* networkClient(engine::World& world) {
  auto* system = world.system<relay::NetworkSystem>();
  return system ? &system->client() : nullptr;
}

}  // namespace kh::game
