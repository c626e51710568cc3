#include "game/world/door_handler.h"

#include <charconv>

#include "engine/audio/audio_source.h"
#include "engine/core/world.h"
#include "engine/nav/navigation_system.h"
#include "engine/physics/collider.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/world/map/map_geometry.h"
#include "game/world/map/map_loader.h"
#include "game/world/room_state.h"
#include "relay/client/client.h"

namespace kh::game {

namespace {

constexpr std::string_view kDoorKeyPrefix = room_keys::DoorStatePrefix;
constexpr std::string_view kDrawerKeyPrefix = room_keys::DrawerStatePrefix;

void playOnce(engine::AudioSource* source, const engine::AudioClipPtr& clip) {
  if (source && clip) source->playOneShot(clip, 1);
}

// The id in "<prefix><id>"; none for another key.
std::optional<int> idIn(std::string_view key, std::string_view prefix) {
  if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) return std::nullopt;
  int id = 0;
  const char* first = key.data() + prefix.size();
  const char* last = key.data() + key.size();
  auto [end, ec] = std::from_chars(first, last, id);
  // The whole rest of the key must be a number: after the prefix, "12" gives 12, while "12x" or a
  // number too large for int gives none. A negative number does parse; door() and drawer() turn it
  // away by range.
  if (ec != std::errc{} || end != last) return std::nullopt;
  return id;
}

}  // namespace

// A type without a flag needs no key, so isDoorLocked() is false for it at all times.
std::optional<std::string_view> keyFlagOf(map::DoorType type) {
  switch (type) {
    case map::DoorType::RedDoor:
      return item_flags::RedKey;
    case map::DoorType::BlueDoor:
      return item_flags::BlueKey;
    case map::DoorType::GreenDoor:
      return item_flags::GreenKey;
    case map::DoorType::IronDoor:
      return item_flags::IronKey;
    case map::DoorType::Open:
      break;
  }
  return std::nullopt;
}

std::string_view lockedMessage(map::DoorType type) {
  switch (type) {
    case map::DoorType::RedDoor:
      return "No one has picked up the Red Key yet";
    case map::DoorType::BlueDoor:
      return "No one has picked up the Blue Key yet";
    case map::DoorType::GreenDoor:
      return "No one has picked up the Green Key yet";
    case map::DoorType::IronDoor:
      return "No one has picked up the Gate Key yet";
    case map::DoorType::Open:
      break;
  }
  return {};
}

// ================================================================ doors

void DoorHandler::awake() {
  // The solid collider is picked out now, because swing() later makes it a trigger and it could no
  // longer be told from the others.
  for (auto* collider : gameObject().getComponents<engine::Collider>())
    if (!collider->isTrigger()) {
      collider_ = collider;
      break;
    }
  source_ = getComponent<engine::AudioSource>();
  highlight_.fetch(gameObject());
}

void DoorHandler::start() {
  refreshNavArea();
}

void DoorHandler::onDestroy() {
  // The next map must not inherit a closed area.
  if (navArea > map::kDoorwayNavArea)
    if (auto* nav = world().system<engine::NavigationSystem>()) nav->setAreaPassable(navArea, true);
}

bool DoorHandler::isDoorLocked() const {
  auto flag = keyFlagOf(doorType);
  // The flag belongs to the room, so one player's key unlocks the doors of that colour for
  // everyone.
  return flag && !roomFlag(world(), *flag);
}

void DoorHandler::refreshNavArea() {
  // Passability follows the lock and not the leaf: a shut but unlocked door stays on the enemies'
  // paths, and they open it on contact in onTriggerEnter(). Areas numbered up to kDoorwayNavArea
  // are left alone.
  if (navArea > map::kDoorwayNavArea)
    if (auto* nav = world().system<engine::NavigationSystem>())
      nav->setAreaPassable(navArea, !isDoorLocked());
  // A door the room wants open may have been waiting for its key; this opens it once the flag is
  // set.
  settle();
}

