#include "kit/firearm.h"

#include <cmath>

#include "engine/core/world.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/render/camera.h"
#include "kit/health.h"
#include "kit/network_object_spawner.h"

namespace kh::kit {

using engine::Vec3;

namespace {

// Push given to what a shot hurts, per unit of damage.
constexpr float kForcePerDamage = 0.05f;

relay::Value vec(Vec3 v) {
  return relay::Value(relay::Vector3{v.x, v.y, v.z});
}

bool read(const relay::Value& value, Vec3& out) {
  const auto* v = value.get<relay::Vector3>();
  if (!v || !std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) return false;
  out = {v->x, v->y, v->z};
  return true;
}

// What a shot can hurt: the object carrying the Health on the collider's object or above it.
engine::GameObject* hurtable(engine::GameObject& object) {
  Health* health = object.getComponentInParent<Health>();
  return health ? &health->gameObject() : nullptr;
}

}  // namespace

void Firearm::addFirearm(const FirearmStats& stats) {
  if (!stats.item || !stats.item->equippable || !stats.item->consumable) return;
  for (auto& known : stats_)
    if (known.item->id == stats.item->id) {
      known = stats;
      return;
    }
  stats_.push_back(stats);
}

const FirearmStats* Firearm::statsFor(int itemTypeId) const {
  for (auto& stats : stats_)
    if (stats.item->id == itemTypeId) return &stats;
  return nullptr;
}

const FirearmStats* Firearm::statsFor(const ItemType& type) const {
  return statsFor(type.id);
}

void Firearm::setCamera(engine::Camera* camera) {
  camera_ = camera;
}

engine::Camera* Firearm::camera() const {
  if (auto* set = camera_.get()) return set;
  return engine::Camera::main(world());
}

Item* Firearm::held() const {
  Inventory* inv = inventory();
  if (!inv) return nullptr;
  for (int slot = 0; slot < inv->slotCount(); ++slot)
    if (Item* item = inv->activeItem(slot); item && statsFor(item->type())) return item;
  return nullptr;
}

const FirearmStats* Firearm::heldStats() const {
  Item* item = held();
  return item ? statsFor(item->type()) : nullptr;
}

int Firearm::loaded() const {
  Item* item = held();
  return item && !item->actions().empty() ? item->actions().front().loaded : 0;
}

int Firearm::carried() const {
  Item* item = held();
  Inventory* inv = inventory();
  if (!item || !inv || item->actions().empty()) return 0;
  return inv->amountOf(*item->actions().front().consumable);
}

const ItemType* Firearm::pickUp(const ItemType& type, std::optional<int> loaded) {
  Inventory* inv = inventory();
  if (!inv || !statsFor(type)) return nullptr;
  // One firearm at a time: whatever else is carried goes first.
  const ItemType* gone = nullptr;
  for (auto& stats : stats_)
    if (inv->amountOf(*stats.item) > 0 && stats.item->id != type.id) {
      inv->remove(*stats.item, Inventory::kAnySlot, inv->amountOf(*stats.item));
      gone = stats.item;
    }
  const bool fresh = inv->amountOf(type) == 0;
  if (fresh) inv->pickUp(type, 1, Inventory::kAnySlot, true);
  for (int slot = 0; slot < inv->slotCount(); ++slot)
    if (Item* item = inv->itemInSlot(type, slot)) {
      if (fresh && loaded) inv->setLoaded(*item, *loaded);
      inv->equip(*item);
      break;
    }
  return gone;
}

const ItemType* Firearm::drop() {
  Inventory* inv = inventory();
  Item* item = held();
  if (!inv || !item) return nullptr;
  const ItemType* type = &item->type();
  inv->remove(*type, Inventory::kAnySlot, inv->amountOf(*type));
  return type;
}

FireResult Firearm::fire() {
  if (!hasAuthority(gameObject())) return FireResult::NotControlled;
  Item* item = held();
  const FirearmStats* stats = item ? statsFor(item->type()) : nullptr;
  if (!stats) return FireResult::NoFirearm;
  const double now = world().timeSeconds();
  if (reloading() || now < nextShotAt_) return FireResult::Busy;
  Inventory* inv = inventory();
  if (!inv->use(item->slot())) return FireResult::Empty;
  nextShotAt_ = now + stats->fireInterval;

  Shot shot;
  shot.shooterView = viewIdOf(gameObject());
  shot.weaponId = stats->item->id;
  shot.local = true;
  cast(*stats, shot);
  relay::Client* client = registration_.client();
  if (client && client->inRoom() && shot.shooterView > 0)
    client->rpc(shot.shooterView, kShotMethod, relay::RpcTarget::Others,
                {relay::Value(std::int32_t{shot.weaponId}), vec(shot.origin), vec(shot.direction),
                 relay::Value(std::int32_t{shot.targetView}), vec(shot.point)});
  land(shot);
  return FireResult::Fired;
}

bool Firearm::ownCollider(const engine::Collider& collider) const {
  return collider.transform().isChildOf(transform()) || &collider.gameObject() == &gameObject();
}

void Firearm::cast(const FirearmStats& stats, Shot& shot) {
  engine::Ray ray{transform().position(), transform().forward()};
  if (engine::Camera* cam = camera()) ray = cam->viewportPointToRay({0.5f, 0.5f});
  shot.origin = ray.origin;
  shot.direction = ray.direction;
  shot.point = ray.point(stats.range);
  auto* physics = world().system<engine::PhysicsWorld>();
  if (!physics) return;
  for (const engine::RaycastHit& hit :
       physics->raycastAll(ray.origin, ray.direction, stats.range, shotMask)) {
    if (!hit.collider || !hit.gameObject || ownCollider(*hit.collider)) continue;
    engine::GameObject* target = hurtable(*hit.gameObject);
    // A trigger of something that cannot be hurt (a door's sensor, a hiding spot's reach) is no
    // surface; the shot goes on through it.
    if (!target && hit.collider->isTrigger()) continue;
    shot.point = hit.point;
    if (target) {
      shot.target = target;
      shot.targetView = viewIdOf(*target);
    }
    return;
  }
}

engine::GameObject* Firearm::objectForView(int viewId) const {
  if (viewId <= 0) return nullptr;
  if (auto* spawner = world().system<NetworkObjectSpawner>())
    if (engine::GameObject* made = spawner->objectFor(viewId); made && !made->destroyed())
      return made;
  // Scene views and characters are not the spawner's.
  for (auto* source : world().findObjectsOfType<NetworkIdentity>())
    if (source->viewId() == viewId) return &source->gameObject();
  return nullptr;
}

void Firearm::land(Shot& shot) {
  if (const FirearmStats* stats = statsFor(shot.weaponId)) shot.damage = stats->damage;
  if (engine::GameObject* target = shot.target) {
    shot.authoritative = hasAuthority(*target);
    if (hitHandler_)
      hitHandler_(shot);
    else
      damageHealth(shot, gameObject());
  }
  fired_(shot);
}

void Firearm::damageHealth(const Shot& shot, engine::GameObject& shooter) {
  if (!shot.authoritative || !shot.target || !(shot.damage > 0)) return;
  if (Health* health = shot.target->getComponentInParent<Health>())
    health->damage(shot.damage, {.position = shot.point,
                                 .force = shot.direction * (shot.damage * kForcePerDamage),
                                 .attacker = &shooter});
}

void Firearm::onRpc(const relay::RpcCall& call) {
  if (call.method != kShotMethod) return;
  const int view = viewIdOf(gameObject());
  if (view <= 0 || call.viewId != view) return;
  relay::Client* client = registration_.client();
  // Shots are decided where the character is controlled; nobody else may claim one.
  if (!client || !call.args || hasAuthority(gameObject()) ||
      !senderControlsView(*client, view, call.senderActor)) {
    ++droppedShots_;
    return;
  }
  const relay::ValueArray& args = *call.args;
  Shot shot;
  shot.shooterView = view;
  const auto* weapon = args.size() == 5 ? args[0].get<std::int32_t>() : nullptr;
  const auto* target = args.size() == 5 ? args[3].get<std::int32_t>() : nullptr;
  if (!weapon || !target || !statsFor(*weapon) || !read(args[1], shot.origin) ||
      !read(args[2], shot.direction) || !read(args[4], shot.point)) {
    ++droppedShots_;
    return;
  }
  shot.weaponId = *weapon;
  shot.targetView = *target;
  shot.target = objectForView(shot.targetView);
  land(shot);
}

bool Firearm::reload() {
  if (!hasAuthority(gameObject()) || reloading()) return false;
  if (Health* health = health_.get(); health && !health->alive()) return false;
  Item* item = held();
  const FirearmStats* stats = item ? statsFor(item->type()) : nullptr;
  if (!stats || item->actions().empty()) return false;
  const ItemAction& action = item->actions().front();
  if (action.loaded >= action.clipSize || carried() <= 0) return false;
  reloadRoutine_ = startRoutine(reloadAfter(stats->reloadSeconds, item->type().id, item->slot()));
  return true;
}

engine::Routine Firearm::reloadAfter(double seconds, int typeId, int slot) {
  co_await engine::WaitSeconds{seconds};
  reloadRoutine_.reset();
  Inventory* inv = inventory();
  Item* item = held();
  // The firearm went meanwhile (dropped, swapped): nothing to load.
  if (!inv || !item || item->type().id != typeId || item->slot() != slot) co_return;
  if (const int moved = inv->reload(slot); moved > 0) reloaded_(*item, moved);
}

void Firearm::awake() {
  inventory_ = getComponent<Inventory>();
  if (Inventory* inv = inventory())
    activeSlot_ = inv->activeChanged().add([this](int, Item*) {
      // A reload belongs to the firearm it began on.
      if (reloading()) stopRoutine(reloadRoutine_);
    });
  // So does it to a living holder: a reload under way when the holder dies loads nothing.
  if (Health* health = getComponent<Health>()) {
    health_ = health;
    diedSlot_ = health->died().add([this](const DamageInfo&) {
      if (reloading()) stopRoutine(reloadRoutine_);
    });
  }
}

void Firearm::onEnable() {
  registration_.attach(networkClient(world()), this);
}

void Firearm::onDisable() {
  registration_.reset();
}

void Firearm::onDestroy() {
  registration_.reset();
  if (Inventory* inv = inventory()) inv->activeChanged().remove(activeSlot_);
  if (Health* health = health_.get()) health->died().remove(diedSlot_);
}

}  // namespace kh::kit
