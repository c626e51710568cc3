#pragma once
// The start of a match. With the countdown (room property "CountDownEnabled") players wait in
// the map's waiting area; the master client fixes the start time "st" on the service clock and,
// when it has passed or the room is full, sends the buffered "StartGame", closes the room and
// spawns the enemies; every peer counts 3-2-1 and moves its player to the start area. Without
// the countdown the match starts at once and the master closes the room SecondsToCloseRoom
// after it first read the clock. Spare keys leave the map once any key of their colour is taken.
//
// Also the local player's entry into the map: its "Skin" property and its character, placed in
// the waiting area or the start area.

#include <functional>
#include <string_view>

#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/ui/graphics.h"
#include "game/actors/spawn_manager.h"
#include "game/core/network_catalogue.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::game {

class InstantiationManagerBase;
class ReferenceHolder;

// Skin values by name; 0 (Default) for a name that is not a skin.
int skinValueOf(std::string_view skinName);

// The queue's network view: a scene view, the same on every peer. Room objects take ids upward
// from 1, so the top of the room range stays clear of them.
inline constexpr int kQueueManagerViewId = scene_views::kQueueManager;

// Key values of the key kinds.
enum class KeyKind : int { Red = 0, Blue = 1, Green = 2, Iron = 3 };
// The networked object name of a key kind ("KeyRed" for 0); empty for another value.
std::string_view keyObjectName(int key);

// Writes the local "Skin" property and creates the local character through `spawner`, in the
// waiting area when the room uses the countdown, otherwise in the start area. Also makes it the
// hub's `character` when the hub has none yet. Null when not in a room or the spawner fails.
kit::NetworkIdentity* enterLocalPlayer(SpawnManager& spawner, ReferenceHolder& hub);

// Runs the entry once when it starts (after the spawner on the same object has set up), as soon
// as the peer is in a room.
class PlayerEntry : public engine::Component {
 public:
  void start() override;
  kit::NetworkIdentity* character() const { return character_.get(); }

 private:
  engine::Routine enterWhenInRoom();
  engine::Ref<kit::NetworkIdentity> character_;
};

class QueueManager : public engine::Component,
                     public kit::ViewIdSource,
                     private relay::ClientListener {
 public:
  static constexpr double kDefaultSecondsToCloseRoom = 600;

  // Scene setting: how long after the clock was first read the room closes without the
  // countdown.
  double secondsToCloseRoom = kDefaultSecondsToCloseRoom;

  // This peer has seen the room closed; the per-frame work stops.
  bool closedRoom() const { return closedRoom_; }
  // Start time (countdown) or closing time (no countdown), on the service clock.
  double timeToStart() const { return timeToStart_; }
  bool isCountDownEnabled() const { return isCountDownEnabled_; }
  // "StartGame" has run on this peer.
  bool hasGameStarted() const { return hasGameStarted_; }

  // Scene references.
  engine::Ref<engine::GameObject> waitText;
  engine::Ref<engine::GameObject> flashPanel;
  engine::Ref<engine::Text> countText;

  // Scene view of the queue; "StartGame" is addressed to it.
  int networkViewId = kQueueManagerViewId;
  int viewId() const override { return networkViewId; }

  // Places the enemies on the master client instead of the population, when set.
  std::function<void()> enemySpawner;

  bool isTimeToStartKnown() const { return timeToStart_ > 0.001; }
  bool isItTimeYet() const;

  // Remotely callable ("StartGame", all, buffered).
  void startGame();
  // Master client: hides the room and, unless it is private, closes it.
  void closeRoom();
  // Removes every copy of a key kind from the map (networked copies on the master client).
  void onKeyPickedUp(int key);

  void awake() override;
  void start() override;
  void update() override;
  void onEnable() override;
  void onDisable() override;

 private:
  // Networking callbacks.
  void onJoinedRoom() override;
  void onRoomPropertiesUpdate(const relay::Properties& changed) override;
  void onRpc(const relay::RpcCall& call) override;

  relay::Client* client() const;
  double serviceTime() const;
  void learnStartTime(double st);
  void spawnEnemies();
  engine::Routine teleportRoutine();

  kit::ListenerRegistration registration_;
  engine::RoutineHandle teleport_;
  // The map population on this object, taken when the queue wakes (or starts).
  engine::Ref<InstantiationManagerBase> instantiationManagerBase_;
  bool closedRoom_ = false;
  double timeToStart_ = 0;
  bool isCountDownEnabled_ = false;
  bool hasGameStarted_ = false;
  // Service time of this peer's last (re)join: calls stamped earlier come from the room buffer.
  double joinedAtServiceTime_ = 0;
};

}  // namespace kh::game