// Toggles the door. The lock is not looked at here, so a caller checks isDoorLocked() first, as
// onTriggerEnter() does.
void DoorHandler::openDoorEvent(bool isAi) {
  if (isDoorOperating_) return;
  const bool want = !isOpen_;
  // The event goes out before openDoor() decides. If that refuses, for instance when an enemy
  // meets an open door, nothing is published, and receivers put the move through the same test.
  if (auto* controller = controller_.get()) controller->raiseDoorMoved(*this, want, isAi);
  if (openDoor(want, isAi)) publish(want);
}

bool DoorHandler::openDoor(bool val, bool isAi) {
  if (isDoorOperating_ || val == isOpen_) return false;
  // Set before the swing starts, because emitMove() copies it into the match event and then clears
  // it.
  lastMoveByEnemy_ = isAi;
  if (!isOpen_) {
    rpcOpenDoor();
    return true;
  }
  // Enemies open doors but do not close them, and a door with canCloseDoor off stays open once
  // opened.
  if (isAi || !canCloseDoor) return false;
  rpcCloseDoor();
  return true;
}

void DoorHandler::rpcOpenDoor() {
  if (isDoorOperating_ || isOpen_) return;
  swing(true);
}

void DoorHandler::rpcCloseDoor() {
  if (isDoorOperating_ || !isOpen_) return;
  swing(false);
}

void DoorHandler::setPortal(bool open) {
  if (!isDoor) return;
  if (auto* portal = gameObject().getComponentInChildren<map::OcclusionPortal>(true))
    portal->setOpen(open);
}

// The turn is relative, so opening and closing must alternate: with a targetRotation of 90 the
// leaf goes to 90 and back to 0, while a second opening would leave it at 180. The checks on
// isOpen_ in the callers keep that order. isOpen_ itself changes only when the tween ends; until
// then movingOpen_ holds the direction.
void DoorHandler::swing(bool open) {
  // The portal opens before the leaf moves, so that what lies behind is drawn through the gap;
  // swingEnded() shuts it only when the leaf is closed.
  if (open) setPortal(true);
  isDoorOperating_ = true;
  movingOpen_ = open;
  // Open, the leaf lets people through; shut, it blocks them from the start of the swing.
  if (auto* collider = collider_.get()) collider->setTrigger(open);
  tween_ = engine::TweenSystem::of(world())
               .tweenLocalRotationAround(transform(), engine::Vec3::up(),
                                         open ? targetRotation : -targetRotation, duration)
               .onComplete([this, open] { swingEnded(open); });
  playOnce(source_.get(), open ? doorOpen : doorClose);
  emitMove(open, false);
}

void DoorHandler::swingEnded(bool open) {
  if (open) {
    isDoorOperating_ = false;
    isOpen_ = true;
  } else {
    setPortal(false);
    setDoorStatus(false);
  }
  // The room's word may have changed during the swing. If it became false while the door was
  // opening, the door now swings shut again, provided it may close.
  settle();
}

void DoorHandler::setDoorStatus(bool open) {
  isOpen_ = open;
  isDoorOperating_ = false;
  if (auto* collider = collider_.get()) collider->setTrigger(open);
}

// Puts the door open in one step, without tween or sound, for a peer that missed the swing. An
// open or moving door is left alone, as the extra turn would add to the one it has.
void DoorHandler::syncDoor() {
  if (isDoorOperating_ || isOpen_) return;
  setPortal(true);
  transform().rotate({0, targetRotation, 0});
  setDoorStatus(true);
  emitMove(true, true);
}

void DoorHandler::playLockedSound() {
  playOnce(source_.get(), doorLocked);
}

void DoorHandler::setShared(bool open, bool jump) {
  // Recorded even when the door cannot follow yet, so that a later settle() can make up for it.
  shared_ = open;
  // With jump the leaf is placed at once instead of swinging. A door in mid-swing is not touched;
  // swingEnded() settles it. A locked one stays shut until refreshNavArea() finds its key.
  if (jump && !isDoorOperating_ && open != isOpen_) {
    if (open && !isDoorLocked()) {
      syncDoor();
    } else if (!open && canCloseDoor) {
      transform().rotate({0, -targetRotation, 0});
      setPortal(false);
      setDoorStatus(false);
      emitMove(false, true);
    }
    return;
  }
  settle();
}

