// The relay server core and two clients over both transports: they meet in a room and
// exchange a remote call.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "relay/client/client.h"
#include "relay/room/relay_core.h"
#include "relay/transport/enet_transport.h"
#include "relay/transport/sim_network.h"

namespace kh::relay {
namespace {

struct Recorder final : ClientListener {
  bool joined = false;
  std::vector<std::string> calls;
  std::vector<int> callers;
  std::vector<DisconnectCause> disconnects;
  void onJoinedRoom() override { joined = true; }
  void onRpc(const RpcCall& call) override {
    calls.push_back(call.method + ":" +
                    (call.args && !call.args->empty() ? (*call.args)[0].asString() : ""));
    callers.push_back(call.senderActor);
  }
  void onDisconnected(DisconnectCause cause) override { disconnects.push_back(cause); }
};

struct Peer {
  explicit Peer(std::unique_ptr<ClientTransport> transport) : client(std::move(transport)) {
    client.addListener(&recorder);
  }
  Recorder recorder;
  Client client;
};

// Drives a meeting of two clients; pump(now) advances the network and the server once.
void meetAndCall(Peer& a, Peer& b, const std::string& address,
                 const std::function<void(double)>& pump, double step) {
  AppSettings settings;
  settings.serverAddress = address;
  ASSERT_TRUE(a.client.connect(settings));
  ASSERT_TRUE(b.client.connect(settings));
  double now = 0;
  auto runUntil = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      now += step;
      pump(now);
      for (Peer* peer : {&a, &b}) {
        peer->client.service(now);
        peer->client.sendOutgoing(now);
      }
    }
    return done();
  };
  ASSERT_TRUE(runUntil([&] { return a.client.isConnectedAndReady(); }));
  RoomOptions options;
  options.maxPlayers = 4;
  ASSERT_TRUE(a.client.joinOrCreateRoom("meeting", options));
  ASSERT_TRUE(runUntil([&] { return a.recorder.joined && b.client.isConnectedAndReady(); }));
  ASSERT_TRUE(b.client.joinOrCreateRoom("meeting", options));
  ASSERT_TRUE(runUntil([&] {
    return b.recorder.joined && a.client.currentRoom() &&
           a.client.currentRoom()->playerCount() == 2;
  }));
  const int view = a.client.allocateViewId(a.client.localActorNumber());
  ASSERT_NE(view, 0);
  ASSERT_TRUE(a.client.rpc(view, "RPC_SendNotification", RpcTarget::Others,
                           ValueArray{Value("hello over the relay")}));
  ASSERT_TRUE(runUntil([&] { return !b.recorder.calls.empty(); }));
  EXPECT_EQ(b.recorder.calls,
            std::vector<std::string>{"RPC_SendNotification:hello over the relay"});
  EXPECT_EQ(b.recorder.callers, std::vector<int>{a.client.localActorNumber()});
  EXPECT_TRUE(a.recorder.calls.empty());  // target others: not the sender
  EXPECT_TRUE(a.recorder.disconnects.empty());
  EXPECT_TRUE(b.recorder.disconnects.empty());
}

TEST(RelayEndToEnd, TwoClientsExchangeACallOverEnet) {
  std::string error;
  auto server = EnetServerTransport::listen("127.0.0.1", 0, {}, error);
  ASSERT_NE(server, nullptr) << error;
  RelayCore core(*server, RelayConfig{});
  auto host = EnetClientHost::create({}, error);
  ASSERT_NE(host, nullptr) << error;
  Peer a(std::make_unique<EnetClientTransport>(host));
  Peer b(std::make_unique<EnetClientTransport>(host));
  meetAndCall(
      a, b, "127.0.0.1:" + std::to_string(server->port()),
      [&](double now) {
        server->wait(1);
        core.tick(now);
        host->service(1);
      },
      0.002);
  EXPECT_EQ(core.stats().droppedMalformed, 0u);
}

TEST(RelayEndToEnd, TwoClientsExchangeACallOnTheSimulatedNetwork) {
  SimNetwork net(5, SimNetworkOptions{LinkConditions{0.02, 0.01, 0.1}});
  auto server = net.createServer();
  RelayCore core(*server, RelayConfig{});
  Peer a(net.createClient());
  Peer b(net.createClient());
  meetAndCall(
      a, b, std::string(SimNetwork::kDefaultServerAddress),
      [&](double now) {
        net.advanceTo(now);
        core.tick(now);
      },
      0.01);
  EXPECT_EQ(core.stats().droppedMalformed, 0u);
}

