#pragma once
// The start menu's way into a room: online it connects in the chosen region and joins a random
// room of the chosen map (creating one when none is free) or a private room by name; offline it
// opens a local room. Once in a room the master client loads the map scene and the others follow
// through the relay's scene synchronisation. A relay at its user limit turns an online start into
// an offline match of the same map.
//
// Every attempt ends in a room or in a failure the player sees: the loading indicator goes, a
// message says why, and the menu can start another attempt. A connection left over from an
// earlier play (an offline room, a connection outside the lobby) is closed or reused, never a
// reason to wait.

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/object.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"
#include "relay/client/client.h"
#include "relay/client/client_listener.h"

namespace kh::game {

enum class Regions : int { recommended = 0, asia = 1, us = 2, eu = 3, sa = 4, ru = 5, jp = 6 };
inline constexpr int kRegionCount = 7;

// The relay's name of a region ("eu" for 3); "" for 0 and for any value that is not a region,
// which lets the relay pick its best region.
std::string_view regionName(int region);

class ConnectionHandler : public engine::Component, private relay::ClientListener {
 public:
  static constexpr double kKeepAliveInBackgroundSeconds = 120.0;
  static constexpr double kPrivateKeepAliveInBackgroundSeconds = 60.0;

  // Scene references.
  engine::Ref<engine::GameObject> loading;
  // Shown with the reason when an attempt fails; hidden when the next one begins.
  engine::Ref<engine::Text> messageTxt;
  engine::Ref<engine::InputField> createRoomNameTxt;
  engine::Ref<engine::InputField> joinRoomNameTxt;
  engine::Ref<engine::Dropdown> dropdown;
  engine::Ref<engine::Dropdown> dropdownDialog;

  // Scene values; initConnection and setMap change them.
  std::string playerName = "player";
  int mapId = 0;
  // Where and as what application to connect; the region is filled in at each connect.
  relay::AppSettings connectionSettings;

  void initConnection(bool offlineMode, std::string nickname);
  void setMap(int val);
  void joinRandomRoom();
  void createPrivateRoom();
  void joinPrivateRoom();
  void connect();
  void connectToPrivateGame();
  relay::RoomOptions getRoomOptions() const;
  // A region chosen in either dropdown.
  void onRegionChanged(int region);
  // The region chosen on this screen (restored from the saved one when it starts).
  Regions myRegion() const { return myRegion_; }
  // The current attempt is for offline play.
  bool isOfflineMode() const { return isOfflineMode_; }

  void awake() override;
  void start() override;
  void onDestroy() override;

 private:
  relay::Client* client() const;
  void setLoading(bool shown);
  void connectWith(std::string_view region, double keepAliveSeconds);
  void startOfflineRoutine();
  // An attempt runs `routine` until the room is joined or failAttempt ends it.
  void beginAttempt(engine::Routine routine);
  void failAttempt(const std::string& reason);

  engine::Routine joinRandomRoutine();
  engine::Routine privateRoomRoutine(std::string roomName);
  engine::Routine offlineStartRoutine();

  void onConnectedToMaster() override;
  void onDisconnected(relay::DisconnectCause cause) override;
  void onJoinedRoom() override;
  void onCreateRoomFailed(relay::ErrorCode code, const std::string& message) override;
  void onJoinRoomFailed(relay::ErrorCode code, const std::string& message) override;
  void onJoinRandomFailed(relay::ErrorCode code, const std::string& message) override;

  relay::Client* listening_ = nullptr;
  bool isOfflineMode_ = false;
  Regions myRegion_ = Regions::recommended;
  bool attemptUnderWay_ = false;
  engine::RoutineHandle attempt_;
  // Settings to connect with once a leftover connection is down.
  std::optional<relay::AppSettings> connectAfterDisconnect_;
  engine::Signal<int>::Id dropdownSlot_ = 0;
  engine::Signal<int>::Id dialogSlot_ = 0;
};

}  // namespace kh::game