void DoorHandler::settle() {
  // An empty shared_ means the room has said nothing about this door, so it stays as it is.
  if (isDoorOperating_ || !shared_ || *shared_ == isOpen_) return;
  // The room's last word; a locked door waits for its key.
  if (*shared_) {
    if (!isDoorLocked()) rpcOpenDoor();
  } else if (canCloseDoor) {
    rpcCloseDoor();
  }
}

void DoorHandler::publish(bool open) {
  // Updated at once, without waiting for the room. Otherwise a door opened locally while shared_
  // was still false would be closed again by settle() at the end of its swing.
  shared_ = open;
  relay::Client* client = controller_ ? controller_->client() : nullptr;
  if (client && client->inRoom())
    client->setRoomProperties({{DoorsController::doorKey(doorID), relay::Value(open)}});
}

void DoorHandler::emitMove(bool open, bool silent) {
  MatchEvents::emit(world(), open ? "door_opened" : "door_closed",
                    {{"door", doorID},
                     {"kind", std::string(map::doorTypeName(doorType))},
                     {"silent", silent},
                     {"by_enemy", !silent && lastMoveByEnemy_}});
  lastMoveByEnemy_ = false;
}

void DoorHandler::onTriggerEnter(engine::Collider& other) {
  highlight_.entered(*this, other);
  if (!other.gameObject().compareTag("EnemyAI") || !isDoor || isOpen_ || isDoorOperating_) return;
  // Enemy copies elsewhere see the master client's move.
  if (!isDoorLocked() && actsForRoom(world())) openDoorEvent(true);
}

void DoorHandler::onTriggerExit(engine::Collider& other) {
  highlight_.left(other);
}

void NavAreaGate::setPassable(bool passable) {
  if (navArea > map::kDoorwayNavArea)
    if (auto* nav = world().system<engine::NavigationSystem>())
      nav->setAreaPassable(navArea, passable);
}

// ================================================================ drawers

void DrawerHandler::awake() {
  source_ = getComponent<engine::AudioSource>();
  highlight_.fetch(gameObject());
  // Taken while the drawer is shut; carry() measures items from this point.
  closedPosition_ = transform().localPosition();
}

// The box belongs to the chest, not to the drawer, so drawers sharing a chest give the same
// answer. Without a parent or a box the answer is false.
bool DrawerHandler::chestHolds(engine::Vec3 point) const {
  engine::Transform* chest = transform().parent();
  auto* box = chest ? chest->gameObject().getComponent<engine::BoxCollider>() : nullptr;
  return box && engine::geometry::contains(box->worldBox(), point);
}

void DrawerHandler::carry(engine::Transform& item) {
  engine::Transform* chest = transform().parent();
  if (!chest) return;
  // The drawer is not turned or scaled in its chest.
  const engine::Vec3 offset = chest->inverseTransformPoint(item.position()) - closedPosition_;
  // The world rotation is read before the parent changes and put back afterwards, so the item
  // keeps facing the same way.
  const engine::Quat rotation = item.rotation();
  item.setParent(&transform(), false);
  item.setLocalPosition(offset);
  item.setRotation(rotation);
}

void DrawerHandler::openDrawerEvent() {
  if (isDrawerOperating_) return;
  const bool want = !isOpen_;
  if (auto* controller = controller_.get()) controller->raiseDrawerMoved(*this, want);
  if (openDrawer(want)) publish(want);
}

// Follows the rules of openDoor() without an enemy case; a drawer has no lock either.
bool DrawerHandler::openDrawer(bool val) {
  if (isDrawerOperating_ || val == isOpen_) return false;
  if (!isOpen_) {
    rpcOpenDrawer();
    return true;
  }
  if (!canClosedrawer) return false;
  rpcCloseDrawer();
  return true;
}

void DrawerHandler::rpcOpenDrawer() {
  if (isDrawerOperating_ || isOpen_) return;
  highlight_.show(false);
  slide(true);
}

