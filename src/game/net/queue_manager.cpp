/*
 * Carries a match from waiting to running through room properties and one buffered call. On the
 * master client update() writes the start time, later sends "StartGame" and closes the room; on
 * each peer the call passes the checks in onRpc() and reaches startGame(), which moves the local
 * character and, on the master, spawns the enemies. Without the countdown start() spawns them
 * directly and the same time field serves as the closing time. The queue's client comes from the
 * registration made in onEnable(), so awake() asks the world for it instead. PlayerEntry
 * separately creates the character that the teleport later moves.
 */
#include "game/net/queue_manager.h"

#include <array>
#include <cmath>

#include "engine/core/world.h"
#include "game/actors/sync_player.h"
#include "game/core/analytics.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network.h"
#include "game/core/network_catalogue.h"
#include "game/world/instantiation_manager_base.h"
#include "game/world/reference_holder.h"
#include "kit/locomotion.h"

namespace kh::game {

namespace {

// The position of a name is the number written to the "Skin" property, so "Daisy" is 3. Reordering
// the list changes what every stored number means; a new name belongs at the end.
constexpr std::array<std::string_view, 7> kSkinNames{"Default",   "ColeMan",   "Magnate",   "Daisy",
                                                     "Secretary", "Patroller", "OfficerBob"};

// The key flags in the order they are looked at, with their key values.
struct KeyFlag {
  std::string_view flag;
  KeyKind key;
};
constexpr std::array<KeyFlag, 4> kKeyFlags{{{item_flags::IronKey, KeyKind::Iron},
                                            {item_flags::BlueKey, KeyKind::Blue},
                                            {item_flags::RedKey, KeyKind::Red},
                                            {item_flags::GreenKey, KeyKind::Green}}};

bool roomFull(const relay::Room& room) {
  // A room without a limit (0) is never full.
  return room.maxPlayers > 0 && room.playerCount() >= room.maxPlayers;
}

// Visits an object before its children, depth first. onKeyPickedUp() only collects pointers during
// the walk and changes the objects afterwards, so the tree stays as it is while it is being read.
template <class Fn>
void forEachObject(engine::GameObject& object, const Fn& fn) {
  fn(object);
  for (engine::Transform* child : object.transform().children())
    forEachObject(child->gameObject(), fn);
}

void showObject(const engine::Ref<engine::GameObject>& object, bool shown) {
  if (engine::GameObject* o = object.get()) o->setActive(shown);
}

}  // namespace

int skinValueOf(std::string_view skinName) {
  for (std::size_t i = 0; i < kSkinNames.size(); ++i)
    if (kSkinNames[i] == skinName) return static_cast<int>(i);
  return 0;
}

std::string_view keyObjectName(int key) {
  switch (key) {
    case static_cast<int>(KeyKind::Red):
      return network_objects::KeyRed;
    case static_cast<int>(KeyKind::Blue):
      return network_objects::KeyBlue;
    case static_cast<int>(KeyKind::Green):
      return network_objects::KeyGreen;
    case static_cast<int>(KeyKind::Iron):
      return network_objects::KeyIron;
    default:
      return {};
  }
}

// --- player entry ------------------------------------------------------------------------------

kit::NetworkIdentity* enterLocalPlayer(SpawnManager& spawner, ReferenceHolder& hub) {
  engine::World& world = spawner.world();
  relay::Client* client = networkClient(world);
  if (!client || !client->inRoom() || !client->localPlayer()) return nullptr;
  GameManager& game = GameManager::instance(world);
  game.setPlayerPropertyInt(skinValueOf(game.skin), player_keys::Skin);
  // start() reads the same property to choose the queue's mode, so the spawn area and the mode
  // agree.
  const bool waiting = game.getRoomPropertyBool(room_keys::CountDownEnabled);
  const engine::Vec3 position =
      waiting ? hub.getWaitingAreaSpawnPoint() : hub.getInitialPlayerSpawnPoint();
  // The spawner may add to the room's players; keep a copy of the local one.
  const relay::Player local = *client->localPlayer();
  kit::NetworkIdentity* view =
      spawner.spawnPlayer(local, position, waiting ? SpawnArea::Waiting : SpawnArea::Start);
  // teleportRoutine() moves whatever character the hub holds, so the new one is registered here;
  // one that is already there is kept.
  if (view && !hub.character) hub.character = &view->gameObject();
  return view;
}

void PlayerEntry::start() {
  startRoutine(enterWhenInRoom());
}

engine::Routine PlayerEntry::enterWhenInRoom() {
  auto ready = [this] {
    relay::Client* client = networkClient(world());
    GameManager* game = GameManager::existing(world());
    return client && client->inRoom() && game && game->referenceHolder;
  };
  if (!ready()) co_await engine::WaitUntil{ready};
  // The hub is fetched after the wait because the reference holder may not exist before it.
  // Without a spawner on this object, or when the spawn fails, character() stays null.
  SpawnManager* spawner = getComponent<SpawnManager>();
  ReferenceHolder* hub = GameManager::instance(world()).referenceHolder.get();
  if (spawner && hub) character_ = enterLocalPlayer(*spawner, *hub);
}

// --- queue -------------------------------------------------------------------------------------

relay::Client* QueueManager::client() const {
  return registration_.client();
}

double QueueManager::serviceTime() const {
  relay::Client* c = client();
  // The 0 given without a client keeps isItTimeYet() false, since a known start time is above
  // 0.001.
  return c ? c->serverTime() : 0;
}

bool QueueManager::isItTimeYet() const {
  return isTimeToStartKnown() && serviceTime() > timeToStart_;
}

void QueueManager::awake() {
  registerMethod("StartGame", [this] { startGame(); });
  // The first join happened in the start menu; its buffered calls are dispatched as soon as the
  // scene is built, possibly before start.
  relay::Client* c = networkClient(world());
  joinedAtServiceTime_ = c ? c->serverTime() : 0;
  instantiationManagerBase_ = getComponent<InstantiationManagerBase>();
}

void QueueManager::onEnable() {
  registration_.attach(networkClient(world()), this);
}

void QueueManager::onDisable() {
  registration_.reset();
}

void QueueManager::start() {
  // A population added after the queue woke (outside a construction) is there by now.
  if (!instantiationManagerBase_)
    instantiationManagerBase_ = getComponent<InstantiationManagerBase>();
  GameManager& game = GameManager::instance(world());
  // The room may already hold a start time when this peer arrives; taking it here also keeps a
  // later master from fixing a new one.
  learnStartTime(game.getRoomPropertyDouble(room_keys::StartTime));
  if (game.getRoomPropertyBool(room_keys::CountDownEnabled)) {
    isCountDownEnabled_ = true;
  } else {
    showObject(waitText, false);
    // No "StartGame" is sent in this mode, so the peer that is master at this moment spawns the
    // enemies.
    if (relay::Client* c = client(); c && c->isMasterClient()) spawnEnemies();
  }
}

void QueueManager::learnStartTime(double st) {
  // A value that is not a finite time after the clock's start is no start time.
  if (!std::isfinite(st) || st <= 0) return;
  // A later valid value replaces the earlier one, so the room's word wins over a time this peer
  // worked out itself.
  timeToStart_ = st;
  MatchEvents::emit(world(), "start_time", {{"st", st}});
}

void QueueManager::spawnEnemies() {
  if (enemySpawner)
    enemySpawner();
  else if (InstantiationManagerBase* population = instantiationManagerBase_.get())
    population->initiateEnemySpawn();
}

void QueueManager::update() {
  relay::Client* c = client();
  if (!c || !c->isConnected() || !c->inRoom() || closedRoom_) return;
  const relay::Room* room = c->currentRoom();
  if (!room) return;
  if (c->isMasterClient()) {
    const double now = c->serverTime();
    if (isCountDownEnabled_) {
      // A peer that takes over as master after running "StartGame" stops here and does not send it
      // again.
      if (hasGameStarted_) return;
      // A clock still at zero gives no usable base, so nothing is fixed until it moves. With the
      // clock at 200 and a countDownTime of 30 the room is given 230. A start time learned from
      // the room is kept, which lets a new master continue the old countdown.
      if (!isTimeToStartKnown() && now > 0.0001) {
        timeToStart_ = now + GameManager::instance(world()).tuning().countDownTime;
        c->setRoomProperties({{std::string(room_keys::StartTime), relay::Value(timeToStart_)}});
        return;
      }
      // Either condition is enough to start: a full room does not wait for the clock, and a passed
      // start time does not wait for more players.
      if (!isItTimeYet() && !roomFull(*room)) return;
      // Buffering lets a peer that joins later receive the call too. closeRoom() sets closedRoom_
      // straight after, so update() sends it once even if the call has not yet run on this peer.
      c->rpc(networkViewId, rpc::StartGame, relay::RpcTarget::AllBuffered);
      closeRoom();
      return;
    }
    // Here the field holds the closing time: a clock at 50 with the default 600 gives 650, and the
    // first frame past that closes the room.
    if (!isTimeToStartKnown() && now > 0.0001) {
      timeToStart_ = now + secondsToCloseRoom;
      c->setRoomProperties({{std::string(room_keys::StartTime), relay::Value(timeToStart_)}});
    } else if (isItTimeYet()) {
      closeRoom();
    }
  }
  // Peers that are not master learn of the closing here. A private room stays open, so they go on
  // making this check.
  if (const relay::Room* current = c->currentRoom(); current && !current->isOpen)
    closedRoom_ = true;
}

void QueueManager::closeRoom() {
  // Set before the client is looked at, so update() does not come back here on the next frame
  // whatever happens below.
  closedRoom_ = true;
  relay::Client* c = client();
  const relay::Room* room = c ? c->currentRoom() : nullptr;
  logPlayerNosEvent(world(), room ? room->playerCount() : 0);
  if (!c) return;
  c->setRoomVisible(false);
  if (!GameManager::instance(world()).privateRoom) c->setRoomOpen(false);
  MatchEvents::emit(world(), "room_closed");
}

void QueueManager::startGame() {
  // The buffered call is replayed after a rejoin. Without this check the player would be moved
  // back to the start and the enemies spawned a second time.
  if (hasGameStarted_) return;
  hasGameStarted_ = true;
  MatchEvents::emit(world(), "start_game");
  stopRoutine(teleport_);
  teleport_ = startRoutine(teleportRoutine());
  // Decided when the call runs, not when it was sent, so a master that took over in between does
  // the spawning.
  if (relay::Client* c = client(); c && c->isMasterClient()) spawnEnemies();
}

engine::Routine QueueManager::teleportRoutine() {
  auto count = [this](const char* text) {
    if (engine::Text* t = countText.get()) {
      t->gameObject().setActive(true);
      t->setText(text);
    }
  };
  showObject(waitText, false);
  count("00:03");
  co_await engine::WaitSeconds{1};
  count("00:02");
  co_await engine::WaitSeconds{1};
  count("00:01");
  showObject(flashPanel, true);
  co_await engine::WaitSeconds{1};
  showObject(flashPanel, false);
  if (engine::Text* t = countText.get()) t->gameObject().setActive(false);
  // Looked up only after the three seconds of counting, because the hub or the character may have
  // gone or been replaced meanwhile. Without a character the count still runs, but nothing is
  // moved.
  GameManager* game = GameManager::existing(world());
  ReferenceHolder* hub = game ? game->referenceHolder.get() : nullptr;
  engine::GameObject* character = hub ? hub->character.get() : nullptr;
  if (!character) co_return;
  const engine::Vec3 position = hub->getInitialPlayerSpawnPoint();
  // The components that control movement are asked first, so they take part in the jump; setting
  // the transform is left for a character that has neither.
  if (auto* player = character->getComponent<SyncPlayer>())
    player->teleport(position);
  else if (auto* locomotion = character->getComponent<kit::CharacterLocomotion>())
    locomotion->teleport(position);
  else
    character->transform().setPosition(position);
  MatchEvents::emit(world(), "teleported", {{"position", {position.x, position.y, position.z}}});
}

void QueueManager::onRoomPropertiesUpdate(const relay::Properties& changed) {
  // A start time of any type but double is ignored.
  if (auto it = changed.find(room_keys::StartTime); it != changed.end())
    if (const double* st = it->second.get<double>()) learnStartTime(*st);
  for (const KeyFlag& flag : kKeyFlags)
    if (changed.find(flag.flag) != changed.end()) onKeyPickedUp(static_cast<int>(flag.key));
}

void QueueManager::onJoinedRoom() {
  // A rejoin keeps the scene; the buffer is replayed right after this callback.
  joinedAtServiceTime_ = serviceTime();
}

void QueueManager::onRpc(const relay::RpcCall& call) {
  if (call.viewId != networkViewId || call.method != rpc::StartGame) return;
  if (call.args && !call.args->empty()) return;
  relay::Client* c = client();
  const relay::Room* room = c ? c->currentRoom() : nullptr;
  if (!room) return;
  // Only the master client starts a match. A call from the room buffer may come from a master
  // that has left or handed over since; live calls must come from the master of now.
  const bool fromBuffer = call.serverTime < joinedAtServiceTime_;
  if (!fromBuffer && call.senderActor != room->masterActor) return;
  startGame();
}

void QueueManager::onKeyPickedUp(int key) {
  const std::string_view name = keyObjectName(key);
  if (name.empty()) return;
  relay::Client* c = client();
  const bool master = c && c->isMasterClient();
  std::vector<engine::GameObject*> keys;
  for (engine::GameObject* root : world().rootObjects())
    forEachObject(*root, [&](engine::GameObject& o) {
      // A copy counts when either its template or the object itself carries the name.
      if (!o.destroyed() && (o.templateName() == name || o.name() == name)) keys.push_back(&o);
    });
  for (engine::GameObject* o : keys) {
    // Each peer hides its copies at once. The master then destroys those with a positive view id
    // for the room; a copy without one just stays inactive.
    o->setActive(false);
    if (!master) continue;
    if (const int view = kit::viewIdOf(*o); view > 0) c->destroy(view);
  }
}

}  // namespace kh::game
