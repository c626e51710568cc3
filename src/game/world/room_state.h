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
// Sets one bool room property to true (nothing outside a room) and remembers that this peer
// wrote it: the change comes back only after a round trip, and the calls that follow it, whose
// own copies run at once, must already count it.
void writeRoomFlag(engine::World& world, std::string_view key);
// The flag as the room holds it, or as this peer has written it.
bool roomFlagOrOwnWrite(engine::World& world, std::string_view key);

}  // namespace kh::game
