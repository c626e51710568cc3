#pragma once
// The interaction dispatcher of a player character and the rules it applies. Every copy of a
// player lives on every peer, but only the copy of the local player reacts to input: a finger
// tap becomes a ray from the main camera through the tap's start position, cast 3 units against
// every layer but "Ignore Raycast", "Overlay", "Character" and "SubCharacter" (triggers
// included: open doors and items are triggers), and the nearest hit goes to the rules: doors,
// drawers, hiding spots, the scanner, the objective objects and items, stones, coins, keys.
// Every copy receives the notices the rules send on its player's view and shows them on its own
// peer's notification line; a notice counts only when it comes from that player's own peer, and
// shows with that peer's text escaped (the green around the player's name is the only style).
//
// The shared objective state lives in the room's item flags, so an item one player took serves
// everybody. The escape notice is also recorded in the room ("EscapeNotice"), so that a player
// who joins after it was sent sees it too.
//
// The character's other parts are reached through the seams below, which higher layers fill:
// the networked player (InteractingPlayer, on the character), the inventory (PlayerWeapons, on
// the character), the HUD's hide menu and the game-over summary (World singletons).

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/core/layers.h"
#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/physics/physics_world.h"
#include "game/world/map/map_data.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::engine {
class Camera;
struct FingerTap;
}  // namespace kh::engine

namespace kh::game {

class ReferenceHolder;
class PickUpItem;

// The networked player on the same character (SyncPlayer).
class InteractingPlayer {
 public:
  virtual ~InteractingPlayer() = default;
  // The copy knows whose it is.
  virtual bool isSetUp() const = 0;
  // This copy is the local player's, and set up.
  virtual bool isLocalPlayer() const = 0;
  virtual bool canInput() const = 0;
  virtual bool isHiding() const = 0;
  virtual int trapDmgCount() const = 0;
  virtual void resetTrapDamage() = 0;
  virtual void hide(engine::Vec3 pos) = 0;
  virtual void unHide(engine::Vec3 pos) = 0;
  // The player went out through the scanner: out of the match, left alone by the enemies.
  virtual void markEscaped() {}
};

// The character's inventory of firearms and ammunition.
class PlayerWeapons {
 public:
  virtual ~PlayerWeapons() = default;
  // 1 assault rifle, 2 pistol, 3 shotgun.
  virtual void setCurWeapon(int weapon) = 0;
  // Takes the firearm chosen by setCurWeapon from `item`, its pick-up in the house: one that a
  // player dropped still holds what was loaded in it.
  virtual void weaponPickUp(const engine::GameObject& item) = 0;
  virtual void pickUpPistolAmmo(int amount) = 0;
  virtual void pickUpARAmmo(int amount) = 0;
  virtual void pickUpShotGunAmmo(int amount) = 0;
};

// The HUD's panel shown while the local player hides (World::setSingleton<HideMenuDisplay>).
// Without one the hub's hideMenu object is shown and hidden.
class HideMenuDisplay {
 public:
  virtual ~HideMenuDisplay() = default;
  virtual void displayHideMenu() = 0;
  virtual void hideHideMenu() = 0;
};

// The game-over summary of the local player's escape (World::setSingleton<GameOverScreen>).
class GameOverScreen {
 public:
  virtual ~GameOverScreen() = default;
  virtual void gameOver() = 0;
};

class InteractionHandler : public engine::Component, private relay::ClientListener {
 public:
  static constexpr std::string_view Door = "Door";
  static constexpr std::string_view Collectable = "Collectable";
  static constexpr std::string_view Key = "Key";
  static constexpr std::string_view Weapon = "Weapon";
  static constexpr std::string_view Scanner = "Scanner";
  static constexpr float kReach = 3;
  static constexpr double kHelpSeconds = 2;
  static constexpr int kHideSeconds = 15;
  static constexpr double kHideAgainSeconds = 5;
  // The local player's proximity sensor that outlines what is near.
  static constexpr float kOutlinerRadius = 2.5f;

