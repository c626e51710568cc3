#pragma once
// Map population: fills a map scene with what the players look for. Loose items (ammunition,
// batteries, medical kits, stones, coins) are placed locally on every peer from the object pool;
// firearms, keys and escape items are placed once per room as networked room objects by the
// master client of a room not yet populated (room property "IsCreator"); the enemies are placed
// when the match starts. The variants differ only in their counts and a few rules, which are
// their rows of the population table (map/population_table.h).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "game/world/map/population_table.h"
#include "relay/client/client_listener.h"

namespace kh::relay {
class Client;
}

namespace kh::game {

class ReferenceHolder;

class InstantiationManagerBase : public engine::Component, public relay::ClientListener {
 public:
  // Item kinds of the loose items, as counted in the "populated" match event.
  static constexpr std::string_view kLooseKinds[] = {"ShotgunAmmo", "PistolAmmo", "Battery",
                                                     "MedKit",      "Stone",      "Coin"};
  static constexpr double kRoomSettleSeconds = 1.0;
  // Room objects the relay refuses are tried again this often, this many times.
  static constexpr int kRoomRetrySeconds = 1;
  static constexpr int kRoomRetries = 5;

  // Places the enemies as room objects; called on the master client when the match starts.
  virtual void initiateEnemySpawn() = 0;

  void start() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

  // Late population: a room left unpopulated (its first master left before finishing) is
  // populated by the current master when the next player enters.
  void onPlayerEnteredRoom(const relay::Player& player) override;

  // What this peer placed: loose items by item kind, room objects by networked object name.
  const std::map<std::string, int>& localCounts() const { return localCounts_; }
  const std::map<std::string, int>& roomCounts() const { return roomCounts_; }
  // Whether this peer has placed the room's networked objects.
  bool populatedRoom() const { return populatedHere_; }

 protected:
  virtual void initialise() = 0;
  virtual void onJoinedRoomCheck() = 0;

  // Takes a random entry out of the list; null for a missing or empty list.
  engine::Transform* randomSpawnPoint(std::vector<engine::Transform*>* list);
  // True while the room has not been populated ("IsCreator" is not true).
  bool isRoomCreator() const;
  // The saved "LevelChosen".
  int levelChosen();

  // --- shared steps of the variants
  // Init: the row's loose items for the chosen level, then the room routine (its first step
  // runs at once), then the tutorial keys.
  void runInit(const map::PopulationRow& row);
  // Starts the room routine (the InitialiseRoom routine) unless one is running or this peer has
  // populated the room already.
  void startRoomRoutine(const map::PopulationRow& row);
  void spawnEnemies(map::EnemyRule rule);

 private:
  engine::Routine waitForRoomThenInitialise();
  engine::Routine populateRoom(map::PopulationRow row);
  relay::Client* client() const;
  ReferenceHolder* hub();
  // Local copies of a template from the pool, each a child of a junk point.
  void placeLoose(std::string_view kind, const std::string& templateName, int count,
                  bool templateRotation);
  // One room object by name at a point taken from the list; false when the relay refused it
  // (the point goes back to the list).
  bool placeRoomObject(std::string_view name, std::vector<engine::Transform*>& list,
                       bool templateRotation);
  // A room object of the room routine, and the hub list its point comes from.
  struct RoomObject {
    std::string name;
    std::vector<engine::Transform*> ReferenceHolder::*list;
    bool templateRotation;
  };
  // Places it, or keeps it among the unplaced when the relay refuses it.
  void placeForRoom(const RoomObject& object, ReferenceHolder& hub);
  void placeKeySet(ReferenceHolder& hub);
  void reportUnplaced(bool retrying);
  void roomRunEnded(bool populated);
  void emitPopulated(bool withRoom);

  engine::Ref<ReferenceHolder> referenceHolder_;
  bool listening_ = false;
  bool initDone_ = false;
  bool firstRunPending_ = true;
  bool populatedHere_ = false;
  // This peer began placing the room's objects; those the relay refused wait in unplaced_.
  bool roomStarted_ = false;
  std::vector<RoomObject> unplaced_;
  engine::RoutineHandle roomRoutine_;
  std::map<std::string, int> localCounts_;
  std::map<std::string, int> roomCounts_;
};

// A variant whose counts and rules are its row of the population table.
class TablePopulation : public InstantiationManagerBase {
 public:
  const map::PopulationRow& row() const { return row_; }
  void initiateEnemySpawn() override { spawnEnemies(row_.enemies); }

 protected:
  explicit TablePopulation(map::Variant variant) : row_(*map::populationRow(variant)) {}
  void initialise() override { runInit(row_); }
  void onJoinedRoomCheck() override { startRoomRoutine(row_); }

 private:
  const map::PopulationRow& row_;
};

}  // namespace kh::game
