/*
 * Checks the simulated network's delivery, timeout and closing rules by moving its virtual clock
 * and polling both ends, with no real waiting. The fixture starts each test with one connected
 * client and empty event logs; step() then advances time and appends what each side receives.
 * Tests change the link's latency, jitter, loss or partition between steps and compare the logs,
 * clearing them when a new phase begins. The last tests build networks of their own, to cover
 * addressing and to show that a seed fixes the whole run.
 */
#include "relay/transport/sim_network.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace kh::relay {
namespace {

using Kind = TransportEvent::Kind;

// The number is stored in the machine's own byte order, which is enough because numberOf() reads
// it back in the same process.
std::vector<std::uint8_t> numbered(std::uint32_t n) {
  std::vector<std::uint8_t> bytes(4);
  std::memcpy(bytes.data(), &n, 4);
  return bytes;
}

// A payload of any other size gives 0. Tests that check numbers count from 1, so a damaged message
// cannot pass for an expected one.
std::uint32_t numberOf(const TransportEvent& event) {
  std::uint32_t n = 0;
  if (event.payload.size() == 4) std::memcpy(&n, event.payload.data(), 4);
  return n;
}

struct SimNetworkTest : ::testing::Test {
  // The default seed lets TEST_F build the fixture without arguments and makes the random loss and
  // jitter the same on each run.
  explicit SimNetworkTest(std::uint64_t seed = 7) : net(seed) {}

  // One second is ample for the handshake on the default link. Both logs must hold exactly one
  // Connected event; they are then cleared, so a test can check its own events from index 0.
  void SetUp() override {
    server = net.createServer();
    client = net.createClient();
    ASSERT_TRUE(client->connect(std::string(SimNetwork::kDefaultServerAddress)));
    step(1.0);
    ASSERT_EQ(serverEvents.size(), 1u);
    ASSERT_EQ(serverEvents[0].kind, Kind::Connected);
    ASSERT_EQ(clientEvents.size(), 1u);
    ASSERT_EQ(clientEvents[0].kind, Kind::Connected);
    connection = serverEvents[0].connection;
    serverEvents.clear();
    clientEvents.clear();
  }

  // Advances in 10 ms steps, collecting both sides' events.
  void step(double seconds) {
    const double end = net.now() + seconds;
    // Repeated additions of 0.01 gather rounding errors. The small tolerance prevents an extra 10
    // ms step when now falls just short of end.
    while (net.now() < end - 1e-9) {
      net.advanceBy(0.01);
      server->poll(serverEvents);
      // The client may be gone: a test resets it to play a vanished player.
      if (client) client->poll(clientEvents);
    }
  }

  // Keeps arrival order, so comparing the result with an expected list finds missing, repeated and
  // reordered messages at once.
  static std::vector<std::uint32_t> received(const std::vector<TransportEvent>& events,
                                             Delivery delivery) {
    std::vector<std::uint32_t> numbers;
    for (const auto& event : events) {
      if (event.kind == Kind::Received && event.delivery == delivery) {
        numbers.push_back(numberOf(event));
      }
    }
    return numbers;
  }

