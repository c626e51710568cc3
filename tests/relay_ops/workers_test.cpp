// Relay workers on loopback: each serves its own rooms to real clients, a join for a room that
// lives on another worker is sent there, and the HTTP endpoints report what the workers hold,
// down to their stop.

#include "relay/server/workers.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/service/http_server.h"
#include "relay/client/client.h"
#include "relay/ops/ops_endpoints.h"

namespace kh::relay {
namespace {

struct Recorder final : ClientListener {
  bool joined = false;
  std::vector<DisconnectCause> disconnects;
  void onJoinedRoom() override { joined = true; }
  void onDisconnected(DisconnectCause cause) override { disconnects.push_back(cause); }
};

struct Peer {
  explicit Peer(std::shared_ptr<EnetClientHost> host)
      : client(std::make_unique<EnetClientTransport>(std::move(host))) {
    client.addListener(&recorder);
  }
  Recorder recorder;
  Client client;
};

// Two workers on free loopback ports, clients on one shared host driven by a bounded loop of
// turns (the clients' clock is the turn count); the workers run on their own threads.
struct WorkersLoop : ::testing::Test {
  void SetUp() override {
    RelayWorkersOptions options;
    options.workers = 2;
    options.host = "127.0.0.1";
    options.publishIntervalSeconds = 0;  // a snapshot every turn of a worker
    options.server.statsIntervalSeconds = 0;
    options.server.stopGraceSeconds = 0.1;  // the clients are not served while a stop waits
    std::string error;
    workers = RelayWorkers::start(options, error);
    ASSERT_NE(workers, nullptr) << error;
    ASSERT_EQ(workers->ports().size(), 2u);
    host = EnetClientHost::create({}, error);
    ASSERT_NE(host, nullptr) << error;
  }

  Peer& addPeer(int worker) {
    peers.push_back(std::make_unique<Peer>(host));
    AppSettings settings;
    settings.serverAddress = "127.0.0.1:" + std::to_string(workers->ports()[worker]);
    EXPECT_TRUE(peers.back()->client.connect(settings));
    return *peers.back();
  }
  void turn() {
    now += 0.002;
    host->service(1);
    for (auto& peer : peers) {
      peer->client.service(now);
      peer->client.sendOutgoing(now);
    }
    host->flush();
  }
  bool runUntil(const std::function<bool()>& done, int turns = 3000) {
    for (int i = 0; i < turns && !done(); ++i) turn();
    return done();
  }
  bool join(Peer& peer, const std::string& room, bool visible = true) {
    if (!runUntil([&] { return peer.client.isConnectedAndReady(); })) return false;
    RoomOptions options;
    options.maxPlayers = 4;
    options.isVisible = visible;
    return peer.client.joinOrCreateRoom(room, options) &&
           runUntil([&] { return peer.recorder.joined; });
  }
  const RoomSummary* listed(const WorkerSnapshot& snapshot, const std::string& name) {
    for (const RoomSummary& room : snapshot.rooms)
      if (room.name == name) return &room;
    return nullptr;
  }

