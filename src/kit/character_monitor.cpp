/*
 * Carries a character's death and respawn from the peer that controls it to the others. There,
 * sibling signals reach localDeath and localRespawn, which send a remote call and then raise this
 * component's own signals. On the other peers onRpc checks the sender and drives the same
 * siblings, whose signals come back through the same two functions; lacking authority, these then
 * only raise. A missing sibling is bridged by raising directly.
 */
#include "kit/character_monitor.h"

#include <cmath>

#include "engine/core/world.h"
#include "kit/transform_sync.h"

namespace kh::kit {

using engine::Quat;
using engine::Vec3;

namespace {
relay::Value vec(Vec3 v) {
  return relay::Value(relay::Vector3{v.x, v.y, v.z});
}
// Both overloads report a wrong type or a non-finite number by returning false and leave `out`
// untouched, so a malformed call cannot put NaN into a transform.
bool read(const relay::Value& value, Vec3& out) {
  const auto* v = value.get<relay::Vector3>();
  if (!v || !std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) return false;
  out = {v->x, v->y, v->z};
  return true;
}
bool read(const relay::Value& value, Quat& out) {
  const auto* q = value.get<relay::Quaternion>();
  if (!q) return false;
  Quat r{q->x, q->y, q->z, q->w};
  // A quaternion of almost no length has no direction to normalise and is refused. Others are
  // scaled to unit length: (0, 0, 0, 2) becomes (0, 0, 0, 1).
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z) || !std::isfinite(r.w) ||
      r.dot(r) < 1e-6f)
    return false;
  out = r.normalized();
  return true;
}
}  // namespace

// Siblings are looked up once, here, so one added later is not connected. The slot ids are kept so
// that onDestroy can disconnect.
void CharacterNetworkMonitor::start() {
  if (auto* health = getComponent<Health>()) {
    health_ = health;
    deathSlot_ = health->died().add([this](const DamageInfo& info) { localDeath(info); });
  }
  if (auto* respawner = getComponent<Respawner>()) {
    respawner_ = respawner;
    respawnSlot_ = respawner->respawned().add(
        [this](const SpawnPoint& point, bool changed) { localRespawn(point, changed); });
  }
  if (auto* synchroniser = getComponent<TransformSynchroniser>()) {
    synchroniser_ = synchroniser;
    teleportSlot_ = synchroniser->teleported().add([this] { teleported_(); });
  }
}

void CharacterNetworkMonitor::onEnable() {
  // Remote calls are heard only while enabled, but the sibling signals connected in start stay
  // connected until destruction.
  registration_.attach(networkClient(world()), this);
}

void CharacterNetworkMonitor::onDisable() {
  registration_.reset();
}

void CharacterNetworkMonitor::onDestroy() {
  // The handlers capture `this`, so they must go before the monitor does. A sibling may already be
  // gone, hence the checks; the casts hold because start stored exactly these types.
  if (auto* health = static_cast<Health*>(health_.get())) health->died().remove(deathSlot_);
  if (auto* respawner = static_cast<Respawner*>(respawner_.get()))
    respawner->respawned().remove(respawnSlot_);
  if (auto* synchroniser = static_cast<TransformSynchroniser*>(synchroniser_.get()))
    synchroniser->teleported().remove(teleportSlot_);
}

void CharacterNetworkMonitor::teleport() {
  if (auto* synchroniser = static_cast<TransformSynchroniser*>(synchroniser_.get()))
    synchroniser->teleport();
}

void CharacterNetworkMonitor::send(const char* method, relay::ValueArray args) {
  relay::Client* client = registration_.client();
  const int viewId = viewIdOf(gameObject());
  // Outside a room or without a positive view id nothing is sent, and the local signals still
  // fire.
  if (!client || !client->inRoom() || viewId <= 0) return;
  client->rpc(viewId, method, relay::RpcTarget::Others, args);
}

void CharacterNetworkMonitor::localDeath(const DamageInfo& info) {
  // A mirror's Health dies only when told to by the owner (onRpc), so it just raises.
  if (hasAuthority(gameObject())) send(kDiedMethod, {vec(info.position), vec(info.force)});
  // Raised after the send, so if a handler respawns the character at once, the death call has
  // still gone out before the respawn call.
  died_(info);
}

void CharacterNetworkMonitor::localRespawn(const SpawnPoint& point, bool transformChanged) {
  if (hasAuthority(gameObject())) {
    auto* synchroniser = static_cast<TransformSynchroniser*>(synchroniser_.get());
    // Must come before the counter is read, so that the call carries the value as it stands after
    // this jump.
    if (transformChanged && synchroniser) synchroniser->teleport();
    const auto counter = synchroniser ? synchroniser->teleportCounter() : 0u;
    const Quat& q = point.rotation;
    // onRpc reads these four by index, so order and types must change on both sides together. The
    // 32-bit counter fits in the signed 64-bit value and is narrowed back without loss.
    send(kRespawnedMethod,
         {vec(point.position), relay::Value(relay::Quaternion{q.x, q.y, q.z, q.w}),
          relay::Value(transformChanged), relay::Value(static_cast<std::int64_t>(counter))});
  }
  respawned_(point);
}

void CharacterNetworkMonitor::onRpc(const relay::RpcCall& call) {
  const int viewId = viewIdOf(gameObject());
  // Calls for other views are filtered out here, and a disabled monitor ignores its own.
  if (viewId <= 0 || call.viewId != viewId || !call.args || !isActiveAndEnabled()) return;
  relay::Client* client = registration_.client();
  // Only the controlling peer speaks for the character, and it acts on its own copy directly.
  if (!client || hasAuthority(gameObject()) ||
      !senderControlsView(*client, viewId, call.senderActor))
    return;
  const relay::ValueArray& args = *call.args;
  if (call.method == kDiedMethod) {
    DamageInfo info;
    // A death with missing or unreadable arguments is dropped whole, before anything has changed.
    if (args.size() < 2 || !read(args[0], info.position) || !read(args[1], info.force)) return;
    if (auto* health = static_cast<Health*>(health_.get()))
      health->kill(info);  // raises died through localDeath
    else
      died_(info);
  } else if (call.method == kRespawnedMethod) {
    SpawnPoint point;
    // With fewer than four arguments, or the wrong types, these pointers are null, so the single
    // check below covers both cases before the arguments are indexed.
    const bool* changed = args.size() >= 4 ? args[2].get<bool>() : nullptr;
    const auto* counter = args.size() >= 4 ? args[3].get<std::int64_t>() : nullptr;
    if (!changed || !counter || !read(args[0], point.position) || !read(args[1], point.rotation))
      return;
    auto* synchroniser = static_cast<TransformSynchroniser*>(synchroniser_.get());
    // The synchroniser takes the jump first, with the sender's counter, so the copy is already
    // placed when the respawn handlers run.
    if (*changed && synchroniser)
      synchroniser->acceptTeleport(point.position, point.rotation,
                                   static_cast<std::uint32_t>(*counter));
    // A Respawner's signal leads back through localRespawn, which raises respawned_. Without one
    // nothing would, so the other branch revives and raises by itself.
    if (auto* respawner = static_cast<Respawner*>(respawner_.get())) {
      // A synchronised copy has already jumped (or moved on past the point); leave it there.
      respawner->respawn(point.position, point.rotation, *changed && !synchroniser);
    } else {
      if (auto* health = static_cast<Health*>(health_.get())) health->revive();
      respawned_(point);
    }
  }
}

}  // namespace kh::kit