// Two players who press play at the same moment meet in one room: the relay joins or creates in
// one step, so the second request finds the room the first one made.
TEST(RelayEndToEnd, TwoClientsAskingAtOnceMeetInOneRoomOnTheSimulatedNetwork) {
  SimNetwork net(7, SimNetworkOptions{LinkConditions{0.03, 0.01, 0.0}});
  auto server = net.createServer();
  RelayCore core(*server, RelayConfig{});
  Peer a(net.createClient());
  Peer b(net.createClient());
  struct Creations final : ClientListener {
    int count = 0;
    void onCreatedRoom() override { ++count; }
  } creations;
  AppSettings settings;
  settings.serverAddress = std::string(SimNetwork::kDefaultServerAddress);
  double now = 0;
  auto runUntil = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      now += 0.01;
      net.advanceTo(now);
      core.tick(now);
      for (Peer* peer : {&a, &b}) {
        peer->client.service(now);
        peer->client.sendOutgoing(now);
      }
    }
    return done();
  };
  for (Peer* peer : {&a, &b}) {
    peer->client.addListener(&creations);
    ASSERT_TRUE(peer->client.connect(settings));
  }
  ASSERT_TRUE(
      runUntil([&] { return a.client.isConnectedAndReady() && b.client.isConnectedAndReady(); }));
  const Properties expected{{"Scene", Value(std::int32_t{2})}};
  RoomOptions options;
  options.playerTtlMs = 120000;
  for (Peer* peer : {&a, &b})
    ASSERT_TRUE(peer->client.joinRandomOrCreateRoom(expected, 4, options));
  ASSERT_TRUE(runUntil([&] { return a.recorder.joined && b.recorder.joined; }));
  EXPECT_EQ(a.client.currentRoom()->name, b.client.currentRoom()->name);
  EXPECT_EQ(a.client.currentRoom()->playerCount(), 2);
  EXPECT_EQ(creations.count, 1);
  EXPECT_EQ(core.stats().rooms, 1u);
  // The room made holds what both asked for.
  EXPECT_EQ(a.client.currentRoom()->properties.at("Scene"), Value(std::int32_t{2}));
  EXPECT_EQ(a.client.currentRoom()->maxPlayers, 4);
}

// A client that hears nothing from the relay for its server timeout (4 s by default) takes the
// silence for a lost link and says so (ServerTimeout), sooner than the transport's own timeout
// (10 s here); a quiet link is kept alive by the pings.
TEST(RelayEndToEnd, SilenceFromTheRelayIsAServerTimeoutOnTheSimulatedNetwork) {
  SimNetwork net(9, SimNetworkOptions{LinkConditions{0.02, 0.005, 0.0}});
  auto server = net.createServer();
  RelayCore core(*server, RelayConfig{});
  auto transport = net.createClient();
  const SimLinkId link = transport->link();
  Peer a(std::move(transport));
  AppSettings settings;
  settings.serverAddress = std::string(SimNetwork::kDefaultServerAddress);
  double now = 0;
  auto runUntil = [&](const std::function<bool()>& done, double seconds) {
    for (const double end = now + seconds; now < end && !done();) {
      now += 0.02;
      net.advanceTo(now);
      core.tick(now);
      a.client.service(now);
      a.client.sendOutgoing(now);
    }
    return done();
  };
  ASSERT_TRUE(a.client.connect(settings));
  ASSERT_TRUE(runUntil([&] { return a.client.isConnectedAndReady(); }, 5));
  RoomOptions options;
  options.maxPlayers = 4;
  ASSERT_TRUE(a.client.joinOrCreateRoom("quiet", options));
  ASSERT_TRUE(runUntil([&] { return a.recorder.joined; }, 5));
  EXPECT_FALSE(runUntil([&] { return !a.recorder.disconnects.empty(); }, 30));

  net.setPartitioned(link, true);
  const double cutAt = now;
  ASSERT_TRUE(runUntil([&] { return !a.client.isConnected(); }, 8));
  EXPECT_EQ(a.recorder.disconnects, std::vector<DisconnectCause>{DisconnectCause::ServerTimeout});
  // Four seconds after the last pong, which came within half a second of the cut.
  EXPECT_GT(now - cutAt, 3.5);
  EXPECT_LE(now - cutAt, 4.6);
}