  SimNetwork net;
  std::unique_ptr<SimServerTransport> server;
  std::unique_ptr<SimClientTransport> client;
  // The server's id for the fixture's client. It holds for the first connection; after a reconnect
  // the new id has to be read from the new Connected event.
  ConnectionId connection = 0;
  std::vector<TransportEvent> serverEvents;
  std::vector<TransportEvent> clientEvents;
};

// Moves the clock by hand because step() is too coarse at 10 ms. With 100 ms one way, the server
// sees nothing at 99 ms and the connection at 101 ms; the client sees nothing at 199 ms and its
// own at 201 ms. The second connect() is refused while the first is under way.
TEST_F(SimNetworkTest, HandshakeTakesOneWayForTheServerAndARoundTripForTheClient) {
  auto late = net.createClient(LinkConditions{0.1, 0.0, 0.0});
  ASSERT_TRUE(late->connect(std::string(SimNetwork::kDefaultServerAddress)));
  EXPECT_FALSE(late->connect(std::string(SimNetwork::kDefaultServerAddress)));
  std::vector<TransportEvent> lateEvents;
  net.advanceBy(0.099);
  server->poll(serverEvents);
  EXPECT_TRUE(serverEvents.empty());
  net.advanceBy(0.002);
  server->poll(serverEvents);
  ASSERT_EQ(serverEvents.size(), 1u);
  EXPECT_EQ(serverEvents[0].kind, Kind::Connected);
  EXPECT_EQ(server->linkOf(serverEvents[0].connection), late->link());
  net.advanceBy(0.098);
  late->poll(lateEvents);
  EXPECT_TRUE(lateEvents.empty());
  EXPECT_FALSE(late->isConnected());
  net.advanceBy(0.002);
  late->poll(lateEvents);
  ASSERT_EQ(lateEvents.size(), 1u);
  EXPECT_EQ(lateEvents[0].kind, Kind::Connected);
  EXPECT_DOUBLE_EQ(late->roundTripMs(), 200.0);
}

struct LossCase {
  double loss;
  double jitter;
};

class SimReliableTest : public SimNetworkTest, public ::testing::WithParamInterface<LossCase> {};

// Sends 400 messages each way over 4 simulated seconds, then allows 30 more for retransmissions to
// fill the gaps. A jitter of 50 ms against a 10 ms send interval lets later messages overtake
// earlier ones, so order has to be restored on arrival.
TEST_P(SimReliableTest, ReliableMessagesArriveCompleteAndInOrderBothWays) {
  net.setConditions(client->link(), LinkConditions{0.03, GetParam().jitter, GetParam().loss});
  constexpr std::uint32_t kCount = 400;
  for (std::uint32_t i = 1; i <= kCount; ++i) {
    auto bytes = numbered(i);
    client->send(bytes, Delivery::Reliable);
    server->send(connection, bytes, Delivery::Reliable);
    step(0.01);
  }
  step(30.0);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 1; i <= kCount; ++i) expected.push_back(i);
  EXPECT_EQ(received(serverEvents, Delivery::Reliable), expected);
  EXPECT_EQ(received(clientEvents, Delivery::Reliable), expected);
  // Without loss, a retransmission is neither required nor forbidden here.
  if (GetParam().loss > 0) {
    EXPECT_GT(net.stats().retransmissions, 0u);
  }
  // Even at 40 percent loss the link must not be taken for dead.
  EXPECT_EQ(net.stats().timeouts, 0u);
}

// Jitter alone, loss alone, then both with twice the loss.
INSTANTIATE_TEST_SUITE_P(Conditions, SimReliableTest,
                         ::testing::Values(LossCase{0.0, 0.05}, LossCase{0.2, 0.0},
                                           LossCase{0.4, 0.05}));

TEST_F(SimNetworkTest, UnreliableMessagesMayDropButNeverGoBackInSequence) {
  // Jitter far above the send interval reorders messages on the wire.
  net.setConditions(client->link(), LinkConditions{0.02, 0.08, 0.2});
  constexpr std::uint32_t kCount = 300;
  for (std::uint32_t i = 1; i <= kCount; ++i) {
    client->send(numbered(i), Delivery::Unreliable);
    step(0.01);
  }
  step(1.0);
  const auto numbers = received(serverEvents, Delivery::Unreliable);
  ASSERT_FALSE(numbers.empty());
  EXPECT_LT(numbers.size(), kCount);
  // Strictly rising numbers rule out duplicates as well as steps back: if 7 has arrived, a late 5
  // is discarded as stale.
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_LT(numbers[i - 1], numbers[i]);
  EXPECT_GT(net.stats().unreliableLost, 0u);
  // Shows that messages really were overtaken; without that, the order check above would prove
  // nothing.
  EXPECT_GT(net.stats().unreliableStale, 0u);
}

