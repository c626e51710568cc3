/*
 * Creates, tracks and removes the networked player characters of a room. spawnPlayer allocates a
 * view id, builds the local character and announces it as an event; onCreateCharacters on the
 * receiving peers checks that event and builds a copy, and onPlayerLeftRoom takes the character
 * away again. The characters fill the first playerCount_ slots of players_ without gaps, and
 * indexByActorNumber_ maps an actor number to its slot, so the two must change together. The relay
 * client is reached through the registration made in onEnable, and without it spawnPlayer fails.
 */
#include "game/actors/spawn_manager.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/core/world.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "kit/event_bus.h"
#include "relay/client/client.h"

namespace kh::game {

namespace {

constexpr std::size_t kGroupSize = 4;
// More than a room can hold; anything longer is not one of ours.
constexpr std::size_t kMaxGroups = 16;

bool finite(float v) {
  return std::isfinite(v);
}

struct CharacterGroup {
  engine::Vec3 position;
  engine::Quat rotation;
  int viewId = 0;
  int ownerActor = 0;
};

// One group of event 155, or nothing when its entries have the wrong types or values.
std::optional<CharacterGroup> readGroup(const relay::ValueArray& entries, std::size_t first) {
  // Reads four consecutive entries without a bounds check, so the caller must make sure that
  // `first` has three more entries behind it. An entry of another type yields a null pointer and
  // rejects the group.
  const auto* position = entries[first].get<relay::Vector3>();
  const auto* rotation = entries[first + 1].get<relay::Quaternion>();
  const auto* viewId = entries[first + 2].get<std::int32_t>();
  const auto* owner = entries[first + 3].get<std::int32_t>();
  if (!position || !rotation || !viewId || !owner) return std::nullopt;
  if (!finite(position->x) || !finite(position->y) || !finite(position->z)) return std::nullopt;
  if (!finite(rotation->x) || !finite(rotation->y) || !finite(rotation->z) || !finite(rotation->w))
    return std::nullopt;
  CharacterGroup group;
  group.position = {position->x, position->y, position->z};
  const engine::Quat q{rotation->x, rotation->y, rotation->z, rotation->w};
  // A rotation of almost zero length has no direction to normalise, so it becomes the identity
  // instead of rejecting the group. Other lengths are scaled: (0, 0, 0, 2) has a dot product of 4
  // and becomes (0, 0, 0, 1).
  group.rotation = q.dot(q) > 1e-12f ? q.normalized() : engine::Quat::identity();
  group.viewId = *viewId;
  group.ownerActor = *owner;
  if (group.viewId < 1 || group.ownerActor < 1) return std::nullopt;
  return group;
}

relay::ValueArray groupOf(const engine::Transform& transform, int viewId, int ownerActor) {
  const engine::Vec3 p = transform.position();
  const engine::Quat q = transform.rotation();
  return {relay::Value(relay::Vector3{p.x, p.y, p.z}),
          relay::Value(relay::Quaternion{q.x, q.y, q.z, q.w}), relay::Value(std::int32_t{viewId}),
          relay::Value(std::int32_t{ownerActor})};
}

}  // namespace

std::string_view spawnAreaName(SpawnArea area) {
  return area == SpawnArea::Waiting ? "waiting" : "start";
}

void SpawnManager::awake() {
  // The vector's size is capacity, filled with null, while playerCount_ says how many slots are in
  // use. A negative initialCapacity counts as 0.
  players_.assign(static_cast<std::size_t>(std::max(0, initialCapacity)), nullptr);
  playerCount_ = 0;
  indexByActorNumber_.clear();
}

void SpawnManager::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
}

void SpawnManager::onDisable() {
  registration_.reset();
}

void SpawnManager::onDestroy() {
  registration_.reset();
}

kit::NetworkIdentity* SpawnManager::playerAt(int index) const {
  // Takes the -1 that playerIndex returns for an unknown actor, which lets characterOf chain the
  // two calls without a check of its own.
  if (index < 0 || index >= playerCount_) return nullptr;
  return players_[static_cast<std::size_t>(index)].get();
}

