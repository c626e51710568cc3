/*
 * Drives the hand-over of the master role in simulated matches: ping reports build up per player,
 * a peer whose average is clearly lower asks for the role, and the master grants it or, by staying
 * silent, loses it. The monitors of a MonitoredMatch read their pings from one array that a test
 * may change while the match runs, so an average follows only as new reports push out old ones.
 * Other tests cover a paused master, forged messages and the ownership request of a networked
 * view.
 */
#include "game/net/master_client_monitor.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "game/core/network.h"
#include "game/net/owner_ship_transfer.h"
#include "net_test_support.h"

namespace kh::game {
namespace {

using test::Match;

TEST(PlayerPingTest, AverageNeedsSixReportsAndKeepsTheLastSix) {
  PlayerPing record(4);
  EXPECT_EQ(record.lastUpdatedTime(), -1.f);
  for (int ping : {10, 20, 30, 40, 50}) record.addPing(ping, 1.5f);
  // Five reports are one short of a full window, so there is no average yet and -1 stands for
  // that.
  EXPECT_EQ(record.returnAveragePing(), -1);
  record.addPing(61, 2.5f);
  EXPECT_EQ(record.returnAveragePing(), 35);  // 211 / 6, toward zero
  EXPECT_EQ(record.lastUpdatedTime(), 2.5f);
  record.addPing(100, 3.f);  // drops the 10
  EXPECT_EQ(record.pings().size(), 6u);
  EXPECT_EQ(record.pings().front(), 20);
  EXPECT_EQ(record.returnAveragePing(), 50);  // 301 / 6
}

// Reports pings like a monitor but never answers a request: a master that cannot give the role.
class SilentReporter : public engine::Component {
 public:
  int ping = 0;
  void fixedUpdate() override {
    relay::Client* c = networkClient(world());
    // Outside a room next_ stays untouched, so the first report goes out on the first fixed update
    // that finds the client in one.
    if (!c || !c->inRoom() || world().unscaledTime() < next_) return;
    // Counted from the current time and not from the previous deadline, so missed reports are not
    // made up for in a burst.
    next_ = world().unscaledTime() + MasterClientMonitor::SEND_PING_INTERVAL;
    c->rpc(kMasterClientMonitorViewId, "RPC_ReceivePing", relay::RpcTarget::All,
           {relay::Value(std::int32_t{c->localActorNumber()}), relay::Value(std::int32_t{ping}),
            relay::Value(c->isMasterClient())});
  }

 private:
  double next_ = 0;
};

// Peers whose monitors report the pings set here, from their first frame in the map.
class MonitoredMatch : public Match {
 public:
  // The handlers keep this, so the match has to stay where it was built for as long as its Worlds
  // can load scenes.
  explicit MonitoredMatch(int peers) : Match(peers) {
    for (int i = 0; i < peers; ++i)
      peer(i).sceneLoaded().add([this, i](int) {
        // A scene without a monitor gives null and is skipped. The source reads the array at each
        // call, so a later change to pings reaches a running monitor.
        if (auto* m = monitor(i)) m->pingSource = [this, i] { return pings[i]; };
      });
  }

  MasterClientMonitor* monitor(int i) { return peer(i).findObjectOfType<MasterClientMonitor>(); }

  // Brings the peers in one after another, so peer 0 is in the room first and starts as master. A
  // failed assertion ends this helper only, not the test that called it.
  void meet() {
    for (int i = 0; i < harness.peerCount(); ++i) {
      play(i, choice(i, 2));
      ASSERT_TRUE(harness.runUntil([&] { return inScene(i, "Veldmoor"); }, 10));
    }
  }

