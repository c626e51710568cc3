#include "game/actors/sync_player.h"

#include "engine/anim/animator.h"
#include "engine/audio/audio_system.h"
#include "engine/core/world.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "game/core/game_manager.h"
#include "game/core/network_catalogue.h"
#include "game/world/reference_holder.h"
#include "kit/camera_controller.h"
#include "kit/character_monitor.h"
#include "kit/health.h"
#include "kit/locomotion.h"
#include "kit/respawner.h"
#include "relay/client/client.h"

namespace kh::game {

namespace {

template <class T>
engine::Component* asComponent(T* interface) {
  return dynamic_cast<engine::Component*>(interface);
}

}  // namespace

int SyncPlayer::viewId() const {
  return kit::viewIdOf(gameObject());
}

bool SyncPlayer::owned() const {
  relay::Client* client = registration_.client();
  const int id = viewId();
  if (!client || id <= 0) return true;
  // Cut off from the room, a peer still holds mirrors it must not act for.
  if (!client->inRoom()) return !setUpDone_ || pView_;
  return client->ownerOf(id) == client->localActorNumber();
}

const relay::Player* SyncPlayer::owner() const {
  relay::Client* client = registration_.client();
  const relay::Room* room = client ? client->currentRoom() : nullptr;
  return room ? room->player(client->ownerOf(viewId())) : nullptr;
}

PlayerHud* SyncPlayer::hud() const {
  return dynamic_cast<PlayerHud*>(_inGameMenuHandler.get());
}

void SyncPlayer::awake() {
  registration_.attach(kit::networkClient(world()), this);
  _animator = gameObject().getComponentInChildren<engine::Animator>(true);
  _inGameMenuHandler = asComponent(gameObject().getComponentInChildren<PlayerHud>(true));
  if (const relay::Player* p = owner()) gameObject().setName(gameObject().name() + p->nickname);
  if (auto* monitor = getComponent<kit::CharacterNetworkMonitor>()) {
    monitor_ = monitor;
    deathSlot_ = monitor->died().add([this](const kit::DamageInfo&) { OnDeath(); });
    respawnSlot_ = monitor->respawned().add([this](const kit::SpawnPoint&) { OnRespawnEvent(); });
  }
  startRoutine(setUp());
}

void SyncPlayer::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
}

void SyncPlayer::onDisable() {
  registration_.reset();
}

void SyncPlayer::onDestroy() {
  registration_.reset();
  if (auto* monitor = monitor_.get()) {
    monitor->died().remove(deathSlot_);
    monitor->respawned().remove(respawnSlot_);
  }
}

engine::Routine SyncPlayer::setUp() {
  co_await engine::EndOfFrame{};
  pView_ = owned();
  if (!pView_) {
    SetSkin();
    collectRenderers();
    const relay::Player* p = owner();
    bool hiding = false;
    if (p)
      if (auto it = p->properties.find(player_keys::Hiding); it != p->properties.end())
        hiding = it->second.asBool();
    setUpDone_ = true;
    SetRenderers(hiding);
    co_return;
  }
  GameManager& game = GameManager::Instance(world());
  game.RespawnTimes = 0;
  game.IsTeamSet = true;
  game.IsEnemy = false;
  for (auto& part : ownerOnly)
    if (part) part->setActive(true);
  kit::CameraController* camera = nullptr;
  if (auto* main = engine::Camera::main(world()))
    camera = main->gameObject().getComponent<kit::CameraController>();
  if (!camera) camera = gameObject().getComponentInChildren<kit::CameraController>(true);
  if (camera) {
    if (!camera->target()) camera->setTarget(&transform());
    _cameraController = camera;
  }
  playerController = getComponent<kit::CharacterLocomotion>();
  isHiding = game.ghostMode;
  relay::Client* client = registration_.client();
  if (!game.IsOfflineMode && !(client && client->offlineMode())) {
    float speed = game.GetRoomPropertyFloat(room_keys::PlayerSpeed);
    if (!(speed > 0)) speed = game.PlayerSpeed();
    if (playerController) playerController->setSpeedMultiplier(speed);
  }
  if (auto* hub = game.ReferenceHolder.get(); hub && !hub->character)
    hub->character = &gameObject();
  setUpDone_ = true;
}

void SyncPlayer::collectRenderers() {
  _renderers.clear();
  if (auto* model = root.get())
    for (auto* renderer : model->getComponentsInChildren<engine::Renderer>(true))
      _renderers.emplace_back(renderer);
}

