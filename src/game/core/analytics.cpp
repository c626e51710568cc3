#include "game/core/analytics.h"

#include "game/core/device_services.h"

namespace kh::game {
namespace {

bool logEvent(engine::World& world, std::string_view name) {
  return DeviceServices::Of(world).analytics().logEvent(name);
}

}  // namespace

std::string MapEventName(int mapId) {
  return std::string(analytics_events::MapPrefix) + std::to_string(mapId);
}

bool LogSinglePlayerEvent(engine::World& world) {
  return logEvent(world, analytics_events::SinglePlayer);
}

bool LogMultiPlayerEvent(engine::World& world) {
  return logEvent(world, analytics_events::MultiPlayer);
}

bool LogMapEvent(engine::World& world, int mapId) {
  return logEvent(world, MapEventName(mapId));
}

bool LogMaxCcuEvent(engine::World& world) {
  return logEvent(world, analytics_events::MaxCcu);
}

bool LogPlayerNosEvent(engine::World& world, int playersInRoom) {
  return DeviceServices::Of(world).analytics().logEvent(
      analytics_events::PlayerNos, analytics_events::NoOfPlayers, playersInRoom);
}

}  // namespace kh::game