void DrawerHandler::rpcCloseDrawer() {
  if (isDrawerOperating_ || !isOpen_) return;
  slide(false);
}

void DrawerHandler::slide(bool open) {
  isDrawerOperating_ = true;
  movingOpen_ = open;
  // Relative to the present position: with a targetPos of 0.4, a drawer at z 0.1 slides to 0.5 and
  // later back to 0.1. This holds only because slides alternate and none starts during another.
  const engine::Vec3 to =
      transform().localPosition() + engine::Vec3{0, 0, open ? targetPos : -targetPos};
  tween_ = engine::TweenSystem::of(world())
               .tweenLocalPosition(transform(), to, duration)
               .onComplete([this, open] {
                 isDrawerOperating_ = false;
                 isOpen_ = open;
                 settle();
               });
  playOnce(source_.get(), open ? drawerOpen : drawerClose);
  MatchEvents::emit(world(), open ? "drawer_opened" : "drawer_closed",
                    {{"drawer", drawerID}, {"silent", false}});
}

void DrawerHandler::syncDrawer() {
  if (isDrawerOperating_ || isOpen_) return;
  transform().setLocalPosition(transform().localPosition() + engine::Vec3{0, 0, targetPos});
  isOpen_ = true;
  MatchEvents::emit(world(), "drawer_opened", {{"drawer", drawerID}, {"silent", true}});
}

// Works as for doors, except that no lock can hold back an opening.
void DrawerHandler::setShared(bool open, bool jump) {
  shared_ = open;
  if (jump && !isDrawerOperating_ && open != isOpen_) {
    if (open) {
      syncDrawer();
    } else if (canClosedrawer) {
      transform().setLocalPosition(transform().localPosition() - engine::Vec3{0, 0, targetPos});
      isOpen_ = false;
      MatchEvents::emit(world(), "drawer_closed", {{"drawer", drawerID}, {"silent", true}});
    }
    return;
  }
  settle();
}

void DrawerHandler::settle() {
  if (isDrawerOperating_ || !shared_ || *shared_ == isOpen_) return;
  if (*shared_)
    rpcOpenDrawer();
  else if (canClosedrawer)
    rpcCloseDrawer();
}

void DrawerHandler::publish(bool open) {
  // Set first for the same reason as with doors: an older value would make settle() undo the
  // slide.
  shared_ = open;
  relay::Client* client = controller_ ? controller_->client() : nullptr;
  if (client && client->inRoom())
    client->setRoomProperties({{DoorsController::drawerKey(drawerID), relay::Value(open)}});
}

void DrawerHandler::onTriggerEnter(engine::Collider& other) {
  highlight_.entered(*this, other);
}

void DrawerHandler::onTriggerExit(engine::Collider& other) {
  highlight_.left(other);
}

// ================================================================ the router

std::string DoorsController::doorKey(int doorId) {
  // idIn() takes this key apart again in applyRoomState(), so the id must directly follow the
  // prefix.
  return std::string(kDoorKeyPrefix) + std::to_string(doorId);
}

std::string DoorsController::drawerKey(int drawerId) {
  return std::string(kDrawerKeyPrefix) + std::to_string(drawerId);
}

void DoorsController::awake() {
  doorIds_.clear();
  drawerIds_.clear();
  for (std::size_t i = 0; i < doors.size(); ++i) {
    // The id comes from the place in the list, so the third door is kDoorIdBase + 2. Ids travel in
    // events and property keys, which means that the list must have the same order on every peer.
    // An empty slot still uses up its id.
    const int id = kDoorIdBase + static_cast<int>(i);
    doorIds_.push_back(id);
    if (DoorHandler* d = doors[i].get()) {
      d->doorID = id;
      d->controller_ = this;
    }
  }
  for (std::size_t i = 0; i < drawers.size(); ++i) {
    const int id = kDrawerIdBase + static_cast<int>(i);
    drawerIds_.push_back(id);
    if (DrawerHandler* d = drawers[i].get()) {
      d->drawerID = id;
      d->controller_ = this;
    }
  }
  registration_.attach(kit::networkClient(world()), this);
}

