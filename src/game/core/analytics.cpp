/*
 * Sends the game's analytics events through the world's device services; each logging function
 * picks an event name, adds a parameter where one is needed, and returns the result of the
 * analytics call unchanged.
 */
#include "game/core/analytics.h"

#include "game/core/device_services.h"

namespace kh::game {
namespace {

bool logEvent(engine::World& world, std::string_view name) {
  return DeviceServices::of(world).analytics().logEvent(name);
}

}  // namespace

// The number follows the prefix with no padding or range check, so map 7 gives the prefix and then
// 7.
std::string mapEventName(int mapId) {
  return std::string(analytics_events::MapPrefix) + std::to_string(mapId);
}

bool logSinglePlayerEvent(engine::World& world) {
  return logEvent(world, analytics_events::SinglePlayer);
}

bool logMultiPlayerEvent(engine::World& world) {
  return logEvent(world, analytics_events::MultiPlayer);
}

bool logMapEvent(engine::World& world, int mapId) {
  return logEvent(world, mapEventName(mapId));
}

bool logMaxCcuEvent(engine::World& world) {
  return logEvent(world, analytics_events::MaxCcu);
}

bool logPlayerNosEvent(engine::World& world, int playersInRoom) {
  return DeviceServices::of(world).analytics().logEvent(
      analytics_events::PlayerNos, analytics_events::NoOfPlayers, playersInRoom);
}

// The rejected key serves as the parameter name, with the refused number as its value.
bool logRemoteValueRejectedEvent(engine::World& world, std::string_view key, std::int64_t value) {
  return DeviceServices::of(world).analytics().logEvent(analytics_events::RemoteValueRejected, key,
                                                        value);
}

}  // namespace kh::game