int SpawnManager::playerIndex(int actorNumber) const {
  auto it = indexByActorNumber_.find(actorNumber);
  return it == indexByActorNumber_.end() ? -1 : it->second;
}

kit::NetworkIdentity* SpawnManager::characterOf(int actorNumber) const {
  return playerAt(playerIndex(actorNumber));
}

const InactivePlayer* SpawnManager::inactivePlayer(int actorNumber) const {
  auto it = inactivePlayers_.find(actorNumber);
  return it == inactivePlayers_.end() ? nullptr : &it->second;
}

int SpawnManager::ownerOf(const kit::NetworkIdentity& view) const {
  relay::Client* client = registration_.client();
  // With no client to ask, the owner is worked out from the id by integer division: view id 3001
  // gives actor 3.
  if (!client) return view.viewId() / 1000;
  return client->ownerOf(view.viewId());
}

void SpawnManager::addPlayerView(kit::NetworkIdentity& view) {
  // Grows only when every slot is in use. removeAt lowers the count but keeps the vector's size,
  // so a freed slot is used again first.
  if (playerCount_ == static_cast<int>(players_.size())) players_.emplace_back();
  players_[static_cast<std::size_t>(playerCount_)] = &view;
  indexByActorNumber_[ownerOf(view)] = playerCount_;
  ++playerCount_;
}

kit::NetworkIdentity* SpawnManager::instantiateCharacter(engine::Vec3 position,
                                                         engine::Quat rotation, int viewId) {
  engine::GameObject* object = nullptr;
  kit::NetworkIdentity* view = nullptr;
  {
    // The view id is in place before any component of the character wakes.
    engine::World::Construction construction(world());
    object = world().instantiate(player, position, rotation);
    if (!object) return nullptr;
    view = object->getComponent<kit::NetworkIdentity>();
    if (view) view->setViewId(viewId);
  }
  // An object without a view cannot be registered or announced, so it is destroyed here; a null
  // result means that no character is left behind.
  if (!view) {
    world().log(engine::Log::Level::Error, "The character template has no network view.");
    world().destroy(*object);
    return nullptr;
  }
  return view;
}

kit::NetworkIdentity* SpawnManager::spawnPlayer(const relay::Player& newPlayer,
                                                engine::Vec3 position, SpawnArea area) {
  if (auto it = inactivePlayers_.find(newPlayer.actorNumber); it != inactivePlayers_.end()) {
    // The pending removal is stopped before its record goes; left running, it could later erase a
    // newer record of the same actor.
    stopRoutine(it->second.removeEvent);
    inactivePlayers_.erase(it);
  }
  relay::Client* client = registration_.client();
  // A missing client gives id 0 and so takes the same failure path as a refused allocation. Past
  // that check the client is known to be non-null.
  const int viewId = client ? client->allocateViewId(newPlayer.actorNumber) : 0;
  if (viewId < 1) {
    world().log(engine::Log::Level::Error, "Failed to allocate a ViewId.");
    return nullptr;
  }
  kit::NetworkIdentity* view = instantiateCharacter(position, engine::Quat::identity(), viewId);
  if (!view) return nullptr;
  client->transferOwnership(viewId, 0);
  client->transferOwnership(viewId, newPlayer.actorNumber);
  announce(*view, {});
  // Remembered so that the character can be announced again. announce does nothing outside a room,
  // and onJoinedRoom then makes up for it.
  myView_ = view;
  // Registered under the actor it was allocated for, whatever the ownership echo says yet.
  if (playerCount_ == static_cast<int>(players_.size())) players_.emplace_back();
  players_[static_cast<std::size_t>(playerCount_)] = view;
  indexByActorNumber_[newPlayer.actorNumber] = playerCount_;
  ++playerCount_;
  const engine::Vec3 p = view->transform().position();
  MatchEvents::emit(world(), "spawned",
                    {{"view_id", viewId},
                     {"position", {p.x, p.y, p.z}},
                     {"area", std::string(spawnAreaName(area))}});
  // Raised after registration, so a listener can already find the character through characterOf.
  notify(kit::kOnPlayerEnteredRoom, newPlayer.actorNumber, view->gameObject());
  return view;
}

