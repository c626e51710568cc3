// The server library's loop on loopback: real clients meet through it, its stats follow them,
// forged and mute connections cannot keep them out, and a stop tells each of them.

#include "relay/server/relay_server.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "relay/client/client.h"

namespace kh::relay {
namespace {

// Keeps disconnect causes in a list rather than a flag, so a test that compares the whole list
// also fails if a client is told twice.
struct Recorder final : ClientListener {
  bool joined = false;
  std::vector<DisconnectCause> disconnects;
  void onJoinedRoom() override { joined = true; }
  void onDisconnected(DisconnectCause cause) override { disconnects.push_back(cause); }
};

// The client is given the address of the recorder beside it, so a Peer must stay where it was
// built. ServerLoop therefore holds peers through unique_ptr.
struct Peer {
  explicit Peer(std::shared_ptr<EnetClientHost> host)
      : client(std::make_unique<EnetClientTransport>(std::move(host))) {
    client.addListener(&recorder);
  }
  // Declared before client, so it is built first and destroyed last; the registered listener
  // outlives the client that points to it.
  Recorder recorder;
  Client client;
};

// A server on a free loopback port and clients on one shared host, all driven by one bounded
// loop of turns; the clients' clock is the turn count.
struct ServerLoop : ::testing::Test {
  // Port 0 lets the system pick a free port, which is why the address is put together only after
  // listen() has returned. The ASSERTs end SetUp on failure, and GoogleTest then skips the test
  // body, so tests may use server and host without checking them.
  void SetUp() override {
    std::string error;
    server = RelayServer::listen("127.0.0.1", 0, transportOptions(), RelayConfig{}, serverOptions(),
                                 error);
    ASSERT_NE(server, nullptr) << error;
    address = "127.0.0.1:" + std::to_string(server->port());
    host = EnetClientHost::create({}, error);
    ASSERT_NE(host, nullptr) << error;
  }
  // Both hooks are called from SetUp, not from a constructor, so the overrides of derived fixtures
  // take effect.
  virtual EnetOptions transportOptions() const { return {}; }
  virtual RelayServerOptions serverOptions() const { return {}; }

