#pragma once
// Reads of the current room that the interaction code makes everywhere: a bool room property
// (false when missing, of another type, or outside a room), whether this peer is the master
// client, and whether a call's sender is an active player of the room.

#include <string_view>

#include "engine/core/world.h"
#include "relay/client/client.h"

namespace kh::game {

bool roomFlag(engine::World& world, std::string_view key);
// True outside a room or without a network: the only peer acts for the room.
bool actsForRoom(engine::World& world);
bool isActivePlayer(const relay::Client& client, int actorNumber);
// Writes one bool room property; nothing outside a room. Offline the change comes back at once.
void setRoomFlag(engine::World& world, std::string_view key, bool value);

}  // namespace kh::game
