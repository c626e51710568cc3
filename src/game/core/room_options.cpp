#include "game/core/room_options.h"

#include <string>

#include "game/core/network_catalogue.h"

namespace kh::game {

relay::RoomOptions MakeRoomOptions(const GameManager& game, int mapId) {
  relay::RoomOptions options;
  options.playerTtlMs = kPlayerTtlMs;
  auto& props = options.customProperties;
  props.emplace(room_keys::EnemySpeed, relay::Value(game.EnemySpeed()));
  props.emplace(room_keys::EnemyAISpeed, relay::Value(game.EnemyAISpeed()));
  props.emplace(room_keys::NoOfEnemies, relay::Value(game.NoOfEnemies()));
  props.emplace(room_keys::EnableEnemies, relay::Value(game.EnableEnemies()));
  props.emplace(room_keys::Scene, relay::Value(std::int32_t{mapId}));
  props.emplace(room_keys::PlayerSpeed, relay::Value(game.PlayerSpeed()));
  if (game.CountDownEnabled() && !game.IsOfflineMode)
    props.emplace(room_keys::CountDownEnabled, relay::Value(true));
  options.cleanupOnLeave = false;
  options.lobbyProperties = {std::string(room_keys::Scene)};
  options.maxPlayers = game.MaxPlayers();
  return options;
}

}  // namespace kh::game