void DoorsController::start() {
  if (relay::Client* c = client())
    if (const relay::Room* room = c->currentRoom()) applyRoomState(room->properties, true);
}

void DoorsController::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
}

void DoorsController::onDisable() {
  registration_.reset();
}

void DoorsController::onDestroy() {
  registration_.reset();
}

DoorHandler* DoorsController::door(int doorId) const {
  const int index = doorId - kDoorIdBase;
  // Ids also arrive from other peers, so one outside the list gives null, as does a slot whose
  // door is gone.
  if (index < 0 || index >= static_cast<int>(doors.size())) return nullptr;
  return doors[static_cast<std::size_t>(index)].get();
}

DrawerHandler* DoorsController::drawer(int drawerId) const {
  const int index = drawerId - kDrawerIdBase;
  if (index < 0 || index >= static_cast<int>(drawers.size())) return nullptr;
  return drawers[static_cast<std::size_t>(index)].get();
}

DrawerHandler* DoorsController::drawerHolding(engine::Vec3 point) const {
  for (const auto& ref : drawers)
    if (DrawerHandler* d = ref.get(); d && d->chestHolds(point)) return d;
  return nullptr;
}

void DoorsController::raiseDoorMoved(const DoorHandler& d, bool open, bool isAi) {
  relay::Client* c = client();
  if (!c || !c->inRoom()) return;
  // onDoorMoved() reads the values by position and exact type: id as a 32-bit integer, then open,
  // then isAi. Both sides have to change together.
  relay::ValueArray payload{relay::Value(std::int32_t{d.doorID}), relay::Value(open),
                            relay::Value(isAi)};
  c->raiseEvent(OpenDoorEventCode, relay::Value(std::move(payload)), {});
}

void DoorsController::raiseDrawerMoved(const DrawerHandler& d, bool open) {
  relay::Client* c = client();
  if (!c || !c->inRoom()) return;
  relay::ValueArray payload{relay::Value(std::int32_t{d.drawerID}), relay::Value(open)};
  c->raiseEvent(OpenDrawerEventCode, relay::Value(std::move(payload)), {});
}

void DoorsController::applyRoomState(const relay::Properties& properties, bool jump) {
  bool keysChanged = false;
  for (const auto& [key, value] : properties) {
    if (auto id = idIn(key, kDoorKeyPrefix)) {
      // A value that is not a bool is skipped, and so is an id without a door.
      if (DoorHandler* d = door(*id); d && value.is<bool>()) d->setShared(value.asBool(), jump);
    } else if (auto drawerId = idIn(key, kDrawerKeyPrefix)) {
      if (DrawerHandler* d = drawer(*drawerId); d && value.is<bool>())
        d->setShared(value.asBool(), jump);
    } else if (key == item_flags::RedKey || key == item_flags::BlueKey ||
               key == item_flags::GreenKey || key == item_flags::IronKey) {
      keysChanged = true;
    }
  }
  // Left until the whole batch is read, so each door has its shared state before its lock is
  // looked at again. A door that was waiting for one of these keys opens here.
  if (keysChanged || jump)
    for (auto& ref : doors)
      if (DoorHandler* d = ref.get()) d->refreshNavArea();
}

void DoorsController::onJoinedRoom() {
  // Back after a drop: the doors moved while this peer was away. One the room has no word of
  // never moved for the others (a move made as the link went down never reached them): shut.
  relay::Client* c = client();
  const relay::Room* room = c ? c->currentRoom() : nullptr;
  if (!room) return;
  for (auto& ref : doors)
    if (DoorHandler* d = ref.get(); d && !room->properties.count(doorKey(d->doorID)))
      d->setShared(false, true);
  for (auto& ref : drawers)
    if (DrawerHandler* d = ref.get(); d && !room->properties.count(drawerKey(d->drawerID)))
      d->setShared(false, true);
  applyRoomState(room->properties, true);
}

void DoorsController::onRoomPropertiesUpdate(const relay::Properties& changed) {
  applyRoomState(changed, false);
}

