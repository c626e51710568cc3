/*
 * Fills a map in two strands that start() sets off once the peer is connected and in a room.
 * runInit places the loose items from the local pool, then starts populateRoom, a routine that
 * creates the shared objects only on the master client of a room whose IsCreator property is not
 * yet true. Both strands draw from the hub's spawn point lists, which shrink as points are taken.
 * The flags initDone_, firstRunPending_ and populatedHere_ decide which strand sends the
 * "populated" event, since either may finish first. Objects the relay refuses wait in unplaced_
 * for a later try.
 */
#include "game/world/instantiation_manager_base.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "engine/core/world.h"
#include "engine/pool/object_pool.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network.h"
#include "game/core/network_catalogue.h"
#include "game/core/saved_data.h"
#include "game/world/population_templates.h"
#include "game/world/reference_holder.h"
#include "relay/client/client.h"

namespace kh::game {

namespace {

relay::Vector3 toWire(engine::Vec3 v) {
  return {v.x, v.y, v.z};
}
relay::Quaternion toWire(engine::Quat q) {
  return {q.x, q.y, q.z, q.w};
}

}  // namespace

relay::Client* InstantiationManagerBase::client() const {
  return networkClient(world());
}

// Fetches the hub again whenever the stored reference is empty. The result can still be null, so
// callers test it.
ReferenceHolder* InstantiationManagerBase::hub() {
  if (!referenceHolder_) referenceHolder_ = GameManager::instance(world()).referenceHolder;
  return referenceHolder_.get();
}

void InstantiationManagerBase::onEnable() {
  // Keeps the listener from being added twice. The flag is set only when there was a client, so a
  // later enable can still register.
  if (listening_) return;
  if (relay::Client* net = client()) {
    net->addListener(this);
    listening_ = true;
  }
}

void InstantiationManagerBase::onDisable() {
  if (!listening_) return;
  if (relay::Client* net = client()) net->removeListener(this);
  listening_ = false;
}

void InstantiationManagerBase::onDestroy() {
  // Does nothing when the component was disabled before, because listening_ is false by then.
  onDisable();
}

void InstantiationManagerBase::start() {
  referenceHolder_ = GameManager::instance(world()).referenceHolder;
  startRoutine(waitForRoomThenInitialise());
}

engine::Routine InstantiationManagerBase::waitForRoomThenInitialise() {
  // The client is looked up on each check, so one that appears during the wait is noticed.
  auto ready = [this] {
    relay::Client* net = client();
    return net && net->inRoom() && net->isConnected();
  };
  // Offline the room is there at once; no frame is lost waiting.
  if (!ready()) co_await engine::WaitUntil{ready};
  initialise();
}

engine::Transform* InstantiationManagerBase::randomSpawnPoint(
    std::vector<engine::Transform*>* list) {
  if (!list || list->empty()) return nullptr;
  // The upper bound is excluded: a list of 5 gives an index from 0 to 4. Erasing the entry keeps
  // two objects off one point, and since the list is the hub's own, every kind that draws from it
  // shares what is left.
  const int index = world().random().intExclusive(0, static_cast<int>(list->size()));
  engine::Transform* point = (*list)[static_cast<std::size_t>(index)];
  list->erase(list->begin() + index);
  return point;
}

bool InstantiationManagerBase::isRoomCreator() const {
  // The property belongs to the room, not to this peer, so it reads the same for the others too.
  // Callers that go on to place objects therefore also test isMasterClient().
  return !GameManager::instance(world()).getRoomPropertyBool(room_keys::IsCreator);
}

int InstantiationManagerBase::levelChosen() {
  return SavedData::of(world()).levelChosen();
}

void InstantiationManagerBase::placeLoose(std::string_view kind, const std::string& templateName,
                                          int count, bool templateRotation) {
  int& placed = localCounts_[std::string(kind)];
  ReferenceHolder* h = hub();
  if (!h) return;
  auto& pool = world().requireSystem<engine::ObjectPool>();
  const engine::Quat rotation =
      templateRotation ? populationTemplateRotation(templateName) : engine::Quat{};
  for (int i = 0; i < count; ++i) {
    engine::Transform* point = randomSpawnPoint(&h->junkSpawnPoints);
    // The junk points ran out: the rest of this kind has nowhere to go.
    if (!point) return;
    // Counts only copies the pool delivered. The point is used up either way.
    if (pool.spawn(templateName, point->position(), rotation, point)) ++placed;
  }
}

// False means "try again later": there was no client or the relay refused. True means the object
// needs no further try, which includes the case of an empty point list, where nothing is placed or
// counted.
bool InstantiationManagerBase::placeRoomObject(std::string_view name,
                                               std::vector<engine::Transform*>& list,
                                               bool templateRotation) {
  relay::Client* net = client();
  if (!net) return false;
  engine::Transform* point = randomSpawnPoint(&list);
  if (!point) return true;  // nowhere to put it; the map is short of points
  const engine::Quat rotation =
      templateRotation ? populationTemplateRotation(name) : engine::Quat{};
  const int viewId = net->instantiate(std::string(name), toWire(point->position()),
                                      toWire(rotation), {}, /*roomObject=*/true);
  if (viewId == 0) {
    // The point stays free for the next try.
    list.push_back(point);
    return false;
  }
  ++roomCounts_[std::string(name)];
  return true;
}

void InstantiationManagerBase::placeForRoom(const RoomObject& object, ReferenceHolder& h) {
  if (!placeRoomObject(object.name, h.*object.list, object.templateRotation))
    unplaced_.push_back(object);
}

void InstantiationManagerBase::placeKeySet(ReferenceHolder& h) {
  // One set takes four floor points, so with the extra set the keys use eight.
  for (std::string_view key : {network_objects::KeyBlue, network_objects::KeyRed,
                               network_objects::KeyIron, network_objects::KeyGreen})
    placeForRoom({std::string(key), &ReferenceHolder::floorSpawnPoints, false}, h);
}

void InstantiationManagerBase::reportUnplaced(bool retrying) {
  nlohmann::json names = nlohmann::json::array();
  std::string list;
  for (const RoomObject& object : unplaced_) {
    names.push_back(object.name);
    list += (list.empty() ? "" : ", ") + object.name;
  }
  world().log(engine::Log::Level::Error,
              "The relay refused " + std::to_string(unplaced_.size()) + " room objects (" + list +
                  "); the room is not populated" +
                  (retrying ? ", trying again in " + std::to_string(kRoomRetrySeconds) + " s."
                            : " and this peer gives up."));
  MatchEvents::emit(world(), "room_objects_refused", {{"refused", names}, {"retrying", retrying}});
}

// The order matters. The loose items go first, the room routine then runs up to its first wait,
// and the tutorial keys follow. Only after that is initDone_ set, so the report counts the
// tutorial keys too.
void InstantiationManagerBase::runInit(const map::PopulationRow& row) {
  const int level = levelChosen();
  // Gives every kind an entry, so the event lists a 0 for kinds that found no point.
  for (std::string_view kind : kLooseKinds) localCounts_[std::string(kind)] = 0;
  if (ReferenceHolder* h = hub()) {
    // All six kinds draw from junkSpawnPoints, so this order is also their priority. With 10
    // points, 6 shotgun and 3 pistol ammo leave one point for a battery, and the kinds after it
    // get none.
    placeLoose("ShotgunAmmo", h->shotgunAmmo, row.shotgunAmmo.at(level), true);
    placeLoose("PistolAmmo", h->pistolAmmo, row.pistolAmmo.at(level), true);
    placeLoose("Battery", h->battery, row.batteries, true);
    placeLoose("MedKit", h->medKit, map::kMedKits, false);
    placeLoose("Stone", h->stoneTemplate, map::kStones, false);
    placeLoose("Coin", h->coinTemplate, row.coins, true);
  }

  startRoomRoutine(row);

  // populateRoom leaves out its key sets in tutorial mode, so the keys are placed here. A refused
  // key is not kept for another try.
  if (GameManager::instance(world()).tutorialMode) {
    if (ReferenceHolder* h = hub()) {
      for (std::string_view key : {network_objects::KeyBlue, network_objects::KeyRed,
                                   network_objects::KeyIron, network_objects::KeyGreen})
        for (int i = 0; i < map::kTutorialKeysPerColour; ++i)
          placeRoomObject(key, h->floorSpawnPoints, false);
    }
  }

  initDone_ = true;
  // The first run may have ended inside startRoomRoutine, as on a peer that is not the master;
  // roomRunEnded stayed silent then because initDone_ was false, so the report goes out here. If
  // the run is still waiting, roomRunEnded sends it later.
  if (!firstRunPending_) emitPopulated(populatedHere_);
}

void InstantiationManagerBase::startRoomRoutine(const map::PopulationRow& row) {
  // A second run while one is under way, or after this peer placed everything but before the
  // room property came back from the server, would place every object twice.
  if (roomRoutine_.running() || populatedHere_) {
    // Closes the first run as one without room objects. A run still under way reports again, with
    // the room, once it has placed everything.
    if (firstRunPending_) roomRunEnded(false);
    return;
  }
  roomRoutine_ = startRoutine(populateRoom(row));
}

// The row is taken by value because the routine lives on across its waits, when a reference from
// the caller might no longer hold.
engine::Routine InstantiationManagerBase::populateRoom(map::PopulationRow row) {
  relay::Client* net = client();
  ReferenceHolder* h = hub();
  if (!net || !h || !net->isMasterClient() || !isRoomCreator()) {
    roomRunEnded(false);
    co_return;
  }

  // The full list is worked through once per peer. A later run that began at the top again would
  // double the objects already placed.
  if (!roomStarted_) {
    roomStarted_ = true;
    for (int i = 0; i < row.pistols; ++i)
      placeForRoom({h->pistol, &ReferenceHolder::weaponSpawnPoints, true}, *h);
    for (int i = 0; i < row.shotguns; ++i)
      placeForRoom({h->shotgun, &ReferenceHolder::weaponSpawnPoints, true}, *h);

    if (!GameManager::instance(world()).tutorialMode) {
      co_await engine::EndOfFrame{};
      // The hub can disappear while the routine waits, so the pointer is fetched again before it
      // is used.
      if (!(h = hub())) co_return;
      placeKeySet(*h);
      if (row.extraKeySetAllowed && GameManager::instance(world()).tuning().spawnExtraKeys) {
        co_await engine::EndOfFrame{};
        if (!(h = hub())) co_return;
        placeKeySet(*h);
      }
    }

    placeForRoom({std::string(network_objects::Fuse), &ReferenceHolder::fuseSpawnPoint, false}, *h);
    placeForRoom({std::string(network_objects::IDCard), &ReferenceHolder::cardSpawnPoint, false},
                 *h);
    placeForRoom({std::string(network_objects::Fuel), &ReferenceHolder::fuelSpawnPoint, false}, *h);
    placeForRoom(
        {std::string(network_objects::Crowbar), &ReferenceHolder::crowBarSpawnPoint, false}, *h);
  } else {
    // A run after one that gave up: only what the relay refused then.
    for (RoomObject& object : std::exchange(unplaced_, {})) placeForRoom(object, *h);
  }

  // What the relay refused is tried again a few times; a room that lacks an object is not
  // marked populated.
  for (int retry = 1; !unplaced_.empty(); ++retry) {
    // With kRoomRetries at 5, passes 1 to 5 report "trying again" and wait, and pass 6 reports
    // that the peer gives up. An object thus gets its first try and five more.
    reportUnplaced(retry <= kRoomRetries);
    // The first run reports now what it placed, as one that did not populate the room.
    if (firstRunPending_) roomRunEnded(false);
    if (retry > kRoomRetries) {
      roomRunEnded(false);
      co_return;
    }
    co_await engine::WaitSeconds{kRoomRetrySeconds};
    net = client();
    h = hub();
    // The master role may have moved, or another peer may have populated the room, during the
    // wait. unplaced_ is kept, so a later run on this peer can go on from there.
    if (!net || !h || !net->isMasterClient() || !isRoomCreator()) {
      roomRunEnded(false);
      co_return;
    }
    // The list is emptied before the loop, because placeForRoom appends to unplaced_ whatever is
    // refused again; looping over the member itself would break the iteration.
    for (RoomObject& object : std::exchange(unplaced_, {})) placeForRoom(object, *h);
  }

  // Only now, with every object placed, is the room marked populated.
  GameManager::instance(world()).setPropertyBool(true, room_keys::IsCreator);
  // Set beside the room property so that startRoomRoutine turns away a second run even before the
  // property is back from the server.
  populatedHere_ = true;
  if ((net = client())) net->flush();
  roomRunEnded(true);
  co_await engine::WaitSeconds{kRoomSettleSeconds};
}

// The first run is reported once, whatever its outcome, because the loose items have to be
// announced. Later runs are reported only when they populated the room.
void InstantiationManagerBase::roomRunEnded(bool populated) {
  if (firstRunPending_) {
    firstRunPending_ = false;
    // Init reports once it has placed the tutorial keys too.
    if (initDone_) emitPopulated(populatedHere_);
    return;
  }
  if (populated) emitPopulated(true);
}

void InstantiationManagerBase::emitPopulated(bool withRoom) {
  nlohmann::json fields = nlohmann::json::object();
  fields["local"] = nlohmann::json::object();
  for (const auto& [kind, count] : localCounts_) fields["local"][kind] = count;
  // The "room" field is left out unless this peer populated the room, so its presence tells the
  // two reports apart.
  if (withRoom) {
    fields["room"] = nlohmann::json::object();
    for (const auto& [name, count] : roomCounts_) fields["room"][name] = count;
  }
  MatchEvents::emit(world(), "populated", std::move(fields));
}

void InstantiationManagerBase::onPlayerEnteredRoom(const relay::Player&) {
  relay::Client* net = client();
  // Every peer hears of the new player, but only the master may populate, and only while the
  // property is not true.
  if (!net || !net->isMasterClient()) return;
  if (!isRoomCreator()) return;
  onJoinedRoomCheck();
}

// Offline, enemyNos sets the number: 1 gives Dedoro alone, 2 adds Zavezid and 3 adds Rizov.
// Online, Zavezid and Dedoro are always in the list, and under rule A Rizov depends on
// enableThirdEnemy. Rule A also puts Dedoro last instead of first.
void InstantiationManagerBase::spawnEnemies(map::EnemyRule rule) {
  relay::Client* net = client();
  ReferenceHolder* h = hub();
  if (!net || !h) return;
  const GameManager& gm = GameManager::instance(world());
  const bool offline = gm.isOfflineMode;
  const int count = gm.enemyNos;

  struct Enemy {
    std::string_view name;
    engine::Transform* position;
  };
  const Enemy dedoro{network_objects::Dedoro, h->groundFloorEnemyPos};
  const Enemy zavezid{network_objects::Zavezid, h->upperFloorEnemyPos};
  const Enemy rizov{network_objects::Rizov, h->baseFloorEnemy};
  std::vector<Enemy> order;
  if (rule == map::EnemyRule::A) {
    if (offline ? count > 1 : true) order.push_back(zavezid);
    if (offline ? count > 2 : gm.tuning().enableThirdEnemy) order.push_back(rizov);
    order.push_back(dedoro);
  } else {
    order.push_back(dedoro);
    if (offline ? count > 1 : true) order.push_back(zavezid);
    if (offline ? count >= 3 : true) order.push_back(rizov);
  }

  for (const Enemy& enemy : order) {
    // An enemy without a position in this map is left out. One the relay refuses is skipped
    // without another try and without an event.
    if (!enemy.position) continue;
    const engine::Vec3 p = enemy.position->position();
    const int viewId =
        net->instantiate(std::string(enemy.name), toWire(p), toWire(engine::Quat{}), {}, true);
    if (viewId == 0) continue;
    MatchEvents::emit(world(), "enemy_spawned",
                      {{"name", std::string(enemy.name)}, {"position", {p.x, p.y, p.z}}});
  }
}

}  // namespace kh::game