// The cut lasts 50 * 40 ms = 2 seconds, well under the timeout of about 10, so the connection
// survives it. Server messages are numbered from 1001 to tell the two directions apart.
TEST_F(SimNetworkTest, ShortPartitionHoldsReliableAndDropsUnreliable) {
  net.setLatency(client->link(), 0.02);
  net.setPartitioned(client->link(), true);
  EXPECT_TRUE(net.isPartitioned(client->link()));
  for (std::uint32_t i = 1; i <= 50; ++i) {
    client->send(numbered(i), Delivery::Reliable);
    server->send(connection, numbered(1000 + i), Delivery::Reliable);
    client->send(numbered(i), Delivery::Unreliable);
    step(0.04);
  }
  EXPECT_TRUE(received(serverEvents, Delivery::Reliable).empty());
  net.setPartitioned(client->link(), false);
  step(1.0);
  std::vector<std::uint32_t> toServer, toClient;
  for (std::uint32_t i = 1; i <= 50; ++i) {
    toServer.push_back(i);
    toClient.push_back(1000 + i);
  }
  EXPECT_EQ(received(serverEvents, Delivery::Reliable), toServer);
  EXPECT_EQ(received(clientEvents, Delivery::Reliable), toClient);
  // Unreliable messages sent during the cut are lost for good, while the reliable ones above were
  // held and delivered after it.
  EXPECT_TRUE(received(serverEvents, Delivery::Unreliable).empty());
  EXPECT_TRUE(client->isConnected());
}

// Brackets the timeout: nothing after 9.9 seconds, and one event on each side by 10.1.
TEST_F(SimNetworkTest, LongPartitionTimesBothSidesOutThenTheClientCanReconnect) {
  net.setPartitioned(client->link(), true);
  step(9.9);
  EXPECT_TRUE(serverEvents.empty());
  EXPECT_TRUE(clientEvents.empty());
  step(0.2);
  ASSERT_EQ(serverEvents.size(), 1u);
  EXPECT_EQ(serverEvents[0].kind, Kind::Disconnected);
  EXPECT_EQ(serverEvents[0].reason, DisconnectReason::Timeout);
  EXPECT_EQ(serverEvents[0].connection, connection);
  ASSERT_EQ(clientEvents.size(), 1u);
  EXPECT_EQ(clientEvents[0].reason, DisconnectReason::Timeout);
  EXPECT_FALSE(client->isConnected());

  // While still cut, a new connect gets no answer either.
  serverEvents.clear();
  clientEvents.clear();
  // The attempt outlasts two seconds without an answer and completes once the link is back, with
  // no second connect() call.
  ASSERT_TRUE(client->connect(std::string(SimNetwork::kDefaultServerAddress)));
  step(2.0);
  net.setPartitioned(client->link(), false);
  step(1.0);
  ASSERT_EQ(serverEvents.size(), 1u);
  EXPECT_EQ(serverEvents[0].kind, Kind::Connected);
  // A reconnected client gets a new id, so an id kept from before the timeout does not name the
  // new connection.
  EXPECT_NE(serverEvents[0].connection, connection);
  ASSERT_EQ(clientEvents.size(), 1u);
  EXPECT_EQ(clientEvents[0].kind, Kind::Connected);
}

// The link is not partitioned here, yet losing everything must end the same way. The one event on
// the server is the timeout, so the message never got through.
TEST_F(SimNetworkTest, TotalLossEndsInATimeoutInsteadOfHanging) {
  net.setLoss(client->link(), 1.0);
  client->send(numbered(1), Delivery::Reliable);
  step(11.0);
  ASSERT_EQ(clientEvents.size(), 1u);
  EXPECT_EQ(clientEvents[0].reason, DisconnectReason::Timeout);
  ASSERT_EQ(serverEvents.size(), 1u);
  EXPECT_EQ(serverEvents[0].reason, DisconnectReason::Timeout);
}

