/*
 * Answers questions about a room from its maps and options, changing none of them. View lookups
 * prefer what is recorded for a view over what its id implies.
 */
#include "relay/room/server_room.h"

namespace kh::relay {

RoomMember* ServerRoom::member(int actorNumber) {
  auto it = members.find(actorNumber);
  return it == members.end() ? nullptr : &it->second;
}

const RoomMember* ServerRoom::member(int actorNumber) const {
  auto it = members.find(actorNumber);
  return it == members.end() ? nullptr : &it->second;
}

bool ServerRoom::isActive(int actorNumber) const {
  const RoomMember* m = member(actorNumber);
  return m && m->active;
}

int ServerRoom::ownerOf(int viewId) const {
  if (auto it = objects.find(viewId); it != objects.end()) return it->second.ownerActor;
  if (auto it = viewOwners.find(viewId); it != viewOwners.end()) return it->second;
  // With 1000 views per actor, say, view 2003 would fall to actor 2 and view 7 to 0, the room.
  return viewId / ProtocolLimits::kViewsPerActor;
}

bool ServerRoom::isRoomView(int viewId) const {
  if (auto it = objects.find(viewId); it != objects.end()) return it->second.roomObject;
  return viewId / ProtocolLimits::kViewsPerActor == 0;
}

RoomInfo ServerRoom::info() const {
  RoomInfo result;
  result.name = name_;
  // Inactive members are left out here, though isFull() counts them.
  result.playerCount = activeCount();
  result.maxPlayers = options.maxPlayers;
  result.isOpen = options.isOpen;
  for (const auto& key : options.lobbyProperties) {
    auto it = options.customProperties.find(key);
    // A listed key that has no value set is skipped.
    if (it != options.customProperties.end()) result.lobbyProperties.insert(*it);
  }
  return result;
}

}  // namespace kh::relay
