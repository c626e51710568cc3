/*
 * Builds a new options value from the game's current tuning and the map number; the relay is not
 * asked for anything here, so the caller can still adjust the result.
 */
#include "game/core/room_options.h"

#include <string>

#include "game/core/network_catalogue.h"

namespace kh::game {

relay::RoomOptions makeRoomOptions(const GameManager& game, int mapId) {
  relay::RoomOptions options;
  options.playerTtlMs = kPlayerTtlMs;
  auto& props = options.customProperties;
  props.emplace(room_keys::EnemySpeed, relay::Value(game.tuning().enemySpeed));
  props.emplace(room_keys::EnemyAISpeed, relay::Value(game.tuning().enemyAISpeed));
  props.emplace(room_keys::NoOfEnemies, relay::Value(game.tuning().noOfEnemies));
  props.emplace(room_keys::EnableEnemies, relay::Value(game.tuning().enableEnemies));
  // ConnectionHandler::playRoutine filters random rooms by this key with the same 32-bit type;
  // change both together.
  props.emplace(room_keys::Scene, relay::Value(std::int32_t{mapId}));
  props.emplace(room_keys::PlayerSpeed, relay::Value(game.tuning().playerSpeed));
  // The key is left out rather than sent as false, so readers must take its absence as no
  // countdown.
  if (game.tuning().countDownEnabled && !game.isOfflineMode)
    props.emplace(room_keys::CountDownEnabled, relay::Value(true));
  options.cleanupOnLeave = false;
  options.lobbyProperties = {std::string(room_keys::Scene)};
  options.maxPlayers = game.tuning().maxPlayers;
  return options;
}

}  // namespace kh::game
