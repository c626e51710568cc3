#pragma once
// The options of every room the game creates: the match settings of the game state travel as
// room properties, so that every peer plays with the creator's values.

#include "game/core/game_manager.h"
#include "relay/wire/protocol.h"

namespace kh::game {

// Players who drop stay for kPlayerTtlMs; their objects and buffered calls stay in the room;
// only "Scene" is shown in the lobby. A private room is made invisible by its caller.
relay::RoomOptions makeRoomOptions(const GameManager& game, int mapId);

}  // namespace kh::game
