#pragma once
// The networked side of a character: its death, respawn and teleports are raised on every peer
// that holds a copy of it. The peer that controls the character decides (its Health dies, its
// Respawner respawns, it teleports) and tells the others by remote calls on the character's view;
// the other copies mirror what they are told and ignore such calls from anybody else.
//
// Siblings used: Health (required for deaths), Respawner and TransformSynchroniser (optional).

#include <cstdint>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "kit/health.h"
#include "kit/network_link.h"
#include "kit/respawner.h"

namespace kh::kit {

class CharacterNetworkMonitor : public engine::Component, private relay::ClientListener {
 public:
  static constexpr const char* kDiedMethod = "KitCharacterDied";
  static constexpr const char* kRespawnedMethod = "KitCharacterRespawned";

  // On the controlling peer: remote copies jump to the character's next sent position instead
  // of gliding to it. Elsewhere: the local copy jumps to the next position it receives.
  void teleport();

  // Raised on every peer, once per death and once per respawn of this character.
  engine::Signal<const DamageInfo&>& died() { return died_; }
  engine::Signal<const SpawnPoint&>& respawned() { return respawned_; }
  // Raised on the remote copies when they jump for a teleport (respawns included).
  engine::Signal<>& teleported() { return teleported_; }

  void start() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  void onRpc(const relay::RpcCall& call) override;
  void localDeath(const DamageInfo& info);
  void localRespawn(const SpawnPoint& point, bool transformChanged);
  void send(const char* method, relay::ValueArray args);

  ListenerRegistration registration_;
  engine::Ref<engine::Component> health_, respawner_, synchroniser_;
  std::uint64_t deathSlot_ = 0, respawnSlot_ = 0, teleportSlot_ = 0;
  engine::Signal<const DamageInfo&> died_;
  engine::Signal<const SpawnPoint&> respawned_;
  engine::Signal<> teleported_;
};

}  // namespace kh::kit
