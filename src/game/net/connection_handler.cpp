#include "game/net/connection_handler.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "engine/core/world.h"
#include "game/core/analytics.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network.h"
#include "game/core/network_catalogue.h"
#include "game/core/room_options.h"
#include "game/core/saved_data.h"

namespace kh::game {
namespace {

constexpr std::array<std::string_view, kRegionCount> kRegionNames{"",   "asia", "us", "eu",
                                                                  "sa", "ru",   "jp"};

bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

int clampRegion(int region) {
  return region >= 0 && region < kRegionCount ? region : 0;
}

}  // namespace

std::string_view RegionName(int region) {
  return kRegionNames[static_cast<std::size_t>(clampRegion(region))];
}

relay::Client* ConnectionHandler::client() const {
  return networkClient(world());
}

void ConnectionHandler::awake() {
  GameManager& game = GameManager::Instance(world());
  game.IsTeamSet = false;
  game.IsEnemy = false;
  game.trapCount = 0;
  listening_ = client();
  if (listening_) listening_->addListener(this);
}

void ConnectionHandler::onDestroy() {
  if (listening_) listening_->removeListener(this);
  listening_ = nullptr;
  if (auto* d = _dropdown.get()) d->onValueChanged().remove(dropdownSlot_);
  if (auto* d = _dropdownDialog.get()) d->onValueChanged().remove(dialogSlot_);
}

void ConnectionHandler::start() {
  MatchEvents::emit(world(), "scene_loaded", {{"scene", world().activeSceneName()}});
  const int saved = SavedData::Of(world()).Region();
  const int region = clampRegion(saved);
  GameManager::Instance(world()).region = region;
  myRegion = static_cast<Regions>(region);
  if (auto* d = _dropdown.get()) d->setValueWithoutNotify(region);
  if (region != 0)
    if (auto* d = _dropdownDialog.get()) d->setValueWithoutNotify(region);
  if (auto* d = _dropdown.get())
    dropdownSlot_ = d->onValueChanged().add([this](int value) { OnRegionChanged(value); });
  if (auto* d = _dropdownDialog.get())
    dialogSlot_ = d->onValueChanged().add([this](int value) { OnRegionChanged(value); });
}

void ConnectionHandler::OnRegionChanged(int region) {
  region = clampRegion(region);
  myRegion = static_cast<Regions>(region);
  SavedData::Of(world()).SaveRegion(region);
  GameManager::Instance(world()).region = region;
  // Without notifying: the change handler set them and must not run again for its own echo.
  for (auto* d : {_dropdown.get(), _dropdownDialog.get()})
    if (d) {
      d->setValueWithoutNotify(region);
      d->refreshShownValue();
    }
}

void ConnectionHandler::setLoading(bool shown) {
  if (auto* object = loading.get()) object->setActive(shown);
}

void ConnectionHandler::InitConnection(bool offlineMode, std::string playerName) {
  isOfflineMode = offlineMode;
  _playerName = std::move(playerName);
  GameManager& game = GameManager::Instance(world());
  if (offlineMode) {
    game.IsOfflineMode = true;
    startOfflineRoutine();
    LogSinglePlayerEvent(world());
    return;
  }
  LogMultiPlayerEvent(world());
  game.ghostMode = false;
  game.enemyAiSpeed = 3;
  game.enemyNos = 3;
  game.IsOfflineMode = false;
}

void ConnectionHandler::SetMap(int val) {
  mapId = val;
  LogMapEvent(world(), val);
}

void ConnectionHandler::JoinRandomRoom() {
  relay::Client* c = client();
  if (!c) return;
  if (!c->inLobby()) Connect();
  setLoading(true);
  GameManager::Instance(world()).IsOfflineMode = false;
  startRoutine(JoinRandomRoutine());
}

void ConnectionHandler::CreatePrivateRoom() {
  relay::Client* c = client();
  if (!c) return;
  if (!c->inLobby()) ConnectToPrivateGame();
  setLoading(true);
  GameManager::Instance(world()).IsOfflineMode = false;
  auto* field = createRoomNameTxt.get();
  startRoutine(PrivateRoomRoutine(field ? field->text() : std::string()));
}

void ConnectionHandler::JoinPrivateRoom() {
  relay::Client* c = client();
  if (!c) return;
  if (!c->inLobby()) ConnectToPrivateGame();
  setLoading(true);
  GameManager::Instance(world()).IsOfflineMode = false;
  auto* field = joinRoomNameTxt.get();
  startRoutine(PrivateRoomRoutine(field ? field->text() : std::string()));
}

void ConnectionHandler::connectWith(std::string_view region, double keepAliveSeconds) {
  relay::Client* c = client();
  if (!c) return;
  c->setKeepAliveInBackground(keepAliveSeconds);
  c->setNickname(_playerName);
  c->setAutomaticallySyncScene(true);
  relay::AppSettings settings = connectionSettings;
  settings.fixedRegion = std::string(region);
  // Refused while a connection is open or under way, which then serves.
  c->connect(settings);
}

void ConnectionHandler::Connect() {
  setLoading(true);
  connectWith(RegionName(GameManager::Instance(world()).region), kKeepAliveInBackgroundSeconds);
}

void ConnectionHandler::ConnectToPrivateGame() {
  connectWith(RegionName(static_cast<int>(myRegion)), kPrivateKeepAliveInBackgroundSeconds);
}

relay::RoomOptions ConnectionHandler::GetRoomOptions() const {
  return MakeRoomOptions(GameManager::Instance(world()), mapId);
}

engine::Routine ConnectionHandler::JoinRandomRoutine() {
  co_await engine::EndOfFrame{};
  co_await engine::WaitUntil{[this] {
    relay::Client* c = client();
    return c && c->isConnected() && c->inLobby();
  }};
  relay::Properties expected;
  expected.emplace(std::string(room_keys::Scene), relay::Value(std::int32_t{mapId}));
  client()->joinRandomRoom(expected, 0);
}

engine::Routine ConnectionHandler::PrivateRoomRoutine(std::string roomName) {
  GameManager::Instance(world()).privateRoom = true;
  co_await engine::EndOfFrame{};
  co_await engine::WaitUntil{[this] {
    relay::Client* c = client();
    return c && c->isConnected() && c->inLobby();
  }};
  if (isBlank(roomName)) {
    // Nothing will be joined, so the indicator must not promise otherwise.
    setLoading(false);
    co_return;
  }
  setLoading(true);
  relay::RoomOptions options = GetRoomOptions();
  options.isVisible = false;
  client()->joinOrCreateRoom(roomName, options);
}

void ConnectionHandler::startOfflineRoutine() {
  startRoutine(OfflineStartRoutine());
}

engine::Routine ConnectionHandler::OfflineStartRoutine() {
  co_await engine::EndOfFrame{};
  relay::Client* c = client();
  if (!c) co_return;
  if (c->state() != relay::ClientState::Disconnected) c->disconnect();
  while (client() && client()->state() != relay::ClientState::Disconnected)
    co_await engine::NextFrame{};
  c = client();
  if (!c) co_return;
  c->setOfflineMode(true);
  c->setNickname(_playerName);
  c->joinRandomRoom();
}

void ConnectionHandler::onConnectedToMaster() {
  relay::Client* c = client();
  if (!isOfflineMode && c && !c->inLobby()) c->joinLobby();
}

void ConnectionHandler::onDisconnected(relay::DisconnectCause cause) {
  if (cause != relay::DisconnectCause::MaxUsersReached) return;
  GameManager& game = GameManager::Instance(world());
  game.ghostMode = false;
  game.IsOfflineMode = true;
  isOfflineMode = true;
  startOfflineRoutine();
  LogMaxCcuEvent(world());
}

void ConnectionHandler::onJoinedRoom() {
  relay::Client* c = client();
  if (!c) return;
  const relay::Room* room = c->currentRoom();
  MatchEvents::emit(world(), "joined_room",
                    {{"room", room ? room->name : std::string()},
                     {"actor", c->localActorNumber()},
                     {"master", c->isMasterClient()}});
  if (!c->isMasterClient()) return;
  const std::string scene(scenes::MapScene(mapId));
  // Through the relay so that the other peers follow; a client without scene synchronisation
  // (the offline start never turns it on) loads it here.
  c->loadScene(scene);
  if (!c->automaticallySyncScene()) world().loadScene(scene);
}

void ConnectionHandler::onJoinRoomFailed(relay::ErrorCode, const std::string&) {
  setLoading(false);
}

void ConnectionHandler::onJoinRandomFailed(relay::ErrorCode, const std::string&) {
  setLoading(true);
  relay::Client* c = client();
  if (c) c->createRoom({}, GetRoomOptions());
}

}  // namespace kh::game
