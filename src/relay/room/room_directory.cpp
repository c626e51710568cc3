/*
 * Owns rooms in a map by name, beside a list of raw pointers to the open and visible ones for
 * matchmaking and listings; a created room enters that list only through joinabilityChanged.
 */
#include "relay/room/room_directory.h"

#include <algorithm>

namespace kh::relay {

ServerRoom* LocalRoomDirectory::find(std::string_view name) {
  auto it = rooms_.find(name);
  return it == rooms_.end() ? nullptr : it->second.get();
}

ServerRoom* LocalRoomDirectory::create(const std::string& name) {
  auto [it, inserted] = rooms_.try_emplace(name);
  if (!inserted) return nullptr;
  it->second = std::make_unique<ServerRoom>(name);
  return it->second.get();
}

void LocalRoomDirectory::remove(std::string_view name) {
  auto it = rooms_.find(name);
  if (it == rooms_.end()) return;
  // Must precede the map erase, which destroys the room and would leave a dangling pointer here.
  std::erase(visibleOrder_, it->second.get());
  rooms_.erase(it);
}

ServerRoom* LocalRoomDirectory::findJoinable(const std::function<bool(const ServerRoom&)>& match) {
  for (ServerRoom* room : visibleOrder_)
    if (!room->isFull() && match(*room)) return room;
  return nullptr;
}

void LocalRoomDirectory::joinabilityChanged(ServerRoom& room) {
  const bool listed =
      std::find(visibleOrder_.begin(), visibleOrder_.end(), &room) != visibleOrder_.end();
  const bool joinable = room.options.isOpen && room.options.isVisible;
  if (joinable && !listed) {
    // A room that closes and reopens rejoins at the back.
    visibleOrder_.push_back(&room);
  } else if (!joinable && listed) {
    std::erase(visibleOrder_, &room);
  }
}

void LocalRoomDirectory::forEachVisible(const std::function<void(const ServerRoom&)>& visit) const {
  // visit must not list or unlist rooms, which would invalidate this loop.
  for (const ServerRoom* room : visibleOrder_) visit(*room);
}

void LocalRoomDirectory::forEach(const std::function<void(const ServerRoom&)>& visit) const {
  for (const auto& [name, room] : rooms_) visit(*room);
}

}  // namespace kh::relay
