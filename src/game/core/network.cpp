#include "game/core/network.h"

namespace kh::game {

relay::Client* networkClient(engine::World& world) {
  return world.singleton<relay::Client>();
}

void setNetworkClient(engine::World& world, relay::Client* client) {
  if (client)
    world.setSingleton<relay::Client>(client);
  else
    world.clearSingleton(world.singleton<relay::Client>());
}

}  // namespace kh::game