  // One ping per peer index, which limits a match to four peers.
  std::array<int, 4> pings{};
};

TEST(MasterClientMonitorTest, RequestNeedsAClearlyBetterAverageOnThreeChecksInARow) {
  MonitoredMatch match(2);
  match.pings = {120, 80};
  match.meet();
  // A record gives -1 until it holds six reports, so the averages below need a long run.
  match.harness.run(40);
  MasterClientMonitor& local = *match.monitor(1);
  const int masterActor = match.client(0).localActorNumber();
  ASSERT_NE(local.findRecord(masterActor), nullptr);
  EXPECT_EQ(local.findRecord(masterActor)->returnAveragePing(), 120);
  EXPECT_EQ(local.findRecord(match.client(1).localActorNumber())->returnAveragePing(), 80);
  // 40 ms apart is not enough.
  EXPECT_EQ(local.consecutiveHighPingCount(), 0);
  // A negative time means that no request is waiting.
  EXPECT_LT(local.takeoverRequestTime(), 0.f);
  EXPECT_TRUE(match.client(0).isMasterClient());

  // The gap is now 60 ms, but the average climbs step by step: with one new report among six it is
  // (5 * 120 + 140) / 6 = 123.
  match.pings[0] = 140;
  std::set<int> counts;
  double requestedAt = -1;
  ASSERT_TRUE(match.harness.runUntil(
      [&] {
        // Sampled whenever the condition is evaluated, because the count passes through 1 and 2
        // and is back at 0 after the switch.
        counts.insert(local.consecutiveHighPingCount());
        if (requestedAt < 0 && local.takeoverRequestTime() >= 0) requestedAt = match.harness.now();
        return match.client(1).isMasterClient();
      },
      80));
  EXPECT_TRUE(counts.count(1) && counts.count(2));
  // The master granted it: no waiting for the time-out.
  ASSERT_GE(requestedAt, 0);
  EXPECT_LT(match.harness.now() - requestedAt, 1.0);
  // Lets the switch reach the old master too before the events of both peers are compared.
  match.harness.run(0.5);
  const int newMaster = match.client(1).localActorNumber();
  EXPECT_EQ(match.client(0).currentRoom()->masterActor, newMaster);
  for (int i : {0, 1}) {
    auto switched = match.events(i, "master_switched");
    ASSERT_EQ(switched.size(), 1u) << i;
    EXPECT_EQ(switched[0]["actor"], newMaster);
  }
  EXPECT_EQ(local.consecutiveHighPingCount(), 0);
  EXPECT_LT(local.takeoverRequestTime(), 0.f);
  EXPECT_FALSE(match.monitor(0)->pendingMasterChange());
}

// A master that stops answering (its link cut as the request leaves) loses the role to the
// requestor once the request has waited three seconds.
TEST(MasterClientMonitorTest, UnansweredRequestTakesTheRoleAfterThreeSeconds) {
  MonitoredMatch match(2);
  match.pings = {0, 20};
  match.peer(0).sceneLoaded().add([&](int) {
    // With the monitor gone nobody answers a request, while the reporter keeps the master's ping
    // at 200 on the other peer.
    if (auto* m = match.monitor(0)) match.peer(0).destroy(*m);
    match.peer(0).createObject("reporter").addComponent<SilentReporter>().ping = 200;
  });
  match.meet();
  MasterClientMonitor& local = *match.monitor(1);
  ASSERT_TRUE(match.harness.runUntil([&] { return local.takeoverRequestTime() >= 0; }, 60));
  // Cut only now, since peer 1 needed the master's reports to find it slow in the first place.
  match.harness.network()->setPartitioned(match.harness.link(0), true);
  // The first check that finds the master too slow asks at once: the count starts full.
  EXPECT_EQ(local.consecutiveHighPingCount(), 4);
  const double requestedAt = match.harness.now();
  // 2.9 s without a change and then at most 1 s more bracket the three-second wait from both
  // sides.
  match.harness.run(2.9);
  EXPECT_FALSE(match.client(1).isMasterClient());
  ASSERT_TRUE(match.harness.runUntil([&] { return match.client(1).isMasterClient(); }, 1));
  EXPECT_GE(match.harness.now() - requestedAt, 3.0);
  // The match keeps its default link time-out of 10 s, so the old master is still an active player
  // at this point.
  EXPECT_TRUE(match.client(1).currentRoom()->player(match.client(0).localActorNumber()));
  EXPECT_FALSE(
      match.client(1).currentRoom()->player(match.client(0).localActorNumber())->isInactive)
      << "taken by the request, not by the relay dropping the master";
}

TEST(MasterClientMonitorTest, PausedMasterHandsTheRoleToTheBestConnectedPeer) {
  struct Case {
    const char* name;
    std::array<int, 4> pings;
    bool lateThird;  // the third peer arrives late and has fewer than six reports
  };
  // Peer 2 should win both times. In the first case its 30 beats 90, and the pausing master's own
  // 20 does not count; in the second its average is still -1, below the 30 of peer 1.
  for (const Case& c : {Case{"lowest average", {20, 90, 30}, false},
                        Case{"too few reports count lowest", {20, 30, 90}, true}}) {
    MonitoredMatch match(3);
    match.pings = c.pings;
    for (int i = 0; i < 2; ++i) {
      match.play(i, match.choice(i, 2));
      ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(i, "Veldmoor"); }, 10));
    }
    if (c.lateThird) match.harness.run(30);
    match.play(2, match.choice(2, 2));
    ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(2, "Veldmoor"); }, 10));
    // Six seconds are too few for six reports from a late third peer, while the other two already
    // have 30 s behind them.
    match.harness.run(c.lateThird ? 6 : 35);
    ASSERT_TRUE(match.client(0).isMasterClient()) << c.name;

    match.peer(0).setApplicationPaused(true);
    const int expected = match.client(2).localActorNumber();
    // Asks peer 1 for its view of the room as well as peer 2, so a bystander must have learned of
    // the change too.
    EXPECT_TRUE(match.harness.runUntil(
        [&] {
          return match.client(1).currentRoom()->masterActor == expected &&
                 match.client(2).isMasterClient();
        },
        2))
        << c.name;
  }
}

