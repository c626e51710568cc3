/*
 * Deals with the loss of the relay link during a match. roomToRejoin_ holds a copy of the current
 * room, refreshed as players come and go. onDisconnected sorts the cause: a recoverable one starts
 * rejoinRoutine, others lead to the start menu. The routine and the relay callbacks talk through
 * tryEnd_: the routine sets it to Running and starts a try, a callback writes how it ended, and
 * the routine then chooses between another try, the menu and going on with the match. The first
 * result written for a try stands.
 */
#include "game/net/disconnect_handler.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "engine/core/world.h"
#include "game/core/match_events.h"
#include "game/core/network.h"
#include "game/core/network_catalogue.h"

namespace kh::game {

using relay::DisconnectCause;

namespace {

constexpr const char* kLost = "The connection to the game service was lost.";
constexpr const char* kLostAlone =
    "The connection to the game service was lost, and no other player was left in the match.";
constexpr const char* kCouldNotRejoin = "The match could not be rejoined.";

std::string disconnectText(DisconnectCause cause) {
  switch (cause) {
    case DisconnectCause::MaxUsersReached:
      return "The game service is full; the match could not be rejoined.";
    case DisconnectCause::InvalidAuthentication:
      return "This version of the game is not accepted; please update.";
    case DisconnectCause::InvalidRegion:
      return "That region is not available.";
    default:
      return "The connection to the game service was lost (cause " +
             std::to_string(static_cast<int>(cause)) + ").";
  }
}

}  // namespace

bool DisconnectHandler::isRecoverable(DisconnectCause cause) {
  switch (cause) {
    case DisconnectCause::Exception:
    case DisconnectCause::ServerTimeout:
    case DisconnectCause::ClientTimeout:
    case DisconnectCause::DisconnectByServerLogic:
    case DisconnectCause::DisconnectByServerReasonUnknown:
    case DisconnectCause::AuthenticationTicketExpired:
      return true;
    default:
      return false;
  }
}

relay::Client* DisconnectHandler::client() const {
  return networkClient(world());
}

void DisconnectHandler::awake() {
  listening_ = client();
  if (listening_) listening_->addListener(this);
}

void DisconnectHandler::onDestroy() {
  if (listening_) listening_->removeListener(this);
  listening_ = nullptr;
}

void DisconnectHandler::start() {
  MatchEvents::emit(world(), "scene_loaded", {{"scene", world().activeSceneName()}});
  startRoutine(rememberRoomRoutine());
}

// rejoining_ must go together with the routine: left set, the next disconnect would be taken for
// the end of a try that no routine is waiting on.
void DisconnectHandler::onDisable() {
  stopRoutine(reconnectDelayRoutine_);
  reconnectDelayRoutine_.reset();
  rejoining_ = false;
}

void DisconnectHandler::rememberCurrentRoom() {
  relay::Client* c = client();
  if (!c || !c->inRoom() || !c->currentRoom()) return;
  roomToRejoin_ = *c->currentRoom();
}

// Polls once a frame until the client is connected and in a room, then takes the first copy of
// that room. This covers a join whose onJoinedRoom came before this handler was listening.
engine::Routine DisconnectHandler::rememberRoomRoutine() {
  while (!(client() && client()->inRoom() && client()->isConnected())) co_await engine::NextFrame{};
  rejoinCalled_ = false;
  rememberCurrentRoom();
}

// Weighs the room's time-to-live values against minTimeRequiredToRejoin, in milliseconds. With
// 5000 required, a player time of 5000 is refused and 5001 passes; a negative player time skips
// that test.
bool DisconnectHandler::shouldTryRejoin(const relay::Room* room) const {
  if (!room) return false;
  if (settings.skipRejoinChecks) return true;
  bool othersGone = true;
  if (settings.persistenceEnabled) {
    othersGone = true;
  } else {
    for (const auto& [actor, player] : room->players)
      if (!player.isInactive && !player.isLocal) othersGone = false;
  }
  if (room->playerTtlMs >= 0 && settings.minTimeRequiredToRejoin >= room->playerTtlMs) return false;
  // With no other active player the room lasts just for its empty-room time, so that must exceed
  // the required time too. With 5000 required and an empty-room time of 0, a lone player gets no
  // rejoin. Persistence lifts this test.
  if (othersGone && settings.minTimeRequiredToRejoin >= room->emptyRoomTtlMs &&
      !settings.persistenceEnabled)
    return false;
  return true;
}

void DisconnectHandler::mainMenu() {
  world().loadSceneAsync(scenes::StartMenuIndex);
}

void DisconnectHandler::notice(const std::string& text) {
  MatchEvents::emit(world(), "connection_notice", {{"text", text}});
  if (auto* shown = world().singleton<ConnectionNotice>()) shown->show(text);
}

void DisconnectHandler::mainMenuWithNotice(const std::string& text) {
  if (menuRequested_) return;
  menuRequested_ = true;
  rejoining_ = false;
  notice(text);
  // This handler goes with the map scene; the World carries the text to the menu.
  engine::World& w = world();
  // The callback has to remove itself, but its id is known only once add has returned, so the two
  // share it through this pointer. It captures the World and not this handler, which is gone by
  // then.
  auto once = std::make_shared<engine::Signal<int>::Id>(0);
  *once = w.sceneLoaded().add([&w, once, text](int index) {
    if (index != scenes::StartMenuIndex) return;
    w.sceneLoaded().remove(*once);
    if (auto* shown = w.singleton<ConnectionNotice>()) shown->show(text);
  });
  mainMenu();
}

engine::Routine DisconnectHandler::rejoinRoutine(double lostAt) {
  co_await engine::EndOfFrame{};
  if (!roomToRejoin_ || !shouldTryRejoin(&*roomToRejoin_)) {
    mainMenuWithNotice(roomToRejoin_ ? kLostAlone : kLost);
    co_return;
  }
  // A copy, because onConnectedToMaster clears roomToRejoin_ while a try is under way.
  const relay::Room room = *roomToRejoin_;
  // The relay keeps the dropped player for the room's time-to-live from about when the link
  // went; a negative one keeps it for good.
  const double keptFor =
      room.playerTtlMs < 0 ? std::numeric_limits<double>::infinity() : room.playerTtlMs / 1000.0;
  const double giveUpAt = lostAt + keptFor;
  auto now = [this] { return world().unscaledTime(); };
  double retryDelay = kFirstRetryDelaySeconds;
  for (tries_ = 1;; ++tries_) {
    tryEnd_ = TryEnd::Running;
    tryCause_ = DisconnectCause::None;
    MatchEvents::emit(world(), "reconnecting", {{"try", tries_}, {"room", room.name}});
    if (tries_ == 1) notice("The connection was lost. Reconnecting...");
    relay::Client* c = client();
    rejoinCalled_ = c && c->reconnectAndRejoin();
    if (rejoinCalled_) {
      const double startedAt = now();
      // A try is late after 5 seconds still in Connecting, or after 20 seconds in whatever state.
      // A link that gets past Connecting in second 4 thus has until second 20 for the rejoin to be
      // answered.
      auto late = [&] {
        const double elapsed = now() - startedAt;
        return (c->state() == relay::ClientState::Connecting && elapsed >= kReconnectSeconds) ||
               elapsed >= kReconnectSeconds + kRejoinAnswerSeconds;
      };
      // Named waits: the compiler destroys a temporary awaiter of a co_await twice.
      engine::WaitUntil ended{[&] { return tryEnd_ != TryEnd::Running || late(); }};
      co_await ended;
      if (tryEnd_ == TryEnd::Running) {
        // Given up on this link; the next try opens a new one.
        tryEnd_ = TryEnd::Lost;
        c->disconnect();
        // The old link should be closed before the next reconnect, but the wait ends 40 seconds
        // after the try began, so a client that does not reach Disconnected cannot hold up the
        // routine.
        engine::WaitUntil closed{[&] {
          return c->state() == relay::ClientState::Disconnected ||
                 now() - startedAt >= 2 * (kReconnectSeconds + kRejoinAnswerSeconds);
        }};
        co_await closed;
      }
    } else {
      // Refused at once (no address to reach, say): perhaps not once the device is back online.
      tryEnd_ = TryEnd::Lost;
    }
    rejoinCalled_ = false;
    switch (tryEnd_) {
      case TryEnd::Joined:
        rejoining_ = false;
        notice("Back in the match.");
        co_return;
      case TryEnd::Refused:
        mainMenuWithNotice("The match could not be rejoined; it has ended or went on without you.");
        co_return;
      case TryEnd::Lasting:
        mainMenuWithNotice(disconnectText(tryCause_));
        co_return;
      default:
        break;
    }
    // The factor lies between 0.75 and 1.25, so the first wait is 0.375 to 0.625 seconds; the base
    // goes 0.5, 1, 2 and stays at 2.
    const double wait = retryDelay * (0.75 + 0.5 * world().random().nextDouble());
    retryDelay = std::min(retryDelay * 2, kLongestRetryDelaySeconds);
    // Tests the end of the wait, because a try begun after the player's place has expired is
    // pointless. With a time-to-live of 10000, a 2 second wait starting 8.5 seconds after the loss
    // gives up at once.
    if (now() + wait >= giveUpAt) {
      mainMenuWithNotice("The connection was lost for too long to rejoin the match.");
      co_return;
    }
    co_await engine::WaitRealSeconds{wait};
  }
}

void DisconnectHandler::onDisconnected(DisconnectCause cause) {
  // Tested before rejoinCalled_, which is also set during the routine's own tries. Between tries
  // tryEnd_ is no longer Running, so late reports are dropped here.
  if (rejoining_) {
    // Closing a late try is the routine's own doing.
    if (cause == DisconnectCause::DisconnectByClientLogic || tryEnd_ != TryEnd::Running) return;
    tryCause_ = cause;
    // isRecoverable leaves out ConnectFailed, but a device still offline during a rejoin fails in
    // just this way and may come back, so here it means another try.
    tryEnd_ = isRecoverable(cause) || cause == DisconnectCause::ConnectFailed ? TryEnd::Lost
                                                                              : TryEnd::Lasting;
    return;
  }
  if (rejoinCalled_) {
    rejoinCalled_ = false;
    mainMenuWithNotice(kCouldNotRejoin);
    return;
  }
  if (isRecoverable(cause)) {
    stopRoutine(reconnectDelayRoutine_);
    rejoining_ = true;
    tries_ = 0;
    reconnectDelayRoutine_ = startRoutine(rejoinRoutine(world().unscaledTime()));
    return;
  }
  // Leaving was the player's choice; anything else is news.
  if (cause == DisconnectCause::DisconnectByClientLogic) {
    mainMenu();
  } else {
    mainMenuWithNotice(disconnectText(cause));
  }
}

// Outside the routine, rejoins by name when the master connection comes up with no request under
// way. The remembered room is dropped in either case, so this path gets one go; onJoinedRoom
// stores the room afresh.
void DisconnectHandler::onConnectedToMaster() {
  relay::Client* c = client();
  if (roomToRejoin_ && !rejoinCalled_ && shouldTryRejoin(&*roomToRejoin_) && c)
    rejoinCalled_ = c->rejoinRoom(roomToRejoin_->name);
  roomToRejoin_.reset();
}

void DisconnectHandler::onJoinedRoom() {
  // Read before it is cleared, since it tells a return from a first join. rememberCurrentRoom then
  // runs before the event, which takes the room's name and master from the copy.
  const bool rejoined = rejoinCalled_;
  rejoinCalled_ = false;
  rememberCurrentRoom();
  if (!rejoined) return;
  if (rejoining_ && tryEnd_ == TryEnd::Running) tryEnd_ = TryEnd::Joined;
  relay::Client* c = client();
  MatchEvents::emit(world(), "rejoined",
                    {{"room", roomToRejoin_ ? roomToRejoin_->name : std::string()},
                     {"actor", c ? c->localActorNumber() : 0},
                     {"master_actor", roomToRejoin_ ? roomToRejoin_->masterActor : 0}});
}

void DisconnectHandler::onJoinRoomFailed(relay::ErrorCode code, const std::string&) {
  if (rejoining_) {
    if (tryEnd_ != TryEnd::Running) return;
    // Too many rejoins on one connection, or one not ready for it: a fresh connection may do.
    tryEnd_ = code == relay::ErrorCode::LimitExceeded || code == relay::ErrorCode::WrongState
                  ? TryEnd::Lost
                  : TryEnd::Refused;
    return;
  }
  if (!rejoinCalled_) return;
  rejoinCalled_ = false;
  mainMenuWithNotice(kCouldNotRejoin);
}

void DisconnectHandler::onLeftRoom() {
  MatchEvents::emit(world(), "left");
  // Leaving was chosen: the room must not be rejoined when the relay reports the master
  // connection before the disconnect completes.
  roomToRejoin_.reset();
  if (relay::Client* c = client()) c->disconnect();
}

// The copy must follow the player list, because shouldTryRejoin looks in it for other active
// players once the link is gone.
void DisconnectHandler::onPlayerEnteredRoom(const relay::Player&) {
  rememberCurrentRoom();
}

void DisconnectHandler::onPlayerLeftRoom(const relay::Player&) {
  rememberCurrentRoom();
}

}  // namespace kh::game
