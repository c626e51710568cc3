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

std::string refusalText(relay::ErrorCode code) {
  switch (code) {
    case relay::ErrorCode::RoomFull:
      return "That room is full.";
    case relay::ErrorCode::RoomClosed:
      return "That match has already started.";
    case relay::ErrorCode::RoomNotFound:
      return "No room has that name.";
    default:
      return "The room could not be joined (error " + std::to_string(static_cast<int>(code)) + ").";
  }
}

std::string disconnectText(relay::DisconnectCause cause) {
  switch (cause) {
    case relay::DisconnectCause::ConnectFailed:
    case relay::DisconnectCause::ServerAddressInvalid:
      return "The game service cannot be reached.";
    case relay::DisconnectCause::InvalidRegion:
      return "That region is not available.";
    case relay::DisconnectCause::InvalidAuthentication:
      return "This version of the game is not accepted; please update.";
    default:
      return "The connection to the game service was lost (cause " +
             std::to_string(static_cast<int>(cause)) + ").";
  }
}

}  // namespace

std::string_view regionName(int region) {
  return kRegionNames[static_cast<std::size_t>(clampRegion(region))];
}

relay::Client* ConnectionHandler::client() const {
  return networkClient(world());
}

void ConnectionHandler::awake() {
  GameManager& game = GameManager::instance(world());
  game.isTeamSet = false;
  game.isEnemy = false;
  game.trapCount = 0;
  listening_ = client();
  if (listening_) listening_->addListener(this);
}

void ConnectionHandler::onDestroy() {
  if (listening_) listening_->removeListener(this);
  listening_ = nullptr;
  if (auto* d = dropdown.get()) d->onValueChanged().remove(dropdownSlot_);
  if (auto* d = dropdownDialog.get()) d->onValueChanged().remove(dialogSlot_);
}

void ConnectionHandler::start() {
  MatchEvents::emit(world(), "scene_loaded", {{"scene", world().activeSceneName()}});
  const int saved = SavedData::of(world()).region();
  const int region = clampRegion(saved);
  GameManager::instance(world()).region = region;
  myRegion_ = static_cast<Regions>(region);
  if (auto* d = dropdown.get()) d->setValueWithoutNotify(region);
  if (region != 0)
    if (auto* d = dropdownDialog.get()) d->setValueWithoutNotify(region);
  if (auto* d = dropdown.get())
    dropdownSlot_ = d->onValueChanged().add([this](int value) { onRegionChanged(value); });
  if (auto* d = dropdownDialog.get())
    dialogSlot_ = d->onValueChanged().add([this](int value) { onRegionChanged(value); });
}

void ConnectionHandler::onRegionChanged(int region) {
  region = clampRegion(region);
  myRegion_ = static_cast<Regions>(region);
  SavedData::of(world()).saveRegion(region);
  GameManager::instance(world()).region = region;
  // Without notifying: the change handler set them and must not run again for its own echo.
  for (auto* d : {dropdown.get(), dropdownDialog.get()})
    if (d) {
      d->setValueWithoutNotify(region);
      d->refreshShownValue();
    }
}

void ConnectionHandler::setLoading(bool shown) {
  if (auto* object = loading.get()) object->setActive(shown);
}

void ConnectionHandler::beginAttempt(engine::Routine routine) {
  stopRoutine(attempt_);
  attemptUnderWay_ = true;
  if (auto* text = messageTxt.get()) text->gameObject().setActive(false);
  attempt_ = startRoutine(std::move(routine));
}

void ConnectionHandler::failAttempt(const std::string& reason) {
  attemptUnderWay_ = false;
  stopRoutine(attempt_);
  connectAfterDisconnect_.reset();
  setLoading(false);
  if (auto* text = messageTxt.get()) {
    text->setText(reason);
    text->gameObject().setActive(true);
  }
  world().log(engine::Log::Level::Warning, "play failed: " + reason);
  MatchEvents::emit(world(), "play_failed", {{"reason", reason}});
}