TEST_F(SimNetworkTest, ClosingSendsQueuedReliableMessagesFirst) {
  net.setConditions(client->link(), LinkConditions{0.02, 0.01, 0.3});
  for (std::uint32_t i = 1; i <= 20; ++i) client->send(numbered(i), Delivery::Reliable);
  // No time passes between the sends and the close, so all 20 messages are still on their way at
  // this point.
  client->disconnect();
  ASSERT_EQ(clientEvents.size(), 0u);
  // The client learns of its own close at the next poll, without the clock moving and without
  // waiting for the server.
  client->poll(clientEvents);
  ASSERT_EQ(clientEvents.size(), 1u);
  EXPECT_EQ(clientEvents[0].reason, DisconnectReason::ClosedLocally);
  step(5.0);
  // 20 messages and the Disconnected event after them, in spite of 30 percent loss.
  ASSERT_EQ(serverEvents.size(), 21u);
  EXPECT_EQ(received(serverEvents, Delivery::Reliable).back(), 20u);
  EXPECT_EQ(serverEvents.back().kind, Kind::Disconnected);
  EXPECT_EQ(serverEvents.back().reason, DisconnectReason::ClosedByPeer);

  // And the server closing a client: the client gets the data, then ClosedByPeer.
  serverEvents.clear();
  clientEvents.clear();
  ASSERT_TRUE(client->connect(std::string(SimNetwork::kDefaultServerAddress)));
  step(5.0);
  ASSERT_EQ(serverEvents.size(), 1u);
  const ConnectionId second = serverEvents[0].connection;
  // Drops the Connected events, so that the counts below cover the closing alone.
  clientEvents.clear();
  serverEvents.clear();
  server->send(second, numbered(77), Delivery::Reliable);
  server->disconnect(second);
  server->send(second, numbered(78), Delivery::Reliable);  // after closing: goes nowhere
  step(5.0);
  ASSERT_EQ(serverEvents.size(), 1u);
  EXPECT_EQ(serverEvents[0].reason, DisconnectReason::ClosedLocally);
  // Message 77, sent before the close, and then the close itself; 78 must not appear.
  ASSERT_EQ(clientEvents.size(), 2u);
  EXPECT_EQ(numberOf(clientEvents[0]), 77u);
  EXPECT_EQ(clientEvents[1].reason, DisconnectReason::ClosedByPeer);
}

TEST_F(SimNetworkTest, VanishedClientTimesOutOnTheServer) {
  // Destroying the transport without disconnect() sends no goodbye, so the server finds out
  // through its timeout, between 9.9 and 10.1 seconds later.
  client.reset();
  step(9.9);
  EXPECT_TRUE(serverEvents.empty());
  step(0.2);
  ASSERT_EQ(serverEvents.size(), 1u);
  EXPECT_EQ(serverEvents[0].reason, DisconnectReason::Timeout);
}

// Two sends are one byte over the limit, one from each side. Two more have no connection: one
// names an id the server never gave out, the other comes from a client that never connected. Each
// pair has its own counter, and none of the four produces an event.
TEST_F(SimNetworkTest, OversizedAndUnconnectedSendsAreRefused) {
  std::vector<std::uint8_t> huge(kMaxMessageBytes + 1);
  client->send(huge, Delivery::Reliable);
  server->send(connection, huge, Delivery::Unreliable);
  server->send(connection + 100, numbered(1), Delivery::Reliable);
  auto idle = net.createClient();
  idle->send(numbered(1), Delivery::Reliable);
  step(1.0);
  EXPECT_TRUE(serverEvents.empty());
  EXPECT_TRUE(clientEvents.empty());
  EXPECT_EQ(net.stats().oversizedRejected, 2u);
  EXPECT_EQ(net.stats().sentWithoutConnection, 2u);
}