void SpawnManager::announce(kit::NetworkIdentity& view, const std::vector<int>& targetActors) {
  relay::Client* client = registration_.client();
  if (!client || !client->inRoom()) return;
  relay::Client::EventOptions options;
  options.receivers = relay::ReceiverGroup::Others;
  options.targetActors = targetActors;
  options.reliable = true;
  // The local actor is written as the owner because receivers skip a group whose owner differs
  // from the event's sender.
  const int owner = client->localActorNumber();
  client->raiseEvent(event_codes::CreatePlayerCharacter,
                     relay::Value(groupOf(view.transform(), view.viewId(), owner)), options);
}

void SpawnManager::onJoinedRoom() {
  if (kit::NetworkIdentity* view = myView_.get()) announce(*view, {});
}

void SpawnManager::onPlayerEnteredRoom(const relay::Player& newPlayer) {
  kit::NetworkIdentity* view = myView_.get();
  if (!view || newPlayer.isLocal) return;
  relay::Client* client = registration_.client();
  if (client && newPlayer.actorNumber == client->localActorNumber()) return;
  // Addressed to the newcomer alone, since the peers already in the room were told earlier.
  announce(*view, {newPlayer.actorNumber});
}

void SpawnManager::onEvent(const relay::EventData& event) {
  // Both handlers dereference the payload without a check of their own.
  if (!event.payload) return;
  if (event.code == event_codes::CreatePlayerCharacter) onCreateCharacters(event);
  if (event.code == event_codes::CopyOwnedByReceiver) onCopyOwned(event);
}

kit::NetworkIdentity* SpawnManager::findView(int viewId) const {
  // Searches the world instead of players_, and passes over destroyed objects so that one on its
  // way out does not block a new copy with the same view id.
  for (auto* view : world().findObjectsOfType<kit::NetworkIdentity>(true))
    if (view->viewId() == viewId && !view->gameObject().destroyed()) return view;
  return nullptr;
}

void SpawnManager::onCreateCharacters(const relay::EventData& event) {
  relay::Client* client = registration_.client();
  const auto* entries = event.payload->get<relay::ValueArray>();
  if (!client || !entries || entries->size() < kGroupSize) return;
  // Only whole groups count: 10 entries give 2 groups and the last two entries are ignored, while
  // 70 entries would give 17 and are cut to 16.
  const std::size_t groups = std::min(entries->size() / kGroupSize, kMaxGroups);
  for (std::size_t g = 0; g < groups; ++g) {
    const auto group = readGroup(*entries, g * kGroupSize);
    if (!group) continue;
    // Only the owner announces its character, under a view id the relay gives to it.
    if (group->ownerActor != event.senderActor ||
        client->ownerOf(group->viewId) != group->ownerActor)
      continue;
    // A repeated announcement of a view that already exists creates nothing, so an owner may
    // announce the same character more than once.
    if (findView(group->viewId)) continue;
    // One copy per player: a newer announcement of another view id replaces the old copy.
    if (const int old = playerIndex(group->ownerActor); old >= 0) removeAt(old, nullptr);
    kit::NetworkIdentity* view =
        instantiateCharacter(group->position, group->rotation, group->viewId);
    // Ends the whole event, not just this group, because the remaining groups would be built from
    // the same template.
    if (!view) return;
    addPlayerView(*view);
    // For a view this peer owns, the master is told by CopyOwnedByReceiver, and its onCopyOwned
    // activates the matching character. For another player's view only the match event is emitted.
    if (client->ownerOf(group->viewId) == client->localActorNumber()) {
      relay::Client::EventOptions options;
      options.targetActors = {client->currentRoom() ? client->currentRoom()->masterActor : 0};
      client->raiseEvent(event_codes::CopyOwnedByReceiver,
                         relay::Value(std::int32_t{group->viewId}), options);
    } else {
      MatchEvents::emit(world(), "copy_created",
                        {{"owner", group->ownerActor}, {"view_id", group->viewId}});
    }
    notify(kit::kOnPlayerEnteredRoom, group->ownerActor, view->gameObject());
  }
}

