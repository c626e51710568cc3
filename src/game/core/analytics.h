#pragma once
// The game's analytics events, recorded through the World's analytics client.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/world.h"

namespace kh::game {

namespace analytics_events {
inline constexpr std::string_view SinglePlayer = "single_player";  // an offline match is requested
inline constexpr std::string_view MultiPlayer = "multi_player";    // online play is chosen
inline constexpr std::string_view MapPrefix = "map";               // + map id: a map is chosen
inline constexpr std::string_view MaxCcu = "max_ccu";           // the service is at its user limit
inline constexpr std::string_view PlayerNos = "PlayerNos";      // the start queue closes the room
inline constexpr std::string_view NoOfPlayers = "NoOfPlayers";  // its parameter
// A published tuning value the game cannot use; the parameter is the key, its value the integer
// part of the refused value.
inline constexpr std::string_view RemoteValueRejected = "remote_value_rejected";
}  // namespace analytics_events

// "map2" for map id 2.
std::string mapEventName(int mapId);

// Each returns false when the event could not be recorded.
bool logSinglePlayerEvent(engine::World& world);
bool logMultiPlayerEvent(engine::World& world);
bool logMapEvent(engine::World& world, int mapId);
bool logMaxCcuEvent(engine::World& world);
bool logPlayerNosEvent(engine::World& world, int playersInRoom);
bool logRemoteValueRejectedEvent(engine::World& world, std::string_view key, std::int64_t value);

}  // namespace kh::game
