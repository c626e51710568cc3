#include "relay/directory/room_directory.h"

namespace kh::relay {

RoomInfo RoomListing::info() const {
  RoomInfo result;
  result.name = name;
  result.playerCount = activePlayers;
  result.maxPlayers = maxPlayers;
  result.isOpen = open;
  result.lobbyProperties = lobbyProperties;
  return result;
}

bool RoomQuery::matches(const RoomListing& room) const {
  if (expectedMaxPlayers > 0 && room.maxPlayers != expectedMaxPlayers) return false;
  for (const auto& [key, value] : expected) {
    auto it = room.lobbyProperties.find(key);
    if (it == room.lobbyProperties.end()) {
      it = room.matchedProperties.find(key);
      if (it == room.matchedProperties.end()) return false;
    }
    if (!(it->second == value)) return false;
  }
  return true;
}

}  // namespace kh::relay
