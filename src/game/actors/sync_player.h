#pragma once
// The game's side of every copy of every player character: set-up (name, skin, speed,
// visibility), the flags the enemies read (struck, hiding, claimed), an enemy's strike and trap
// damage, the reaction to death and respawn, and the moves of the character (teleport, respawn,
// hide). Operations that belong to the owning peer do nothing on the other copies; death and
// respawn reach every copy through the kit's character monitor, trap hits through a call on the
// character's view that only its owner may send. The owner also keeps its life in the player
// property "GotHit", so that a copy made later (a joiner's) starts dead when the player is.

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "game/world/interaction_handler.h"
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

class SyncPlayer;

// The in-game HUD: name tags over the other players' characters and the local player's blood
// screen. The HUD of a layer above registers itself with the World at scene set-up
// (World::setSingleton<PlayerHud>) and clears it (clearSingleton) before it goes.
class PlayerHud {
 public:
  virtual ~PlayerHud() = default;
  // The name tag over a player's character on this peer.
  virtual void enableDisableName(SyncPlayer& player, bool enabled) = 0;
  virtual void showOrHideBloodScreen(bool shown) = 0;
};

// The death dialog that respawns the local player, registered with the World like the HUD.
// Without one, the player respawns SyncPlayer::kReviveDelay seconds after death.
class PlayerReviveFlow {
 public:
  virtual ~PlayerReviveFlow() = default;
  virtual void showTryAgainDialog(SyncPlayer& player) = 0;
};

// The character's inventory, which refills the ammunition on respawn (on the character).
class RespawnEquipment {
 public:
  virtual ~RespawnEquipment() = default;
  virtual void equipWeaponOnRespawn() = 0;
};

class SyncPlayer : public engine::Component,
                   public InteractingPlayer,
                   private relay::ClientListener {
 public:
  static constexpr const char* Hurt = "Hurt";
  // Player property (bool): the player escaped; written by its own peer.
  static constexpr const char* Escaped = "Escaped";
  static constexpr double kReviveDelay = 2;
  static constexpr double kTrapPinSeconds = 3;
  static constexpr double kHurtSeconds = 2;
  static constexpr double kClaimSeconds = 3;
  static constexpr int kTrapHitsToDie = 3;

  // What the character template sets.
  float anchorOffset = 1.6f;
  std::string damageSound = "PlayerDeath";
  std::string hurtAudio = "PlayerHurt";
  engine::Ref<engine::GameObject> root;
  std::vector<engine::Ref<engine::GameObject>> skins;
  // Parts only the owning peer uses (camera, input); activated there at set-up.
  std::vector<engine::Ref<engine::GameObject>> ownerOnly;

  // The character's locomotion; set at set-up on the owning peer only.
  kit::CharacterLocomotion* playerController() const { return playerController_; }
  // The player may interact: false after a strike until the respawn, and during a trap pin.
  bool canInput() const override { return canInput_; }
  // Trap hits since the last respawn or med kit; the third kills.
  int trapDmgCount() const override { return trapDmgCount_; }
  // A med kit: the trap hits taken so far no longer count.
  void resetTrapDamage() override { trapDmgCount_ = 0; }
  // The renderer of the skin model a mirror shows (setSkin).
  engine::Renderer* skin() const { return skin_.get(); }

  bool gotHit() const { return gotHit_; }
  bool isHiding() const override { return isHiding_; }
  // The player has escaped: on its own peer from the escape on, elsewhere from its property.
  bool escaped() const;
  // Left alone by the enemies: hidden or escaped. The master client thinks with its copies of
  // the other players, whose own flag never changes, so a copy goes by the owner's "Hiding".
  bool outOfEnemyReach() const;
  // The enemy chasing this player (its view id), and whether one is.
  int followedBy() const { return followedBy_; }
  bool hasTarget() const { return hasTarget_; }
  void setHasTarget(bool value) { hasTarget_ = value; }
  // The view belongs to this peer (cached at set-up).
  bool pView() const { return pView_; }
  bool setUpDone() const { return setUpDone_; }
  bool isSetUp() const override { return setUpDone_; }
  bool isLocalPlayer() const override { return setUpDone_ && pView_; }
  int viewId() const;
  kit::CameraController* cameraController() const { return cameraController_.get(); }

  void setSkin();
  void teleport(engine::Vec3 pos);
  void respawn();
  void onRespawnEvent();
  // An enemy's strike.
  void takeDamage();
  void onDeath();
  void trapDamage();
  void setTarget(int id);

  // Hiding.
  void hide(engine::Vec3 pos) override;
  void unHide(engine::Vec3 pos) override;
  void markEscaped() override;
  void setUnhideDelayed();
  void setRenderers(bool hiding);

  void awake() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  void onJoinedRoom() override;
  void onRpc(const relay::RpcCall& call) override;
  void onPlayerPropertiesUpdate(const relay::Player& target,
                                const relay::Properties& changed) override;

  engine::Routine setUp();
  engine::Routine trapDamaged();
  engine::Routine claimTimer();
  bool owned() const;
  const relay::Player* owner() const;
  PlayerHud* hud() const;
  // A bool player property of the owner; false when missing.
  bool ownerFlag(std::string_view key) const;
  void setLifeProperty(bool dead);
  // A mirror takes the owner's "GotHit" when its own life disagrees: a copy made, or a death or
  // respawn sent, while this peer could not hear the owner's calls.
  void followOwnersLife();
  void playSound(const std::string& group);
  // A headless match event about this player, from its own peer.
  void reportEvent(std::string_view event);
  void collectRenderers();

  kit::CharacterLocomotion* playerController_ = nullptr;
  bool canInput_ = true;
  int trapDmgCount_ = 0;
  engine::Ref<engine::Renderer> skin_;
  bool gotHit_ = false;
  bool hasTarget_ = false;
  int followedBy_ = 0;
  bool isHiding_ = false;
  bool escaped_ = false;
  bool pView_ = false;
  bool setUpDone_ = false;
  bool quietDeath_ = false;
  engine::Ref<kit::CameraController> cameraController_;
  engine::RoutineHandle targetRoutine_;
  engine::Ref<engine::Animator> animator_;
  std::vector<engine::Ref<engine::Renderer>> renderers_;
  engine::Ref<kit::CharacterNetworkMonitor> monitor_;
  std::uint64_t deathSlot_ = 0, respawnSlot_ = 0;
  kit::ListenerRegistration registration_;
};

}  // namespace kh::game