void SyncPlayer::SetSkin() {
  if (skins.empty()) return;
  auto rendererOf = [](engine::GameObject* model) -> engine::Renderer* {
    return model ? model->getComponentInChildren<engine::Renderer>(true) : nullptr;
  };
  auto activate = [&](std::size_t index) -> engine::GameObject* {
    engine::GameObject* model = skins[index].get();
    if (model) model->setActive(true);
    return model;
  };
  int n = 0;
  if (const relay::Player* p = owner())
    if (auto it = p->properties.find(player_keys::Skin); it != p->properties.end())
      n = it->second.asInt();
  // Unknown numbers show the default skin.
  if (n < 0 || n >= static_cast<int>(skins.size())) n = 0;
  engine::Renderer* renderer = rendererOf(activate(static_cast<std::size_t>(n)));
  if (!renderer && n != 0) renderer = rendererOf(activate(0));
  skin = renderer;
}

void SyncPlayer::Teleport(engine::Vec3 pos) {
  if (!owned()) return;
  if (auto* locomotion = getComponent<kit::CharacterLocomotion>())
    locomotion->teleport(pos);
  else
    transform().setPosition(pos);
  if (auto* monitor = monitor_.get()) monitor->teleport();
}

void SyncPlayer::Respawn() {
  if (!owned()) return;
  GameManager& game = GameManager::Instance(world());
  game.RespawnTimes += 1;
  engine::Vec3 position = transform().position();
  if (auto* hub = game.ReferenceHolder.get()) position = hub->GetInitialPlayerSpawnPoint();
  if (auto* respawner = getComponent<kit::Respawner>())
    respawner->respawn(position, engine::Quat::identity(), true);
}

void SyncPlayer::OnRespawnEvent() {
  _gotHit = false;
  canInput = true;
  trapDmgCount = 0;
  if (owned()) {
    // A trap pin still running would hold the character where it died.
    if (auto* locomotion = getComponent<kit::CharacterLocomotion>();
        locomotion && locomotion->restricted() && !isHiding) {
      const engine::Vec3 p = transform().position();
      kit::PositionRestriction r = locomotion->restriction();
      r.minX = r.maxX = p.x;
      r.minZ = r.maxZ = p.z;
      locomotion->setRestriction(r);
    }
    if (auto* equipment = gameObject().getComponentInChildren<RespawnEquipment>(true))
      equipment->EquipWeaponOnRespawn();
  } else if (PlayerHud* h = hud()) {
    h->EnableDisableName(true);
  }
}

void SyncPlayer::TakeDamage(int viewID) {
  (void)viewID;
  if (!owned() || isHiding || _gotHit) return;
  canInput = false;
  _gotHit = true;
  if (auto* health = getComponent<kit::Health>())
    health->kill({.position = transform().position()});
}

void SyncPlayer::OnDeath() {
  _gotHit = true;
  playSound(damageSound);
  if (!owned()) {
    if (PlayerHud* h = hud()) h->EnableDisableName(false);
    return;
  }
  if (auto flows = world().findObjectsOfType<PlayerReviveFlow>(); !flows.empty()) {
    flows.front()->ShowTryAgainDialog(*this);
  } else {
    invoke([this] { Respawn(); }, kReviveDelay);
  }
  GameManager& game = GameManager::Instance(world());
  if (auto* hub = game.ReferenceHolder.get()) {
    const relay::Player* p = owner();
    relay::Client* client = registration_.client();
    const std::string nickname = p ? p->nickname : client ? client->nickname() : std::string();
    hub->SendDeathMsg(nickname + " was caught.");
  }
}

void SyncPlayer::TrapDamage() {
  if (!owned()) return;
  relay::Client* client = registration_.client();
  if (client && client->inRoom() && viewId() > 0)
    client->rpc(viewId(), rpc::TrapDamage, relay::RpcTarget::All);
  else
    startRoutine(TrapDamaged());
}

void SyncPlayer::onRpc(const relay::RpcCall& call) {
  if (call.viewId != viewId() || call.method != rpc::TrapDamage) return;
  relay::Client* client = registration_.client();
  // Trap hits are decided on the struck player's own peer; nobody else may claim one.
  if (!client || !kit::senderControlsView(*client, call.viewId, call.senderActor)) return;
  startRoutine(TrapDamaged());
}

