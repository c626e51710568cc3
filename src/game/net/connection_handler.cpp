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

// Indexed by the region number that is saved on the device and used as the dropdown value: 3 gives
// "eu". Reordering the entries would change the meaning of regions already saved.
constexpr std::array<std::string_view, kRegionCount> kRegionNames{"",   "asia", "us", "eu",
                                                                  "sa", "ru",   "jp"};

// An empty name counts as blank, since all_of holds for an empty range. The unsigned char
// parameter matters: isspace is undefined for negative char values, which UTF-8 bytes can be.
bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

// Out-of-range numbers fall back to 0, not to the nearest region: -1 and kRegionCount both give 0.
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
    case relay::ErrorCode::LimitExceeded:
      return "The game service is busy; please try again.";
    default:
      return "The room could not be joined (error " + std::to_string(static_cast<int>(code)) + ").";
  }
}

// A retry of the same request meets the same answer, except when the relay was busy or not yet
// ready for it.
bool refusalLasts(relay::ErrorCode code) {
  // Codes not named here, unknown ones included, count as lasting and end the attempt at the first
  // refusal.
  return code != relay::ErrorCode::WrongState && code != relay::ErrorCode::LimitExceeded;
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

// The service will say the same on every connect.
bool disconnectLasts(relay::DisconnectCause cause) {
  // Other causes, such as ConnectFailed, are worth another try. MaxUsersReached does not get this
  // far: onDisconnected turns it into an offline start first.
  return cause == relay::DisconnectCause::InvalidRegion ||
         cause == relay::DisconnectCause::InvalidAuthentication ||
         cause == relay::DisconnectCause::ServerAddressInvalid;
}

constexpr const char* kUnreachable = "The game service cannot be reached.";
constexpr const char* kNoAnswer = "The game service did not answer in time.";

}  // namespace

std::string_view regionName(int region) {
  return kRegionNames[static_cast<std::size_t>(clampRegion(region))];
}

relay::Client* ConnectionHandler::client() const {
  return networkClient(world());
}

// Clears what a previous match left in the game state before a new one is chosen. The client is
// remembered in listening_ so that onDestroy unregisters from the very client registered with
// here.
void ConnectionHandler::awake() {
  GameManager& game = GameManager::instance(world());
  game.isTeamSet = false;
  game.isEnemy = false;
  game.trapCount = 0;
  listening_ = client();
  if (listening_) listening_->addListener(this);
  world().setSingleton<ConnectionNotice>(this);
}

// Undoes awake and start. The dropdown handlers capture this, so they must be removed before the
// component goes; a dropdown that is already gone is skipped.
void ConnectionHandler::onDestroy() {
  world().clearSingleton<ConnectionNotice>(this);
  if (listening_) listening_->removeListener(this);
  listening_ = nullptr;
  if (auto* d = dropdown.get()) d->onValueChanged().remove(dropdownSlot_);
  if (auto* d = dropdownDialog.get()) d->onValueChanged().remove(dialogSlot_);
}

// Shows the saved region in the dropdowns before attaching the handlers, so that restoring it does
// not count as a choice by the player. An invalid saved number is used as 0 but not written back.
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

// Both dropdowns end here, so a choice in one reaches the other, the save, the game state and
// myRegion_ together. connect reads the game state's copy and connectToPrivateGame reads
// myRegion_, so the two must stay equal.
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

void ConnectionHandler::show(const std::string& text) {
  if (auto* message = messageTxt.get()) {
    message->setText(text);
    message->gameObject().setActive(true);
  }
}

// Stops the previous routine first, so that two attempts do not drive the same client. The flags
// are reset before the new routine starts because the relay callbacks and the waiting steps judge
// by them.
void ConnectionHandler::beginAttempt(engine::Routine routine) {
  stopRoutine(attempt_);
  attemptUnderWay_ = true;
  joining_ = false;
  tryEnd_ = TryEnd::Running;
  if (auto* text = messageTxt.get()) text->gameObject().setActive(false);
  attempt_ = startRoutine(std::move(routine));
}

