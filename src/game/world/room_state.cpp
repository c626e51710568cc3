#include "game/world/room_state.h"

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

void setRoomFlag(engine::World& world, std::string_view key, bool value) {
  relay::Client* client = networkClient(world);
  if (!client || !client->inRoom()) return;
  client->setRoomProperties({{std::string(key), relay::Value(value)}});
}

}  // namespace kh::game
