#include "game/world/pick_up_item.h"

#include "engine/audio/audio_source.h"
#include "engine/core/world.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/rigidbody.h"
#include "engine/pool/object_pool.h"
#include "engine/render/effects.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/world/door_handler.h"
#include "game/world/room_state.h"
#include "kit/network_object_spawner.h"

namespace kh::game {

namespace {

constexpr std::array<std::string_view, PickUpItem::kStateCount> kStateNames{
    "RedKey",  "BlueKey",    "GreenKey",         "IronKey",     "Fuse",   "IdCard", "Fuel",
    "CrowBar", "Generator",  "WoodenPlanks",     "FuseBox",     "Alarm",  "Pistol", "AssaultRifle",
    "Shotgun", "PistolAmmo", "AssaultRifleAmmo", "ShotgunAmmo", "MedKit", "Battery"};

}  // namespace

// ---------------------------------------------------------------- outline

void OutlineOnApproach::fetch(engine::GameObject& object) {
  highlight_ = object.getComponentInChildren<engine::Outline>(true);
}

void OutlineOnApproach::show(bool shown) {
  if (engine::Outline* outline = highlight_.get()) outline->setEnabled(shown);
}

void OutlineOnApproach::entered(engine::Component& owner, engine::Collider& other) {
  if (!highlight_ || !other.gameObject().compareTag(kOutlinerTag)) return;
  show(true);
  owner.startRoutine(disableOutliner());
}

void OutlineOnApproach::left(engine::Collider& other) {
  if (!highlight_ || !other.gameObject().compareTag(kOutlinerTag)) return;
  show(false);
}

engine::Routine OutlineOnApproach::disableOutliner() {
  co_await engine::WaitSeconds{kOutlineSeconds};
  show(false);
}

// ---------------------------------------------------------------- kinds

std::string_view PickUpItem::stateName(State kind) {
  const int i = static_cast<int>(kind);
  return i >= 0 && i < kStateCount ? kStateNames[static_cast<std::size_t>(i)] : std::string_view{};
}

std::optional<PickUpItem::State> PickUpItem::stateFromName(std::string_view name) {
  for (int i = 0; i < kStateCount; ++i)
    if (kStateNames[static_cast<std::size_t>(i)] == name) return static_cast<State>(i);
  return std::nullopt;
}

std::optional<std::string_view> itemFlag(PickUpItem::State kind) {
  switch (kind) {
    case PickUpItem::State::RedKey:
      return item_flags::RedKey;
    case PickUpItem::State::BlueKey:
      return item_flags::BlueKey;
    case PickUpItem::State::GreenKey:
      return item_flags::GreenKey;
    case PickUpItem::State::IronKey:
      return item_flags::IronKey;
    case PickUpItem::State::Fuse:
      return item_flags::Fuse;
    case PickUpItem::State::IdCard:
      return item_flags::IdCard;
    case PickUpItem::State::Fuel:
      return item_flags::Fuel;
    case PickUpItem::State::CrowBar:
      return item_flags::CrowBar;
    case PickUpItem::State::Generator:
      return item_flags::Generator;
    case PickUpItem::State::FuseBox:
      return item_flags::FuseBox;
    default:
      return std::nullopt;
  }
}

// ---------------------------------------------------------------- life

void PickUpItem::awake() {
  highlight_.fetch(gameObject());
  source_ = getComponent<engine::AudioSource>();
}

std::string PickUpItem::takenKey(int viewId) {
  return std::string(room_keys::TakenPrefix) + std::to_string(viewId);
}

bool PickUpItem::takenForTheRoom() const {
  if (!getComponent<kit::NetworkObjectInfo>()) return false;
  // Keys and escape items go with their flag; the others with their own record.
  if (auto flag = itemFlag(item); flag && item != State::Generator && item != State::FuseBox)
    return roomFlag(world(), *flag);
  return roomFlag(world(), takenKey(viewId()));
}

void PickUpItem::dropIfTaken() {
  if (!gameObject().destroyed() && gameObject().activeSelf() && takenForTheRoom())
    gameObject().setActive(false);
}

void PickUpItem::onJoinedRoom() {
  // Back after a drop: what was taken meanwhile was destroyed without this peer hearing of it.
  dropIfTaken();
}

void PickUpItem::start() {
  // The room may have recorded it taken before its copy reached this peer. Only a room object's
  // id is never handed out again: a firearm a player drops anew may wear the id of one taken
  // before, whose record says nothing of it (its dropper voids that record).
  if (auto* info = getComponent<kit::NetworkObjectInfo>(); info && info->roomObject) dropIfTaken();
  // A room object put in a drawer's place must slide out with the drawer, on every peer.
  if (!getComponent<kit::NetworkObjectInfo>() || transform().parent()) return;
  if (auto* router = world().findObjectOfType<DoorsController>())
    if (DrawerHandler* drawer = router->drawerHolding(transform().position()))
      drawer->carry(transform());
}

void PickUpItem::onEnable() {
  // Loose items have no view and hear no calls.
  if (viewId() > 0) registration_.attach(kit::networkClient(world()), this);
}

void PickUpItem::onDisable() {
  registration_.reset();
}

void PickUpItem::onDestroy() {
  registration_.reset();
}

void PickUpItem::onTriggerEnter(engine::Collider& other) {
  highlight_.entered(*this, other);
}

void PickUpItem::onTriggerExit(engine::Collider& other) {
  highlight_.left(other);
}

void PickUpItem::onCollisionEnter(const engine::Collision& collision) {
  if (parented_ || !collision.gameObject) return;
  // A body of its own (a thrown stone, a trap) moves on and goes within seconds, and whatever
  // stuck to it would go with it on this peer alone.
  if (collision.gameObject->getComponentInParent<engine::Rigidbody>()) return;
  for (auto* collider : gameObject().getComponents<engine::Collider>()) collider->setTrigger(true);
  transform().setParent(&collision.gameObject->transform());
  parented_ = true;
}

// ---------------------------------------------------------------- removal

void PickUpItem::destroyObj() {
  relay::Client* client = registration_.client();
  const int view = viewId();
  if (client && client->inRoom() && view > 0) {
    if (getComponent<kit::NetworkObjectInfo>() && !itemFlag(item))
      writeRoomFlag(world(), takenKey(view));
    client->rpc(view, rpc::Destroy, relay::RpcTarget::AllBuffered);
    // The sender's own copy has run; no second copy comes back.
    return;
  }
  rpcDestroy();
}

void PickUpItem::rpcDestroy() {
  engine::GameObject& object = gameObject();
  if (object.destroyed()) return;
  object.setActive(false);
  if (item == State::WoodenPlanks)
    MatchEvents::emit(world(), "planks_removed", {{"view_id", viewId()}});
  // Room objects go for good through the relay, which also drops their buffered calls. Scene
  // objects (planks) stay in the scene and keep their buffered call, so that a peer loading the
  // scene later removes them too.
  relay::Client* client = kit::networkClient(world());
  const int view = viewId();
  if (client && client->inRoom() && view > 0 && object.getComponent<kit::NetworkObjectInfo>() &&
      client->isMine(view))
    client->destroy(view);
}

void PickUpItem::deSpawn() {
  if (engine::GameObject* spawner = junkSpawner.get()) world().destroy(*spawner);
  junkSpawner.reset();
  auto* pool = world().system<engine::ObjectPool>();
  if (pool && pool->owns(gameObject()))
    pool->despawn(gameObject());
  else
    world().destroy(gameObject());
}

bool PickUpItem::removalAllowed() const {
  if (item == State::WoodenPlanks) return roomFlag(world(), item_flags::CrowBar);
  if (auto flag = itemFlag(item)) return roomFlagOrOwnWrite(world(), *flag);
  if (getComponent<kit::NetworkObjectInfo>())
    return roomFlagOrOwnWrite(world(), takenKey(viewId()));
  return true;
}

// ---------------------------------------------------------------- throw trigger and alarm

void PickUpItem::enableSound() {
  relay::Client* client = registration_.client();
  const int view = viewId();
  if (!client || !client->inRoom() || view <= 0) {
    rpcSetTrigger();
    return;
  }
  if (client->isMine(view)) client->rpc(view, rpc::SetTrigger, relay::RpcTarget::All);
}

void PickUpItem::rpcSetTrigger() {
  isThrowing_ = true;
  if (item == State::Alarm && !alarmRoutine_.running()) alarmRoutine_ = startRoutine(alarm());
  invoke([this] { resetThrowTrigger(); }, kThrowSeconds);
}

engine::Routine PickUpItem::alarm() {
  engine::AudioSource* source = source_.get();
  if (source) {
    source->setClip(tickingSound);
    source->setLoop(true);
    source->play();
  }
  co_await engine::WaitSeconds{kTickingSeconds};
  if ((source = source_.get())) {
    source->stop();
    source->setClip(alarmSound);
    source->play();
  }
  co_await engine::WaitSeconds{kAlarmSeconds};
  if ((source = source_.get())) {
    source->setLoop(false);
    source->stop();
  }
  alarmRoutine_.reset();
}

void PickUpItem::onRpc(const relay::RpcCall& call) {
  if (call.viewId != viewId()) return;
  relay::Client* client = registration_.client();
  if (!client) return;
  if (call.method == rpc::Destroy) {
    // The taker writes the room flag before it calls, so the flag is here first everywhere (on
    // the taker's own peer as its own write); a buffered call may come from a player who has
    // left since.
    if (call.senderActor <= 0 || !removalAllowed()) {
      MatchEvents::emit(
          world(), "call_refused",
          {{"method", call.method}, {"view_id", call.viewId}, {"sender", call.senderActor}});
      return;
    }
    rpcDestroy();
  } else if (call.method == rpc::SetTrigger) {
    if (!kit::senderControlsView(*client, call.viewId, call.senderActor)) return;
    rpcSetTrigger();
  }
}

}  // namespace kh::game