  std::unique_ptr<RelayWorkers> workers;
  std::shared_ptr<EnetClientHost> host;
  std::vector<std::unique_ptr<Peer>> peers;
  double now = 0;
};

TEST_F(WorkersLoop, EachWorkerServesItsOwnRoomsAndItsSnapshotShowsThem) {
  Peer& a = addPeer(0);
  Peer& b = addPeer(0);
  Peer& c = addPeer(1);
  Peer& d = addPeer(1);
  ASSERT_TRUE(join(a, "alpha"));
  ASSERT_TRUE(join(b, "alpha"));
  ASSERT_TRUE(join(c, "beta"));
  ASSERT_TRUE(join(d, "hidden", false));
  ASSERT_EQ(a.client.currentRoom()->playerCount(), 2);

  std::vector<WorkerSnapshot> snapshots;
  ASSERT_TRUE(runUntil([&] {
    snapshots = workers->snapshots();
    return snapshots[0].players == 2 && snapshots[1].players == 2;
  }));
  EXPECT_EQ(snapshots[0].port, workers->ports()[0]);
  EXPECT_EQ(snapshots[0].totals.core.rooms, 1u);
  EXPECT_EQ(snapshots[1].totals.core.rooms, 2u);
  const RoomSummary* alpha = listed(snapshots[0], "alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->players, 2);
  EXPECT_EQ(alpha->maxPlayers, 4);
  EXPECT_EQ(listed(snapshots[1], "alpha"), nullptr);
  ASSERT_NE(listed(snapshots[1], "beta"), nullptr);
  // The invisible room is counted, never named.
  EXPECT_EQ(listed(snapshots[1], "hidden"), nullptr);
  EXPECT_EQ(snapshots[1].unlistedRooms, 1u);
  EXPECT_GT(snapshots[0].ticks.count(), 0u);
  EXPECT_GT(snapshots[1].totals.core.messagesIn, 0u);
  for (const auto& peer : peers) EXPECT_TRUE(peer->recorder.disconnects.empty());
}

TEST_F(WorkersLoop, AJoinForARoomOnAnotherWorkerIsSentThere) {
  Peer& owner = addPeer(1);
  ASSERT_TRUE(join(owner, "elsewhere"));
  Peer& guest = addPeer(0);
  ASSERT_TRUE(runUntil([&] { return guest.client.isConnectedAndReady(); }));
  ASSERT_TRUE(guest.client.joinRoom("elsewhere"));
  ASSERT_TRUE(runUntil([&] { return guest.recorder.joined; }));
  EXPECT_EQ(guest.client.currentRoom()->playerCount(), 2);
  EXPECT_TRUE(runUntil([&] {
    const auto snapshots = workers->snapshots();
    return snapshots[0].totals.core.redirects == 1 && snapshots[1].players == 2;
  }));
}

TEST_F(WorkersLoop, EndpointsReportTheWorkersUntilTheyStop) {
  device::HttpServer http;
  OpsSource source;
  source.snapshots = [this] { return workers->snapshots(); };
  source.now = [this] { return workers->now(); };
  source.stopping = [] { return false; };
  mountOpsEndpoints(http, source);
  const int port = http.bindTo("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  std::thread listener([&] { http.listen_after_bind(); });
  httplib::Client web("127.0.0.1", port);

  Peer& a = addPeer(1);
  ASSERT_TRUE(join(a, "seen"));
  std::string metrics;
  ASSERT_TRUE(runUntil(
      [&] {
        const auto answer = web.Get("/metrics");
        metrics = answer ? answer->body : "";
        return metrics.find("keyhouse_relay_players{worker=\"1\"} 1\n") != std::string::npos;
      },
      500));
  EXPECT_NE(metrics.find("keyhouse_relay_rooms{worker=\"1\"} 1\n"), std::string::npos);
  EXPECT_NE(metrics.find("keyhouse_relay_rooms{worker=\"0\"} 0\n"), std::string::npos);
  const auto scraped = web.Get("/metrics");
  ASSERT_TRUE(scraped);
  EXPECT_EQ(scraped->get_header_value("Content-Type"), kMetricsContentType);
  const auto healthy = web.Get("/healthz");
  ASSERT_TRUE(healthy);
  EXPECT_EQ(healthy->status, 200) << healthy->body;
  const auto status = web.Get("/status.json");
  ASSERT_TRUE(status);
  EXPECT_NE(status->body.find("\"name\":\"seen\""), std::string::npos) << status->body;

  const std::vector<RelayServerStopped> stopped = workers->stop();
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(stopped[0].told, 0u);
  EXPECT_EQ(stopped[1].told, 1u);
  const auto down = web.Get("/healthz");
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 503);
  EXPECT_NE(down->body.find("\"stopped\""), std::string::npos) << down->body;
  http.stop();
  listener.join();
}

}  // namespace
}  // namespace kh::relay
