#pragma once
// Doors swing open and shut, drawers slide out and in, the same on every peer. The map's
// DoorsController numbers them (door i of the map: 100 + i, drawer i: 1000 + i) and carries each
// move to the other peers as a raised event (14 for doors, 13 for drawers); each DoorHandler and
// DrawerHandler animates locally. Enemies open unlocked doors they walk into, on the master
// client only, and never close them.
//
// Events are not kept by the relay, and a move that reaches a peer while its door still swings
// is dropped there, so events alone would leave peers (and every later joiner) with different
// doors. Each move is therefore also written as a room property ("Door104": open, "Drawer1002":
// open) that the relay orders and keeps: a peer brings every door and drawer to the last value
// it holds once its own move has ended, and a peer that joins or rejoins jumps them there
// without sound. The open-door event 11 for joiners is still sent and honoured for doors that
// have no such property.
//
// A locked door's navigation area stays impassable until the room records its key, so enemies
// walk through unlocked doors only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio/audio_clip.h"
#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/tween/tween.h"
#include "game/world/map/map_data.h"
#include "game/world/pick_up_item.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::engine {
class AudioSource;
class Collider;
}  // namespace kh::engine

namespace kh::game {

class DoorsController;

// The room property of the key that unlocks a door kind; null for Open (never locked).
std::optional<std::string_view> keyFlagOf(map::DoorType type);
// The help message of a locked door of that kind; empty for Open.
std::string_view lockedMessage(map::DoorType type);

class DoorHandler : public engine::Component {
 public:
  using DoorType = map::DoorType;

  float targetRotation = 90;
  float duration = 0.5f;
  engine::AudioClipPtr doorOpen, doorClose, doorLocked;
  bool canCloseDoor = true;
  // A real room door: it has an occlusion portal and enemies open it.
  bool isDoor = false;
  int doorID = 0;
  DoorType doorType = DoorType::Open;
  // The door's own navigation area, closed to paths while the door is locked (0: none).
  int navArea = 0;

  DoorType getDoorType() const { return doorType; }
  bool isOpen() const { return isOpen_; }
  bool isDoorOperating() const { return isDoorOperating_; }
  // Where the door is going: its state, or the one its swing ends in.
  bool target() const { return isDoorOperating_ ? movingOpen_ : isOpen_; }

  // A player's or enemy's tap: toggles for every peer.
  void openDoorEvent(bool isAi);
  // Applies a requested state here; false when it changes nothing.
  bool openDoor(bool val, bool isAi);
  void rpcOpenDoor();
  void rpcCloseDoor();
  // Jumps open without sound (a joiner's view of a door opened before).
  void syncDoor();
  void playLockedSound();
  // Whether the room has not yet recorded the door's key; no message.
  bool isDoorLocked() const;
  void setDoorStatus(bool open);

  // The room's value for this door; the door goes there once it stands still.
  void setShared(bool open, bool jump);
  std::optional<bool> shared() const { return shared_; }
  // Opens the navigation area once the key is recorded.
  void refreshNavArea();

  void awake() override;
  void start() override;
  void onDestroy() override;
  void onTriggerEnter(engine::Collider& other) override;
  void onTriggerExit(engine::Collider& other) override;

 private:
  friend class DoorsController;
  void setPortal(bool open);
  void swing(bool open);
  void swingEnded(bool open);
  void settle();
  void emitMove(bool open, bool silent);
  void publish(bool open);

  engine::Ref<engine::Collider> collider_;
  engine::Ref<engine::AudioSource> source_;
  OutlineOnApproach highlight_;
  engine::TweenHandle tween_;
  engine::Ref<DoorsController> controller_;
  std::optional<bool> shared_;
  bool isDoorOperating_ = false;
  bool movingOpen_ = false;
  bool isOpen_ = false;
  bool lastMoveByEnemy_ = false;
};

class DrawerHandler : public engine::Component {
 public:
  float targetPos = 1;
  float duration = 0.5f;
  engine::AudioClipPtr drawerOpen, drawerClose;
  bool canClosedrawer = true;
  int drawerID = 0;

