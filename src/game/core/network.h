#pragma once
// The relay client of a World. Until the engine adapter of the relay registers its client, the
// client is a per-World singleton that whoever wires the World sets.

#include "engine/core/world.h"
#include "relay/client/client.h"

namespace kh::game {

// Null when the World has no network client.
relay::Client* networkClient(engine::World& world);
void setNetworkClient(engine::World& world, relay::Client* client);

}  // namespace kh::game