TEST(SimNetwork, ServersAreReachedByAddressAndUnknownOnesFailToConnect) {
  SimNetwork net(1);
  auto east = net.createServer("east");
  auto west = net.createServer("west");
  EXPECT_THROW(net.createServer("east"), std::invalid_argument);
  auto a = net.createClient();
  auto b = net.createClient();
  auto lost = net.createClient();
  ASSERT_TRUE(a->connect("east"));
  ASSERT_TRUE(b->connect("west"));
  // connect() succeeds even for an address nobody serves. The failure comes later as a
  // ConnectFailed event: none by 1.0 second, one by 10.5.
  ASSERT_TRUE(lost->connect("north"));
  std::vector<TransportEvent> eastEvents, westEvents, aEvents, bEvents, lostEvents;
  auto pollAll = [&] {
    east->poll(eastEvents);
    west->poll(westEvents);
    a->poll(aEvents);
    b->poll(bEvents);
    lost->poll(lostEvents);
  };
  net.advanceTo(0.5);
  pollAll();
  a->send(numbered(1), Delivery::Reliable);
  b->send(numbered(2), Delivery::Reliable);
  net.advanceTo(1.0);
  pollAll();
  // Connected first, then the one message, so the number is at index 1.
  ASSERT_EQ(eastEvents.size(), 2u);
  EXPECT_EQ(numberOf(eastEvents[1]), 1u);
  ASSERT_EQ(westEvents.size(), 2u);
  EXPECT_EQ(numberOf(westEvents[1]), 2u);
  EXPECT_TRUE(lostEvents.empty());
  net.advanceTo(10.5);
  pollAll();
  ASSERT_EQ(lostEvents.size(), 1u);
  EXPECT_EQ(lostEvents[0].kind, Kind::Disconnected);
  EXPECT_EQ(lostEvents[0].reason, DisconnectReason::ConnectFailed);
}

// Arrival trace of one lossy, jittery session: (side, time, number) per delivery.
std::vector<std::tuple<int, double, std::uint32_t>> trace(std::uint64_t seed) {
  SimNetwork net(seed);
  auto server = net.createServer();
  std::vector<std::unique_ptr<SimClientTransport>> clients;
  for (int i = 0; i < 3; ++i) {
    // One-way latencies of 20, 30 and 40 ms, so the three clients' traffic interleaves.
    clients.push_back(net.createClient(LinkConditions{0.02 + 0.01 * i, 0.03, 0.25}));
    clients.back()->connect(std::string(SimNetwork::kDefaultServerAddress));
  }
  std::vector<std::tuple<int, double, std::uint32_t>> arrivals;
  std::vector<TransportEvent> events;
  for (std::uint32_t tick = 0; tick < 300; ++tick) {
    net.advanceTo(tick * 0.01);
    for (auto& client : clients) {
      // Odd ticks go reliably and even ones unreliably, so both kinds of delivery leave their mark
      // on the trace.
      client->send(numbered(tick), tick % 2 ? Delivery::Reliable : Delivery::Unreliable);
    }
    events.clear();
    server->poll(events);
    for (const auto& event : events) {
      if (event.kind == Kind::Received) {
        // Echoing each message in its own delivery mode makes the return path part of the trace
        // too.
        server->send(event.connection, event.payload, event.delivery);
        // The negated connection id marks rows from the server's side; client rows use 0 to 2.
        arrivals.emplace_back(-static_cast<int>(event.connection), net.now(), numberOf(event));
      }
    }
    for (int i = 0; i < 3; ++i) {
      events.clear();
      clients[i]->poll(events);
      for (const auto& event : events) arrivals.emplace_back(i, net.now(), numberOf(event));
    }
  }
  return arrivals;
}

TEST(SimNetwork, SameSeedSameDeliveries) {
  const auto first = trace(42);
  // Guards the comparison below, which two empty traces would also pass.
  EXPECT_GT(first.size(), 500u);
  // Times are compared as exact doubles, which works because both runs perform the same arithmetic
  // in the same order.
  EXPECT_EQ(first, trace(42));
  // A different seed must change the result, or the seed would have no effect on loss and jitter.
  EXPECT_NE(first, trace(43));
}

}  // namespace
}  // namespace kh::relay