// The common end of a failed play. Clearing attemptUnderWay_ first makes onDisconnected and
// joinRefused ignore whatever still arrives for this attempt.
void ConnectionHandler::failAttempt(const std::string& reason) {
  attemptUnderWay_ = false;
  joining_ = false;
  stopRoutine(attempt_);
  setLoading(false);
  show(reason);
  world().log(engine::Log::Level::Warning, "play failed: " + reason);
  MatchEvents::emit(world(), "play_failed", {{"reason", reason}});
}

// The first verdict of a try wins: after a refusal has been recorded, a later disconnect or
// timeout changes neither the outcome nor the reason. freshLink asks the next try to close the
// connection and open a new one.
void ConnectionHandler::endTry(TryEnd end, std::string reason, bool freshLink) {
  if (tryEnd_ != TryEnd::Running) return;
  tryEnd_ = end;
  tryReason_ = std::move(reason);
  freshLink_ = freshLink;
}

// Offline play starts at once. For online play this just prepares the game state; the attempt
// begins with joinRandomRoom, createPrivateRoom or joinPrivateRoom.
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
  if (!client()) return;
  GameManager& game = GameManager::instance(world());
  // A public room: an earlier private attempt must not keep it open after the start.
  game.privateRoom = false;
  game.isOfflineMode = false;
  isOfflineMode_ = false;
  beginAttempt(playRoutine(false, {}));
  setLoading(true);
}

void ConnectionHandler::createPrivateRoom() {
  if (!client()) return;
  GameManager::instance(world()).isOfflineMode = false;
  isOfflineMode_ = false;
  auto* field = createRoomNameTxt.get();
  beginAttempt(playRoutine(true, field ? field->text() : std::string()));
  setLoading(true);
}

void ConnectionHandler::joinPrivateRoom() {
  if (!client()) return;
  GameManager::instance(world()).isOfflineMode = false;
  isOfflineMode_ = false;
  auto* field = joinRoomNameTxt.get();
  beginAttempt(playRoutine(true, field ? field->text() : std::string()));
  setLoading(true);
}

