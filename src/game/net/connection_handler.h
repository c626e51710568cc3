#pragma once
// The start menu's way into a room: online it connects in the chosen region and joins a random
// room of the chosen map, or creates one, in one step of the relay (players who press play at
// once meet in one room), or joins or creates a private room by name; offline it opens a local
// room. Once in a room the master client loads the map scene and the others follow through the
// relay's scene synchronisation. A relay at its user limit turns an online start into an offline
// match of the same map.
//
// An attempt goes through its steps (connect, enter the lobby, join) each within its own time.
// A step that runs out of time or loses the link is tried again from a fresh connection, a few
// times with a growing wait; a refusal that a retry would not change ends the attempt at once.
// Every attempt ends in a room or in a failure the player sees: the loading indicator goes, a
// message says why, and the menu can start another attempt. A connection left over from an
// earlier play (an offline room, a connection outside the lobby) is closed or reused, never a
// reason to wait.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/object.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"
#include "game/net/disconnect_handler.h"
#include "relay/client/client.h"
#include "relay/client/client_listener.h"

namespace kh::game {

// The scene the tutorial's offline match loads instead of the chosen map.
inline constexpr std::string_view kTutorialSceneName = "Tutorial";

enum class Regions : int { recommended = 0, asia = 1, us = 2, eu = 3, sa = 4, ru = 5, jp = 6 };
inline constexpr int kRegionCount = 7;

// The relay's name of a region ("eu" for 3); "" for 0 and for any value that is not a region,
// which lets the relay pick its best region.
std::string_view regionName(int region);

class ConnectionHandler : public engine::Component,
                          public ConnectionNotice,
                          private relay::ClientListener {
 public:
  static constexpr double kKeepAliveInBackgroundSeconds = 120.0;
  static constexpr double kPrivateKeepAliveInBackgroundSeconds = 60.0;
  // Real seconds each step may take. A lost request or answer is sent again only after a wait
  // that doubles each time (over 200 +- 50 ms with 10 % loss a step of one exchange took 0.5 s,
  // 1.5 s after one loss, 3 s after two), so a step this far behind is better made afresh; the
  // join waits longer, because the relay may have let this player in already and a new link
  // would leave that place taken by an inactive copy for the time-to-live.
  static constexpr double kConnectStepSeconds = 3.0;
  static constexpr double kLobbyStepSeconds = 3.0;
  static constexpr double kJoinStepSeconds = 8.0;
  // Tries of one attempt, and the wait before the second (doubled before each further one,
  // give or take a quarter so that peers who failed together do not retry together).
  static constexpr int kMaxTries = 3;
  static constexpr double kFirstRetryDelaySeconds = 0.5;

  // Scene references.
  engine::Ref<engine::GameObject> loading;
  // Shown with the reason when an attempt fails, and with a notice from a match that ended
  // without this player; hidden when the next attempt begins.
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
  // An online attempt is going through its steps.
  bool attemptUnderWay() const { return attemptUnderWay_; }

  // The menu's message line.
  void show(const std::string& text) override;

  void awake() override;
  void start() override;
  void onDestroy() override;

 private:
  // How the try under way of an attempt ended.
  enum class TryEnd : std::uint8_t { Running, Retry, Fail, Offline };

  relay::Client* client() const;
  void setLoading(bool shown);
  void connectWith(std::string_view region, double keepAliveSeconds);
  // An attempt runs `routine` until the room is joined or failAttempt ends it.
  void beginAttempt(engine::Routine routine);
  void failAttempt(const std::string& reason);
  // Ends the try under way (the first word counts); a retry on a fresh link closes this one.
  void endTry(TryEnd end, std::string reason, bool freshLink);

  // privateRoom: join or create `roomName`; otherwise a random room of the map.
  engine::Routine playRoutine(bool privateRoom, std::string roomName);
  // Waits until `reached` holds or the try ends; a step out of time ends it for a retry.
  engine::Routine stepRoutine(std::string_view step, std::function<bool()> reached, double seconds,
                              std::string lateReason);
  engine::Routine offlineStartRoutine();

  void onConnectedToMaster() override;
  void onDisconnected(relay::DisconnectCause cause) override;
  void onJoinedRoom() override;
  void onCreateRoomFailed(relay::ErrorCode code, const std::string& message) override;
  void onJoinRoomFailed(relay::ErrorCode code, const std::string& message) override;
  void onJoinRandomFailed(relay::ErrorCode code, const std::string& message) override;
  void joinRefused(relay::ErrorCode code);

  relay::Client* listening_ = nullptr;
  bool isOfflineMode_ = false;
  Regions myRegion_ = Regions::recommended;
  bool attemptUnderWay_ = false;
  // Only the join step hears join refusals: a late one of an abandoned try is not this one's.
  bool joining_ = false;
  TryEnd tryEnd_ = TryEnd::Running;
  bool freshLink_ = false;
  std::string tryReason_;
  int try_ = 0;
  engine::RoutineHandle attempt_;
  engine::Signal<int>::Id dropdownSlot_ = 0;
  engine::Signal<int>::Id dialogSlot_ = 0;
};

}  // namespace kh::game
