#include "game/core/match_events.h"

#include <cmath>

namespace kh::game {

void MatchEvents::emit(engine::World& world, std::string_view event, nlohmann::json fields) {
  if (auto* events = world.system<MatchEvents>()) events->publish(event, std::move(fields));
}

void MatchEvents::publish(std::string_view event, nlohmann::json fields) {
  if (!sink_ && !recording_) return;
  nlohmann::json line = nlohmann::json::object();
  // Match seconds to the millisecond: the clock sums frame lengths in binary floating point.
  line["t"] = std::round(world().timeSeconds() * 1000.0) / 1000.0;
  line["peer"] = peerName_;
  line["event"] = std::string(event);
  if (fields.is_object())
    for (auto& [key, value] : fields.items()) line[key] = value;
  if (recording_) recorded_.push_back(line);
  if (sink_) sink_(line);
}

}  // namespace kh::game
