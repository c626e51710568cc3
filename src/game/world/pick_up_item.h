#pragma once
// What the interaction rules act on by kind: keys, escape items, firearms, ammunition, medical
// kits, batteries, stones, coins, and the fixed objective objects (generator, fuse box, wooden
// planks). A networked item goes for every peer and for later joiners (a buffered "RPC_Destroy";
// the peer with authority then destroys the room object); a loose item goes only on the peer
// that took it. Items outline themselves while the local player's "Outliner" sensor is near.
//
// "RPC_Destroy" and "RPC_setTrigger" are honoured only from peers that may send them: a removal
// of a key or escape item only once the room records it as taken (the taker writes the flag
// first, so it always arrives first), of planks only once the crowbar is taken; the throw
// trigger only from the peer that controls the item's view. A room object that lies in a
// drawer's place slides with that drawer.
//
// A peer that drops out and rejoins keeps its copies of the room objects, and those taken while
// it was away are destroyed without a word to it; it drops them by what the room records:
// a key's or escape item's flag, or "Taken<view id>" for the rest, written by the taker. A
// player's view id is handed out again once its object is gone, so a firearm dropped under the id
// of one taken before voids that record.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/audio/audio_clip.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::engine {
class AudioSource;
class Collider;
class Outline;
}  // namespace kh::engine

namespace kh::game {

// The outline rule of everything the player can tap: an "Outliner" collider entering the trigger
// shows the outline for 5 s (every entry starts its own timer, none is cancelled); leaving hides
// it at once. Without an outline effect nothing happens.
class OutlineOnApproach {
 public:
  static constexpr double kOutlineSeconds = 5.0;
  static constexpr std::string_view kOutlinerTag = "Outliner";

  // Takes the object's outline effect (may be absent).
  void fetch(engine::GameObject& object);
  engine::Outline* outline() const { return highlight_.get(); }
  void show(bool shown);
  // From the owner's trigger callbacks; `owner` runs the timer.
  void entered(engine::Component& owner, engine::Collider& other);
  void left(engine::Collider& other);

 private:
  engine::Routine disableOutliner();
  engine::Ref<engine::Outline> highlight_;
};

class PickUpItem : public engine::Component, private relay::ClientListener {
 public:
  // The item kinds; a kind's name is also the key of its room property.
  enum class State : int {
    RedKey = 0,
    BlueKey = 1,
    GreenKey = 2,
    IronKey = 3,
    Fuse = 4,
    IdCard = 5,
    Fuel = 6,
    CrowBar = 7,
    Generator = 8,
    WoodenPlanks = 9,
    FuseBox = 10,
    Alarm = 11,
    Pistol = 12,
    AssaultRifle = 13,
    Shotgun = 14,
    PistolAmmo = 15,
    AssaultRifleAmmo = 16,
    ShotgunAmmo = 17,
    MedKit = 18,
    Battery = 19,
  };
  static constexpr int kStateCount = 20;
  static constexpr double kThrowSeconds = 2;
  static constexpr double kTickingSeconds = 10;
  static constexpr double kAlarmSeconds = 7;

  // "RedKey" for RedKey...; empty for a value outside the kinds.
  static std::string_view stateName(State kind);
  static std::optional<State> stateFromName(std::string_view name);

  State item = State::RedKey;
  engine::AudioClipPtr tickingSound;
  engine::AudioClipPtr alarmSound;

  State getItemType() const { return item; }
  // The junk spawner that produced this item (it goes with the item).
  engine::Ref<engine::GameObject> junkSpawner;

  // Removal on every peer, later joiners included.
  void destroyObj();
  // Removal on this peer only: the junk spawner first, then back to the pool (or destroyed).
  void deSpawn();
  void enableSound();
  void resetThrowTrigger() { isThrowing_ = false; }

  bool isThrowing() const { return isThrowing_; }
  bool alarmRunning() const { return alarmRoutine_.running(); }
  bool parented() const { return parented_; }
  int viewId() const { return kit::viewIdOf(gameObject()); }
  OutlineOnApproach& highlight() { return highlight_; }

  // The room property that records a networked item without an item flag as taken.
  static std::string takenKey(int viewId);
  // A networked item the room records as taken (its flag, or its own record).
  bool takenForTheRoom() const;

  // The remote calls' effects, as every peer runs them.
  void rpcDestroy();
  void rpcSetTrigger();

  void awake() override;
  void start() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;
  void onTriggerEnter(engine::Collider& other) override;
  void onTriggerExit(engine::Collider& other) override;
  void onCollisionEnter(const engine::Collision& collision) override;

 private:
  void onRpc(const relay::RpcCall& call) override;
  void onJoinedRoom() override;
  void dropIfTaken();
  // Whether the room's shared state allows the removal that a peer asked for.
  bool removalAllowed() const;
  engine::Routine alarm();

  engine::Ref<engine::AudioSource> source_;
  OutlineOnApproach highlight_;
  engine::RoutineHandle alarmRoutine_;
  bool isThrowing_ = false;
  bool parented_ = false;
  kit::ListenerRegistration registration_;
};

// The colour of a key object; the start queue removes every key of a colour once it is taken.
class KeyType : public engine::Component {
 public:
  enum class Keys : int { RedKey = 0, BlueKey = 1, GreenKey = 2, IronKey = 3 };
  Keys key = Keys::RedKey;
};

// The room property of a kind that is taken or done once for the room (keys, escape items,
// generator, fuse box); null for the others.
std::optional<std::string_view> itemFlag(PickUpItem::State kind);

}  // namespace kh::game
