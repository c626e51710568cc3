#pragma once
// Puts one copy of every player's character on every peer, all copies of one character under
// one view id. The owner creates its character, gives it a view id of its actor's range and
// announces it with event 155; the other peers create a copy with that id. Peers already in the
// room announce their own character to a newcomer; a leaving player's copy is removed.
//
// A peer may only announce its own character: a group whose view or owner is not the sender's
// is dropped, as is any malformed payload.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::game {

// Where the local character is placed when it is created.
enum class SpawnArea { Waiting, Start };
std::string_view spawnAreaName(SpawnArea area);  // "waiting" or "start"

// Name of the player character template (see player_template.h).
inline constexpr const char* kPlayerTemplate = "Player";

// A player who dropped and may rejoin.
struct InactivePlayer {
  int playerIndex = -1;
  engine::Vec3 position;
  engine::Quat rotation;
  engine::RoutineHandle removeEvent;
};

class SpawnManager : public engine::Component, private relay::ClientListener {
 public:
  // The character template the spawner instantiates.
  std::string player = kPlayerTemplate;
  // Initial length of players_; it grows by one slot when full.
  int initialCapacity = 4;
  // Seconds an inactive-player record stays.
  float inactiveTimeout = 60;

  const std::string& getCharacterPrefab() const { return player; }

  // Creates the local character at `position` (identity rotation) and announces it. Returns the
  // new character's view, null when no view id could be allocated or the template is missing.
  kit::NetworkIdentity* spawnPlayer(const relay::Player& newPlayer, engine::Vec3 position,
                                    SpawnArea area = SpawnArea::Start);

  // Registers a character: next free slot, indexed by its owner's actor number.
  void addPlayerView(kit::NetworkIdentity& view);

  // The local player's character; null before SpawnPlayer.
  kit::NetworkIdentity* myView() const { return myView_.get(); }
  // Registered characters in order (playerCount_ entries; a destroyed one reads null).
  int playerCount() const { return playerCount_; }
  kit::NetworkIdentity* playerAt(int index) const;
  int capacity() const { return static_cast<int>(players_.size()); }
  // Index of an actor's character in the registered list; -1 when it has none here.
  int playerIndex(int actorNumber) const;
  // The character of an actor on this peer; null when none.
  kit::NetworkIdentity* characterOf(int actorNumber) const;
  // The inactive-player record of an actor, null when there is none.
  const InactivePlayer* inactivePlayer(int actorNumber) const;
  // Owner's actor number of a registered view (as the relay knows it).
  int ownerOf(const kit::NetworkIdentity& view) const;

  void awake() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  // Networking callbacks.
  void onJoinedRoom() override;
  void onPlayerEnteredRoom(const relay::Player& newPlayer) override;
  void onPlayerLeftRoom(const relay::Player& otherPlayer) override;
  void onEvent(const relay::EventData& event) override;

  void onCreateCharacters(const relay::EventData& event);
  void onCopyOwned(const relay::EventData& event);
  void announce(kit::NetworkIdentity& view, const std::vector<int>& targetActors);
  kit::NetworkIdentity* instantiateCharacter(engine::Vec3 position, engine::Quat rotation,
                                             int viewId);
  kit::NetworkIdentity* findView(int viewId) const;
  // Unregisters and destroys the character at `index`, closing the gap.
  void removeAt(int index, const relay::Player* leaving);
  void notify(std::string_view name, int actorNumber, engine::GameObject& character);
  engine::Routine removeRecordLater(int actorNumber, double seconds);

  std::vector<engine::Ref<kit::NetworkIdentity>> players_;
  int playerCount_ = 0;
  std::map<int, int> indexByActorNumber_;
  engine::Ref<kit::NetworkIdentity> myView_;
  std::map<int, InactivePlayer> inactivePlayers_;
  kit::ListenerRegistration registration_;
};

}  // namespace kh::game
