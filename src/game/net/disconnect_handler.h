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

class DisconnectHandler : public engine::Component, private relay::ClientListener {
 public:
  // Scene settings.
  bool skipRejoinChecks = false;
  bool persistenceEnabled = false;
  int minTimeRequiredToRejoin = 0;  // ms

  bool rejoinCalled = false;
  // The room this peer was last in, as last seen (kept up to date while in it).
  std::optional<relay::Room> roomToRejoin;
  engine::RoutineHandle reconnectDelayRoutine;

  bool wasInRoom() const { return roomToRejoin.has_value(); }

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
};

}  // namespace kh::game