void DoorsController::onPlayerEnteredRoom(const relay::Player& player) {
  relay::Client* c = client();
  if (!c || !c->inRoom()) return;
  relay::ValueArray ids;
  for (auto& ref : realDoors)
    if (DoorHandler* d = ref.get(); d && d->target()) ids.emplace_back(std::int32_t{d->doorID});
  if (ids.empty()) return;
  relay::Client::EventOptions options;
  // Sent to the newcomer alone. Each peer that holds such doors sends its own list, and
  // onOpenDoors() on the other side uses just the first usable one.
  options.targetActors = {player.actorNumber};
  c->raiseEvent(SyncDoorsEventCode, relay::Value(std::move(ids)), options);
}

void DoorsController::onEvent(const relay::EventData& event) {
  switch (event.code) {
    case OpenDoorEventCode:
      onDoorMoved(event);
      break;
    case OpenDrawerEventCode:
      onDrawerMoved(event);
      break;
    case SyncDoorsEventCode:
      onOpenDoors(event);
      break;
    default:
      break;
  }
}

void DoorsController::drop(const relay::EventData& event, std::string_view why) {
  ++droppedEvents_;
  world().log(engine::Log::Level::Warning, "Dropped event " + std::to_string(event.code) +
                                               " from actor " + std::to_string(event.senderActor) +
                                               ": " + std::string(why));
  MatchEvents::emit(
      world(), "event_dropped",
      {{"code", event.code}, {"sender", event.senderActor}, {"why", std::string(why)}});
}

void DoorsController::onDoorMoved(const relay::EventData& event) {
  const auto* args = event.payload ? event.payload->get<relay::ValueArray>() : nullptr;
  // Count and types are checked before the values are read; extra values at the end are ignored.
  if (!args || args->size() < 3 || !(*args)[0].is<std::int32_t>() || !(*args)[1].is<bool>() ||
      !(*args)[2].is<bool>())
    return drop(event, "malformed door move");
  DoorHandler* d = door((*args)[0].asInt());
  if (!d) return drop(event, "unknown door");
  const bool open = (*args)[1].asBool();
  const bool isAi = (*args)[2].asBool();
  relay::Client* c = client();
  const relay::Room* room = c ? c->currentRoom() : nullptr;
  // Enemies think on the master client; only it speaks for them.
  if (isAi && (!room || event.senderActor != room->masterActor))
    return drop(event, "enemy move not from the master client");
  // Only opening needs the key; a move that closes the door passes.
  if (open && d->isDoorLocked()) return drop(event, "door is locked");
  // openDoor() and not openDoorEvent(), so the receiver neither raises the event again nor writes
  // the room property. A repeat of the present state, or a move during a swing, has no effect.
  d->openDoor(open, isAi);
}

void DoorsController::onDrawerMoved(const relay::EventData& event) {
  const auto* args = event.payload ? event.payload->get<relay::ValueArray>() : nullptr;
  if (!args || args->size() < 2 || !(*args)[0].is<std::int32_t>() || !(*args)[1].is<bool>())
    return drop(event, "malformed drawer move");
  DrawerHandler* d = drawer((*args)[0].asInt());
  if (!d) return drop(event, "unknown drawer");
  // Starts the slide without raising or publishing anything, as for doors.
  d->openDrawer((*args)[1].asBool());
}

void DoorsController::onOpenDoors(const relay::EventData& event) {
  if (initialised_) return;
  const auto* ids = event.payload ? event.payload->get<relay::ValueArray>() : nullptr;
  if (!ids) return drop(event, "malformed open-door list");
  // Set only once a list has arrived, so a malformed event does not use up the one chance. Later
  // lists are ignored.
  initialised_ = true;
  for (const relay::Value& id : *ids) {
    DoorHandler* d = id.is<std::int32_t>() ? door(id.asInt()) : nullptr;
    if (!d) {
      drop(event, "unknown door in the open-door list");
      // One bad entry is reported and passed over; the rest of the list still counts.
      continue;
    }
    // The room's own record of a door is newer than any peer's word.
    if (!d->shared() && !d->isDoorLocked()) d->syncDoor();
  }
}

}  // namespace kh::game