// Moves the client on from whatever state it is in: connects when disconnected, enters the lobby
// when already on the master, and otherwise leaves a transition under way alone. A connect refused
// on the spot ends the try, so the step that follows need not wait for its deadline.
void ConnectionHandler::connectWith(std::string_view region, double keepAliveSeconds) {
  relay::Client* c = client();
  if (!c) return;
  c->setKeepAliveInBackground(keepAliveSeconds);
  c->setNickname(playerName);
  c->setAutomaticallySyncScene(true);
  relay::AppSettings settings = connectionSettings;
  settings.fixedRegion = std::string(region);
  switch (c->state()) {
    case relay::ClientState::Disconnected:
      if (!c->connect(settings)) endTry(TryEnd::Retry, kUnreachable, false);
      return;
    case relay::ClientState::ConnectedToMaster:
      c->joinLobby();
      return;
    default:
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

// Waits until the goal is reached, a callback ends the try or the deadline passes. Unscaled time
// keeps the deadline running when game time is slowed or paused. On return, tryEnd_ still being
// Running means success.
engine::Routine ConnectionHandler::stepRoutine(std::string_view step, std::function<bool()> reached,
                                               double seconds, std::string lateReason) {
  MatchEvents::emit(world(), "play_step", {{"step", step}, {"try", try_}});
  const double deadline = world().unscaledTime() + seconds;
  // A named wait: the compiler destroys a temporary awaiter of a co_await twice.
  engine::WaitUntil ended{[&] {
    return tryEnd_ != TryEnd::Running || reached() || world().unscaledTime() >= deadline;
  }};
  co_await ended;
  // The goal is tested once more, so reaching it in the same frame as the deadline counts as
  // success. A real timeout asks for a fresh link, because the silent connection may still answer
  // late.
  if (tryEnd_ == TryEnd::Running && !reached()) endTry(TryEnd::Retry, std::move(lateReason), true);
}

// Runs one attempt of up to kMaxTries tries. Each stage is guarded by tryEnd_ being Running, so
// once a step has failed the rest are skipped and control falls to the decisions at the end of the
// loop. The room name is taken by value because the coroutine outlives the caller's string.
engine::Routine ConnectionHandler::playRoutine(bool privateRoom, std::string roomName) {
  if (privateRoom) GameManager::instance(world()).privateRoom = true;
  co_await engine::EndOfFrame{};
  auto state = [this] {
    relay::Client* c = client();
    return c ? c->state() : relay::ClientState::Disconnected;
  };
  // Later states count too: onConnectedToMaster asks for the lobby itself, so the client may have
  // moved past ConnectedToMaster by the time this is polled.
  auto onMaster = [state] {
    const relay::ClientState s = state();
    return s == relay::ClientState::ConnectedToMaster || s == relay::ClientState::JoiningLobby ||
           s == relay::ClientState::InLobby;
  };
  double retryDelay = kFirstRetryDelaySeconds;
  bool freshLink = false;
  for (try_ = 1;; ++try_) {
    tryEnd_ = TryEnd::Running;
    freshLink_ = false;
    tryReason_.clear();
    relay::Client* c = client();
    if (!c) co_return;
    // What an earlier play or try left: offline mode goes at once; a connection in a room, on
    // its way into or out of one, or not trusted any more is closed and opened again; one on
    // the master serves.
    if (c->offlineMode()) c->disconnect();
    const relay::ClientState left = state();
    if (freshLink || left == relay::ClientState::InRoom || left == relay::ClientState::Leaving ||
        left == relay::ClientState::Joining) {
      // This disconnect reports DisconnectByClientLogic, which onDisconnected ignores, so closing
      // the leftover does not end the try.
      c->disconnect();
      co_await stepRoutine(
          "close", [state] { return state() == relay::ClientState::Disconnected; },
          kConnectStepSeconds, kUnreachable);
    }
    if (tryEnd_ == TryEnd::Running && !c->inLobby()) {
      if (privateRoom) {
        connectToPrivateGame();
      } else {
        connect();
      }
      co_await stepRoutine("connect", onMaster, kConnectStepSeconds, kUnreachable);
    }
    // Skipped when the lobby was already entered during the connect step.
    if (tryEnd_ == TryEnd::Running && !c->inLobby()) {
      c->joinLobby();
      co_await stepRoutine(
          "lobby", [c] { return c->inLobby(); }, kLobbyStepSeconds, kNoAnswer);
    }
    if (tryEnd_ == TryEnd::Running) {
      if (privateRoom && isBlank(roomName)) {
        // Nothing will be joined, so the indicator must not promise otherwise.
        failAttempt("Enter the name of the room.");
        co_return;
      }
      setLoading(true);
      relay::RoomOptions options = getRoomOptions();
      bool asked = false;
      if (privateRoom) {
        options.isVisible = false;
        asked = c->joinOrCreateRoom(roomName, options);
      } else {
        // A room of this map that has room, else a new one: one step of the relay, so that
        // players who press play together cannot each make their own.
        relay::Properties expected;
        expected.emplace(std::string(room_keys::Scene), relay::Value(std::int32_t{mapId}));
        asked = c->joinRandomOrCreateRoom(expected, 0, options);
      }
      // The request was turned down before any answer from the relay could be awaited; this ends
      // the attempt without a retry.
      if (!asked) {
        failAttempt(privateRoom ? "That room name cannot be used." : "No room could be asked for.");
        co_return;
      }
      // Refusals count just while this is set, so one that arrives outside the join step cannot
      // end the try.
      joining_ = true;
      co_await stepRoutine(
          "join", [c] { return c->inRoom(); }, kJoinStepSeconds, kNoAnswer);
      joining_ = false;
    }
    if (tryEnd_ == TryEnd::Running) co_return;  // in the room; the joined-room callback led on
    // The service is at its user limit: the attempt carries on as a single-player start, with the
    // retry logic left behind.
    if (tryEnd_ == TryEnd::Offline) {
      attemptUnderWay_ = false;
      co_await offlineStartRoutine();
      co_return;
    }
    // A link that let a step run out of time is not left open behind a failure: a late answer
    // must not take the player into a room.
    freshLink = freshLink_;
    // A lasting refusal stops at the first try, a temporary one after kMaxTries. Without a timeout
    // the connection stays open, and the next play can reuse it.
    if (tryEnd_ == TryEnd::Fail || try_ >= kMaxTries) {
      if (freshLink) c->disconnect();
      failAttempt(tryReason_);
      co_return;
    }
    // Spreads the waits so that players cut off together do not all return together. With a base
    // of 2 seconds, draws of 0, 0.5 and 1 give 1.5, 2 and 2.5 seconds; the next base is 4.
    const double delay = retryDelay * (0.75 + 0.5 * world().random().nextDouble());
    retryDelay *= 2;
    MatchEvents::emit(world(), "play_retry",
                      {{"try", try_ + 1}, {"reason", tryReason_}, {"delay", delay}});
    co_await engine::WaitRealSeconds{delay};
  }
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
  // The name first: the offline service greets its local relay as it switches, and the room
  // knows the player by the name of that greeting (name tags, "... was caught.").
  c->setNickname(playerName);
  c->setOfflineMode(true);
  c->joinRandomRoom();
}

void ConnectionHandler::onConnectedToMaster() {
  relay::Client* c = client();
  if (!isOfflineMode_ && c && !c->inLobby()) c->joinLobby();
}

// Matters just during an online attempt; a connection lost after joining is not handled here.
void ConnectionHandler::onDisconnected(relay::DisconnectCause cause) {
  // The client's own disconnects (leaving offline mode, closing a leftover or a late try) are no
  // failure.
  if (!attemptUnderWay_ || isOfflineMode_ ||
      cause == relay::DisconnectCause::DisconnectByClientLogic)
    return;
  // Both offline flags are set before the verdict, so the disconnects that offlineStartRoutine may
  // cause are ignored by the check above.
  if (cause == relay::DisconnectCause::MaxUsersReached) {
    GameManager& game = GameManager::instance(world());
    game.ghostMode = false;
    game.isOfflineMode = true;
    isOfflineMode_ = true;
    logMaxCcuEvent(world());
    endTry(TryEnd::Offline, {}, false);
    return;
  }
  // No fresh link is asked for: the connection is already down, and the next try connects anew.
  endTry(disconnectLasts(cause) ? TryEnd::Fail : TryEnd::Retry, disconnectText(cause), false);
}

void ConnectionHandler::onJoinedRoom() {
  attemptUnderWay_ = false;
  joining_ = false;
  relay::Client* c = client();
  if (!c) return;
  const relay::Room* room = c->currentRoom();
  MatchEvents::emit(world(), "joined_room",
                    {{"room", room ? room->name : std::string()},
                     {"actor", c->localActorNumber()},
                     {"master", c->isMasterClient()},
                     {"master_actor", room ? room->masterActor : 0}});
  if (!c->isMasterClient()) return;
  // The tutorial is an offline match in a house of its own, when the game has one.
  std::string scene(scenes::mapScene(mapId));
  if (GameManager::instance(world()).tutorialMode &&
      world().scenes().indexOf(kTutorialSceneName) >= 0)
    scene = std::string(kTutorialSceneName);
  // Through the relay so that the other peers follow; a client without scene synchronisation
  // (the offline start never turns it on) loads it here.
  c->loadScene(scene);
  if (!c->automaticallySyncScene()) world().loadScene(scene);
}

// Join-or-create (both private-room choices) and join-random-or-create report a room they
// could not join as a create failure.
void ConnectionHandler::onCreateRoomFailed(relay::ErrorCode code, const std::string&) {
  joinRefused(code);
}

void ConnectionHandler::onJoinRoomFailed(relay::ErrorCode code, const std::string&) {
  joinRefused(code);
}

void ConnectionHandler::onJoinRandomFailed(relay::ErrorCode code, const std::string&) {
  joinRefused(code);
}

// A refusal leaves the connection usable, so a retry keeps it and goes back to asking for the
// room.
void ConnectionHandler::joinRefused(relay::ErrorCode code) {
  if (!attemptUnderWay_ || !joining_) return;
  endTry(refusalLasts(code) ? TryEnd::Fail : TryEnd::Retry, refusalText(code), false);
}

}  // namespace kh::game
