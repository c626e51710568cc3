#include "game/net/master_client_monitor.h"

#include <algorithm>
#include <cstdint>

#include "engine/core/world.h"
#include "game/core/match_events.h"
#include "game/core/network.h"
#include "game/core/network_catalogue.h"

namespace kh::game {

int PlayerPing::ReturnAveragePing() const {
  if (_pings.size() < MAXIMUM_RECORDED_PINGS) return -1;
  std::int64_t sum = 0;
  for (int ping : _pings) sum += ping;
  return static_cast<int>(sum / static_cast<std::int64_t>(_pings.size()));
}

void PlayerPing::AddPing(int value, float now) {
  if (_pings.size() >= MAXIMUM_RECORDED_PINGS) _pings.pop_front();
  _pings.push_back(value);
  LastUpdatedTime = now;
}

relay::Client* MasterClientMonitor::client() const {
  return networkClient(world());
}

const PlayerPing* MasterClientMonitor::FindRecord(int actorNumber) const {
  for (const PlayerPing& record : _playerPings)
    if (record.Player == actorNumber) return &record;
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
  SendPingReport(*c, now);
  CheckMasterClient(*c);
  CheckRequestTimeout(now);
}

void MasterClientMonitor::SendPingReport(relay::Client& c, float now) {
  if (now < _nextSendPingTime) return;
  _nextSendPingTime = now + SEND_PING_INTERVAL;
  const int ping = pingSource ? pingSource() : c.ping();
  c.rpc(viewId, rpc::ReceivePing, relay::RpcTarget::All,
        {relay::Value(std::int32_t{c.localActorNumber()}), relay::Value(std::int32_t{ping}),
         relay::Value(c.isMasterClient())});
}

void MasterClientMonitor::RPC_ReceivePing(int actorNumber, int ping, bool isMaster) {
  (void)isMaster;
  relay::Client* c = client();
  const relay::Room* room = c ? c->currentRoom() : nullptr;
  if (!room || !room->player(actorNumber)) return;
  const auto now = static_cast<float>(world().unscaledTime());
  for (PlayerPing& record : _playerPings)
    if (record.Player == actorNumber) {
      record.AddPing(ping, now);
      return;
    }
  _playerPings.emplace_back(actorNumber);
  _playerPings.back().AddPing(ping, now);
}

void MasterClientMonitor::CheckMasterClient(relay::Client& c) {
  if (!c.isConnected() || !c.inRoom() || c.isMasterClient() || _takeoverRequestTime >= 0) return;
  const auto time = static_cast<float>(world().timeSeconds());
  if (time < _nextCheckChangeMaster) return;
  _nextCheckChangeMaster = time + PING_CHECK_INTERVAL;
  const relay::Room& room = *c.currentRoom();
  std::erase_if(_playerPings,
                [&](const PlayerPing& record) { return !room.player(record.Player); });
  if (room.playerCount() < 2) return;

  const int local = c.localActorNumber();
  const auto unscaledNow = static_cast<float>(world().unscaledTime());
  const PlayerPing* lowest = nullptr;
  int lowestAverage = 0;
  int masterAverage = -1;
  for (const auto& [actor, player] : room.players) {
    const PlayerPing* record = FindRecord(actor);
    if (!record) continue;
    // Stale own reports mean this peer's link is the problem, not the master's.
    if (actor == local && unscaledNow - record->LastUpdatedTime >= OWN_REPORT_MAX_AGE) return;
    const int average = record->ReturnAveragePing();
    if (average == -1) continue;
    if (!lowest || average < lowestAverage) {
      lowest = record;
      lowestAverage = average;
    }
    if (actor == room.masterActor) masterAverage = average;
  }
  if (masterAverage == -1 || !lowest || lowest->Player != local) return;
  if (masterAverage - lowestAverage <= MINIMUM_PING_DIFFERENCE) {
    _consequtiveHighPingCount = 0;
    return;
  }
  if (++_consequtiveHighPingCount < HIGH_PING_TURNOVER_REQUIREMENT) return;
  _takeoverRequestTime = unscaledNow;
  c.rpc(viewId, rpc::RequestMasterClient, relay::RpcTarget::MasterClient,
        {relay::Value(relay::PlayerRef{local})});
}

void MasterClientMonitor::CheckRequestTimeout(float now) {
  if (_takeoverRequestTime < 0 || now - _takeoverRequestTime <= TAKEOVER_REQUEST_TIMEOUT) return;
  _takeoverRequestTime = -1;
  if (relay::Client* c = client()) SetNewMaster(c->localActorNumber(), true);
}

void MasterClientMonitor::RPC_RequestMasterClient(int requestorActor) {
  relay::Client* c = client();
  if (_pendingMasterChange || !c || !c->isMasterClient()) return;
  _pendingMasterChange = true;
  c->rpc(viewId, rpc::MasterClientGranted, relay::RpcTarget::Player, {}, requestorActor);
}

void MasterClientMonitor::RPC_MasterClientGranted() {
  if (relay::Client* c = client()) SetNewMaster(c->localActorNumber(), true);
}

void MasterClientMonitor::SetNewMaster(int actorNumber, bool resetHighPingCount) {
  if (resetHighPingCount) _consequtiveHighPingCount = 0;
  if (relay::Client* c = client()) c->setMasterClient(actorNumber);
}

void MasterClientMonitor::ResetAfterSwitch() {
  _pendingMasterChange = false;
  _takeoverRequestTime = -1;
  _consequtiveHighPingCount = 0;
}

void MasterClientMonitor::LocallyHandOffMasterClient() {
  relay::Client* c = client();
  if (!c || !c->isConnected() || !c->inRoom() || !c->isMasterClient()) return;
  const relay::Room& room = *c->currentRoom();
  if (room.playerCount() < 2) return;
  const PlayerPing* best = nullptr;
  int bestAverage = 0;
  for (const PlayerPing& record : _playerPings) {
    const relay::Player* player = room.player(record.Player);
    // The role cannot go to a player who is not there to take it.
    if (record.Player == c->localActorNumber() || !player || player->isInactive) continue;
    const int average = record.ReturnAveragePing();
    if (!best || average < bestAverage) {
      best = &record;
      bestAverage = average;
    }
  }
  if (!best) return;
  SetNewMaster(best->Player, false);
  // The application stops running frames next; the switch must leave now.
  c->flush();
}

void MasterClientMonitor::onApplicationPause(bool paused) {
  if (paused) LocallyHandOffMasterClient();
  ResetAfterSwitch();
}

void MasterClientMonitor::onApplicationFocus(bool focused) {
  if (!focused && handOffOnFocusLoss) LocallyHandOffMasterClient();
}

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
    RPC_ReceivePing(*actor, *ping, *isMaster);
  } else if (call.method == rpc::RequestMasterClient) {
    if (args.size() != 1) return;
    const auto* requestor = args[0].get<relay::PlayerRef>();
    if (!requestor || requestor->actorNumber != call.senderActor) return;
    relay::Client* c = client();
    const relay::Player* player =
        c && c->currentRoom() ? c->currentRoom()->player(requestor->actorNumber) : nullptr;
    if (!player || player->isInactive) return;
    RPC_RequestMasterClient(requestor->actorNumber);
  } else if (call.method == rpc::MasterClientGranted) {
    relay::Client* c = client();
    const relay::Room* room = c ? c->currentRoom() : nullptr;
    // Only the master can give the role away.
    if (!room || call.senderActor != room->masterActor) return;
    RPC_MasterClientGranted();
  }
}

void MasterClientMonitor::onPlayerLeftRoom(const relay::Player& player) {
  std::erase_if(_playerPings,
                [&](const PlayerPing& record) { return record.Player == player.actorNumber; });
}

void MasterClientMonitor::onMasterClientSwitched(const relay::Player& newMaster) {
  ResetAfterSwitch();
  MatchEvents::emit(world(), "master_switched", {{"actor", newMaster.actorNumber}});
}

}  // namespace kh::game
