#pragma once
// A character's firearms: hitscan shots through the centre of the character's view, their
// damage, one firearm carried at a time, and its reload.
//
// The firearms are equippable inventory items (kit/inventory.h) that spend a consumable
// (ammunition): each keeps an amount loaded, the inventory counts the rest carried. A shot
// spends one loaded unit (the inventory's consumableUsed is raised), casts one ray from the
// camera through the middle of the screen and stops at the first thing that is solid or that can
// be hurt (a Health on it or above it; triggers of things that cannot be hurt are passed
// through, the character's own colliders are never met). Reloading takes the firearm's reload
// time and then moves what fits from the count carried into the firearm.
//
// Networking: only the peer that controls the character fires and reloads. Each shot goes to
// the other peers as one call on the character's view (kShotMethod: firearm id, ray, the view of
// what it hit, where); a call from any peer but the one that controls the character is dropped
// and counted. Every peer raises `fired` for every shot it learns of; the peer that controls what
// was hit (for a room object, the master client) is the one that decides its health. Damage is
// read from each peer's own table of firearms, never from the call. What a hit does is the hit
// handler's business; without one, the controlling peer takes the damage off the target's Health.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/core/layers.h"
#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/core/signal.h"
#include "kit/inventory.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::engine {
class Camera;
class Collider;
}  // namespace kh::engine

namespace kh::kit {

class Health;

struct FirearmStats {
  const ItemType* item = nullptr;  // equippable, with a consumable
  float damage = 20;
  float range = 50;
  double fireInterval = 0.3;  // seconds between two shots
  double reloadSeconds = 1.5;
};

// One shot, as a peer knows it.
struct Shot {
  int shooterView = 0;
  int weaponId = 0;
  engine::Vec3 origin;
  engine::Vec3 direction;
  // Where it ended: on what it met, or at the end of the firearm's range.
  engine::Vec3 point;
  // The view of what it hit (0: nothing that can be hurt, or something not networked).
  int targetView = 0;
  // This peer's copy of what it hit; null when it hit nothing or this peer does not hold it.
  engine::GameObject* target = nullptr;
  float damage = 0;
  // This peer decides the target's health.
  bool authoritative = false;
  // Fired on this peer.
  bool local = false;
};

enum class FireResult : std::uint8_t {
  Fired,
  NoFirearm,     // nothing held
  Empty,         // nothing loaded: reload
  Busy,          // between two shots, or reloading
  NotControlled  // another peer fires for this character
};

class Firearm : public engine::Component, private relay::ClientListener {
 public:
  static constexpr const char* kShotMethod = "KitFirearmShot";
  // What shots can meet: everything but characters (the shooter and the other players), loose
  // items and the layers rays never see.
  static constexpr engine::LayerMask kDefaultShotMask =
      ~(engine::layerBit(engine::layers::kIgnoreRaycast) |
        engine::layerBit(engine::layers::kOverlay) | engine::layerBit(engine::layers::kCharacter) |
        engine::layerBit(engine::layers::kSubCharacter) | engine::layerBit(engine::layers::kItem) |
        engine::layerBit(engine::layers::kUi));

  engine::LayerMask shotMask = kDefaultShotMask;

  // The firearms this character can use; the item types must outlive the component.
  void addFirearm(const FirearmStats& stats);
  const FirearmStats* statsFor(const ItemType& type) const;
  const FirearmStats* statsFor(int itemTypeId) const;
  const std::vector<FirearmStats>& firearms() const { return stats_; }

  // The camera shots leave from; the World's main camera when none is set.
  void setCamera(engine::Camera* camera);
  engine::Camera* camera() const;

  // The firearm held: the active item of a slot whose type is one of the firearms.
  Item* held() const;
  const FirearmStats* heldStats() const;
  int loaded() const;
  // Ammunition of the held firearm carried besides what is loaded.
  int carried() const;

  // Carries `type` (one of the firearms) and equips it; any other firearm carried goes first.
  // A firearm not yet carried comes with `loaded` rounds (within its clip), or its type's start
  // amount without. Returns the type that went, or null.
  const ItemType* pickUp(const ItemType& type, std::optional<int> loaded = std::nullopt);
  // Lets go of the held firearm (the inventory forgets it); returns its type, or null.
  const ItemType* drop();

  // On the controlling peer: one shot of the held firearm.
  FireResult fire();
  // On the controlling peer: starts a reload; false with nothing to reload, when full, or when
  // one is running. Changing the held firearm cancels it.
  bool reload();
  bool reloading() const { return reloadRoutine_.running(); }

  // What a landed shot does (every peer, for shots that hit something here). Replaces the
  // default, which damages the target's Health on the peer that controls it.
  void setHitHandler(std::function<void(const Shot&)> handler) { hitHandler_ = std::move(handler); }
  // The default hit: on the authoritative peer, the damage off the Health on the target or above.
  static void damageHealth(const Shot& shot, engine::GameObject& shooter);

  // Every shot of this character on every peer that hears of it, after its hit was applied.
  engine::Signal<const Shot&>& fired() { return fired_; }
  // (firearm, amount loaded) on the controlling peer when a reload ends.
  engine::Signal<Item&, int>& reloaded() { return reloaded_; }
  // Shot calls dropped: from a peer that does not control the character, or malformed.
  int droppedShots() const { return droppedShots_; }

  void awake() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  void onRpc(const relay::RpcCall& call) override;
  Inventory* inventory() const { return inventory_.get(); }
  // The first shootable thing along the ray, or where the ray is stopped.
  void cast(const FirearmStats& stats, Shot& shot);
  bool ownCollider(const engine::Collider& collider) const;
  void land(Shot& shot);
  engine::GameObject* objectForView(int viewId) const;
  engine::Routine reloadAfter(double seconds, int typeId, int slot);

  std::vector<FirearmStats> stats_;
  engine::Ref<Inventory> inventory_;
  engine::Ref<engine::Camera> camera_;
  std::function<void(const Shot&)> hitHandler_;
  double nextShotAt_ = 0;
  engine::RoutineHandle reloadRoutine_;
  std::uint64_t activeSlot_ = 0;
  engine::Ref<Health> health_;  // of the holder, when it has one
  std::uint64_t diedSlot_ = 0;
  int droppedShots_ = 0;
  engine::Signal<const Shot&> fired_;
  engine::Signal<Item&, int> reloaded_;
  ListenerRegistration registration_;
};

}  // namespace kh::kit