  static constexpr std::string_view kEscapeNotice = "You can escape now!";

  // Every layer but these.
  static constexpr engine::LayerMask kSearchMask =
      ~(engine::layerBit(engine::layers::kIgnoreRaycast) |
        engine::layerBit(engine::layers::kOverlay) | engine::layerBit(engine::layers::kCharacter) |
        engine::layerBit(engine::layers::kSubCharacter));

  engine::LayerMask searchMask = kSearchMask;
  // Sound group played on a pick-up.
  std::string pickUpSound = "PickUp";
  bool canHide = true;
  engine::Vec3 exitPos;

  // What a tap's ray meets first within reach: the nearest collider, triggers included (items
  // and open doors are triggers), except that a trigger of an object that also has a solid
  // collider is that object's sensor (a door's enemy and outline volume, a hiding spot's reach)
  // and not its surface: the ray goes on through it, to the item lying on the bed or the door's
  // own leaf. Bots cast the same ray through this.
  static std::optional<engine::RaycastHit> tapTarget(engine::PhysicsWorld& physics,
                                                     const engine::Ray& ray,
                                                     engine::LayerMask mask = kSearchMask,
                                                     float reach = kReach);

  // A tap at a screen point (pixels, origin bottom-left), as the touch gestures report it.
  void handleFingerTap(const engine::FingerTap& finger);
  // The target of a tap within reach, or none; no rule runs.
  std::optional<engine::RaycastHit> target(engine::Vec2 screenPoint);
  void handleInteraction(const engine::RaycastHit& hit);

  // Show a notice on this peer (the remote calls' effects).
  void rpcSendNotification(const std::string& msg);
  void rpcSendEscapeNotification(const std::string& msg);
  // The help panel with `msg` for 2 s (earlier timers still run and may hide it sooner).
  void showHelpMsg(const std::string& msg);

  // Whether the door kind's key is still missing; shows its help message when it is.
  bool isDoorLocked(map::DoorType doorType);
  void checkEscapeCondition();
  void stopHiding();

  // This player escaped here; later taps do nothing.
  bool escaped() const { return escaped_; }
  int viewId() const { return kit::viewIdOf(gameObject()); }

  void awake() override;
  void start() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  void onRpc(const relay::RpcCall& call) override;
  void onRoomPropertiesUpdate(const relay::Properties& changed) override;
  void onJoinedRoom() override;

  bool isLocalCopy() const;
  InteractingPlayer* player() const;
  ReferenceHolder* hub();
  std::string nickname() const;
  // A notice to every peer (or, with othersOnly, to the others) on this player's view.
  void sendNotification(const std::string& msg, bool othersOnly = false);
  void showNotice(const std::string& msg, bool escapeNotice);
  void playPickUpSound();
  void pickedUp(std::string_view kind, const engine::GameObject& object);
  // Removal on this peer only.
  void removeHere(engine::GameObject& object);
  void showEscapeNoticeIfRecorded();
  void addOutliner();
  engine::Routine ownerSetUp();

  // The rules by tag.
  void useDoor(engine::GameObject& object);
  void hideIn(engine::GameObject& object);
  void useScanner(engine::GameObject& object);
  void useInteractable(PickUpItem& item);
  void takeStone(engine::GameObject& object);
  void takeCoin(engine::GameObject& object);
  void takeShared(PickUpItem& item, bool remove);
  void escape(engine::GameObject& scanner);

  engine::Routine helpMsg(std::string msg);
  engine::Routine hideCountDown(int seconds);
  engine::RoutineHandle hideTimer_;  // the timer of the stay under way, or of the last one
  void setHelpPanel(bool shown, const std::string* text = nullptr);

  engine::Ref<ReferenceHolder> referenceHolder_;
  engine::Ref<engine::Camera> camera_;
  std::uint64_t tapSlot_ = 0;
  bool subscribed_ = false;
  bool escaped_ = false;
  // Item flags this player has set.
  std::set<std::string> taken_;
  kit::ListenerRegistration registration_;
};

}  // namespace kh::game