void ConnectionHandler::initConnection(bool offlineMode, std::string nickname) {
  isOfflineMode_ = offlineMode;
  playerName = std::move(nickname);
  GameManager& game = GameManager::instance(world());
  if (offlineMode) {
    game.isOfflineMode = true;
    beginAttempt(offlineStartRoutine());
    logSinglePlayerEvent(world());
    return;
  }
  logMultiPlayerEvent(world());
  game.ghostMode = false;
  game.enemyAiSpeed = 3;
  game.enemyNos = 3;
  game.isOfflineMode = false;
}

void ConnectionHandler::setMap(int val) {
  mapId = val;
  logMapEvent(world(), val);
}

void ConnectionHandler::joinRandomRoom() {
  relay::Client* c = client();
  if (!c) return;
  GameManager& game = GameManager::instance(world());
  // A public room: an earlier private attempt must not keep it open after the start.
  game.privateRoom = false;
  game.isOfflineMode = false;
  beginAttempt(joinRandomRoutine());
  if (!c->inLobby()) connect();
  setLoading(attemptUnderWay_);
}

void ConnectionHandler::createPrivateRoom() {
  relay::Client* c = client();
  if (!c) return;
  GameManager::instance(world()).isOfflineMode = false;
  auto* field = createRoomNameTxt.get();
  beginAttempt(privateRoomRoutine(field ? field->text() : std::string()));
  if (!c->inLobby()) connectToPrivateGame();
  setLoading(attemptUnderWay_);
}

void ConnectionHandler::joinPrivateRoom() {
  relay::Client* c = client();
  if (!c) return;
  GameManager::instance(world()).isOfflineMode = false;
  auto* field = joinRoomNameTxt.get();
  beginAttempt(privateRoomRoutine(field ? field->text() : std::string()));
  if (!c->inLobby()) connectToPrivateGame();
  setLoading(attemptUnderWay_);
}

void ConnectionHandler::connectWith(std::string_view region, double keepAliveSeconds) {
  relay::Client* c = client();
  if (!c) return;
  c->setKeepAliveInBackground(keepAliveSeconds);
  c->setNickname(playerName);
  c->setAutomaticallySyncScene(true);
  relay::AppSettings settings = connectionSettings;
  settings.fixedRegion = std::string(region);
  // What an earlier play left: offline mode refuses every connect, so it goes at once; a
  // connection to the service serves once it is in the lobby; one still in a room (or leaving
  // it) is closed and opened again when it is down. A request under way ends in a room or back
  // in the lobby either way.
  if (c->offlineMode()) c->disconnect();
  switch (c->state()) {
    case relay::ClientState::Disconnected:
      if (!c->connect(settings)) failAttempt("The game service cannot be reached.");
      return;
    case relay::ClientState::ConnectedToMaster:
      c->joinLobby();
      return;
    case relay::ClientState::InRoom:
    case relay::ClientState::Leaving:
      connectAfterDisconnect_ = settings;
      c->disconnect();
      return;
    case relay::ClientState::Connecting:
    case relay::ClientState::JoiningLobby:
    case relay::ClientState::InLobby:
    case relay::ClientState::Joining:
      return;
  }
}

void ConnectionHandler::connect() {
  setLoading(true);
  connectWith(regionName(GameManager::instance(world()).region), kKeepAliveInBackgroundSeconds);
}

void ConnectionHandler::connectToPrivateGame() {
  connectWith(regionName(static_cast<int>(myRegion_)), kPrivateKeepAliveInBackgroundSeconds);
}

relay::RoomOptions ConnectionHandler::getRoomOptions() const {
  return makeRoomOptions(GameManager::instance(world()), mapId);
}

engine::Routine ConnectionHandler::joinRandomRoutine() {
  co_await engine::EndOfFrame{};
  co_await engine::WaitUntil{[this] {
    relay::Client* c = client();
    return c && c->isConnected() && c->inLobby();
  }};
  relay::Properties expected;
  expected.emplace(std::string(room_keys::Scene), relay::Value(std::int32_t{mapId}));
  if (!client()->joinRandomRoom(expected, 0)) failAttempt("No room could be asked for.");
}

