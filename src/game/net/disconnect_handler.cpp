#include "game/net/disconnect_handler.h"

#include "engine/core/world.h"
#include "game/core/match_events.h"
#include "game/core/network.h"
#include "game/core/network_catalogue.h"

namespace kh::game {

using relay::DisconnectCause;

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

void DisconnectHandler::onDisable() {
  stopRoutine(reconnectDelayRoutine_);
  reconnectDelayRoutine_.reset();
}

void DisconnectHandler::rememberCurrentRoom() {
  relay::Client* c = client();
  if (!c || !c->inRoom() || !c->currentRoom()) return;
  roomToRejoin_ = *c->currentRoom();
}

engine::Routine DisconnectHandler::rememberRoomRoutine() {
  while (!(client() && client()->inRoom() && client()->isConnected())) co_await engine::NextFrame{};
  rejoinCalled_ = false;
  rememberCurrentRoom();
}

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
  if (othersGone && settings.minTimeRequiredToRejoin >= room->emptyRoomTtlMs &&
      !settings.persistenceEnabled)
    return false;
  return true;
}

void DisconnectHandler::mainMenu() {
  world().loadSceneAsync(scenes::StartMenuIndex);
}

engine::Routine DisconnectHandler::delayedReconnectRoutine() {
  co_await engine::EndOfFrame{};
  if (!roomToRejoin_) {
    mainMenu();
    co_return;
  }
  if (!shouldTryRejoin(&*roomToRejoin_)) {
    mainMenu();
    co_return;
  }
  relay::Client* c = client();
  rejoinCalled_ = c && c->reconnectAndRejoin();
  // Refused at once (no address to reach, say): nothing further would happen here.
  if (!rejoinCalled_) {
    world().log(engine::Log::Level::Warning, "reconnect refused; back to the start menu");
    mainMenu();
  }
}

void DisconnectHandler::onDisconnected(DisconnectCause cause) {
  if (rejoinCalled_) {
    rejoinCalled_ = false;
    mainMenu();
    return;
  }
  if (isRecoverable(cause)) {
    stopRoutine(reconnectDelayRoutine_);
    reconnectDelayRoutine_ = startRoutine(delayedReconnectRoutine());
    return;
  }
  mainMenu();
}

void DisconnectHandler::onConnectedToMaster() {
  relay::Client* c = client();
  if (roomToRejoin_ && !rejoinCalled_ && shouldTryRejoin(&*roomToRejoin_) && c)
    rejoinCalled_ = c->rejoinRoom(roomToRejoin_->name);
  roomToRejoin_.reset();
}

void DisconnectHandler::onJoinedRoom() {
  const bool rejoined = rejoinCalled_;
  rejoinCalled_ = false;
  rememberCurrentRoom();
  if (!rejoined) return;
  relay::Client* c = client();
  MatchEvents::emit(world(), "rejoined",
                    {{"room", roomToRejoin_ ? roomToRejoin_->name : std::string()},
                     {"actor", c ? c->localActorNumber() : 0}});
}

void DisconnectHandler::onJoinRoomFailed(relay::ErrorCode, const std::string&) {
  if (!rejoinCalled_) return;
  rejoinCalled_ = false;
  mainMenu();
}

void DisconnectHandler::onLeftRoom() {
  MatchEvents::emit(world(), "left");
  // Leaving was chosen: the room must not be rejoined when the relay reports the master
  // connection before the disconnect completes.
  roomToRejoin_.reset();
  if (relay::Client* c = client()) c->disconnect();
}

void DisconnectHandler::onPlayerEnteredRoom(const relay::Player&) {
  rememberCurrentRoom();
}

void DisconnectHandler::onPlayerLeftRoom(const relay::Player&) {
  rememberCurrentRoom();
}

}  // namespace kh::game
