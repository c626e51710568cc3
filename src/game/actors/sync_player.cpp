#include "game/actors/sync_player.h"

#include "engine/anim/animator.h"
#include "engine/audio/audio_system.h"
#include "engine/core/world.h"
#include "engine/render/camera.h"
#include "engine/render/renderer.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/world/reference_holder.h"
#include "kit/camera_controller.h"
#include "kit/character_monitor.h"
#include "kit/health.h"
#include "kit/locomotion.h"
#include "kit/respawner.h"
#include "relay/client/client.h"

namespace kh::game {

int SyncPlayer::viewId() const {
  return kit::viewIdOf(gameObject());
}

bool SyncPlayer::owned() const {
  relay::Client* client = registration_.client();
  const int id = viewId();
  // Without a client, or with a view id of zero or less, no other peer can claim the character, so
  // it counts as this peer's.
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

bool SyncPlayer::ownerFlag(std::string_view key) const {
  const relay::Player* p = owner();
  if (!p) return false;
  auto it = p->properties.find(key);
  return it != p->properties.end() && it->second.asBool();
}

void SyncPlayer::setLifeProperty(bool dead) {
  // Peers that join later learn from it that this player is dead; the live copies already
  // mirror the death and the respawn.
  if (relay::Client* client = registration_.client(); client && client->inRoom())
    client->setLocalPlayerProperties({{std::string(player_keys::GotHit), relay::Value(dead)}});
}

void SyncPlayer::onJoinedRoom() {
  // Back in the room after a drop: a death, respawn or escape while cut off never reached it.
  if (setUpDone_ && pView_ && ownerFlag(player_keys::GotHit) != gotHit_) setLifeProperty(gotHit_);
  if (escaped_ && !ownerFlag(Escaped))
    if (relay::Client* client = registration_.client(); client && client->inRoom())
      client->setLocalPlayerProperties({{std::string(Escaped), relay::Value(true)}});
}

PlayerHud* SyncPlayer::hud() const {
  return world().singleton<PlayerHud>();
}

void SyncPlayer::awake() {
  registration_.attach(kit::networkClient(world()), this);
  animator_ = gameObject().getComponentInChildren<engine::Animator>(true);
  // The nickname is appended, so an object named Player owned by Ann becomes PlayerAnn; without a
  // known owner the name stays as it is.
  if (const relay::Player* p = owner()) gameObject().setName(gameObject().name() + p->nickname);
  if (auto* monitor = getComponent<kit::CharacterNetworkMonitor>()) {
    monitor_ = monitor;
    deathSlot_ = monitor->died().add([this](const kit::DamageInfo&) { onDeath(); });
    respawnSlot_ = monitor->respawned().add([this](const kit::SpawnPoint&) { onRespawnEvent(); });
  }
  startRoutine(setUp());
}

// Pairs with the reset in onDisable: a character switched off and on again must attach anew, or it
// would miss calls and property updates.
void SyncPlayer::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
}

void SyncPlayer::onDisable() {
  registration_.reset();
}

void SyncPlayer::onDestroy() {
  registration_.reset();
  // The slots hold lambdas that capture this, so they must go before the component does; the
  // monitor may already be gone.
  if (auto* monitor = monitor_.get()) {
    monitor->died().remove(deathSlot_);
    monitor->respawned().remove(respawnSlot_);
  }
}

engine::Routine SyncPlayer::setUp() {
  // Ownership is read only at the end of the frame, so a view id assigned after creation but
  // within the same frame still counts.
  co_await engine::EndOfFrame{};
  pView_ = owned();
  if (!pView_) {
    setSkin();
    collectRenderers();
    const bool hiding = ownerFlag(player_keys::Hiding);
    // Must come before setRenderers, which returns at once while the flag is false.
    // followOwnersLife runs last, so that a dead owner's name tag, just shown by setRenderers, is
    // hidden again by onDeath.
    setUpDone_ = true;
    setRenderers(hiding);
    followOwnersLife();
    co_return;
  }
  GameManager& game = GameManager::instance(world());
  game.respawnTimes = 0;
  game.isTeamSet = true;
  game.isEnemy = false;
  for (auto& part : ownerOnly)
    if (part) part->setActive(true);
  kit::CameraController* camera = nullptr;
  if (auto* main = engine::Camera::main(world()))
    camera = main->gameObject().getComponent<kit::CameraController>();
  // The main camera's controller is preferred; one inside the character, even inactive, is the
  // fallback. A controller that already has a target keeps it.
  if (!camera) camera = gameObject().getComponentInChildren<kit::CameraController>(true);
  if (camera) {
    if (!camera->target()) camera->setTarget(&transform());
    cameraController_ = camera;
  }
  playerController_ = getComponent<kit::CharacterLocomotion>();
  // In ghost mode the player counts as hiding from the start, which makes takeDamage ignore
  // strikes.
  isHiding_ = game.ghostMode;
  relay::Client* client = registration_.client();
  if (!game.isOfflineMode && !(client && client->offlineMode())) {
    float speed = game.getRoomPropertyFloat(room_keys::PlayerSpeed);
    // Written as a negated comparison so that NaN, as well as zero and negative speeds, falls back
    // to the tuning value.
    if (!(speed > 0)) speed = game.tuning().playerSpeed;
    if (playerController_) playerController_->setSpeedMultiplier(speed);
  }
  if (auto* hub = game.referenceHolder.get(); hub && !hub->character)
    hub->character = &gameObject();
  setUpDone_ = true;
}

void SyncPlayer::collectRenderers() {
  renderers_.clear();
  if (auto* model = root.get())
    for (auto* renderer : model->getComponentsInChildren<engine::Renderer>(true))
      renderers_.emplace_back(renderer);
}

void SyncPlayer::setSkin() {
  if (skins.empty()) return;
  auto rendererOf = [this](std::size_t index) -> engine::Renderer* {
    engine::GameObject* model = skins[index].get();
    return model ? model->getComponentInChildren<engine::Renderer>(true) : nullptr;
  };
  // A missing property leaves 0, the default skin. With four skins, 2 shows the third model, while
  // 7 or -1 shows the first.
  int n = 0;
  if (const relay::Player* p = owner())
    if (auto it = p->properties.find(player_keys::Skin); it != p->properties.end())
      n = it->second.asInt();
  // Unknown numbers, and a model without a renderer, show the default skin.
  std::size_t shown =
      n < 0 || n >= static_cast<int>(skins.size()) ? 0 : static_cast<std::size_t>(n);
  if (!rendererOf(shown)) shown = 0;
  // One body per copy: the template's default model goes when another one shows.
  for (std::size_t i = 0; i < skins.size(); ++i)
    if (engine::GameObject* model = skins[i].get()) model->setActive(i == shown);
  skin_ = rendererOf(shown);
}

void SyncPlayer::teleport(engine::Vec3 pos) {
  if (!owned()) return;
  if (auto* locomotion = getComponent<kit::CharacterLocomotion>())
    locomotion->teleport(pos);
  else
    transform().setPosition(pos);
  // Goes through monitor_, which awake fills, so a character without a monitor is still moved,
  // just without this notice.
  if (auto* monitor = monitor_.get()) monitor->teleport();
}

void SyncPlayer::respawn() {
  if (!owned()) return;
  GameManager& game = GameManager::instance(world());
  game.respawnTimes += 1;
  // Without a reference holder the character comes back where it stands.
  engine::Vec3 position = transform().position();
  if (auto* hub = game.referenceHolder.get()) position = hub->getInitialPlayerSpawnPoint();
  if (auto* respawner = getComponent<kit::Respawner>())
    respawner->respawn(position, engine::Quat::identity(), true);
}

// Reached from the monitor's signal and directly from followOwnersLife. Each copy clears its
// flags; only the owner publishes the new life, moves a pin and refills equipment, while a mirror
// just shows the name tag again.
void SyncPlayer::onRespawnEvent() {
  gotHit_ = false;
  canInput_ = true;
  trapDmgCount_ = 0;
  if (owned()) {
    setLifeProperty(false);
    reportEvent("player_respawned");
    // A trap pin still running would hold the character where it died.
    if (auto* locomotion = getComponent<kit::CharacterLocomotion>();
        locomotion && locomotion->restricted() && !isHiding_) {
      // Only the limits move to the new position; the rest of the restriction, such as whether
      // rotation is allowed, is kept.
      const engine::Vec3 p = transform().position();
      kit::PositionRestriction r = locomotion->restriction();
      r.minX = r.maxX = p.x;
      r.minZ = r.maxZ = p.z;
      locomotion->setRestriction(r);
    }
    if (auto* equipment = gameObject().getComponentInChildren<RespawnEquipment>(true))
      equipment->equipWeaponOnRespawn();
  } else if (PlayerHud* h = hud()) {
    h->enableDisableName(*this, true);
  }
}

void SyncPlayer::takeDamage() {
  if (!owned() || isHiding_ || gotHit_ || escaped_) return;
  canInput_ = false;
  gotHit_ = true;
  if (auto* health = getComponent<kit::Health>())
    health->kill({.position = transform().position()});
}

void SyncPlayer::onDeath() {
  gotHit_ = true;
  // quietDeath_ is set only by followOwnersLife, around its own kill call.
  if (!quietDeath_) playSound(damageSound);
  if (!owned()) {
    if (PlayerHud* h = hud()) h->enableDisableName(*this, false);
    return;
  }
  // From here on only the owner acts: it publishes the death, then either opens the dialog or
  // respawns itself after kReviveDelay, 2 seconds.
  setLifeProperty(true);
  reportEvent("player_died");
  if (auto* flow = world().singleton<PlayerReviveFlow>()) {
    flow->showTryAgainDialog(*this);
  } else {
    invoke([this] { respawn(); }, kReviveDelay);
  }
  GameManager& game = GameManager::instance(world());
  if (auto* hub = game.referenceHolder.get()) {
    const relay::Player* p = owner();
    relay::Client* client = registration_.client();
    // The nickname comes from the room's player, else from the client, else it stays empty.
    const std::string nickname = p ? p->nickname : client ? client->nickname() : std::string();
    hub->sendDeathMsg(nickname + " was caught.");
  }
}

void SyncPlayer::trapDamage() {
  if (!owned()) return;
  relay::Client* client = registration_.client();
  // In a room the hit goes out as a call to all peers, and the owner takes its own damage when
  // that call reaches onRpc. Starting the routine here as well would count the hit twice.
  if (client && client->inRoom() && viewId() > 0)
    client->rpc(viewId(), rpc::TrapDamage, relay::RpcTarget::All);
  else
    startRoutine(trapDamaged());
}

void SyncPlayer::onRpc(const relay::RpcCall& call) {
  if (call.viewId != viewId() || call.method != rpc::TrapDamage) return;
  relay::Client* client = registration_.client();
  // Trap hits are decided on the struck player's own peer; nobody else may claim one.
  if (!client || !kit::senderControlsView(*client, call.viewId, call.senderActor)) return;
  startRoutine(trapDamaged());
}

engine::Routine SyncPlayer::trapDamaged() {
  // A mirror only plays the hurt animation for kHurtSeconds; the count, the pin and the input lock
  // belong to the owner.
  if (!owned()) {
    if (auto* animator = animator_.get()) animator->setTrigger(Hurt);
    co_await engine::WaitSeconds{kHurtSeconds};
    if (auto* animator = animator_.get()) animator->resetTrigger(Hurt);
    co_return;
  }
  trapDmgCount_ += 1;
  reportEvent("trap_hit");
  // The count is raised first, so hits one and two only pin and the third, 3 >= 3, goes on to
  // takeDamage.
  if (trapDmgCount_ >= kTrapHitsToDie) takeDamage();
  canInput_ = false;
  if (PlayerHud* h = hud()) h->showOrHideBloodScreen(true);
  playSound(hurtAudio);
  auto* locomotion = getComponent<kit::CharacterLocomotion>();
  if (locomotion) {
    const engine::Vec3 p = transform().position();
    kit::PositionRestriction r;
    // Equal limits freeze an axis: at x 4.5 both become 4.5, so the character cannot move along x.
    // Together with z this holds it in place for kTrapPinSeconds.
    r.minX = r.maxX = p.x;
    r.minZ = r.maxZ = p.z;
    r.allowRotation = false;
    locomotion->setRestriction(r);
    locomotion->startRestriction();
  }
  co_await engine::WaitSeconds{kTrapPinSeconds};
  if (locomotion) locomotion->setRestrictionAllowsRotation(true);
  canInput_ = true;
  if (PlayerHud* h = hud()) h->showOrHideBloodScreen(false);
  if (locomotion) locomotion->stopRestriction();
}

void SyncPlayer::setTarget(int id) {
  followedBy_ = id;
  // The earlier timer must stop first, or it would end the new claim too soon. With claims at 0
  // and 2 seconds, the flag falls at 5 seconds, not at 3.
  stopRoutine(targetRoutine_);
  targetRoutine_ = startRoutine(claimTimer());
}

engine::Routine SyncPlayer::claimTimer() {
  hasTarget_ = true;
  co_await engine::WaitSeconds{kClaimSeconds};
  hasTarget_ = false;
  followedBy_ = -1;
  targetRoutine_.reset();
}

void SyncPlayer::playSound(const std::string& group) {
  if (group.empty()) return;
  engine::AudioSystem::of(world()).playSoundGroup(group, transform().position(), 1);
}

// ---------------------------------------------------------------- hiding

void SyncPlayer::hide(engine::Vec3 pos) {
  if (!owned()) return;
  if (auto* camera = cameraController_.get()) camera->setAnchorOffset({0, 0.1f, 0});
  transform().setLocalScale({0.1f, 0.1f, 0.1f});
  // The move comes before the pin, whose limits are taken from the same point, so the character is
  // already inside them when the restriction starts.
  teleport(pos);
  if (auto* locomotion = getComponent<kit::CharacterLocomotion>()) {
    kit::PositionRestriction r;
    r.minX = r.maxX = pos.x;
    r.minZ = r.maxZ = pos.z;
    r.allowRotation = true;
    locomotion->setRestriction(r);
    locomotion->startRestriction();
  }
  isHiding_ = true;
  // The mirrors learn of the hiding from this property and switch off their renderers and the name
  // tag in setRenderers.
  if (relay::Client* client = registration_.client(); client && client->inRoom())
    client->setLocalPlayerProperties({{std::string(player_keys::Hiding), relay::Value(true)}});
  reportEvent("hid");
}

void SyncPlayer::unHide(engine::Vec3 pos) {
  if (!isHiding_ || !owned()) return;
  if (auto* monitor = monitor_.get()) monitor->teleport();
  auto* locomotion = getComponent<kit::CharacterLocomotion>();
  if (locomotion) {
    locomotion->setRestrictionAllowsRotation(true);
    // The pin is lifted before the move, because its limits still hold the hiding place and pos
    // may lie outside them.
    locomotion->stopRestriction();
    locomotion->teleport(pos);
  } else {
    transform().setPosition(pos);
  }
  transform().setLocalScale({1, 1, 1});
  if (auto* camera = cameraController_.get()) camera->setAnchorOffset({0, anchorOffset, 0});
  // isHiding_ stays true for another 0.2 seconds, so a strike in that time is still ignored by
  // takeDamage.
  invoke([this] { setUnhideDelayed(); }, 0.2);
  if (relay::Client* client = registration_.client(); client && client->inRoom())
    client->setLocalPlayerProperties({{std::string(player_keys::Hiding), relay::Value(false)}});
  reportEvent("unhid");
}

bool SyncPlayer::escaped() const {
  return escaped_ || (!pView_ && ownerFlag(Escaped));
}

bool SyncPlayer::outOfEnemyReach() const {
  if (isHiding_ || escaped()) return true;
  return setUpDone_ && !pView_ && ownerFlag(player_keys::Hiding);
}

void SyncPlayer::markEscaped() {
  if (!owned() || escaped_) return;
  escaped_ = true;
  if (relay::Client* client = registration_.client(); client && client->inRoom())
    client->setLocalPlayerProperties({{std::string(Escaped), relay::Value(true)}});
}

void SyncPlayer::reportEvent(std::string_view event) {
  const relay::Player* p = owner();
  relay::Client* client = registration_.client();
  const std::string actor = p ? p->nickname : client ? client->nickname() : std::string("local");
  MatchEvents::emit(world(), event, {{"actor", actor}});
}

void SyncPlayer::setUnhideDelayed() {
  // Takes the ghostMode value rather than false, so a ghost stays hidden from strikes after
  // leaving a hiding place.
  isHiding_ = GameManager::instance(world()).ghostMode;
}

void SyncPlayer::setRenderers(bool hiding) {
  // The owner's own body is never switched here; before set-up the renderer list is not filled
  // yet.
  if (!setUpDone_ || pView_) return;
  const bool visible = !hiding;
  if (auto* r = skin_.get()) r->setEnabled(visible);
  if (PlayerHud* h = hud()) h->enableDisableName(*this, visible);
  for (auto& renderer : renderers_)
    if (auto* r = renderer.get()) r->setEnabled(visible);
}

void SyncPlayer::followOwnersLife() {
  auto* health = getComponent<kit::Health>();
  if (!health) return;
  const bool dead = ownerFlag(player_keys::GotHit);
  if (dead && health->alive()) {
    // The death happened before this copy could hear of it: no death cry now.
    quietDeath_ = true;
    // The flag must surround the call, since onDeath reads it when the kill raises the died
    // signal.
    health->kill({.position = transform().position()});
    quietDeath_ = false;
  } else if (!dead && health->dead()) {
    health->revive();
    // Called directly so that a revived mirror also clears gotHit_, canInput_ and the trap count
    // and shows its name tag.
    onRespawnEvent();
  }
}

void SyncPlayer::onPlayerPropertiesUpdate(const relay::Player& target,
                                          const relay::Properties& changed) {
  if (!setUpDone_ || pView_) return;
  const relay::Player* p = owner();
  // Updates arrive for other players too; only those of this character's owner matter. The flags
  // are then read from the owner's properties, not from the changed set.
  if (!p || p->actorNumber != target.actorNumber) return;
  if (changed.count(player_keys::Hiding)) setRenderers(ownerFlag(player_keys::Hiding));
  // The owner's calls come before the property, so a live copy agrees already.
  if (changed.count(player_keys::GotHit)) followOwnersLife();
}

}  // namespace kh::game