engine::Routine ConnectionHandler::privateRoomRoutine(std::string roomName) {
  GameManager::instance(world()).privateRoom = true;
  co_await engine::EndOfFrame{};
  co_await engine::WaitUntil{[this] {
    relay::Client* c = client();
    return c && c->isConnected() && c->inLobby();
  }};
  if (isBlank(roomName)) {
    // Nothing will be joined, so the indicator must not promise otherwise.
    failAttempt("Enter the name of the room.");
    co_return;
  }
  setLoading(true);
  relay::RoomOptions options = getRoomOptions();
  options.isVisible = false;
  if (!client()->joinOrCreateRoom(roomName, options)) failAttempt("That room name cannot be used.");
}

void ConnectionHandler::startOfflineRoutine() {
  beginAttempt(offlineStartRoutine());
}

engine::Routine ConnectionHandler::offlineStartRoutine() {
  co_await engine::EndOfFrame{};
  relay::Client* c = client();
  if (!c) co_return;
  if (c->state() != relay::ClientState::Disconnected) c->disconnect();
  while (client() && client()->state() != relay::ClientState::Disconnected)
    co_await engine::NextFrame{};
  c = client();
  if (!c) co_return;
  c->setOfflineMode(true);
  c->setNickname(playerName);
  c->joinRandomRoom();
}

void ConnectionHandler::onConnectedToMaster() {
  relay::Client* c = client();
  if (!isOfflineMode_ && c && !c->inLobby()) c->joinLobby();
}

void ConnectionHandler::onDisconnected(relay::DisconnectCause cause) {
  if (connectAfterDisconnect_) {
    const relay::AppSettings settings = *connectAfterDisconnect_;
    connectAfterDisconnect_.reset();
    relay::Client* c = client();
    if (!c || !c->connect(settings)) failAttempt("The game service cannot be reached.");
    return;
  }
  if (cause != relay::DisconnectCause::MaxUsersReached) {
    // The client's own disconnects (leaving offline mode, closing a leftover) are no failure.
    if (attemptUnderWay_ && cause != relay::DisconnectCause::DisconnectByClientLogic)
      failAttempt(disconnectText(cause));
    return;
  }
  GameManager& game = GameManager::instance(world());
  game.ghostMode = false;
  game.isOfflineMode = true;
  isOfflineMode_ = true;
  startOfflineRoutine();
  logMaxCcuEvent(world());
}

void ConnectionHandler::onJoinedRoom() {
  attemptUnderWay_ = false;
  relay::Client* c = client();
  if (!c) return;
  const relay::Room* room = c->currentRoom();
  MatchEvents::emit(world(), "joined_room",
                    {{"room", room ? room->name : std::string()},
                     {"actor", c->localActorNumber()},
                     {"master", c->isMasterClient()}});
  if (!c->isMasterClient()) return;
  const std::string scene(scenes::mapScene(mapId));
  // Through the relay so that the other peers follow; a client without scene synchronisation
  // (the offline start never turns it on) loads it here.
  c->loadScene(scene);
  if (!c->automaticallySyncScene()) world().loadScene(scene);
}

// Join-or-create (both private-room choices) reports a room it could not join as a create
// failure.
void ConnectionHandler::onCreateRoomFailed(relay::ErrorCode code, const std::string&) {
  if (attemptUnderWay_) failAttempt(refusalText(code));
}

void ConnectionHandler::onJoinRoomFailed(relay::ErrorCode code, const std::string&) {
  if (attemptUnderWay_) failAttempt(refusalText(code));
  setLoading(false);
}

void ConnectionHandler::onJoinRandomFailed(relay::ErrorCode, const std::string&) {
  if (!attemptUnderWay_) return;
  setLoading(true);
  relay::Client* c = client();
  if (!c || !c->createRoom({}, getRoomOptions())) failAttempt("No room could be created.");
}

}  // namespace kh::game
