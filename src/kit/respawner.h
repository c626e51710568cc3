#pragma once
// Brings a dead character back: at once at a given place (respawn), or on its own a while after
// its Health dies, at a point its spawn point provider picks. Automatic respawns run only on the
// peer with authority over the character; the network monitor mirrors them elsewhere.

#include <functional>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"

namespace kh::kit {

struct SpawnPoint {
  engine::Vec3 position;
  engine::Quat rotation;
};

class Respawner : public engine::Component {
 public:
  // Revives the character's Health; with transformChanged it is also moved to the point.
  void respawn(engine::Vec3 position, engine::Quat rotation, bool transformChanged = true);

  // Automatic respawn `delaySeconds` (scaled) after each death; off by default.
  void setAutoRespawn(bool on) { autoRespawn_ = on; }
  bool autoRespawn() const { return autoRespawn_; }
  void setDelay(double seconds) { delay_ = seconds > 0 ? seconds : 0; }
  double delay() const { return delay_; }
  // Where an automatic respawn puts the character; where it died when unset.
  void setSpawnPointProvider(std::function<SpawnPoint()> provider) {
    provider_ = std::move(provider);
  }
  bool respawnPending() const { return pending_.running(); }

  // (point, transformChanged), after the character is alive again.
  engine::Signal<const SpawnPoint&, bool>& respawned() { return respawned_; }

  void start() override;
  void onDestroy() override;

 private:
  engine::Routine respawnLater();

  bool autoRespawn_ = false;
  double delay_ = 2;
  std::function<SpawnPoint()> provider_;
  engine::RoutineHandle pending_;
  engine::Signal<const SpawnPoint&, bool> respawned_;
  engine::Ref<engine::Component> health_;
  std::uint64_t deathSlot_ = 0;
};

}  // namespace kh::kit
