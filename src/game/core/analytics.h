#pragma once
// The game's analytics events, recorded through the World's analytics client.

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
}  // namespace analytics_events

// "map2" for map id 2.
std::string MapEventName(int mapId);

// Each returns false when the event could not be recorded.
bool LogSinglePlayerEvent(engine::World& world);
bool LogMultiPlayerEvent(engine::World& world);
bool LogMapEvent(engine::World& world, int mapId);
bool LogMaxCcuEvent(engine::World& world);
bool LogPlayerNosEvent(engine::World& world, int playersInRoom);

}  // namespace kh::game