  bool isOpen() const { return isOpen_; }
  bool isDrawerOperating() const { return isDrawerOperating_; }
  bool target() const { return isDrawerOperating_ ? movingOpen_ : isOpen_; }

  void openDrawerEvent();
  bool openDrawer(bool val);
  void rpcOpenDrawer();
  void rpcCloseDrawer();
  // Jumps out without sound.
  void syncDrawer();

  void setShared(bool open, bool jump);
  std::optional<bool> shared() const { return shared_; }

  // Whether a point lies in the chest the drawer slides out of.
  bool chestHolds(engine::Vec3 point) const;
  // Makes an item that was put in the drawer's place slide with it, where it lies relative to
  // the drawer shut, however far the drawer stands out now.
  void carry(engine::Transform& item);

  void awake() override;
  void onTriggerEnter(engine::Collider& other) override;
  void onTriggerExit(engine::Collider& other) override;

 private:
  friend class DoorsController;
  void slide(bool open);
  void settle();
  void publish(bool open);

  engine::Ref<engine::AudioSource> source_;
  OutlineOnApproach highlight_;
  engine::TweenHandle tween_;
  engine::Ref<DoorsController> controller_;
  std::optional<bool> shared_;
  engine::Vec3 closedPosition_;
  bool isDrawerOperating_ = false;
  bool movingOpen_ = false;
  bool isOpen_ = false;
};

// Keeps a doorway's navigation area closed to paths while its object (planks) stands there.
class NavAreaGate : public engine::Component {
 public:
  int navArea = 0;
  void onEnable() override { setPassable(false); }
  void onDisable() override { setPassable(true); }

 private:
  void setPassable(bool passable);
};

class DoorsController : public engine::Component, private relay::ClientListener {
 public:
  static constexpr std::uint8_t SyncDoorsEventCode = 11;
  static constexpr std::uint8_t SyncDrawersEventCode = 12;  // declared; never sent
  static constexpr std::uint8_t OpenDrawerEventCode = 13;
  static constexpr std::uint8_t OpenDoorEventCode = 14;

  // Scene data, in map order; realDoors are those whose open state a joiner is sent.
  std::vector<engine::Ref<DoorHandler>> doors;
  std::vector<engine::Ref<DoorHandler>> realDoors;
  std::vector<engine::Ref<DrawerHandler>> drawers;

  const std::vector<int>& doorIds() const { return doorIds_; }
  const std::vector<int>& drawerIds() const { return drawerIds_; }
  DoorHandler* door(int doorId) const;
  DrawerHandler* drawer(int drawerId) const;
  // The drawer whose chest holds the point; null when none does.
  DrawerHandler* drawerHolding(engine::Vec3 point) const;
  // Event 11 has been applied on this peer.
  bool initialised() const { return initialised_; }
  // Events this peer could not use: unknown ids, malformed payloads, senders that may not.
  std::uint64_t droppedEvents() const { return droppedEvents_; }

  // The room property that keeps a door's or drawer's state.
  static std::string doorKey(int doorId);
  static std::string drawerKey(int drawerId);

  // Raises the move to the other peers.
  void raiseDoorMoved(const DoorHandler& door, bool open, bool isAi);
  void raiseDrawerMoved(const DrawerHandler& drawer, bool open);
  relay::Client* client() const { return registration_.client(); }

  void awake() override;
  void start() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  void onJoinedRoom() override;
  void onPlayerEnteredRoom(const relay::Player& player) override;
  void onRoomPropertiesUpdate(const relay::Properties& changed) override;
  void onEvent(const relay::EventData& event) override;

  void onDoorMoved(const relay::EventData& event);
  void onDrawerMoved(const relay::EventData& event);
  void onOpenDoors(const relay::EventData& event);
  // Takes every door's and drawer's room property; `jump` for a peer that has just come in.
  void applyRoomState(const relay::Properties& properties, bool jump);
  void drop(const relay::EventData& event, std::string_view why);

  std::vector<int> doorIds_;
  std::vector<int> drawerIds_;
  bool initialised_ = false;
  std::uint64_t droppedEvents_ = 0;
  kit::ListenerRegistration registration_;
};

}  // namespace kh::game
