#pragma once
// What a player carries and throws. Every copy of every player character holds an
// InventoryManager; the copy of the local player is the one that acts:
//
// - Stones: a throw is the call "RPC_Throw" (aim point) to every peer; each peer animates it and
//   launches its own stone from its copy of the thrower toward the thrower's aim point. Only the
//   thrower's own peer counts its stones (the game state's junkNo). A throw blocks the next one
//   for 1 s. The call is accepted only from the peer that controls the character.
// - Firearms: at most one (assault rifle 1, pistol 2, shotgun 3) with its ammunition, in the
//   kit's inventory; a firearm comes with its clip loaded, ammunition picked up is carried
//   beside it, and the ammo label reads "loaded / carried". Picking up a firearm drops the one
//   held as a networked pick-up at the player's feet; so does dropping it. A dropped firearm
//   keeps the rounds loaded in it for whoever takes it next (no refill by dropping). Shots are the
//   kit's (kit/firearm.h): a hit on an enemy takes its health on the master client and plays the
//   hit reaction on every peer.
// - Sent to the background in a public online room, the player leaves the room for good,
//   leaving the held firearm behind for the others.
//
// How a person, a bot or the HUD uses it, all on the local player's peer: the keys of the World's
// input (press one for a frame) or the same operations called by the HUD's buttons:
//   F fire()    R reload()    L switchTorchLight()    M iniThrow()    T dropItem()
// A bot presses a key with InputSystem::pressKey and lets go in the next frame with releaseKey.
// Ammunition and the held firearm are read with loaded(), carried(), heldWeapon(), ammoLabel();
// the flashlight's battery on the player's FlashLightManager (flashLight()).

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "game/actors/sync_player.h"
#include "game/core/match_events.h"
#include "game/world/interaction_handler.h"
#include "kit/firearm.h"
#include "kit/inventory.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"
#include "relay/wire/value.h"

namespace kh::engine {
class Animator;
}  // namespace kh::engine

namespace kh::game {

class ReferenceHolder;
class FlashLightManager;

// The firearms and their ammunition as inventory items, and what each does.
namespace equipment {
const kit::ItemType& assaultRifle();
const kit::ItemType& pistol();
const kit::ItemType& shotgun();
const kit::ItemType& assaultRifleAmmo();
const kit::ItemType& pistolAmmo();
const kit::ItemType& shotgunAmmo();
// The firearm of a weapon number (1 assault rifle, 2 pistol, 3 shotgun); null for any other.
const kit::ItemType* firearmOfNumber(int weapon);
kit::FirearmStats statsOf(const kit::ItemType& firearm);
}  // namespace equipment

// The rounds loaded in a firearm's pick-up: a dropped firearm carries them as the instantiation
// data of its networked copy (an int); the house's own firearms carry none and come full.
relay::Value droppedFirearmData(int loaded);
std::optional<int> roundsLoadedIn(const engine::GameObject& pickUp);

// The HUD's weapon and stone panels (World::setSingleton<WeaponHud> by the HUD). Without one the
// hub's weaponUI and stoneUI objects are shown and hidden.
class WeaponHud {
 public:
  virtual ~WeaponHud() = default;
  // True: the weapon panel shows and the stone panel hides; false the reverse.
  virtual void weaponPickedUp(bool state) = 0;
};

// Throwing stones, shared by InventoryManager and AnimHandler.
class StoneThrower : public engine::Component, protected relay::ClientListener {
 public:
  static constexpr const char* Throw = "Throw";
  static constexpr double kReleaseSeconds = 0.3;
  static constexpr double kRecoverSeconds = 0.7;

  // Where the stone leaves from: this object (null: the character's own position at hand height).
  engine::Ref<engine::GameObject> throwTransform;
  std::string throwSound = "Throw";
  int throwForce = 3;

  bool canThrow() const { return canThrow_; }
  engine::Vec3 aimPos() const { return aimPos_; }

