#include "game/world/instantiation_manager_base.h"

#include <nlohmann/json.hpp>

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

ReferenceHolder* InstantiationManagerBase::hub() {
  if (!_referenceHolder) _referenceHolder = GameManager::Instance(world()).ReferenceHolder;
  return _referenceHolder.get();
}

void InstantiationManagerBase::onEnable() {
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
  onDisable();
}

void InstantiationManagerBase::start() {
  _referenceHolder = GameManager::Instance(world()).ReferenceHolder;
  startRoutine(WaitForRoomThenInitialise());
}

engine::Routine InstantiationManagerBase::WaitForRoomThenInitialise() {
  auto ready = [this] {
    relay::Client* net = client();
    return net && net->inRoom() && net->isConnected();
  };
  // Offline the room is there at once; no frame is lost waiting.
  if (!ready()) co_await engine::WaitUntil{ready};
  Initialise();
}

engine::Transform* InstantiationManagerBase::RandomSpawnPoint(
    std::vector<engine::Transform*>* list) {
  if (!list || list->empty()) return nullptr;
  const int index = world().random().intExclusive(0, static_cast<int>(list->size()));
  engine::Transform* point = (*list)[static_cast<std::size_t>(index)];
  list->erase(list->begin() + index);
  return point;
}

bool InstantiationManagerBase::IsRoomCreator() const {
  return !GameManager::Instance(world()).GetRoomPropertyBool(room_keys::IsCreator);
}

int InstantiationManagerBase::LevelChosen() {
  return SavedData::Of(world()).LevelChosen();
}

void InstantiationManagerBase::PlaceLoose(std::string_view kind, const std::string& templateName,
                                          int count, bool templateRotation) {
  int& placed = localCounts_[std::string(kind)];
  ReferenceHolder* h = hub();
  if (!h) return;
  auto& pool = world().requireSystem<engine::ObjectPool>();
  const engine::Quat rotation =
      templateRotation ? populationTemplateRotation(templateName) : engine::Quat{};
  for (int i = 0; i < count; ++i) {
    engine::Transform* point = RandomSpawnPoint(&h->junkSpawnPoints);
    // The junk points ran out: the rest of this kind has nowhere to go.
    if (!point) return;
    if (pool.spawn(templateName, point->position(), rotation, point)) ++placed;
  }
}

bool InstantiationManagerBase::PlaceRoomObject(std::string_view name,
                                               std::vector<engine::Transform*>& list,
                                               bool templateRotation) {
  relay::Client* net = client();
  if (!net) return false;
  engine::Transform* point = RandomSpawnPoint(&list);
  if (!point) return true;  // nowhere to put it; the map is short of points
  const engine::Quat rotation =
      templateRotation ? populationTemplateRotation(name) : engine::Quat{};
  const int viewId = net->instantiate(std::string(name), toWire(point->position()),
                                      toWire(rotation), {}, /*roomObject=*/true);
  if (viewId == 0) return false;
  ++roomCounts_[std::string(name)];
  return true;
}

void InstantiationManagerBase::PlaceKeySet(ReferenceHolder& h) {
  for (std::string_view key : {network_objects::KeyBlue, network_objects::KeyRed,
                               network_objects::KeyIron, network_objects::KeyGreen})
    PlaceRoomObject(key, h.floorSpawnPoints, false);
}

void InstantiationManagerBase::RunInit(const LooseItemCounts& counts, engine::Routine roomRoutine) {
  for (std::string_view kind : kLooseKinds) localCounts_[std::string(kind)] = 0;
  if (ReferenceHolder* h = hub()) {
    PlaceLoose("ShotgunAmmo", h->ShotgunAmmo, counts.shotgunAmmo, true);
    PlaceLoose("PistolAmmo", h->PistolAmmo, counts.pistolAmmo, true);
    PlaceLoose("Battery", h->Battery, counts.batteries, true);
    PlaceLoose("MedKit", h->MedKit, kMedKits, false);
    PlaceLoose("Stone", h->stoneTemplate, kStones, false);
    PlaceLoose("Coin", h->coinTemplate, counts.coins, true);
  }

  StartRoomRoutine(std::move(roomRoutine));

  if (GameManager::Instance(world()).tutorialMode) {
    if (ReferenceHolder* h = hub()) {
      for (std::string_view key : {network_objects::KeyBlue, network_objects::KeyRed,
                                   network_objects::KeyIron, network_objects::KeyGreen})
        for (int i = 0; i < kTutorialKeysPerColour; ++i)
          PlaceRoomObject(key, h->floorSpawnPoints, false);
    }
  }

  initDone_ = true;
  if (!firstRunPending_) EmitPopulated(!roomCounts_.empty());
}

