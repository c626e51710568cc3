/*
 * Answers questions about the current room from what the relay client holds, with a missing client
 * or room as an ordinary case that has a fixed answer. Flag writes go out as room properties and
 * are also noted per World in OwnFlagWrites. roomFlagOrOwnWrite asks the room first and falls back
 * on those notes.
 */
#include "game/world/room_state.h"

#include <set>
#include <string>

#include "game/core/network.h"

namespace kh::game {

bool roomFlag(engine::World& world, std::string_view key) {
  relay::Client* client = networkClient(world);
  const relay::Room* room = client ? client->currentRoom() : nullptr;
  if (!room) return false;
  auto it = room->properties.find(key);
  return it != room->properties.end() && it->second.asBool();
}

bool actsForRoom(engine::World& world) {
  relay::Client* client = networkClient(world);
  return !client || !client->inRoom() || client->isMasterClient();
}

bool isActivePlayer(const relay::Client& client, int actorNumber) {
  const relay::Room* room = client.currentRoom();
  const relay::Player* player = room ? room->player(actorNumber) : nullptr;
  return player && !player->isInactive;
}

namespace {

// The flags this peer wrote in its current room.
struct OwnFlagWrites final : engine::WorldSystem {
  using WorldSystem::WorldSystem;
  std::string room;
  std::set<std::string, std::less<>> keys;
};

}  // namespace

void writeRoomFlag(engine::World& world, std::string_view key) {
  relay::Client* client = networkClient(world);
  if (!client || !client->inRoom()) return;
  auto& own = world.requireSystem<OwnFlagWrites>();
  const std::string& room = client->currentRoom()->name;
  // Notes from an earlier room are dropped only at the first write in the next one, so the reader
  // must compare room names as well.
  if (own.room != room) {
    own.room = room;
    own.keys.clear();
  }
  // Noted before sending, so whatever runs from within setRoomProperties already finds the key.
  own.keys.emplace(key);
  client->setRoomProperties({{std::string(key), relay::Value(true)}});
}

bool roomFlagOrOwnWrite(engine::World& world, std::string_view key) {
  if (roomFlag(world, key)) return true;
  relay::Client* client = networkClient(world);
  // A plain lookup: reading does not create the system, and a World without writes has none.
  const auto* own = world.system<OwnFlagWrites>();
  if (!client || !client->inRoom() || !own || own->room != client->currentRoom()->name)
    return false;
  return own->keys.count(key) != 0;
}

}  // namespace kh::game
