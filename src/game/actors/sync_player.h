#pragma once
// The game's side of every copy of every player character: set-up (name, skin, speed,
// visibility), the flags the enemies read (struck, hiding, claimed), an enemy's strike and trap
// damage, the reaction to death and respawn, and the moves of the character (teleport, respawn,
// hide). Operations that belong to the owning peer do nothing on the other copies; death and
// respawn reach every copy through the kit's character monitor, trap hits through a call on the
// character's view that only its owner may send.

#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::engine {
class Animator;
class Renderer;
}  // namespace kh::engine

namespace kh::kit {
class CameraController;
class CharacterLocomotion;
class CharacterNetworkMonitor;
class Health;
class Respawner;
struct DamageInfo;
struct SpawnPoint;
}  // namespace kh::kit

namespace kh::game {

// The character's in-game HUD (name tag, blood screen); a component of a layer above implements
// it on the character.
class PlayerHud {
 public:
  virtual ~PlayerHud() = default;
  virtual void EnableDisableName(bool enabled) = 0;
  virtual void ShowOrHideBloodScreen(bool shown) = 0;
};

// The death dialog that respawns the local player; a component anywhere in the World. Without
// one, the player respawns SyncPlayer::kReviveDelay seconds after death.
class SyncPlayer;
class PlayerReviveFlow {
 public:
  virtual ~PlayerReviveFlow() = default;
  virtual void ShowTryAgainDialog(SyncPlayer& player) = 0;
};

// The character's inventory, which refills the ammunition on respawn (on the character).
class RespawnEquipment {
 public:
  virtual ~RespawnEquipment() = default;
  virtual void EquipWeaponOnRespawn() = 0;
};

class SyncPlayer : public engine::Component, private relay::ClientListener {
 public:
  static constexpr const char* Hurt = "Hurt";
  static constexpr double kReviveDelay = 2;
  static constexpr double kTrapPinSeconds = 3;
  static constexpr double kHurtSeconds = 2;
  static constexpr double kClaimSeconds = 3;
  static constexpr int kTrapHitsToDie = 3;

  kit::CharacterLocomotion* playerController = nullptr;  // owning peer only
  bool hasTarget = false;
  int followedBy = 0;
  float anchorOffset = 1.6f;
  std::string damageSound = "PlayerDeath";
  bool canInput = true;
  std::string hurtAudio = "PlayerHurt";
  int trapDmgCount = 0;
  engine::Ref<engine::GameObject> root;
  std::vector<engine::Ref<engine::GameObject>> skins;
  engine::Ref<engine::Renderer> skin;
  // Parts only the owning peer uses (camera, input); activated there at set-up.
  std::vector<engine::Ref<engine::GameObject>> ownerOnly;

  bool GotHit() const { return _gotHit; }
  bool IsHiding() const { return isHiding; }
  int FollowedBy() const { return followedBy; }
  bool HasTarget() const { return hasTarget; }
  void HasTarget(bool value) { hasTarget = value; }
  // The view belongs to this peer (cached at set-up).
  bool pView() const { return pView_; }
  bool setUpDone() const { return setUpDone_; }
  int viewId() const;
  kit::CameraController* cameraController() const { return _cameraController.get(); }

  void SetSkin();
  void Teleport(engine::Vec3 pos);
  void Respawn();
  void OnRespawnEvent();
  void TakeDamage(int viewID);
  void OnDeath();
  void TrapDamage();
  void SetTarget(int id);

  // Hiding.
  void Hide(engine::Vec3 pos);
  void UnHide(engine::Vec3 pos);
  void SetUnhideDelayed();
  void SetRenderers(bool hiding);

  void awake() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  void onRpc(const relay::RpcCall& call) override;
  void onPlayerPropertiesUpdate(const relay::Player& target,
                                const relay::Properties& changed) override;

  engine::Routine setUp();
  engine::Routine TrapDamaged();
  engine::Routine claimTimer();
  bool owned() const;
  const relay::Player* owner() const;
  PlayerHud* hud() const;
  void playSound(const std::string& group);
  void collectRenderers();

  bool _gotHit = false;
  bool isHiding = false;
  bool pView_ = false;
  bool setUpDone_ = false;
  engine::Ref<kit::CameraController> _cameraController;
  engine::RoutineHandle _targetRoutine;
  engine::Ref<engine::Animator> _animator;
  engine::Ref<engine::Component> _inGameMenuHandler;  // implements PlayerHud
  std::vector<engine::Ref<engine::Renderer>> _renderers;
  engine::Ref<kit::CharacterNetworkMonitor> monitor_;
  std::uint64_t deathSlot_ = 0, respawnSlot_ = 0;
  kit::ListenerRegistration registration_;
};

}  // namespace kh::game
