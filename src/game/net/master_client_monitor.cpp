/*
 * Moves the master role towards the peer with the lowest average ping. From fixedUpdate a peer
 * broadcasts its ping, and receivers keep a sliding window per actor in playerPings_. A peer that
 * is not the master compares the averages; after enough checks that find it clearly better, it
 * asks for the role, and claims it if the request times out. takeoverRequestTime_ marks a request
 * sent by this peer, pendingMasterChange_ one being served by the master; a reported switch clears
 * both. A master about to be paused passes the role on unasked.
 */
#include "game/net/master_client_monitor.h"

#include <algorithm>
#include <cstdint>

#include "engine/core/world.h"
#include "game/core/match_events.h"
#include "game/core/network.h"
#include "game/core/network_catalogue.h"

namespace kh::game {

// -1 stands for a window not yet full, so a newcomer with a few lucky pings cannot win the role in
// checkMasterClient. The division drops the fraction: in a window of three, 50, 51 and 51 would
// give 152 / 3 = 50.
int PlayerPing::returnAveragePing() const {
  if (pings_.size() < MAXIMUM_RECORDED_PINGS) return -1;
  std::int64_t sum = 0;
  for (int ping : pings_) sum += ping;
  return static_cast<int>(sum / static_cast<std::int64_t>(pings_.size()));
}

void PlayerPing::addPing(int value, float now) {
  if (pings_.size() >= MAXIMUM_RECORDED_PINGS) pings_.pop_front();
  pings_.push_back(value);
  lastUpdatedTime_ = now;
}

relay::Client* MasterClientMonitor::client() const {
  return networkClient(world());
}

const PlayerPing* MasterClientMonitor::findRecord(int actorNumber) const {
  for (const PlayerPing& record : playerPings_)
    if (record.player() == actorNumber) return &record;
  return nullptr;
}

void MasterClientMonitor::awake() {
  listening_ = client();
  if (listening_) listening_->addListener(this);
}

void MasterClientMonitor::onDestroy() {
  if (listening_) listening_->removeListener(this);
  listening_ = nullptr;
}

void MasterClientMonitor::fixedUpdate() {
  relay::Client* c = client();
  if (!c) return;
  const auto now = static_cast<float>(world().unscaledTime());
  sendPingReport(*c, now);
  checkMasterClient(*c);
  checkRequestTimeout(now);
}

void MasterClientMonitor::sendPingReport(relay::Client& c, float now) {
  if (now < nextSendPingTime_) return;
  nextSendPingTime_ = now + SEND_PING_INTERVAL;
  const int ping = pingSource ? pingSource() : c.ping();
  // The target takes in this peer as well, because checkMasterClient needs its own record to find
  // it the lowest and to judge the age of its reports.
  c.rpc(viewId, rpc::ReceivePing, relay::RpcTarget::All,
        {relay::Value(std::int32_t{c.localActorNumber()}), relay::Value(std::int32_t{ping}),
         relay::Value(c.isMasterClient())});
}

void MasterClientMonitor::rpcReceivePing(int actorNumber, int ping) {
  relay::Client* c = client();
  const relay::Room* room = c ? c->currentRoom() : nullptr;
  // A report that arrives after its sender left would otherwise bring back the record that
  // onPlayerLeftRoom erased.
  if (!room || !room->player(actorNumber)) return;
  const auto now = static_cast<float>(world().unscaledTime());
  for (PlayerPing& record : playerPings_)
    if (record.player() == actorNumber) {
      record.addPing(ping, now);
      return;
    }
  playerPings_.emplace_back(actorNumber);
  playerPings_.back().addPing(ping, now);
}

void MasterClientMonitor::checkMasterClient(relay::Client& c) {
  // takeoverRequestTime_ is negative when no request is out; while one is, checking stops so that
  // it is not sent again.
  if (!c.isConnected() || !c.inRoom() || c.isMasterClient() || takeoverRequestTime_ >= 0) return;
  const auto time = static_cast<float>(world().timeSeconds());
  if (time < nextCheckChangeMaster_) return;
  nextCheckChangeMaster_ = time + PING_CHECK_INTERVAL;
  const relay::Room& room = *c.currentRoom();
  std::erase_if(playerPings_,
                [&](const PlayerPing& record) { return !room.player(record.player()); });
  if (room.playerCount() < 2) return;

  const int local = c.localActorNumber();
  const auto unscaledNow = static_cast<float>(world().unscaledTime());
  const PlayerPing* lowest = nullptr;
  int lowestAverage = 0;
  int masterAverage = -1;
  for (const auto& [actor, player] : room.players) {
    const PlayerPing* record = findRecord(actor);
    if (!record) continue;
    // Stale own reports mean this peer's link is the problem, not the master's.
    if (actor == local && unscaledNow - record->lastUpdatedTime() >= OWN_REPORT_MAX_AGE) return;
    const int average = record->returnAveragePing();
    if (average == -1) continue;
    if (!lowest || average < lowestAverage) {
      lowest = record;
      lowestAverage = average;
    }
    if (actor == room.masterActor) masterAverage = average;
  }
  // Without a full window for the master there is nothing to compare, and a peer that is not the
  // lowest leaves the request to the one that is. This return keeps the count as it stands.
  if (masterAverage == -1 || !lowest || lowest->player() != local) return;
  // The margin keeps the role from bouncing between peers of similar ping. If the minimum were 50,
  // averages of 150 and 100 would reset the count, while 151 and 100 would add to it.
  if (masterAverage - lowestAverage <= MINIMUM_PING_DIFFERENCE) {
    consequtiveHighPingCount_ = 0;
    return;
  }
  if (++consequtiveHighPingCount_ < HIGH_PING_TURNOVER_REQUIREMENT) return;
  takeoverRequestTime_ = unscaledNow;
  c.rpc(viewId, rpc::RequestMasterClient, relay::RpcTarget::MasterClient,
        {relay::Value(relay::PlayerRef{local})});
}

// Fallback for a master that does not answer: the requestor claims the role itself. The time goes
// back to -1 first, so the claim is made once per request.
void MasterClientMonitor::checkRequestTimeout(float now) {
  if (takeoverRequestTime_ < 0 || now - takeoverRequestTime_ <= TAKEOVER_REQUEST_TIMEOUT) return;
  takeoverRequestTime_ = -1;
  if (relay::Client* c = client()) setNewMaster(c->localActorNumber(), true);
}

void MasterClientMonitor::rpcRequestMasterClient(int requestorActor) {
  relay::Client* c = client();
  // pendingMasterChange_ stays set until a switch is reported or the application pauses or
  // resumes, so a second requestor cannot pull the role elsewhere in between.
  if (pendingMasterChange_ || !c || !c->isMasterClient()) return;
  pendingMasterChange_ = true;
  // The relay takes the role from a master that answers only from the master itself, so the
  // grant hands it over here; the requestor hears of the switch before the grant arrives.
  setNewMaster(requestorActor, false);
  c->rpc(viewId, rpc::MasterClientGranted, relay::RpcTarget::Player, {}, requestorActor);
}

void MasterClientMonitor::rpcMasterClientGranted() {
  relay::Client* c = client();
  if (!c) return;
  if (c->isMasterClient()) {
    consequtiveHighPingCount_ = 0;
    return;
  }
  setNewMaster(c->localActorNumber(), true);
}

void MasterClientMonitor::setNewMaster(int actorNumber, bool resetHighPingCount) {
  if (resetHighPingCount) consequtiveHighPingCount_ = 0;
  if (relay::Client* c = client()) c->setMasterClient(actorNumber);
}

void MasterClientMonitor::resetAfterSwitch() {
  pendingMasterChange_ = false;
  takeoverRequestTime_ = -1;
  consequtiveHighPingCount_ = 0;
}

// Asks for no margin over this peer's own ping, unlike checkMasterClient: this peer is about to
// stop, and a slower master is better than an absent one. With no record of another active player
// the role stays here.
void MasterClientMonitor::locallyHandOffMasterClient() {
  relay::Client* c = client();
  if (!c || !c->isConnected() || !c->inRoom() || !c->isMasterClient()) return;
  const relay::Room& room = *c->currentRoom();
  if (room.playerCount() < 2) return;
  const PlayerPing* best = nullptr;
  int bestAverage = 0;
  for (const PlayerPing& record : playerPings_) {
    const relay::Player* player = room.player(record.player());
    // The role cannot go to a player who is not there to take it.
    if (record.player() == c->localActorNumber() || !player || player->isInactive) continue;
    const int average = record.returnAveragePing();
    if (!best || average < bestAverage) {
      best = &record;
      bestAverage = average;
    }
  }
  if (!best) return;
  setNewMaster(best->player(), false);
  // The application stops running frames next; the switch must leave now.
  c->flush();
}

// Runs on pause and on resume. The hand-off comes first, and the reset at both ends keeps an old
// request or count from being carried across the break.
void MasterClientMonitor::onApplicationPause(bool paused) {
  if (paused) locallyHandOffMasterClient();
  resetAfterSwitch();
}

void MasterClientMonitor::onApplicationFocus(bool focused) {
  if (!focused && handOffOnFocusLoss) locallyHandOffMasterClient();
}

// Arguments come from other peers, so their number and types are checked before a handler runs,
// and a call that does not fit is dropped without an answer.
void MasterClientMonitor::onRpc(const relay::RpcCall& call) {
  if (call.viewId != viewId || !call.args) return;
  const relay::ValueArray& args = *call.args;
  if (call.method == rpc::ReceivePing) {
    if (args.size() != 3) return;
    const auto* actor = args[0].get<std::int32_t>();
    const auto* ping = args[1].get<std::int32_t>();
    const auto* isMaster = args[2].get<bool>();
    // A peer reports only its own ping: one that speaks for another could steer the election.
    if (!actor || !ping || !isMaster || *actor != call.senderActor) return;
    rpcReceivePing(*actor, *ping);
  } else if (call.method == rpc::RequestMasterClient) {
    if (args.size() != 1) return;
    const auto* requestor = args[0].get<relay::PlayerRef>();
    if (!requestor || requestor->actorNumber != call.senderActor) return;
    relay::Client* c = client();
    const relay::Player* player =
        c && c->currentRoom() ? c->currentRoom()->player(requestor->actorNumber) : nullptr;
    // An inactive player still has a place in the room but is not there to act as master.
    if (!player || player->isInactive) return;
    rpcRequestMasterClient(requestor->actorNumber);
  } else if (call.method == rpc::MasterClientGranted) {
    relay::Client* c = client();
    const relay::Room* room = c ? c->currentRoom() : nullptr;
    // Only the master can give the role away.
    if (!room || call.senderActor != room->masterActor) return;
    rpcMasterClientGranted();
  }
}

void MasterClientMonitor::onPlayerLeftRoom(const relay::Player& player) {
  std::erase_if(playerPings_,
                [&](const PlayerPing& record) { return record.player() == player.actorNumber; });
}

// Pending requests end here however the switch came about, and a count gathered against the old
// master says nothing about the new one.
void MasterClientMonitor::onMasterClientSwitched(const relay::Player& newMaster) {
  resetAfterSwitch();
  MatchEvents::emit(world(), "master_switched", {{"actor", newMaster.actorNumber}});
}

}  // namespace kh::game
