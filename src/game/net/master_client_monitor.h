#pragma once
// Keeps the master role with a peer that has a good connection: every peer reports its ping to
// the room, and a peer whose average is clearly the best asks the master to hand the role over;
// the master hands it over and tells it so. When the master does not answer, the peer takes the
// role for itself, which the relay allows only from a master it has stopped hearing from. A
// master whose application is paused hands the role to the best connected other peer before it
// stops.

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "engine/core/object.h"
#include "game/core/network_catalogue.h"
#include "relay/client/client.h"
#include "relay/client/client_listener.h"

namespace kh::game {

// The last reported pings of one player.
class PlayerPing {
 public:
  static constexpr std::size_t MAXIMUM_RECORDED_PINGS = 6;

  explicit PlayerPing(int actorNumber) : player_(actorNumber) {}

  int player() const { return player_; }  // actor number
  // Unscaled seconds of the last report; -1 before the first.
  float lastUpdatedTime() const { return lastUpdatedTime_; }

  // -1 while fewer than MAXIMUM_RECORDED_PINGS reports are held; else their average, rounded
  // toward zero.
  int returnAveragePing() const;
  void addPing(int value, float now);
  const std::deque<int>& pings() const { return pings_; }

 private:
  int player_;
  float lastUpdatedTime_ = -1.f;
  std::deque<int> pings_;
};

// The view id the map scenes give the monitor's network view: one id, the same on every peer,
// at the top of the room range so that it stays clear of the room objects created from the
// bottom.
inline constexpr int kMasterClientMonitorViewId = scene_views::kMasterClientMonitor;

class MasterClientMonitor : public engine::Component, private relay::ClientListener {
 public:
  static constexpr float SEND_PING_INTERVAL = 5.0f;
  static constexpr float PING_CHECK_INTERVAL = 5.0f;
  static constexpr float TAKEOVER_REQUEST_TIMEOUT = 3.0f;
  static constexpr int MINIMUM_PING_DIFFERENCE = 50;
  static constexpr int HIGH_PING_TURNOVER_REQUIREMENT = 3;
  // A peer whose own reports are this old does not ask for the role.
  static constexpr float OWN_REPORT_MAX_AGE = 10.0f;

  int viewId = kMasterClientMonitorViewId;
  // Also hand the role away when the application loses focus (every platform but a phone's,
  // where losing focus does not stop the application).
  bool handOffOnFocusLoss = true;
  // The ping this peer reports; the relay client's round trip when empty.
  std::function<int()> pingSource;

  const std::vector<PlayerPing>& playerPings() const { return playerPings_; }
  const PlayerPing* findRecord(int actorNumber) const;
  int consecutiveHighPingCount() const { return consequtiveHighPingCount_; }
  bool pendingMasterChange() const { return pendingMasterChange_; }
  float takeoverRequestTime() const { return takeoverRequestTime_; }

  // Remote calls (also reachable by name through the view). The report's third value, whether
  // the sender is master, is checked for its type and not used.
  void rpcReceivePing(int actorNumber, int ping);
  void rpcRequestMasterClient(int requestorActor);
  void rpcMasterClientGranted();

  void setNewMaster(int actorNumber, bool resetHighPingCount);
  void locallyHandOffMasterClient();

  void awake() override;
  void fixedUpdate() override;
  void onDestroy() override;
  void onApplicationPause(bool paused) override;
  void onApplicationFocus(bool focused) override;

 private:
  relay::Client* client() const;
  void sendPingReport(relay::Client& c, float now);
  void checkMasterClient(relay::Client& c);
  void checkRequestTimeout(float now);
  void resetAfterSwitch();

  void onRpc(const relay::RpcCall& call) override;
  void onPlayerLeftRoom(const relay::Player& player) override;
  void onMasterClientSwitched(const relay::Player& newMaster) override;

  std::vector<PlayerPing> playerPings_;
  float nextCheckChangeMaster_ = 0;
  int consequtiveHighPingCount_ = HIGH_PING_TURNOVER_REQUIREMENT;
  bool pendingMasterChange_ = false;
  float takeoverRequestTime_ = -1;
  float nextSendPingTime_ = 0;
  relay::Client* listening_ = nullptr;
};

}  // namespace kh::game
