#include "game/world/interaction_handler.h"

#include "engine/audio/audio_system.h"
#include "engine/core/world.h"
#include "engine/input/input_system.h"
#include "engine/physics/collider.h"
#include "engine/pool/object_pool.h"
#include "engine/render/camera.h"
#include "engine/ui/graphics.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/core/rich_text_escape.h"
#include "game/world/door_handler.h"
#include "game/world/escape_machinery.h"
#include "game/world/pick_up_item.h"
#include "game/world/reference_holder.h"
#include "game/world/room_state.h"
#include "relay/client/client.h"

namespace kh::game {

namespace {

constexpr std::string_view kGreen = "<color=#03FF00>";
constexpr std::string_view kYellow = "<color=#FFFF00>";
constexpr std::string_view kEnd = "</color>";

std::string youPickedUp(std::string_view what) {
  return "You picked up " + std::string(kYellow) + std::string(what) + std::string(kEnd);
}

// A notice from a peer names its player in green; that name and the rest of the line are the
// peer's own text and must style nothing on this screen.
std::string sharedNotice(const std::string& msg) {
  if (msg.starts_with(kGreen)) {
    const std::size_t end = msg.find(kEnd, kGreen.size());
    if (end != std::string::npos)
      return std::string(kGreen) +
             escapeRichText(std::string_view(msg).substr(kGreen.size(), end - kGreen.size())) +
             std::string(kEnd) + escapeRichText(std::string_view(msg).substr(end + kEnd.size()));
  }
  return escapeRichText(msg);
}

// Null for a call without arguments. The pointer leads into the call's own list, so it must not
// outlive the call.
const relay::Value* firstArg(const relay::RpcCall& call) {
  return call.args && !call.args->empty() ? &call.args->front() : nullptr;
}

}  // namespace

// ================================================================ life

void InteractionHandler::awake() {
  registration_.attach(kit::networkClient(world()), this);
}

void InteractionHandler::start() {
  if (GameManager* state = GameManager::existing(world()))
    referenceHolder_ = state->referenceHolder;
  // Run as a routine because it may have to wait until the player knows whose copy it is.
  startRoutine(ownerSetUp());
}

engine::Routine InteractionHandler::ownerSetUp() {
  // The networked player learns at the end of its first frame whose copy it is.
  auto known = [this] {
    InteractingPlayer* p = player();
    // Without an InteractingPlayer there is nothing to wait for; isLocalCopy then goes by the
    // object's network authority.
    return !p || p->isSetUp();
  };
  if (!known()) co_await engine::WaitUntil{known};
  // Copies of other players stop here, so they get no camera or sensor and leave this peer's audio
  // alone.
  if (!isLocalCopy()) co_return;
  camera_ = engine::Camera::main(world());
  // The escape pauses this peer's audio; a new character hears again.
  engine::AudioSystem::of(world()).setPaused(false);
  addOutliner();
  showEscapeNoticeIfRecorded();
}

void InteractionHandler::onEnable() {
  // onDisable resets the registration, so enabling has to attach it again.
  registration_.attach(kit::networkClient(world()), this);
  if (subscribed_) return;
  // Copies of other players subscribe too; handleFingerTap drops the tap for them. The slot is
  // kept because onDisable needs it to remove exactly this handler.
  tapSlot_ = world().requireSystem<engine::InputSystem>().onFingerTap().add(
      [this](const engine::FingerTap& tap) { handleFingerTap(tap); });
  subscribed_ = true;
}

void InteractionHandler::onDisable() {
  registration_.reset();
  if (!subscribed_) return;
  // Looked up without requiring it, so a missing input system only means there is nothing to
  // remove.
  if (auto* input = world().system<engine::InputSystem>()) input->onFingerTap().remove(tapSlot_);
  subscribed_ = false;
}

void InteractionHandler::onDestroy() {
  onDisable();
}

InteractingPlayer* InteractionHandler::player() const {
  return gameObject().getComponent<InteractingPlayer>();
}

// The player component decides when there is one; network authority is the fallback for objects
// without it.
bool InteractionHandler::isLocalCopy() const {
  if (InteractingPlayer* p = player()) return p->isLocalPlayer();
  return kit::hasAuthority(gameObject());
}

ReferenceHolder* InteractionHandler::hub() {
  // Covers a hub that was not available in start() or has gone since.
  if (!referenceHolder_)
    if (GameManager* state = GameManager::existing(world()))
      referenceHolder_ = state->referenceHolder;
  return referenceHolder_.get();
}

std::string InteractionHandler::nickname() const {
  relay::Client* client = registration_.client();
  return client ? client->nickname() : std::string();
}

// Hangs a trigger sphere on the local player, one unit above its origin, tagged so that objects
// can tell the approaching player from other colliders. The name check keeps it to one per
// character.
void InteractionHandler::addOutliner() {
  if (gameObject().transform().find("Outliner")) return;
  engine::GameObject& sensor = world().createObject("Outliner", &transform());
  sensor.setTag(std::string(OutlineOnApproach::kOutlinerTag));
  // The sphere is a trigger without a solid body, which tapTarget would accept as a hit.
  // searchMask therefore has to leave this layer out.
  sensor.setLayer(engine::layers::kIgnoreRaycast);
  sensor.transform().setLocalPosition({0, 1, 0});
  auto& sphere = sensor.addComponent<engine::SphereCollider>();
  sphere.setRadius(kOutlinerRadius);
  sphere.setTrigger(true);
}

// ================================================================ targeting

std::optional<engine::RaycastHit> InteractionHandler::target(engine::Vec2 screenPoint) {
  // The main camera can change or be switched off during play, so it is looked up again when the
  // stored one is unusable.
  if (!camera_ || !camera_->isActiveAndEnabled()) camera_ = engine::Camera::main(world());
  engine::Camera* camera = camera_.get();
  auto* physics = world().system<engine::PhysicsWorld>();
  if (!camera || !physics) return std::nullopt;
  return tapTarget(*physics, camera->screenPointToRay(screenPoint), searchMask, kReach);
}

// Returns the first acceptable hit in the order raycastAll delivers them. A trigger counts as a
// target only when its object has no enabled solid collider: a door's wide sensor is passed over
// until the ray meets the door itself, while an item that has nothing but a trigger can be tapped.
std::optional<engine::RaycastHit> InteractionHandler::tapTarget(engine::PhysicsWorld& physics,
                                                                const engine::Ray& ray,
                                                                engine::LayerMask mask,
                                                                float reach) {
  auto hasSolidBody = [](const engine::GameObject& object) {
    for (auto* collider : object.getComponents<engine::Collider>())
      if (!collider->isTrigger() && collider->isActiveAndEnabled()) return true;
    return false;
  };
  for (const engine::RaycastHit& hit :
       physics.raycastAll(ray.origin, ray.direction, reach, mask, engine::TriggerQuery::Collide)) {
    if (hit.collider && hit.collider->isTrigger() && hit.gameObject &&
        hasSolidBody(*hit.gameObject))
      continue;  // a sensor volume around something solid
    return hit;
  }
  return std::nullopt;
}

void InteractionHandler::handleFingerTap(const engine::FingerTap& finger) {
  // After the escape this player's taps do nothing more.
  if (escaped_ || !isLocalCopy()) return;
  if (InteractingPlayer* p = player(); p && !p->canInput()) return;
  // Uses the place where the finger came down, not where it was lifted.
  if (auto hit = target(finger.startPosition)) {
    handleInteraction(*hit);
    return;
  }
  world().log(engine::Log::Level::Info, "No hit: finger " + std::to_string(finger.fingerIndex) +
                                            " at " + std::to_string(finger.startPosition.x) + ", " +
                                            std::to_string(finger.startPosition.y));
}

// ================================================================ the rules

void InteractionHandler::handleInteraction(const engine::RaycastHit& hit) {
  engine::GameObject* object = hit.gameObject;
  if (!object || object->destroyed() || !object->activeInHierarchy()) return;
  // Online but out of the room (a lost link, before the rejoin): nobody would hear of a door
  // moved or an item taken, and this peer's world would part from the room's for good.
  if (relay::Client* c = registration_.client(); c && !c->offlineMode() && !c->inRoom()) return;
  GameManager* state = GameManager::existing(world());
  if (state && state->tutorialMode)
    if (ReferenceHolder* h = hub()) h->sendHitToTutorialManager(hit);
  checkEscapeCondition();

  auto* item = object->getComponent<PickUpItem>();
  if (object->compareTag(Door)) {
    useDoor(*object);
  } else if (object->compareTag("Drawer")) {
    if (auto* drawer = object->getComponent<DrawerHandler>()) drawer->openDrawerEvent();
  } else if (object->compareTag("Hide")) {
    hideIn(*object);
  } else if (object->compareTag(Scanner)) {
    useScanner(*object);
  } else if (object->compareTag("Interactable")) {
    if (item) useInteractable(*item);
  } else if (object->compareTag("Stone")) {
    takeStone(*object);
  } else if (object->compareTag("Coin")) {
    takeCoin(*object);
  } else if (object->compareTag(Collectable)) {
    if (item) takeShared(*item, true);
  } else if (object->compareTag(Key)) {
    if (item) takeShared(*item, false);
  }
}

// Needs all four flags: iron key, generator, ID card and fuse box. Once they are set the call is
// repeated on later taps, and showNotice drops the repeats.
void InteractionHandler::checkEscapeCondition() {
  engine::World& w = world();
  if (!roomFlag(w, item_flags::IronKey) || !roomFlag(w, item_flags::Generator) ||
      !roomFlag(w, item_flags::IdCard) || !roomFlag(w, item_flags::FuseBox))
    return;
  relay::Client* client = registration_.client();
  // A call is addressed to a view, so without a positive id, or outside a room, the notice is
  // shown on this peer only.
  const int view = viewId();
  if (client && client->inRoom() && view > 0) {
    // Kept in the room too: a peer that joins later learns of it there.
    if (!roomFlag(w, room_keys::EscapeNotice))
      client->setRoomProperties({{std::string(room_keys::EscapeNotice), relay::Value(true)}});
    client->rpc(view, rpc::SendEscapeNotification, relay::RpcTarget::All,
                {relay::Value(std::string(kEscapeNotice))});
    return;
  }
  rpcSendEscapeNotification(std::string(kEscapeNotice));
}

// More than a test: for a locked door it also shows the help message. Door types without a key
// flag count as unlocked, and since the flag belongs to the room, a key found by one player
// unlocks that type for everyone.
bool InteractionHandler::isDoorLocked(map::DoorType doorType) {
  auto flag = keyFlagOf(doorType);
  if (!flag || roomFlag(world(), *flag)) return false;
  showHelpMsg(std::string(lockedMessage(doorType)));
  return true;
}

void InteractionHandler::useDoor(engine::GameObject& object) {
  auto* door = object.getComponent<DoorHandler>();
  if (!door) return;
  // The sound and the event follow the check, which has already put the message on screen.
  if (isDoorLocked(door->doorType)) {
    door->playLockedSound();
    MatchEvents::emit(
        world(), "door_locked",
        {{"door", door->doorID}, {"message", std::string(lockedMessage(door->doorType))}});
    return;
  }
  door->openDoorEvent(false);
}

// ---------------------------------------------------------------- hiding

void InteractionHandler::hideIn(engine::GameObject& object) {
  InteractingPlayer* p = player();
  if (!p) return;
  GameManager* state = GameManager::existing(world());
  const bool ghost = state && state->ghostMode;
  if (p->isHiding() && !(ghost && canHide)) return;
  if (!p->isHiding() && !canHide) {
    showNotice("You can not hide again immediately", false);
    return;
  }
  exitPos = transform().position();
  engine::Transform* spot = object.transform().find("hidePos");
  p->hide(spot ? spot->position() : object.transform().position());
  if (auto* menu = world().singleton<HideMenuDisplay>())
    menu->displayHideMenu();
  else if (ReferenceHolder* h = hub(); h && h->hideMenu)
    h->hideMenu->setActive(true);
  // A new stay's timer replaces the last one. Left running, the old timer's closing wait would
  // allow hiding again in the middle of the new stay, and the new timer would then not put the
  // player out at its end, ever; or the old count would end the new stay early.
  stopRoutine(hideTimer_);
  hideTimer_ = startRoutine(hideCountDown(kHideSeconds));
}

// Shows one line per second: with 3 seconds the texts are 3, 2 and 1, and then the player is
// brought out. If the player stops hiding earlier, the next check sets the counter to -1 and the
// loop ends, so the count can outlast the hiding by up to a second.
engine::Routine InteractionHandler::hideCountDown(int seconds) {
  canHide = false;
  setHelpPanel(true);
  co_await engine::EndOfFrame{};
  int counter = seconds;
  while (counter > 0) {
    const std::string text = "Exiting in " + std::to_string(counter);
    setHelpPanel(true, &text);
    co_await engine::WaitSeconds{1};
    InteractingPlayer* p = player();
    if (p && p->isHiding())
      --counter;
    else
      counter = -1;
  }
  setHelpPanel(false);
  // stopHiding sets canHide, so when it ran during the count the exit is not repeated here.
  if (!canHide) stopHiding();
  co_await engine::WaitSeconds{kHideAgainSeconds};
  canHide = true;
}

void InteractionHandler::stopHiding() {
  canHide = true;
  if (auto* menu = world().singleton<HideMenuDisplay>())
    menu->hideHideMenu();
  else if (ReferenceHolder* h = hub(); h && h->hideMenu)
    h->hideMenu->setActive(false);
  setHelpPanel(false);
  if (InteractingPlayer* p = player()) p->unHide(exitPos);
}

// ---------------------------------------------------------------- the scanner

void InteractionHandler::useScanner(engine::GameObject& object) {
  engine::World& w = world();
  // Card first, machinery second, so a player who lacks both is told about the card. The flags are
  // the room's: it does not matter who found the card.
  if (!roomFlag(w, item_flags::IdCard)) {
    showHelpMsg("No one has picked up the Id Card yet");
    return;
  }
  if (!roomFlag(w, item_flags::Generator) || !roomFlag(w, item_flags::FuseBox)) {
    showHelpMsg("Start the generator and fix the Fuse Box to scan the card");
    return;
  }
  escape(object);
}

void InteractionHandler::escape(engine::GameObject& scanner) {
  escaped_ = true;
  if (InteractingPlayer* p = player()) p->markEscaped();
  if (auto* handler = scanner.getComponent<ScannerHandler>()) handler->setScannerColor();
  if (auto* screen = world().singleton<GameOverScreen>()) screen->gameOver();
  // The master client closes the room when the scanner lights (only it may).
  engine::AudioSystem::of(world()).setPaused(true);
  relay::Client* client = registration_.client();
  MatchEvents::emit(world(), "escaped",
                    {{"actor", client ? client->localActorNumber() : 0}, {"nickname", nickname()}});
  sendNotification(std::string(kGreen) + nickname() + std::string(kEnd) + " has escaped ",
                   /*othersOnly=*/true);
}

// ---------------------------------------------------------------- objects and items

void InteractionHandler::useInteractable(PickUpItem& item) {
  engine::World& w = world();
  using State = PickUpItem::State;
  switch (item.item) {
    case State::FuseBox:
      if (roomFlag(w, item_flags::Fuse)) {
        writeRoomFlag(w, item_flags::FuseBox);
        if (auto* box = item.getComponent<FuseBoxHandler>()) box->showFuse();
        sendNotification(std::string(kGreen) + nickname() + std::string(kEnd) + " fixed the " +
                         std::string(PickUpItem::stateName(State::FuseBox)));
      } else {
        showHelpMsg("No one has picked up the Fuse yet");
      }
      break;
    case State::WoodenPlanks:
      if (roomFlag(w, item_flags::CrowBar))
        item.destroyObj();
      else
        showHelpMsg("No one has picked up the CrowBar yet");
      break;
    case State::Generator:
      if (roomFlag(w, item_flags::Fuel)) {
        writeRoomFlag(w, item_flags::Generator);
        if (auto* generator = item.getComponent<GeneratorHandler>()) generator->startGenerator();
        sendNotification(std::string(kGreen) + nickname() + std::string(kEnd) +
                         " has started the generator ");
      } else {
        showHelpMsg("No one has picked up the Fuel yet");
      }
      break;
    case State::MedKit: {
      InteractingPlayer* p = player();
      if (!p || p->trapDmgCount() < 1) {
        showNotice("You have full health", false);
        return;
      }
      p->resetTrapDamage();
      pickedUp("MedKit", item.gameObject());
      item.deSpawn();
      showNotice(youPickedUp("MedKit"), false);
      break;
    }
    default:
      break;
  }

  playPickUpSound();

  PlayerWeapons* weapons = gameObject().getComponentInChildren<PlayerWeapons>(true);
  auto firearm = [&](int number, std::string_view name) {
    if (weapons) {
      weapons->setCurWeapon(number);
      weapons->weaponPickUp(item.gameObject());
    }
    pickedUp(name, item.gameObject());
    item.destroyObj();
    showNotice(youPickedUp(name), false);
  };
  auto ammo = [&](std::string_view kind, std::string_view label, int n, auto add) {
    if (weapons) (weapons->*add)(n);
    pickedUp(kind, item.gameObject());
    item.deSpawn();
    showNotice(youPickedUp(label) + " X" + std::to_string(n), false);
  };
  engine::Random& random = w.random();
  switch (item.item) {
    case State::Pistol:
      firearm(2, "Pistol");
      break;
    case State::AssaultRifle:
      firearm(1, "AssaultRifle");
      break;
    case State::Shotgun:
      firearm(3, "Shotgun");
      break;
    case State::PistolAmmo:
      ammo("PistolAmmo", "Pistol Ammo", random.intInclusive(4, 7),
           &PlayerWeapons::pickUpPistolAmmo);
      break;
    case State::AssaultRifleAmmo:
      ammo("AssaultRifleAmmo", "AssaultRifle Ammo", random.intInclusive(5, 9),
           &PlayerWeapons::pickUpARAmmo);
      break;
    case State::ShotgunAmmo:
      ammo("ShotgunAmmo", "Shotgun Ammo", 2, &PlayerWeapons::pickUpShotGunAmmo);
      break;
    case State::Battery:
      pickedUp("Battery", item.gameObject());
      item.deSpawn();
      showNotice(youPickedUp("Battery"), false);
      break;
    default:
      break;
  }
}

void InteractionHandler::takeStone(engine::GameObject& object) {
  playPickUpSound();
  // Reported before the object is removed, because the event reads its view id or name.
  pickedUp("Stone", object);
  removeHere(object);
  if (GameManager* state = GameManager::existing(world()))
    state->junkNo += state->tuning().noOfStonesToReward;
  showNotice("You picked up stones", false);
}

void InteractionHandler::takeCoin(engine::GameObject& object) {
  playPickUpSound();
  pickedUp("Coin", object);
  removeHere(object);
  // Both ends are included, so a coin is worth 20 to 29.
  const int n = world().random().intInclusive(20, 29);
  if (GameManager* state = GameManager::existing(world())) state->addCoins(n);
  showNotice(
      "You picked up " + std::string(kYellow) + std::to_string(n) + std::string(kEnd) + " coins",
      false);
}

void InteractionHandler::takeShared(PickUpItem& item, bool remove) {
  const std::string_view name = PickUpItem::stateName(item.item);
  // The name doubles as the key of the room flag, so a kind without one cannot be shared.
  if (name.empty()) return;
  // Taken already (by this player, whose flag is still on its way, or by anyone): every copy of
  // it is on its way out of the map.
  if (roomFlag(world(), name) || !taken_.insert(std::string(name)).second) return;
  playPickUpSound();
  // The flag stands for the kind, not the single object: once one copy is taken, tapping another
  // of the same kind ends at the check above.
  writeRoomFlag(world(), name);
  pickedUp(name, item.gameObject());
  sendNotification(std::string(kGreen) + nickname() + std::string(kEnd) + " picked up " +
                   std::string(name));
  if (remove) item.destroyObj();
}

void InteractionHandler::pickedUp(std::string_view kind, const engine::GameObject& object) {
  nlohmann::json fields{{"kind", std::string(kind)}};
  // Networked objects are reported by view id, which the peers share. Others are named by
  // template, or by object name when no template is known.
  if (const int view = kit::viewIdOf(object); view > 0)
    fields["view_id"] = view;
  else
    fields["item"] = object.templateName().empty() ? object.name() : object.templateName();
  MatchEvents::emit(world(), "picked_up", std::move(fields));
}

void InteractionHandler::removeHere(engine::GameObject& object) {
  if (auto* item = object.getComponent<PickUpItem>()) {
    item->deSpawn();
    return;
  }
  // A lying stone or coin of its own kind of component: back to its pool.
  auto* pool = world().system<engine::ObjectPool>();
  // A pooled object has to go back to its pool to be reused; only one the pool does not own is
  // destroyed.
  if (pool && pool->owns(object))
    pool->despawn(object);
  else
    world().destroy(object);
}

void InteractionHandler::playPickUpSound() {
  if (pickUpSound.empty()) return;
  engine::AudioSystem::of(world()).playSoundGroup(pickUpSound, transform().position(), 1);
}

// ================================================================ messages

void InteractionHandler::sendNotification(const std::string& msg, bool othersOnly) {
  relay::Client* client = registration_.client();
  const int view = viewId();
  if (client && client->inRoom() && view > 0) {
    client->rpc(view, rpc::SendNotification,
                othersOnly ? relay::RpcTarget::Others : relay::RpcTarget::All, {relay::Value(msg)});
    return;
  }
  if (!othersOnly) rpcSendNotification(msg);
}

void InteractionHandler::rpcSendNotification(const std::string& msg) {
  showNotice(msg, false);
}

void InteractionHandler::rpcSendEscapeNotification(const std::string& msg) {
  showNotice(msg, true);
}

// Once the hub reports canEscape, the escape notice holds the screen. A second escape notice ends
// at once, while an ordinary one is still passed on and reported, but with "shown" false.
void InteractionHandler::showNotice(const std::string& msg, bool escapeNotice) {
  ReferenceHolder* h = hub();
  if (escapeNotice && h && h->canEscape()) return;  // on screen already, for good
  // Worked out before the hub is called, so it reflects the state the message met. Without a hub
  // it is false, yet the event still goes out.
  const bool shown = h && (escapeNotice || !h->canEscape());
  if (h) {
    if (escapeNotice)
      h->showEscapeNoti(msg);
    else
      h->showNoti(msg);
  }
  MatchEvents::emit(
      world(), "notice",
      {{"text", engine::stripRichTextTags(msg)}, {"escape", escapeNotice}, {"shown", shown}});
}

void InteractionHandler::showEscapeNoticeIfRecorded() {
  // Reads the stored property, so a peer that missed the call still gets the notice.
  if (roomFlag(world(), room_keys::EscapeNotice)) showNotice(std::string(kEscapeNotice), true);
}

void InteractionHandler::showHelpMsg(const std::string& msg) {
  MatchEvents::emit(world(), "help", {{"text", engine::stripRichTextTags(msg)}});
  startRoutine(helpMsg(msg));
}

// Takes its own copy of the text, since the caller's string may be gone while the routine waits.
engine::Routine InteractionHandler::helpMsg(std::string msg) {
  setHelpPanel(true, &msg);
  co_await engine::WaitSeconds{kHelpSeconds};
  setHelpPanel(false);
}

// A null text keeps the current line, which is how the panel is hidden or reopened without
// changing it. The line's parent is switched so that the whole panel goes with it; a line without
// a parent is switched itself.
void InteractionHandler::setHelpPanel(bool shown, const std::string* text) {
  ReferenceHolder* h = hub();
  engine::Text* line = h ? h->helpMsgTxt.get() : nullptr;
  if (!line) return;
  if (text) line->setText(*text);
  if (engine::Transform* panel = line->transform().parent())
    panel->gameObject().setActive(shown);
  else
    line->gameObject().setActive(shown);
}

// ================================================================ calls

void InteractionHandler::onRpc(const relay::RpcCall& call) {
  if (call.viewId != viewId()) return;
  const bool notice = call.method == rpc::SendNotification;
  if (!notice && call.method != rpc::SendEscapeNotification) return;
  relay::Client* client = registration_.client();
  const relay::Value* arg = firstArg(call);
  // Only the player's own peer speaks on its view.
  if (!client || !arg || !arg->is<std::string>() ||
      !kit::senderControlsView(*client, call.viewId, call.senderActor)) {
    MatchEvents::emit(
        world(), "call_refused",
        {{"method", call.method}, {"view_id", call.viewId}, {"sender", call.senderActor}});
    return;
  }
  if (notice) {
    rpcSendNotification(sharedNotice(arg->asString()));
    return;
  }
  engine::World& w = world();
  if (!roomFlag(w, item_flags::IronKey) || !roomFlag(w, item_flags::Generator) ||
      !roomFlag(w, item_flags::IdCard) || !roomFlag(w, item_flags::FuseBox)) {
    MatchEvents::emit(
        w, "call_refused",
        {{"method", call.method}, {"view_id", call.viewId}, {"sender", call.senderActor}});
    return;
  }
  rpcSendEscapeNotification(sharedNotice(arg->asString()));
}

void InteractionHandler::onRoomPropertiesUpdate(const relay::Properties& changed) {
  // The update reaches the handler of every player copy on this peer. Only the local one answers,
  // so the notice is handled once, and if the call came first showNotice drops it.
  if (changed.count(room_keys::EscapeNotice) && isLocalCopy()) showEscapeNoticeIfRecorded();
}

void InteractionHandler::onJoinedRoom() {
  // Covers a notice that was recorded in the room before this peer joined.
  if (isLocalCopy()) showEscapeNoticeIfRecorded();
}

}  // namespace kh::game