void SpawnManager::onCopyOwned(const relay::EventData& event) {
  relay::Client* client = registration_.client();
  const auto* viewId = event.payload->get<std::int32_t>();
  if (!client || !viewId || playerCount_ == 0) return;
  // Only the peer that owns the view says so.
  if (event.senderActor <= 0 || client->ownerOf(*viewId) != event.senderActor) return;
  for (int i = 0; i < playerCount_; ++i) {
    kit::NetworkIdentity* view = playerAt(i);
    if (view && view->viewId() == *viewId) {
      view->gameObject().setActive(true);
      return;
    }
  }
}

void SpawnManager::onPlayerLeftRoom(const relay::Player& otherPlayer) {
  const int index = playerIndex(otherPlayer.actorNumber);
  if (index < 0) return;
  // An inactive player may come back, so slot, position and rotation are recorded for
  // inactiveTimeout seconds. This has to happen before removeAt, which destroys the character they
  // are read from. An earlier timer for the same actor is stopped so that it cannot erase the new
  // record.
  if (otherPlayer.isInactive) {
    InactivePlayer record;
    record.playerIndex = index;
    if (kit::NetworkIdentity* view = playerAt(index)) {
      record.position = view->transform().position();
      record.rotation = view->transform().rotation();
    }
    if (auto it = inactivePlayers_.find(otherPlayer.actorNumber); it != inactivePlayers_.end())
      stopRoutine(it->second.removeEvent);
    record.removeEvent = startRoutine(removeRecordLater(otherPlayer.actorNumber, inactiveTimeout));
    inactivePlayers_[otherPlayer.actorNumber] = std::move(record);
  }
  removeAt(index, &otherPlayer);
}

engine::Routine SpawnManager::removeRecordLater(int actorNumber, double seconds) {
  co_await engine::WaitSeconds{seconds};
  inactivePlayers_.erase(actorNumber);
}

void SpawnManager::removeAt(int index, const relay::Player* leaving) {
  if (index < 0 || index >= playerCount_) return;
  kit::NetworkIdentity* view = players_[static_cast<std::size_t>(index)].get();
  int actor = -1;
  // Looks the actor up backwards from the slot, for callers that pass no leaving player, such as
  // the replacement of an old copy.
  for (const auto& [a, i] : indexByActorNumber_)
    if (i == index) actor = a;
  if (leaving) actor = leaving->actorNumber;
  if (view) {
    // Listeners are told before the destroy call, while the character can still be used.
    notify(kit::kOnPlayerLeftRoom, actor, view->gameObject());
    if (myView_.get() == view) myView_.reset();
    world().destroy(view->gameObject());
  }
  indexByActorNumber_.erase(actor);
  // Closes the gap: with A, B and C in slots 0, 1 and 2, removing A moves B to 0 and C to 1. The
  // loop must run upwards; downwards, C's mapping would go from 2 to 1 and then on to 0. The last
  // slot keeps a stale reference, which playerAt hides because it lies beyond playerCount_.
  for (int i = index; i < playerCount_ - 1; ++i) {
    auto& slot = players_[static_cast<std::size_t>(i)];
    slot = players_[static_cast<std::size_t>(i) + 1];
    for (auto& [a, mapped] : indexByActorNumber_)
      if (mapped == i + 1) mapped = i;
  }
  --playerCount_;
}

void SpawnManager::notify(std::string_view name, int actorNumber, engine::GameObject& character) {
  relay::Player who;
  who.actorNumber = actorNumber;
  if (relay::Client* client = registration_.client()) {
    if (const relay::Room* room = client->currentRoom())
      if (const relay::Player* p = room->player(actorNumber)) who = *p;
  }
  kit::EventBus::of(world()).raise(name, {who, &character});
}

}  // namespace kh::game
