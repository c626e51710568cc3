/*
 * Each machine sends its change through one path: sendBuffered raises the call, onRpc checks the
 * copy that comes back against allowed(), and handle() applies the effect. The acting peer must
 * write its room flags before it sends, because its own copy passes the same check. The junk
 * spawner stands apart: it works from trigger events and the object pool, and sends nothing
 * itself.
 */
#include "game/world/escape_machinery.h"

#include "engine/audio/audio_source.h"
#include "engine/core/world.h"
#include "engine/physics/collider.h"
#include "engine/pool/object_pool.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/world/pick_up_item.h"
#include "game/world/population_templates.h"
#include "game/world/room_state.h"
#include "relay/client/client.h"

namespace kh::game {

// ---------------------------------------------------------------- the buffered call

void BufferedSceneCall::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
}

void BufferedSceneCall::onDisable() {
  registration_.reset();
}

void BufferedSceneCall::onDestroy() {
  registration_.reset();
}

void BufferedSceneCall::sendBuffered(std::string_view name) {
  relay::Client* client = registration_.client();
  const int view = viewId();
  // With nobody to send to, or no positive view id to address, the effect runs here directly and
  // allowed() is not asked.
  if (!client || !client->inRoom() || view <= 0) {
    handle();
    return;
  }
  // A step done twice, or two escapes, keep one copy in the buffer.
  client->removeBufferedRpcs(view, name);
  // The effect is not applied here: this peer gets it through onRpc like the others, so calling
  // handle() as well would run it twice.
  client->rpc(view, name, relay::RpcTarget::AllBuffered);
}

void BufferedSceneCall::onRpc(const relay::RpcCall& call) {
  // A call for another view or method is ignored silently; it does not count as refused.
  if (call.viewId != viewId() || call.method != method()) return;
  relay::Client* client = registration_.client();
  if (!client) return;
  // A sender number of 0 or less is refused even when the room records the step.
  if (call.senderActor <= 0 || !allowed()) {
    MatchEvents::emit(
        world(), "call_refused",
        {{"method", call.method}, {"view_id", call.viewId}, {"sender", call.senderActor}});
    return;
  }
  handle();
}

// ---------------------------------------------------------------- generator

void GeneratorHandler::awake() {
  source_ = getComponent<engine::AudioSource>();
}

std::string_view GeneratorHandler::method() const {
  return rpc::HandleGenerator;
}

bool GeneratorHandler::allowed() const {
  return roomFlagOrOwnWrite(world(), item_flags::Generator);
}

void GeneratorHandler::rpcHandleGenerator() {
  if (engine::AudioSource* source = source_.get()) source->play();
  // Set even without an audio source, so it tells that the call was applied, not that sound is
  // playing.
  running_ = true;
  MatchEvents::emit(world(), "generator_started", {});
}

// ---------------------------------------------------------------- fuse box

std::string_view FuseBoxHandler::method() const {
  return rpc::HandleFuseBox;
}

bool FuseBoxHandler::allowed() const {
  return roomFlagOrOwnWrite(world(), item_flags::FuseBox);
}

void FuseBoxHandler::rpcHandleFuseBox() {
  if (engine::GameObject* f = fuse.get()) f->setActive(true);
  MatchEvents::emit(world(), "fuse_box_fixed", {});
}

// ---------------------------------------------------------------- scanner

void ScannerHandler::start() {
  if (auto* renderer = getComponent<engine::Renderer>()) haloMaterial_ = renderer->material();
  emissionColorValue_ = {0, 1, 0, 1};
}

std::string_view ScannerHandler::method() const {
  return rpc::HandleEmissionColor;
}

bool ScannerHandler::allowed() const {
  engine::World& w = world();
  return roomFlagOrOwnWrite(w, item_flags::IdCard) &&
         roomFlagOrOwnWrite(w, item_flags::Generator) && roomFlagOrOwnWrite(w, item_flags::FuseBox);
}

void ScannerHandler::rpcHandleEmissionColor() {
  // Covers a call handled before start() has fetched the material.
  if (!haloMaterial_)
    if (auto* renderer = getComponent<engine::Renderer>()) haloMaterial_ = renderer->material();
  const engine::Color c = emissionColorValue_;
  // Alpha is scaled too: an intensity of 2 turns {0, 1, 0, 1} into {0, 2, 0, 2}.
  if (haloMaterial_)
    haloMaterial_->setColor(kEmissionColor,
                            {c.r * intensity, c.g * intensity, c.b * intensity, c.a * intensity});
  // Read before lit_ is set, so a repeated call colours the halo again but leaves the room's
  // settings alone.
  const bool first = !lit_;
  lit_ = true;
  MatchEvents::emit(world(), "scanner_lit", {});
  // Somebody escaped: the room takes nobody new. Only the master client may close it, and it
  // may not be the one who escaped.
  relay::Client* client = kit::networkClient(world());
  if (first && client && client->inRoom() && client->isMasterClient()) {
    client->setRoomOpen(false);
    client->setRoomVisible(false);
  }
}

// ---------------------------------------------------------------- junk spawner

void JunkSpawner::start() {
  // Colliders already inside report an entry.
  if (auto* collider = getComponent<engine::Collider>()) {
    collider->setEnabled(false);
    collider->setEnabled(true);
  }
}

void JunkSpawner::onTriggerEnter(engine::Collider& other) {
  if (!other.gameObject().compareTag("Scanner")) return;
  const engine::Transform& them = other.transform();
  // Only the offset along the other object's up axis counts, not sideways distance. With that axis
  // vertical, a collider at height 5 and a spawner at 1.5 give 3.5, which is refused; exactly 3 is
  // accepted.
  const float along = (them.position() - transform().position()).dot(them.up());
  if (along > kFloorReach || along < -kFloorReach) return;  // another floor
  auto& pool = world().requireSystem<engine::ObjectPool>();
  engine::GameObject* item = pool.spawn(spawnObj, transform().position(),
                                        populationTemplateRotation(spawnObj), transform().parent());
  pooledObj_ = item;
  // The link is set on every spawn, since the pool may hand out a different object each time.
  if (item)
    if (auto* pickUp = item->getComponent<PickUpItem>()) pickUp->junkSpawner = &gameObject();
}

void JunkSpawner::onTriggerExit(engine::Collider& other) {
  if (!other.gameObject().compareTag("Scanner")) return;
  // An entry refused for its floor left no item, so an exit can find nothing to despawn.
  if (engine::GameObject* item = pooledObj_.get())
    world().requireSystem<engine::ObjectPool>().despawn(*item);
  // Cleared so that a later exit cannot despawn an object the pool has since reused.
  pooledObj_.reset();
}

}  // namespace kh::game
