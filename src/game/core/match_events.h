#pragma once
// The match as a stream of events (joined a room, spawned, start of the match...), for the
// headless runner's JSON lines and for tests. A World without a sink drops them.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/world.h"

namespace kh::game {

class MatchEvents final : public engine::WorldSystem {
 public:
  // Receives {"t": match seconds, "peer": peer name, "event": name, ...fields}.
  using Sink = std::function<void(const nlohmann::json&)>;

  explicit MatchEvents(engine::World& world) : WorldSystem(world) {}

  void setSink(Sink sink) { sink_ = std::move(sink); }
  void setPeerName(std::string name) { peerName_ = std::move(name); }
  const std::string& peerName() const { return peerName_; }
  // Everything emitted so far, when recording is on (tests read it).
  void setRecording(bool on) { recording_ = on; }
  const std::vector<nlohmann::json>& recorded() const { return recorded_; }

  // Emits through the World's MatchEvents, if it has one. `fields` must be a JSON object.
  static void emit(engine::World& world, std::string_view event, nlohmann::json fields = {});

 private:
  void publish(std::string_view event, nlohmann::json fields);

  Sink sink_;
  std::string peerName_;
  bool recording_ = false;
  std::vector<nlohmann::json> recorded_;
};

}  // namespace kh::game
