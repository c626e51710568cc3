#include "game/player/inventory_manager.h"

#include <cmath>

#include "engine/anim/animator.h"
#include "engine/audio/audio_system.h"
#include "engine/core/world.h"
#include "engine/input/input_system.h"
#include "engine/physics/rigidbody.h"
#include "engine/render/camera.h"
#include "engine/ui/graphics.h"
#include "game/actors/enemy_ai.h"
#include "game/core/game_manager.h"
#include "game/core/network_catalogue.h"
#include "game/player/flash_light_manager.h"
#include "game/world/pick_up_item.h"
#include "game/world/population_templates.h"
#include "game/world/reference_holder.h"
#include "game/world/room_state.h"
#include "kit/network_object_spawner.h"
#include "relay/client/client.h"

namespace kh::game {

using engine::Vec3;

// ---------------------------------------------------------------- the items

namespace equipment {
namespace {
// Ids the inventory tells types apart by; the firearms' ids also name them in shot calls.
enum Id : int {
  kAssaultRifleAmmo = 111,
  kPistolAmmo = 112,
  kShotgunAmmo = 113,
  kAssaultRifle = 101,
  kPistol = 102,
  kShotgun = 103
};
const kit::ItemType kArAmmoType{.id = kAssaultRifleAmmo, .name = "AssaultRifleAmmo"};
const kit::ItemType kPistolAmmoType{.id = kPistolAmmo, .name = "PistolAmmo"};
const kit::ItemType kShotgunAmmoType{.id = kShotgunAmmo, .name = "ShotgunAmmo"};
const kit::ItemType kArType{.id = kAssaultRifle,
                            .name = "AssaultRifle",
                            .equippable = true,
                            .consumable = &kArAmmoType,
                            .clipSize = 20,
                            .startLoaded = 20};
const kit::ItemType kPistolType{.id = kPistol,
                                .name = "Pistol",
                                .equippable = true,
                                .consumable = &kPistolAmmoType,
                                .clipSize = 6,
                                .startLoaded = 6};
const kit::ItemType kShotgunType{.id = kShotgun,
                                 .name = "Shotgun",
                                 .equippable = true,
                                 .consumable = &kShotgunAmmoType,
                                 .clipSize = 2,
                                 .startLoaded = 2};
}  // namespace

const kit::ItemType& assaultRifle() {
  return kArType;
}
const kit::ItemType& pistol() {
  return kPistolType;
}
const kit::ItemType& shotgun() {
  return kShotgunType;
}
const kit::ItemType& assaultRifleAmmo() {
  return kArAmmoType;
}
const kit::ItemType& pistolAmmo() {
  return kPistolAmmoType;
}
const kit::ItemType& shotgunAmmo() {
  return kShotgunAmmoType;
}

const kit::ItemType* firearmOfNumber(int weapon) {
  switch (weapon) {
    case 1:
      return &kArType;
    case 2:
      return &kPistolType;
    case 3:
      return &kShotgunType;
    default:
      return nullptr;
  }
}

kit::FirearmStats statsOf(const kit::ItemType& firearm) {
  // An enemy has 120 health: six pistol shots, eight rifle shots, two shotgun blasts.
  if (firearm.id == kAssaultRifle)
    return {
        .item = &kArType, .damage = 15, .range = 60, .fireInterval = 0.12, .reloadSeconds = 1.8};
  if (firearm.id == kShotgun)
    return {
        .item = &kShotgunType, .damage = 60, .range = 25, .fireInterval = 0.9, .reloadSeconds = 2};
  return {
      .item = &kPistolType, .damage = 20, .range = 50, .fireInterval = 0.35, .reloadSeconds = 1.2};
}

}  // namespace equipment

relay::Value droppedFirearmData(int loaded) {
  return relay::Value(std::int32_t{loaded});
}

std::optional<int> roundsLoadedIn(const engine::GameObject& pickUp) {
  const auto* info = pickUp.getComponent<kit::NetworkObjectInfo>();
  const auto* rounds = info ? info->data.get<std::int32_t>() : nullptr;
  // Any peer may have made the copy: the inventory keeps the amount within the clip.
  if (!rounds) return std::nullopt;
  return *rounds;
}

namespace {

int numberOf(const kit::ItemType* type) {
  if (!type) return 0;
  for (int n = 1; n <= 3; ++n)
    if (equipment::firearmOfNumber(n)->id == type->id) return n;
  return 0;
}

std::string nameOf(const kit::ItemType* type) {
  return type ? type->name : std::string();
}

// What the first firearm of the type in the inventory holds loaded.
int loadedIn(const kit::Inventory& inv, const kit::ItemType& type) {
  for (int slot = 0; slot < inv.slotCount(); ++slot)
    if (kit::Item* item = inv.itemInSlot(type, slot); item && !item->actions().empty())
      return item->actions().front().loaded;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- throwing

void StoneThrower::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
}

void StoneThrower::onDisable() {
  registration_.reset();
}

void StoneThrower::onDestroy() {
  registration_.reset();
}

void StoneThrower::emit(std::string_view event, nlohmann::json fields) const {
  relay::Client* c = client();
  fields["actor"] = c && c->inRoom() ? c->nickname() : std::string("local");
  MatchEvents::emit(world(), event, std::move(fields));
}

Vec3 StoneThrower::aimPoint() const {
  GameManager* game = GameManager::existing(world());
  if (ReferenceHolder* hub = game ? game->referenceHolder.get() : nullptr)
    if (auto* aim = hub->aimTransform.get()) return aim->transform().position();
  // Without an aim object: ten metres ahead of the view.
  if (auto* camera = engine::Camera::main(world()))
    return camera->transform().position() + camera->transform().forward() * 10;
  return transform().position() + transform().forward() * 10;
}

void StoneThrower::iniThrow() {
  GameManager* game = GameManager::existing(world());
  if (!canThrow_ || !game || game->junkNo <= 0) return;
  const Vec3 aim = aimPoint();
  relay::Client* c = client();
  if (c && c->inRoom() && viewId() > 0)
    c->rpc(viewId(), rpc::Throw, relay::RpcTarget::All,
           {relay::Value(relay::Vector3{aim.x, aim.y, aim.z})});
  else
    rpcThrow(aim);
}

void StoneThrower::onRpc(const relay::RpcCall& call) {
  if (call.method != rpc::Throw || call.viewId != viewId() || viewId() <= 0) return;
  relay::Client* c = client();
  // Only the thrower's own peer throws for its character.
  if (!c || !kit::senderControlsView(*c, call.viewId, call.senderActor)) {
    MatchEvents::emit(world(), "call_refused",
                      {{"method", std::string(rpc::Throw)}, {"sender", call.senderActor}});
    return;
  }
  const auto* v =
      call.args && call.args->size() == 1 ? (*call.args)[0].get<relay::Vector3>() : nullptr;
  if (!v || !std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) return;
  rpcThrow({v->x, v->y, v->z});
}

void StoneThrower::rpcThrow(Vec3 aimPos) {
  aimPos_ = aimPos;
  if (auto* a = animator_.get()) a->setTrigger(Throw);
  if (owned())
    if (GameManager* game = GameManager::existing(world())) game->junkNo -= 1;
  startRoutine(throwRoutine());
  if (!throwSound.empty())
    engine::AudioSystem::of(world()).playSoundGroup(throwSound, transform().position(), 1);
}

engine::Routine StoneThrower::throwRoutine() {
  canThrow_ = false;
  co_await engine::WaitSeconds{kReleaseSeconds};
  throwEvent();
  co_await engine::WaitSeconds{kRecoverSeconds};
  if (auto* a = animator_.get()) a->resetTrigger(Throw);
  canThrow_ = true;
}

void StoneThrower::throwEvent() {
  Vec3 from = transform().position() + Vec3{0, 1.4f, 0} + transform().forward() * 0.4f;
  if (auto* hand = throwTransform.get()) from = hand->transform().position();
  relay::Client* c = client();
  const std::string actor = c && c->inRoom() ? std::to_string(c->ownerOf(viewId())) : "local";
  engine::GameObject& stone = throwStone(world(), from, Vec3{}, actor);
  Vec3 direction = aimPos_ - from;
  direction = direction.length() > 0.00001f ? direction.normalized() : Vec3{};
  if (auto* body = stone.getComponent<engine::Rigidbody>())
    body->addForce(direction * static_cast<float>(throwForce), engine::ForceMode::Impulse);
}

void AnimHandler::start() {
  animator_ = getComponent<engine::Animator>();
}

void AnimHandler::iniThrow() {
  if (!owned()) return;
  StoneThrower::iniThrow();
}

// ---------------------------------------------------------------- inventory and firearms

void InventoryManager::awake() {
  inventoryBase_ = getComponent<kit::Inventory>();
  animator_ = getComponent<engine::Animator>();
  if (auto* gun = getComponent<kit::Firearm>()) {
    firearm_ = gun;
    gun->setHitHandler([this](const kit::Shot& shot) { onShotLanded(shot); });
    firedSlot_ = gun->fired().add([this](const kit::Shot& shot) { onFired(shot); });
    reloadedSlot_ = gun->reloaded().add([this](kit::Item& item, int) {
      onInventoryAdjustItemIdentifierAmount();
      emit("reloaded",
           {{"weapon", item.type().name}, {"loaded", loaded()}, {"carried", carried()}});
    });
  }
}

void InventoryManager::start() {
  if (!owned()) return;
  if (GameManager* game = GameManager::existing(world())) referenceHolder_ = game->referenceHolder;
  // The HUD's torch switch works the character's own flashlight unless the scene gave it one.
  if (ReferenceHolder* hub = referenceHolder_.get(); hub && !hub->spotLight)
    if (auto* own = gameObject().getComponentInChildren<FlashLightManager>(true))
      hub->spotLight = &own->gameObject();
  if (auto* inv = inventoryBase_.get(); inv && !subscribed_) {
    subscribed_ = true;
    usedSlot_ = inv->consumableUsed().add([this](kit::Item&, const kit::ItemType&, int amount) {
      setAmmoLabel(std::to_string(amount) + " / " + std::to_string(totalAmmo));
    });
  }
}

void InventoryManager::onDestroy() {
  StoneThrower::onDestroy();
  if (auto* inv = inventoryBase_.get(); inv && subscribed_) inv->consumableUsed().remove(usedSlot_);
  if (auto* gun = firearm_.get()) {
    gun->fired().remove(firedSlot_);
    gun->reloaded().remove(reloadedSlot_);
    gun->setHitHandler({});
  }
}

void InventoryManager::update() {
  if (!owned()) return;
  auto* input = world().system<engine::InputSystem>();
  if (!input) return;
  using engine::Key;
  if (input->getKeyDown(Key::M)) iniThrow();
  if (input->getKeyDown(Key::T)) dropItem();
  if (input->getKeyDown(Key::F)) fire();
  if (input->getKeyDown(Key::R)) reload();
  if (input->getKeyDown(Key::L)) switchTorchLight();
}

void InventoryManager::setCurWeapon(int weaponId) {
  if (curItemType_) dropItem();
  curItemType_ = equipment::firearmOfNumber(weaponId);
}

void InventoryManager::weaponPickUp() {
  takeFirearm(std::nullopt);
}

void InventoryManager::weaponPickUp(const engine::GameObject& item) {
  takeFirearm(roundsLoadedIn(item));
}

void InventoryManager::takeFirearm(std::optional<int> rounds) {
  kit::Inventory* inv = inventoryBase_.get();
  if (!inv || !curItemType_) return;
  if (auto* gun = firearm_.get()) {
    // Whatever the kit still carried of another firearm goes with it (one at a time).
    gun->pickUp(*curItemType_, rounds);
  } else if (inv->pickUp(*curItemType_, 1, kit::Inventory::kAnySlot, true) && rounds) {
    for (int slot = 0; slot < inv->slotCount(); ++slot)
      if (kit::Item* item = inv->activeItem(slot); item && item->type().id == curItemType_->id)
        inv->setLoaded(*item, *rounds);
  }
  if (!owned()) return;
  showWeaponPanel(true);
  onInventoryAdjustItemIdentifierAmount();
  emit("weapon_picked",
       {{"kind", curItemType_->name}, {"loaded", loaded()}, {"carried", carried()}});
}

void InventoryManager::dropItem() {
  kit::Inventory* inv = inventoryBase_.get();
  const kit::ItemType* type = curItemType_;
  if (!inv || !type) return;
  const int rounds = loadedIn(*inv, *type);
  bool first = true;
  for (int slot = 0; slot < inv->slotCount(); ++slot) {
    if (!inv->itemInSlot(*type, slot)) continue;
    inv->remove(*type, slot, 1);
    showWeaponPanel(false);
    if (!first) continue;
    first = false;
    dropCopy(*type, rounds);
    curItemType_ = nullptr;
    if (!dropAudio.empty())
      engine::AudioSystem::of(world()).playSoundGroup(dropAudio, transform().position(), 1);
    emit("weapon_dropped", {{"kind", type->name}, {"loaded", rounds}});
  }
  // Held on no slot (gone some other way): nothing to leave behind, but nothing is held either.
  if (first) curItemType_ = nullptr;
}

void InventoryManager::dropCopy(const kit::ItemType& type, int loaded) {
  const std::string& name = getCurItem(&type);
  const engine::Quat rotation = populationTemplateRotation(name);
  const Vec3 at = transform().position();
  relay::Client* c = client();
  if (c && c->inRoom()) {
    const int view =
        c->instantiate(name, {at.x, at.y, at.z}, {rotation.x, rotation.y, rotation.z, rotation.w},
                       droppedFirearmData(loaded));
    // The relay hands out the id of a firearm taken before again: the room's record that it was
    // taken is void now, or a rejoining peer would drop this one for it.
    if (view > 0 && roomFlag(world(), PickUpItem::takenKey(view)))
      c->setRoomProperties({{PickUpItem::takenKey(view), relay::Value(false)}});
    c->flush();
  } else if (engine::GameObject* made = world().instantiate(name, at, rotation)) {
    // Without a room the copy carries the same record a networked one would.
    auto& info = made->addComponent<kit::NetworkObjectInfo>();
    info.templateName = name;
    info.data = droppedFirearmData(loaded);
  }
}

const std::string& InventoryManager::getCurItem(const kit::ItemType* type) const {
  if (type && type->id == equipment::assaultRifle().id) return assaultRifle;
  if (type && type->id == equipment::shotgun().id) return shotgun;
  return pistol;
}

void InventoryManager::pickUpAmmo(const kit::ItemType& type, int amount) {
  if (auto* inv = inventoryBase_.get()) inv->pickUp(type, amount, kit::Inventory::kAnySlot, false);
  onInventoryAdjustItemIdentifierAmount();
}

void InventoryManager::pickUpPistolAmmo(int amount) {
  pickUpAmmo(equipment::pistolAmmo(), amount);
}

void InventoryManager::pickUpARAmmo(int amount) {
  pickUpAmmo(equipment::assaultRifleAmmo(), amount);
}

void InventoryManager::pickUpShotGunAmmo(int amount) {
  pickUpAmmo(equipment::shotgunAmmo(), amount);
}

void InventoryManager::equipWeaponOnRespawn() {
  if (!owned()) return;
  pickUpShotGunAmmo(kRespawnShotgunShells);
  pickUpPistolAmmo(kRespawnPistolRounds);
}

void InventoryManager::onInventoryAdjustItemIdentifierAmount() {
  kit::Inventory* inv = inventoryBase_.get();
  if (!inv || !owned()) return;
  for (int slot = 0; slot < inv->slotCount(); ++slot) {
    kit::Item* item = inv->activeItem(slot);
    if (!item) continue;
    for (const kit::ItemAction& action : item->actions()) {
      if (!action.consumable) continue;
      totalAmmo = inv->amountOf(*action.consumable);
      setAmmoLabel(std::to_string(action.loaded) + " / " + std::to_string(totalAmmo));
    }
  }
}

void InventoryManager::setAmmoLabel(std::string text) {
  ammoLabel_ = std::move(text);
  if (ReferenceHolder* hub = referenceHolder_.get())
    if (auto* label = hub->ammoText.get()) label->setText(ammoLabel_);
}

void InventoryManager::showWeaponPanel(bool held) {
  if (!owned()) return;
  if (auto* hud = world().singleton<WeaponHud>()) {
    hud->weaponPickedUp(held);
    return;
  }
  if (ReferenceHolder* hub = referenceHolder_.get()) {
    if (auto* panel = hub->weaponUI.get()) panel->setActive(held);
    if (auto* panel = hub->stoneUI.get()) panel->setActive(!held);
  }
}

int InventoryManager::heldWeapon() const {
  auto* gun = firearm_.get();
  kit::Item* item = gun ? gun->held() : nullptr;
  return item ? numberOf(&item->type()) : 0;
}

int InventoryManager::loaded() const {
  auto* gun = firearm_.get();
  return gun ? gun->loaded() : 0;
}

int InventoryManager::carried() const {
  auto* gun = firearm_.get();
  return gun ? gun->carried() : 0;
}

bool InventoryManager::reloading() const {
  auto* gun = firearm_.get();
  return gun && gun->reloading();
}

kit::FireResult InventoryManager::fire() {
  auto* gun = firearm_.get();
  return gun ? gun->fire() : kit::FireResult::NoFirearm;
}

bool InventoryManager::reload() {
  auto* gun = firearm_.get();
  return gun && gun->reload();
}

void InventoryManager::onShotLanded(const kit::Shot& shot) {
  if (!shot.target) return;
  if (auto* enemy = shot.target->getComponentInChildren<EnemyDamage>(true)) {
    // The master client's copy takes the health; the others show the hit.
    if (shot.authoritative)
      enemy->applyDamage(shot.damage);
    else
      enemy->onDamage();
    return;
  }
  kit::Firearm::damageHealth(shot, gameObject());
}

void InventoryManager::onFired(const kit::Shot& shot) {
  if (!shot.local) return;
  const kit::FirearmStats* stats = firearm_ ? firearm_->statsFor(shot.weaponId) : nullptr;
  nlohmann::json fields{{"weapon", stats ? nameOf(stats->item) : std::string()}};
  AICharacterControl* enemy =
      shot.target ? shot.target->getComponentInParent<AICharacterControl>() : nullptr;
  if (enemy)
    fields["enemy"] = enemy->viewID();
  else
    fields["enemy"] = nullptr;
  fields["loaded"] = loaded();
  emit("fired", std::move(fields));
}

engine::GameObject* InventoryManager::flashLightObject() const {
  if (ReferenceHolder* hub = referenceHolder_.get())
    if (auto* light = hub->spotLight.get()) return light;
  if (auto* own = gameObject().getComponentInChildren<FlashLightManager>(true))
    return &own->gameObject();
  return nullptr;
}

FlashLightManager* InventoryManager::flashLight() const {
  engine::GameObject* object = flashLightObject();
  return object ? object->getComponentInChildren<FlashLightManager>(true) : nullptr;
}

void InventoryManager::switchTorchLight() {
  if (!owned()) return;
  if (engine::GameObject* light = flashLightObject()) light->setActive(!light->activeSelf());
}

void InventoryManager::onApplicationPause(bool paused) {
  if (!paused || !owned() || hasQuit_) return;
  GameManager* game = GameManager::existing(world());
  relay::Client* c = client();
  if (!game || !c || !c->inRoom() || game->isOfflineMode || c->offlineMode() || game->privateRoom)
    return;
  // The firearm stays in the house for the others; the inventory goes with the player.
  if (curItemType_)
    if (kit::Inventory* inv = inventoryBase_.get())
      dropCopy(*curItemType_, loadedIn(*inv, *curItemType_));
  c->leaveRoom(false);
  hasQuit_ = true;
  c->flush();
}

}  // namespace kh::game