  // Starts a connection but does not wait for it; the caller has to run turns until the client is
  // ready. The returned reference stays valid when more peers are added, because growing the
  // vector moves the pointers and not the peers.
  Peer& addPeer() {
    peers.push_back(std::make_unique<Peer>(host));
    AppSettings settings;
    settings.serverAddress = address;
    EXPECT_TRUE(peers.back()->client.connect(settings));
    return *peers.back();
  }
  // One round of server and clients on the calling thread. The shared host is serviced once for
  // all peers before they look at their input, and flushed once after the last of them has queued
  // its output.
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
  // Tests done before each turn and again on return, so a condition that already holds costs no
  // turn, and a predicate with side effects must bear being called repeatedly. The default 3000
  // turns move the clients' clock by 3000 * 0.002 = 6 seconds.
  bool runUntil(const std::function<bool()>& done, int turns = 3000) {
    for (int i = 0; i < turns && !done(); ++i) turn();
    return done();
  }
  bool ready(Peer& peer) {
    return runUntil([&] { return peer.client.isConnectedAndReady(); });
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
  // Each report is appended, so reported.back() is the latest one.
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
  // One more server step after the second join was seen, so that the last report describes the
  // room with both clients in it.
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

// Moves ENet's clock, every host's, on as if that much time had passed.
void advanceEnetClock(std::uint32_t ms) {
  // The clock is global to the process, so the server and the clients' host jump together. The
  // clients' own time, now, does not move with it.
  enet_time_set(enet_time_get() + ms);
}

// ENet's connect datagram (52 bytes) as anybody can forge it from any address: the server
// takes a peer slot for it and answers, and nobody ever completes the handshake.
void sendForgedConnects(std::uint16_t port, int count) {
  // A plain UDP socket, so no ENet host stands behind it to answer the server. A failed ASSERT
  // here returns from this helper alone; the calling test goes on.
  const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(raw, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    ENetProtocolHeader header{};
    // The maximum peer ID means that no peer has been assigned yet, as in a first connect. With
    // the sent-time flag it makes 0x0FFF | 0x8000 = 0x8FFF.
    header.peerID = ENET_HOST_TO_NET_16(static_cast<enet_uint16>(
        ENET_PROTOCOL_MAXIMUM_PEER_ID | static_cast<int>(ENET_PROTOCOL_HEADER_FLAG_SENT_TIME)));
    ENetProtocolConnect connect{};
    connect.header.command = static_cast<enet_uint8>(
        ENET_PROTOCOL_COMMAND_CONNECT | static_cast<int>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE));
    // ENet uses channel 0xFF for commands that concern the whole peer and not one of its channels.
    connect.header.channelID = 0xFF;
    connect.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
    connect.incomingSessionID = 0xFF;
    connect.outgoingSessionID = 0xFF;
    connect.mtu = ENET_HOST_TO_NET_32(1400);
    connect.windowSize = ENET_HOST_TO_NET_32(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
    connect.channelCount = ENET_HOST_TO_NET_32(2);
    connect.packetThrottleInterval = ENET_HOST_TO_NET_32(5000);
    connect.packetThrottleAcceleration = ENET_HOST_TO_NET_32(2);
    connect.packetThrottleDeceleration = ENET_HOST_TO_NET_32(2);
    // ENet drops a connect that repeats the address and connect ID of a peer it already has. All
    // datagrams leave from one socket, so a different ID for each is what makes them count as
    // separate connections.
    connect.connectID = 0x5eed0000u + static_cast<std::uint32_t>(i);
    std::uint8_t datagram[sizeof header + sizeof connect];
    std::memcpy(datagram, &header, sizeof header);
    std::memcpy(datagram + sizeof header, &connect, sizeof connect);
    ASSERT_EQ(::sendto(raw, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(sizeof datagram));
  }
  ::close(raw);
}

// Small limits that a test can exceed quickly: 24 slots, of which the pending budget covers 8. The
// deadlines are constants because tests move ENet's clock by the same values plus 100 ms.
struct ServerLoopWithFewSlots : ServerLoop {
  static constexpr std::size_t kSlots = 24;
  static constexpr std::uint32_t kHandshakeDeadlineMs = 1000;
  static constexpr std::uint32_t kPendingDeadlineMs = 2000;
  EnetOptions transportOptions() const override {
    EnetOptions options;
    options.maxConnections = kSlots;
    options.pendingBudget = 8;
    options.handshakeDeadlineMs = kHandshakeDeadlineMs;
    options.pendingDeadlineMs = kPendingDeadlineMs;
    return options;
  }
};

// The first player is fully connected before the burst, so it is no longer among the pending
// connections. The burst is 3 * 24 = 72 connects, more than all slots together and far over the
// budget of 8.
TEST_F(ServerLoopWithFewSlots, ForgedConnectsLeaveRoomForPlayersAlreadyInAndNewOnes) {
  Peer& first = addPeer();
  ASSERT_TRUE(ready(first));
  sendForgedConnects(server->port(), 3 * kSlots);
  for (int i = 0; i < 20; ++i) turn();
  advanceEnetClock(100);  // the server looks at its pending connections every 50 ms
  for (int i = 0; i < 20; ++i) turn();
  EXPECT_GT(server->totals().transport.connectsRefused, 0u);  // dropped over the budget

  // The forged handshakes never finish; past their deadline their slots are free again.
  Peer& second = addPeer();
  for (int i = 0; i < 20; ++i) turn();
  // 1100 ms passes the 1000 ms handshake deadline, but not the 2000 ms one for pending
  // connections.
  advanceEnetClock(kHandshakeDeadlineMs + 100);
  ASSERT_TRUE(ready(second));
  EXPECT_TRUE(first.client.isConnectedAndReady());
  RoomOptions options;
  // Joining a room shows that the first player's link still carries requests and answers, beyond
  // merely reporting itself connected.
  ASSERT_TRUE(first.client.joinOrCreateRoom("after the flood", options));
  ASSERT_TRUE(runUntil([&] { return first.recorder.joined; }));
  EXPECT_TRUE(first.recorder.disconnects.empty());
  EXPECT_TRUE(second.recorder.disconnects.empty());
}

TEST_F(ServerLoopWithFewSlots, ConnectionsThatNeverSayHelloLoseTheirSlot) {
  Peer& player = addPeer();
  ASSERT_TRUE(ready(player));
  // Connections of the transport alone: they never send a hello.
  std::vector<std::unique_ptr<EnetClientTransport>> mute;
  std::vector<std::vector<TransportEvent>> muteEvents(3);
  for (int i = 0; i < 3; ++i) {
    mute.push_back(std::make_unique<EnetClientTransport>(host));
    ASSERT_TRUE(mute.back()->connect(address));
  }
  // turn() services just the clients in peers, so these bare transports have to be polled from the
  // predicates below.
  const auto pollMute = [&] {
    for (std::size_t i = 0; i < mute.size(); ++i) mute[i]->poll(muteEvents[i]);
  };
  // The core counts a connection as a peer before any hello: one player and three mute ones make
  // 4.
  ASSERT_TRUE(runUntil([&] {
    pollMute();
    return mute[0]->isConnected() && mute[1]->isConnected() && mute[2]->isConnected() &&
           server->totals().core.peers == 4;
  }));

  // 2100 ms, past the 2000 ms pending deadline. The player has finished its hello and must keep
  // its place.
  advanceEnetClock(kPendingDeadlineMs + 100);
  ASSERT_TRUE(runUntil([&] {
    pollMute();
    return !mute[0]->isConnected() && !mute[1]->isConnected() && !mute[2]->isConnected();
  }));
  for (const auto& events : muteEvents) {
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, TransportEvent::Kind::Disconnected);
  }
  EXPECT_EQ(server->totals().transport.pendingExpired, 3u);
  EXPECT_EQ(server->totals().core.peers, 1u);
  EXPECT_TRUE(player.client.isConnectedAndReady());
  EXPECT_TRUE(player.recorder.disconnects.empty());
}

// The clients keep being serviced on their own thread while stop() waits for them.
TEST_F(ServerLoop, StopTellsEveryClientTheServerDecidedToCloseAndTheyAcknowledge) {
  Peer& a = addPeer();
  Peer& b = addPeer();
  ASSERT_TRUE(ready(a));
  ASSERT_TRUE(ready(b));
  std::atomic<bool> stopped{false};
  // Does what turn() does except for server->step(), since stop() is working on the server in the
  // main thread meanwhile. The main thread leaves now, host and peers alone until join(), so they
  // need no lock.
  std::thread clients([&] {
    for (int i = 0; i < 5000 && !stopped; ++i) {
      now += 0.002;
      host->service(1);
      for (auto& peer : peers) {
        peer->client.service(now);
        peer->client.sendOutgoing(now);
      }
      host->flush();
    }
  });
  const RelayServerStopped result = server->stop();
  stopped = true;
  clients.join();
  EXPECT_EQ(result.told, 2u);
  EXPECT_TRUE(result.acknowledged);
  // The thread may have ended before both clients handled the news, so ordinary turns finish the
  // delivery.
  ASSERT_TRUE(
      runUntil([&] { return !a.recorder.disconnects.empty() && !b.recorder.disconnects.empty(); }));
  EXPECT_EQ(a.recorder.disconnects,
            std::vector<DisconnectCause>{DisconnectCause::DisconnectByServerLogic});
  EXPECT_EQ(b.recorder.disconnects,
            std::vector<DisconnectCause>{DisconnectCause::DisconnectByServerLogic});
}

}  // namespace
}  // namespace kh::relay