void InstantiationManagerBase::StartRoomRoutine(engine::Routine roomRoutine) {
  // A second run while one is under way, or after this peer placed everything but before the
  // room property came back from the server, would place every object twice.
  if (roomRoutine_.running() || populatedHere_) {
    if (firstRunPending_) RoomRunEnded(false);
    return;
  }
  roomRoutine_ = startRoutine(std::move(roomRoutine));
}

engine::Routine InstantiationManagerBase::PopulateRoom(RoomPlan plan) {
  relay::Client* net = client();
  ReferenceHolder* h = hub();
  if (!net || !h || !net->isMasterClient() || !IsRoomCreator()) {
    RoomRunEnded(false);
    co_return;
  }

  for (int i = 0; i < plan.pistols; ++i) PlaceRoomObject(h->Pistol, h->WeaponSpawnPoints, true);
  for (int i = 0; i < plan.shotguns; ++i) PlaceRoomObject(h->Shotgun, h->WeaponSpawnPoints, true);

  if (!GameManager::Instance(world()).tutorialMode) {
    co_await engine::EndOfFrame{};
    if (!(h = hub())) co_return;
    PlaceKeySet(*h);
    if (plan.extraKeySetAllowed && GameManager::Instance(world()).SpawnExtraKeys()) {
      co_await engine::EndOfFrame{};
      if (!(h = hub())) co_return;
      PlaceKeySet(*h);
    }
  }

  PlaceRoomObject(network_objects::Fuse, h->fuseSpawnPoint, false);
  PlaceRoomObject(network_objects::IDCard, h->cardSpawnPoint, false);
  PlaceRoomObject(network_objects::Fuel, h->fuelSpawnPoint, false);
  PlaceRoomObject(network_objects::Crowbar, h->crowBarSpawnPoint, false);

  // Only now, with every object placed, is the room marked populated.
  GameManager::Instance(world()).SetPropertyBool(true, room_keys::IsCreator);
  populatedHere_ = true;
  if ((net = client())) net->flush();
  RoomRunEnded(true);
  co_await engine::WaitSeconds{kRoomSettleSeconds};
}

void InstantiationManagerBase::RoomRunEnded(bool populated) {
  if (firstRunPending_) {
    firstRunPending_ = false;
    // Init reports once it has placed the tutorial keys too.
    if (initDone_) EmitPopulated(!roomCounts_.empty());
    return;
  }
  if (populated) EmitPopulated(true);
}

void InstantiationManagerBase::EmitPopulated(bool withRoom) {
  nlohmann::json fields = nlohmann::json::object();
  fields["local"] = nlohmann::json::object();
  for (const auto& [kind, count] : localCounts_) fields["local"][kind] = count;
  if (withRoom) {
    fields["room"] = nlohmann::json::object();
    for (const auto& [name, count] : roomCounts_) fields["room"][name] = count;
  }
  MatchEvents::emit(world(), "populated", std::move(fields));
}

void InstantiationManagerBase::onPlayerEnteredRoom(const relay::Player& player) {
  (void)player;
  relay::Client* net = client();
  if (!net || !net->isMasterClient()) return;
  if (!IsRoomCreator()) return;
  OnJoinedRoomCheck();
}

void InstantiationManagerBase::SpawnEnemies(EnemyRule rule) {
  relay::Client* net = client();
  ReferenceHolder* h = hub();
  if (!net || !h) return;
  const GameManager& gm = GameManager::Instance(world());
  const bool offline = gm.IsOfflineMode;
  const int count = gm.enemyNos;

  struct Enemy {
    std::string_view name;
    engine::Transform* position;
  };
  const Enemy dedoro{network_objects::Dedoro, h->groundFloorEnemyPos};
  const Enemy zavezid{network_objects::Zavezid, h->upperFloorEnemyPos};
  const Enemy rizov{network_objects::Rizov, h->baseFloorEnemy};
  std::vector<Enemy> order;
  if (rule == EnemyRule::A) {
    if (offline ? count > 1 : true) order.push_back(zavezid);
    if (offline ? count > 2 : gm.EnableThirdEnemy()) order.push_back(rizov);
    order.push_back(dedoro);
  } else {
    order.push_back(dedoro);
    if (offline ? count > 1 : true) order.push_back(zavezid);
    if (offline ? count >= 3 : true) order.push_back(rizov);
  }

  for (const Enemy& enemy : order) {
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