  // Starts a throw toward the hub's aim point; ignored during a throw or without stones.
  virtual void iniThrow();
  // Every peer: the throw's effects (the remote call's handler).
  void rpcThrow(engine::Vec3 aimPos);
  // Launches this peer's stone.
  void throwEvent();

  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 protected:
  bool owned() const { return kit::hasAuthority(gameObject()); }
  int viewId() const { return kit::viewIdOf(gameObject()); }
  relay::Client* client() const { return registration_.client(); }
  void onRpc(const relay::RpcCall& call) override;
  void emit(std::string_view event, nlohmann::json fields = nlohmann::json::object()) const;
  engine::Vec3 aimPoint() const;

  engine::Ref<engine::Animator> animator_;
  kit::ListenerRegistration registration_;

 private:
  engine::Routine throwRoutine();

  bool canThrow_ = true;
  engine::Vec3 aimPos_;
};

// The same throw on objects that carry no inventory; it acts only where its view is this peer's.
class AnimHandler : public StoneThrower {
 public:
  void iniThrow() override;
  void start() override;
};

class InventoryManager : public StoneThrower, public PlayerWeapons, public RespawnEquipment {
 public:
  static constexpr int kRespawnShotgunShells = 4;
  static constexpr int kRespawnPistolRounds = 11;

  // Spawn templates of the firearms' pick-ups, also their networked names when one is dropped.
  std::string assaultRifle = "AssaultRifle";
  std::string pistol = "Pistol";
  std::string shotgun = "Shotgun";
  std::string dropAudio = "WeaponDrop";
  // Last read amount carried of the held firearm's ammunition.
  int totalAmmo = 0;

  // --- PlayerWeapons (the pick-up rules)
  void setCurWeapon(int weaponId) override;
  void weaponPickUp(const engine::GameObject& item) override;
  // A firearm as it comes from the house, with its clip full.
  void weaponPickUp();
  void pickUpPistolAmmo(int amount) override;
  void pickUpARAmmo(int amount) override;
  void pickUpShotGunAmmo(int amount) override;
  // --- RespawnEquipment
  void equipWeaponOnRespawn() override;

  void dropItem();
  // The spawn template of a firearm (the pistol's for anything unknown).
  const std::string& getCurItem(const kit::ItemType* type) const;
  // Refreshes totalAmmo and the ammo label from the held firearm.
  void onInventoryAdjustItemIdentifierAmount();

  // --- the local player's controls
  kit::FireResult fire();
  bool reload();
  // Toggles the flashlight object (the hub's spotLight, else the character's own).
  void switchTorchLight();

  // --- what the HUD and bots read
  const kit::ItemType* curItemType() const { return curItemType_; }
  // The firearm held: its weapon number (0 for none).
  int heldWeapon() const;
  int loaded() const;
  int carried() const;
  const std::string& ammoLabel() const { return ammoLabel_; }
  bool reloading() const;
  bool hasQuit() const { return hasQuit_; }
  kit::Inventory* inventoryBase() const { return inventoryBase_.get(); }
  kit::Firearm* firearm() const { return firearm_.get(); }
  FlashLightManager* flashLight() const;

  void awake() override;
  void start() override;
  void update() override;
  void onDestroy() override;
  void onApplicationPause(bool paused) override;

 private:
  void pickUpAmmo(const kit::ItemType& type, int amount);
  void setAmmoLabel(std::string text);
  void showWeaponPanel(bool held);
  void onShotLanded(const kit::Shot& shot);
  void onFired(const kit::Shot& shot);
  // Leaves the firearm in the house with the rounds still loaded in it.
  void dropCopy(const kit::ItemType& type, int loaded);
  void takeFirearm(std::optional<int> rounds);
  engine::GameObject* flashLightObject() const;

  const kit::ItemType* curItemType_ = nullptr;
  engine::Ref<kit::Inventory> inventoryBase_;
  engine::Ref<kit::Firearm> firearm_;
  engine::Ref<ReferenceHolder> referenceHolder_;
  std::string ammoLabel_;
  bool hasQuit_ = false;
  bool subscribed_ = false;
  std::uint64_t usedSlot_ = 0, firedSlot_ = 0, reloadedSlot_ = 0;
};

}  // namespace kh::game
