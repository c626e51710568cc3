#pragma once
// Decides, after every disconnection in a map scene, whether to reconnect and rejoin the room
// (a dropped player stays in the room as inactive for its player time-to-live and comes back as
// the same actor, with its properties and objects) or to return to the start menu. Leaving the
// room also ends in the start menu through here.
//
// A rejoin worth trying is tried again and again, with a growing wait, until this player is back
// in its room, the room turns it away, or the room's player time-to-live since the link was lost
// has passed. Either way the player is told what happened (ConnectionNotice, and the match events
// "reconnecting", "rejoined" and "connection_notice").

#include <optional>
#include <string>

#include "engine/core/object.h"
#include "relay/client/client.h"
#include "relay/client/client_listener.h"

namespace kh::game {

// Tells the player what happened to the connection. The HUD of a map scene and the start menu
// register one with the World at scene set-up (World::setSingleton<ConnectionNotice>) and clear
// it (clearSingleton) before they go.
class ConnectionNotice {
 public:
  virtual ~ConnectionNotice() = default;
  virtual void show(const std::string& text) = 0;
};

// The scene's settings of the rejoin decision.
struct RejoinSettings {
  bool skipRejoinChecks = false;    // rejoin whenever a room is remembered
  bool persistenceEnabled = false;  // the room stays on the server when it becomes empty
  int minTimeRequiredToRejoin = 0;  // ms of time-to-live a rejoin needs to be worth trying
};

class DisconnectHandler : public engine::Component, private relay::ClientListener {
 public:
  // Real seconds a reconnect may take to reach the service, and then the rejoin to be answered;
  // a live link answers or drops within the transport's timeout long before either.
  static constexpr double kReconnectSeconds = 5.0;
  static constexpr double kRejoinAnswerSeconds = 15.0;
  // The wait after the first failed try, doubled after each further one up to the longest, give
  // or take a quarter. Short enough that a returning link is used within a few seconds.
  static constexpr double kFirstRetryDelaySeconds = 0.5;
  static constexpr double kLongestRetryDelaySeconds = 2.0;

  RejoinSettings settings;

  // A rejoin (or reconnect-and-rejoin) request is under way.
  bool rejoinCalled() const { return rejoinCalled_; }
  // The room this peer was last in, as last seen (kept up to date while in it).
  const std::optional<relay::Room>& roomToRejoin() const { return roomToRejoin_; }
  bool wasInRoom() const { return roomToRejoin_.has_value(); }
  // Tries made since the link was lost (0 while none is under way).
  int rejoinTries() const { return tries_; }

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
  // How the rejoin try under way ended.
  enum class TryEnd : std::uint8_t { Running, Joined, Lost, Refused, Lasting };

  relay::Client* client() const;
  void rememberCurrentRoom();
  engine::Routine rememberRoomRoutine();
  engine::Routine rejoinRoutine(double lostAt);
  // Tells the player now (the HUD, when one is registered) and as a match event.
  void notice(const std::string& text);
  // The start menu, which shows `text` once it is up.
  void mainMenuWithNotice(const std::string& text);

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
  bool rejoining_ = false;  // the rejoin routine is under way
  TryEnd tryEnd_ = TryEnd::Running;
  relay::DisconnectCause tryCause_ = relay::DisconnectCause::None;
  int tries_ = 0;
  bool menuRequested_ = false;
};

}  // namespace kh::game
