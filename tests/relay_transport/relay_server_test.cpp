// The server library's loop on loopback: real clients meet through it, its stats follow them.

#include "relay/server/relay_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "relay/client/client.h"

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

// A server on a free loopback port and clients on one shared host, all driven by one bounded
// loop of turns; the clients' clock is the turn count.
struct ServerLoop : ::testing::Test {
  void SetUp() override {
    std::string error;
    server = RelayServer::listen("127.0.0.1", 0, transportOptions(), RelayConfig{}, serverOptions(),
                                 error);
    ASSERT_NE(server, nullptr) << error;
    address = "127.0.0.1:" + std::to_string(server->port());
    host = EnetClientHost::create({}, error);
    ASSERT_NE(host, nullptr) << error;
  }
  virtual EnetOptions transportOptions() const { return {}; }
  virtual RelayServerOptions serverOptions() const { return {}; }

  Peer& addPeer() {
    peers.push_back(std::make_unique<Peer>(host));
    AppSettings settings;
    settings.serverAddress = address;
    EXPECT_TRUE(peers.back()->client.connect(settings));
    return *peers.back();
  }
  void turn() {
    now += 0.002;
    server->step();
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

  std::unique_ptr<RelayServer> server;
  std::shared_ptr<EnetClientHost> host;
  std::string address;
  std::vector<std::unique_ptr<Peer>> peers;
  double now = 0;
};

struct ServerLoopWithStats : ServerLoop {
  RelayServerOptions serverOptions() const override {
    RelayServerOptions options;
    options.statsIntervalSeconds = 1e-9;  // due at every turn after the first
    return options;
  }
};

TEST_F(ServerLoopWithStats, ClientsMeetInARoomAndTheStatsCountThem) {
  std::vector<RelayServerStats> reported;
  server->onStats([&](const RelayServerStats& stats) { reported.push_back(stats); });
  Peer& a = addPeer();
  Peer& b = addPeer();
  ASSERT_TRUE(
      runUntil([&] { return a.client.isConnectedAndReady() && b.client.isConnectedAndReady(); }));
  RoomOptions options;
  options.maxPlayers = 4;
  ASSERT_TRUE(a.client.joinOrCreateRoom("meeting", options));
  ASSERT_TRUE(runUntil([&] { return a.recorder.joined; }));
  ASSERT_TRUE(b.client.joinOrCreateRoom("meeting", options));
  ASSERT_TRUE(runUntil([&] { return b.recorder.joined; }));
  turn();

  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back().core.peers, 2u);
  EXPECT_EQ(reported.back().core.rooms, 1u);
  EXPECT_GT(reported.back().ticks, 0u);
  EXPECT_GT(reported.back().transport.messagesReceived, 0u);
  EXPECT_EQ(server->totals().core.peers, 2u);
  EXPECT_EQ(server->totals().ticks, 0u);  // totals carry no per-interval figures
  EXPECT_TRUE(a.recorder.disconnects.empty());
  EXPECT_TRUE(b.recorder.disconnects.empty());
}

}  // namespace
}  // namespace kh::relay