TEST(MasterClientMonitorTest, ReportsAndGrantsOnlyCountFromThoseEntitledToSendThem) {
  MonitoredMatch match(3);
  match.pings = {20, 30, 40};
  match.meet();
  match.harness.run(1);
  // Neither the master nor the victim, so it may send neither message in their place.
  relay::Client& forger = match.client(2);
  const int victim = match.client(1).localActorNumber();
  // A report in another player's name, and a grant that does not come from the master.
  forger.rpc(
      kMasterClientMonitorViewId, "RPC_ReceivePing", relay::RpcTarget::All,
      {relay::Value(std::int32_t{victim}), relay::Value(std::int32_t{9999}), relay::Value(false)});
  forger.rpc(kMasterClientMonitorViewId, "RPC_MasterClientGranted", relay::RpcTarget::Player, {},
             victim);
  // A string where the actor number belongs, with the other values left out, must be dropped
  // without touching a record.
  forger.rpc(kMasterClientMonitorViewId, "RPC_ReceivePing", relay::RpcTarget::All,
             {relay::Value("not an actor")});
  match.harness.run(1);
  for (int i : {0, 1}) {
    const PlayerPing* record = match.monitor(i)->findRecord(victim);
    ASSERT_NE(record, nullptr);
    // The victim's real reports are all 30, so a single accepted 9999 in the window would show
    // here.
    for (int ping : record->pings()) EXPECT_EQ(ping, 30);
  }
  EXPECT_TRUE(match.client(0).isMasterClient());
  EXPECT_FALSE(match.client(1).isMasterClient());
}

TEST(OwnerShipTransferTest, RequestReachesTheOwnerOfTheView) {
  Match match(2);
  for (int i : {0, 1}) {
    match.play(i, match.choice(i, 2));
    ASSERT_TRUE(match.harness.runUntil([&] { return match.inScene(i, "Veldmoor"); }, 10));
  }
  std::array<OwnerShipTransfer*, 2> transfers{};
  for (int i : {0, 1}) {
    transfers[i] = &match.peer(i).createObject("door").addComponent<OwnerShipTransfer>();
    // Both doors carry the same view id, which is how a request from one peer finds its
    // counterpart on the other.
    transfers[i]->viewId = 900;
  }
  // Sits on the answering peer under another id, to show that requests are told apart by view id.
  auto& other = match.peer(0).createObject("other").addComponent<OwnerShipTransfer>();
  other.viewId = 901;
  EXPECT_TRUE(transfers[1]->requestTakeOver());
  match.harness.run(0.5);
  // A room view: the master answers for it.
  EXPECT_EQ(transfers[0]->requestsSeen(), 1);
  EXPECT_EQ(other.requestsSeen(), 0);
  EXPECT_EQ(transfers[1]->requestsSeen(), 0);

  // A gone component is no longer called (the sanitizer build would catch it); one that takes
  // its place hears the next request.
  match.peer(0).destroy(*transfers[0]);
  match.harness.run(0.1);
  auto& successor = match.peer(0).createObject("door").addComponent<OwnerShipTransfer>();
  successor.viewId = 900;
  EXPECT_TRUE(transfers[1]->requestTakeOver());
  match.harness.run(0.5);
  EXPECT_EQ(successor.requestsSeen(), 1);
}

}  // namespace
}  // namespace kh::game