engine::Routine SyncPlayer::TrapDamaged() {
  if (!owned()) {
    if (auto* animator = _animator.get()) animator->setTrigger(Hurt);
    co_await engine::WaitSeconds{kHurtSeconds};
    if (auto* animator = _animator.get()) animator->resetTrigger(Hurt);
    co_return;
  }
  trapDmgCount += 1;
  if (trapDmgCount >= kTrapHitsToDie) TakeDamage(0);
  canInput = false;
  if (PlayerHud* h = hud()) h->ShowOrHideBloodScreen(true);
  playSound(hurtAudio);
  auto* locomotion = getComponent<kit::CharacterLocomotion>();
  if (locomotion) {
    const engine::Vec3 p = transform().position();
    kit::PositionRestriction r;
    r.minX = r.maxX = p.x;
    r.minZ = r.maxZ = p.z;
    r.allowRotation = false;
    locomotion->setRestriction(r);
    locomotion->startRestriction();
  }
  co_await engine::WaitSeconds{kTrapPinSeconds};
  if (locomotion) locomotion->setRestrictionAllowsRotation(true);
  canInput = true;
  if (PlayerHud* h = hud()) h->ShowOrHideBloodScreen(false);
  if (locomotion) locomotion->stopRestriction();
}

void SyncPlayer::SetTarget(int id) {
  followedBy = id;
  stopRoutine(_targetRoutine);
  _targetRoutine = startRoutine(claimTimer());
}

engine::Routine SyncPlayer::claimTimer() {
  hasTarget = true;
  co_await engine::WaitSeconds{kClaimSeconds};
  hasTarget = false;
  followedBy = -1;
  _targetRoutine.reset();
}

void SyncPlayer::playSound(const std::string& group) {
  if (group.empty()) return;
  engine::AudioSystem::of(world()).playSoundGroup(group, transform().position(), 1);
}

// ---------------------------------------------------------------- hiding

void SyncPlayer::Hide(engine::Vec3 pos) {
  if (!owned()) return;
  if (auto* camera = _cameraController.get()) camera->setAnchorOffset({0, 0.1f, 0});
  transform().setLocalScale({0.1f, 0.1f, 0.1f});
  Teleport(pos);
  if (auto* locomotion = getComponent<kit::CharacterLocomotion>()) {
    kit::PositionRestriction r;
    r.minX = r.maxX = pos.x;
    r.minZ = r.maxZ = pos.z;
    r.allowRotation = true;
    locomotion->setRestriction(r);
    locomotion->startRestriction();
  }
  isHiding = true;
  if (relay::Client* client = registration_.client(); client && client->inRoom())
    client->setLocalPlayerProperties({{std::string(player_keys::Hiding), relay::Value(true)}});
}

void SyncPlayer::UnHide(engine::Vec3 pos) {
  if (!isHiding || !owned()) return;
  if (auto* monitor = monitor_.get()) monitor->teleport();
  auto* locomotion = getComponent<kit::CharacterLocomotion>();
  if (locomotion) {
    locomotion->setRestrictionAllowsRotation(true);
    locomotion->stopRestriction();
    locomotion->teleport(pos);
  } else {
    transform().setPosition(pos);
  }
  transform().setLocalScale({1, 1, 1});
  if (auto* camera = _cameraController.get()) camera->setAnchorOffset({0, anchorOffset, 0});
  invoke([this] { SetUnhideDelayed(); }, 0.2);
  if (relay::Client* client = registration_.client(); client && client->inRoom())
    client->setLocalPlayerProperties({{std::string(player_keys::Hiding), relay::Value(false)}});
}

void SyncPlayer::SetUnhideDelayed() {
  isHiding = GameManager::Instance(world()).ghostMode;
}

void SyncPlayer::SetRenderers(bool hiding) {
  if (!setUpDone_ || pView_) return;
  const bool visible = !hiding;
  if (auto* r = skin.get()) r->setEnabled(visible);
  if (PlayerHud* h = hud()) h->EnableDisableName(visible);
  for (auto& renderer : _renderers)
    if (auto* r = renderer.get()) r->setEnabled(visible);
}

void SyncPlayer::onPlayerPropertiesUpdate(const relay::Player& target,
                                          const relay::Properties& changed) {
  if (!setUpDone_ || pView_ || !changed.count(player_keys::Hiding)) return;
  const relay::Player* p = owner();
  if (!p || p->actorNumber != target.actorNumber) return;
  auto it = p->properties.find(player_keys::Hiding);
  SetRenderers(it != p->properties.end() && it->second.asBool());
}

}  // namespace kh::game
