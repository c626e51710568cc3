#pragma once
// The relay client of a World: the one of its network system.

#include "engine/core/world.h"
#include "relay/client/client.h"

namespace kh::game {

// Null when the World has no network system.
relay::Client* networkClient(engine::World& world);

}  // namespace kh::game