// Over a jittery link every pong puts the server's clock somewhere else; the estimate the game
// reads still never runs backwards, and it settles close to the server's clock.
TEST(RelayEndToEnd, ServerTimeNeverRunsBackwardsOverAJitteryLink) {
  SimNetwork net(11, SimNetworkOptions{LinkConditions{0.02, 0.4, 0.0}});
  auto server = net.createServer();
  RelayCore core(*server, RelayConfig{});
  Peer a(net.createClient());
  AppSettings settings;
  settings.serverAddress = std::string(SimNetwork::kDefaultServerAddress);
  constexpr double kServerAhead = 100;  // the server's clock against this client's
  ASSERT_TRUE(a.client.connect(settings));
  double now = 0;
  double last = -1;
  bool ready = false;
  for (; now < 30; now += 0.005) {
    net.advanceTo(now);
    core.tick(now + kServerAhead);
    a.client.service(now);
    a.client.sendOutgoing(now);
    if (!a.client.isConnectedAndReady()) continue;
    // From the first reading on; the welcome sets the clock before that.
    const double reading = a.client.serverTime();
    if (ready) {
      EXPECT_GE(reading, last) << "at " << now;
    }
    last = reading;
    ready = true;
  }
  ASSERT_TRUE(ready);
  EXPECT_NEAR(a.client.serverTime(), now + kServerAhead, 0.2);
}

// A link whose messages stop arriving while the relay still acknowledges what the client sends
// (as when a congested relay's throttle holds back unreliable sends) stands; once the
// acknowledgements stop too, the silence is a lost link.
class MutedLink final : public ClientTransport {
 public:
  explicit MutedLink(std::unique_ptr<ClientTransport> inner) : inner_(std::move(inner)) {}
  bool connect(const std::string& address) override { return inner_->connect(address); }
  void send(std::span<const std::uint8_t> payload, Delivery delivery) override {
    inner_->send(payload, delivery);
  }
  void disconnect() override { inner_->disconnect(); }
  void poll(std::vector<TransportEvent>& out) override {
    std::vector<TransportEvent> events;
    inner_->poll(events);
    for (auto& event : events)
      if (!muted || event.kind != TransportEvent::Kind::Received) out.push_back(std::move(event));
  }
  void flush() override { inner_->flush(); }
  double roundTripMs() const override { return inner_->roundTripMs(); }
  double secondsSinceAcknowledged() const override { return acknowledgedAgo; }
  bool muted = false;
  double acknowledgedAgo = -1;

 private:
  std::unique_ptr<ClientTransport> inner_;
};

TEST(RelayEndToEnd, AcknowledgementsKeepALinkWhoseMessagesAreHeldBack) {
  SimNetwork net(13, SimNetworkOptions{LinkConditions{0.02, 0.005, 0.0}});
  auto server = net.createServer();
  RelayCore core(*server, RelayConfig{});
  auto muted = std::make_unique<MutedLink>(net.createClient());
  MutedLink& link = *muted;
  Peer a(std::move(muted));
  AppSettings settings;
  settings.serverAddress = std::string(SimNetwork::kDefaultServerAddress);
  double now = 0;
  auto runFor = [&](double seconds, const std::function<void()>& eachStep) {
    for (const double end = now + seconds; now < end && a.recorder.disconnects.empty();) {
      now += 0.02;
      eachStep();
      net.advanceTo(now);
      core.tick(now);
      a.client.service(now);
      a.client.sendOutgoing(now);
    }
  };
  ASSERT_TRUE(a.client.connect(settings));
  runFor(5, [] {});
  ASSERT_TRUE(a.client.isConnectedAndReady());

  link.muted = true;
  link.acknowledgedAgo = 0.1;
  runFor(10, [] {});
  EXPECT_TRUE(a.recorder.disconnects.empty()) << "acknowledged all along";

  const double quietFrom = now;
  runFor(8, [&] { link.acknowledgedAgo = now - quietFrom; });
  EXPECT_EQ(a.recorder.disconnects, std::vector<DisconnectCause>{DisconnectCause::ServerTimeout});
  EXPECT_NEAR(now - quietFrom, 4.0, 0.2);
}

}  // namespace
}  // namespace kh::relay
