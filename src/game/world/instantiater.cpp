/*
 * Asks the relay on awake for one copy per entry of objs at this component's position, keeping
 * each returned view id in order.
 */
#include "game/world/instantiater.h"

#include "engine/core/world.h"
#include "game/core/network.h"
#include "relay/client/client.h"

namespace kh::game {

void Instantiater::awake() {
  relay::Client* net = networkClient(world());
  if (!net) return;
  const engine::Vec3 p = transform().position();
  for (const std::string& name : objs)
    viewIds_.push_back(net->instantiate(name, {p.x, p.y, p.z}, {}, {}, /*roomObject=*/false));
}

}  // namespace kh::game
