#pragma once
// Decides, after every disconnection in a map scene, whether to reconnect and rejoin the room
// (a dropped player stays in the room as inactive for its player time-to-live and comes back as
// the same actor, with its properties and objects) or to return to the start menu. Leaving the
// room also ends in the start menu through here.

#include <optional>

#include "engine/core/object.h"
#include "relay/client/client.h"
#include "relay/client/client_listener.h"

namespace kh::game {

// The scene's settings of the rejoin decision.
struct RejoinSettings {
  bool skipRejoinChecks = false;    // rejoin whenever a room is remembered
  bool persistenceEnabled = false;  // the room stays on the server when it becomes empty
  int minTimeRequiredToRejoin = 0;  // ms of time-to-live a rejoin needs to be worth trying
};

class DisconnectHandler : public engine::Component, private relay::ClientListener {
 public:
  RejoinSettings settings;

  // A rejoin (or reconnect-and-rejoin) request is under way.
  bool rejoinCalled() const { return rejoinCalled_; }
  // The room this peer was last in, as last seen (kept up to date while in it).
  const std::optional<relay::Room>& roomToRejoin() const { return roomToRejoin_; }
  bool wasInRoom() const { return roomToRejoin_.has_value(); }

  // The causes after which the room is worth coming back to: 4, 5, 6, 7, 8 and 11.
  static bool isRecoverable(relay::DisconnectCause cause);
  bool shouldTryRejoin(const relay::Room* room) const;
  // Loads the start menu (scene index 0) asynchronously.
  void mainMenu();

  void awake() override;
  void start() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  relay::Client* client() const;
  void rememberCurrentRoom();
  engine::Routine rememberRoomRoutine();
  engine::Routine delayedReconnectRoutine();

  void onJoinedRoom() override;
  void onLeftRoom() override;
  void onDisconnected(relay::DisconnectCause cause) override;
  void onConnectedToMaster() override;
  void onJoinRoomFailed(relay::ErrorCode code, const std::string& message) override;
  void onPlayerEnteredRoom(const relay::Player& player) override;
  void onPlayerLeftRoom(const relay::Player& player) override;

  relay::Client* listening_ = nullptr;
  bool rejoinCalled_ = false;
  std::optional<relay::Room> roomToRejoin_;
  engine::RoutineHandle reconnectDelayRoutine_;
};

}  // namespace kh::game
