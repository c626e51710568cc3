/*
 * Turns a death into a delayed revival: start() hooks the Health's death signal, whose handler
 * starts respawnLater(), which waits and then calls respawn(), the step that direct callers share.
 */
#include "kit/respawner.h"

#include "engine/core/world.h"
#include "kit/health.h"
#include "kit/locomotion.h"
#include "kit/network_link.h"

namespace kh::kit {

void Respawner::start() {
  auto* health = getComponent<Health>();
  if (!health) return;
  health_ = health;
  deathSlot_ = health->died().add([this](const DamageInfo&) {
    if (!autoRespawn_ || !hasAuthority(gameObject()) || pending_.running()) return;
    pending_ = startRoutine(respawnLater());
  });
}

void Respawner::onDestroy() {
  // The signal would otherwise keep a handler that points at this destroyed component.
  if (auto* health = static_cast<Health*>(health_.get())) health->died().remove(deathSlot_);
}

engine::Routine Respawner::respawnLater() {
  co_await engine::WaitSeconds{delay_};
  auto* health = getComponent<Health>();
  // Revived some other way meanwhile.
  if (health && health->alive()) co_return;
  SpawnPoint point =
      provider_ ? provider_() : SpawnPoint{transform().position(), transform().rotation()};
  respawn(point.position, point.rotation, true);
}

void Respawner::respawn(engine::Vec3 position, engine::Quat rotation, bool transformChanged) {
  // Ends an automatic respawn still waiting; left running, it would make the death handler skip a
  // new death.
  stopRoutine(pending_);
  rotation = rotation.normalized();
  if (transformChanged) {
    if (auto* locomotion = getComponent<CharacterLocomotion>())
      locomotion->teleport(position, rotation);
    else
      transform().setPositionAndRotation(position, rotation);
  }
  // Revival follows the move, so respawned() listeners find the character at its new pose.
  if (auto* health = getComponent<Health>()) health->revive();
  respawned_(SpawnPoint{position, rotation}, transformChanged);
}

}  // namespace kh::kit
