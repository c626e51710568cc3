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

int SkinValueOf(std::string_view skinName) {
  for (std::size_t i = 0; i < kSkinNames.size(); ++i)
    if (kSkinNames[i] == skinName) return static_cast<int>(i);
  return 0;
}

std::string_view KeyObjectName(int key) {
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

kit::NetworkIdentity* EnterLocalPlayer(SpawnManager& spawner, ReferenceHolder& hub) {
  engine::World& world = spawner.world();
  relay::Client* client = networkClient(world);
  if (!client || !client->inRoom() || !client->localPlayer()) return nullptr;
  GameManager& game = GameManager::Instance(world);
  game.SetPlayerPropertyInt(SkinValueOf(game.skin), player_keys::Skin);
  const bool waiting = game.GetRoomPropertyBool(room_keys::CountDownEnabled);
  const engine::Vec3 position =
      waiting ? hub.GetWaitingAreaSpawnPoint() : hub.GetInitialPlayerSpawnPoint();
  // The spawner may add to the room's players; keep a copy of the local one.
  const relay::Player local = *client->localPlayer();
  kit::NetworkIdentity* view =
      spawner.SpawnPlayer(local, position, waiting ? SpawnArea::Waiting : SpawnArea::Start);
  if (view && !hub.character) hub.character = &view->gameObject();
  return view;
}

void PlayerEntry::start() {
  startRoutine(enterWhenInRoom());
}

engine::Routine PlayerEntry::enterWhenInRoom() {
  auto ready = [this] {
    relay::Client* client = networkClient(world());
    GameManager* game = GameManager::Existing(world());
    return client && client->inRoom() && game && game->ReferenceHolder;
  };
  if (!ready()) co_await engine::WaitUntil{ready};
  SpawnManager* spawner = getComponent<SpawnManager>();
  ReferenceHolder* hub = GameManager::Instance(world()).ReferenceHolder.get();
  if (spawner && hub) character_ = EnterLocalPlayer(*spawner, *hub);
}

// --- queue -------------------------------------------------------------------------------------

relay::Client* QueueManager::client() const {
  return registration_.client();
}

double QueueManager::serviceTime() const {
  relay::Client* c = client();
  return c ? c->serverTime() : 0;
}

bool QueueManager::IsItTimeYet() const {
  return IsTimeToStartKnown() && serviceTime() > timeToStart;
}

void QueueManager::awake() {
  registerMethod("StartGame", [this] { StartGame(); });
  // Buffered calls are dispatched as soon as the scene is built, possibly before start.
  relay::Client* c = networkClient(world());
  startedAtServiceTime_ = c ? c->serverTime() : 0;
  _instantiationManagerBase = getComponent<InstantiationManagerBase>();
}

void QueueManager::onEnable() {
  registration_.attach(networkClient(world()), this);
}

void QueueManager::onDisable() {
  registration_.reset();
}

void QueueManager::start() {
  // A population added after the queue woke (outside a construction) is there by now.
  if (!_instantiationManagerBase)
    _instantiationManagerBase = getComponent<InstantiationManagerBase>();
  GameManager& game = GameManager::Instance(world());
  learnStartTime(game.GetRoomPropertyDouble(room_keys::StartTime));
  if (game.GetRoomPropertyBool(room_keys::CountDownEnabled)) {
    isCountDownEnabled = true;
  } else {
    showObject(waitText, false);
    if (relay::Client* c = client(); c && c->isMasterClient()) spawnEnemies();
  }
}

void QueueManager::learnStartTime(double st) {
  // A value that is not a finite time after the clock's start is no start time.
  if (!std::isfinite(st) || st <= 0) return;
  timeToStart = st;
  MatchEvents::emit(world(), "start_time", {{"st", st}});
}

void QueueManager::spawnEnemies() {
  if (enemySpawner)
    enemySpawner();
  else if (InstantiationManagerBase* population = _instantiationManagerBase.get())
    population->InitiateEnemySpawn();
}

void QueueManager::update() {
  relay::Client* c = client();
  if (!c || !c->isConnected() || !c->inRoom() || ClosedRoom) return;
  const relay::Room* room = c->currentRoom();
  if (!room) return;
  if (c->isMasterClient()) {
    const double now = c->serverTime();
    if (isCountDownEnabled) {
      if (hasGameStarted) return;
      if (!IsTimeToStartKnown() && now > 0.0001) {
        timeToStart = now + GameManager::Instance(world()).CountDownTime();
        c->setRoomProperties({{std::string(room_keys::StartTime), relay::Value(timeToStart)}});
        return;
      }
      if (!IsItTimeYet() && !roomFull(*room)) return;
      c->rpc(networkViewId, rpc::StartGame, relay::RpcTarget::AllBuffered);
      CloseRoom();
      return;
    }
    if (!IsTimeToStartKnown() && now > 0.0001) {
      timeToStart = now + SecondsToCloseRoom;
      c->setRoomProperties({{std::string(room_keys::StartTime), relay::Value(timeToStart)}});
    } else if (IsItTimeYet()) {
      CloseRoom();
    }
  }
  if (const relay::Room* current = c->currentRoom(); current && !current->isOpen) ClosedRoom = true;
}

void QueueManager::CloseRoom() {
  ClosedRoom = true;
  relay::Client* c = client();
  const relay::Room* room = c ? c->currentRoom() : nullptr;
  LogPlayerNosEvent(world(), room ? room->playerCount() : 0);
  if (!c) return;
  c->setRoomVisible(false);
  if (!GameManager::Instance(world()).privateRoom) c->setRoomOpen(false);
  MatchEvents::emit(world(), "room_closed");
}

void QueueManager::StartGame() {
  if (hasGameStarted) return;
  hasGameStarted = true;
  MatchEvents::emit(world(), "start_game");
  stopRoutine(teleport_);
  teleport_ = startRoutine(teleportRoutine());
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
  GameManager* game = GameManager::Existing(world());
  ReferenceHolder* hub = game ? game->ReferenceHolder.get() : nullptr;
  engine::GameObject* character = hub ? hub->character.get() : nullptr;
  if (!character) co_return;
  const engine::Vec3 position = hub->GetInitialPlayerSpawnPoint();
  if (auto* player = character->getComponent<SyncPlayer>())
    player->Teleport(position);
  else if (auto* locomotion = character->getComponent<kit::CharacterLocomotion>())
    locomotion->teleport(position);
  else
    character->transform().setPosition(position);
  MatchEvents::emit(world(), "teleported", {{"position", {position.x, position.y, position.z}}});
}

void QueueManager::onRoomPropertiesUpdate(const relay::Properties& changed) {
  if (auto it = changed.find(room_keys::StartTime); it != changed.end())
    if (const double* st = it->second.get<double>()) learnStartTime(*st);
  for (const KeyFlag& flag : kKeyFlags)
    if (changed.find(flag.flag) != changed.end()) OnKeyPickedUp(static_cast<int>(flag.key));
}

void QueueManager::onRpc(const relay::RpcCall& call) {
  if (call.viewId != networkViewId || call.method != rpc::StartGame) return;
  if (call.args && !call.args->empty()) return;
  relay::Client* c = client();
  const relay::Room* room = c ? c->currentRoom() : nullptr;
  if (!room) return;
  // Only the master client starts a match. A call from the room buffer may come from a master
  // that has left or handed over since; live calls must come from the master of now.
  const bool fromBuffer = call.serverTime < startedAtServiceTime_;
  if (!fromBuffer && call.senderActor != room->masterActor) return;
  StartGame();
}

void QueueManager::OnKeyPickedUp(int key) {
  const std::string_view name = KeyObjectName(key);
  if (name.empty()) return;
  relay::Client* c = client();
  const bool master = c && c->isMasterClient();
  std::vector<engine::GameObject*> keys;
  for (engine::GameObject* root : world().rootObjects())
    forEachObject(*root, [&](engine::GameObject& o) {
      if (!o.destroyed() && (o.templateName() == name || o.name() == name)) keys.push_back(&o);
    });
  for (engine::GameObject* o : keys) {
    o->setActive(false);
    if (!master) continue;
    if (const int view = kit::viewIdOf(*o); view > 0) c->destroy(view);
  }
}

}  // namespace kh::game
