/*
 * Runs the ENet transport over real loopback sockets and checks address parsing, delivery,
 * disconnect reasons, size bounds, datagram batching and timeouts. Most tests build on
 * EnetLoopback, which owns one server and one client host whose socket the clients share. Nothing
 * moves unless it is serviced, so tests queue sends and then call pumpUntil(), which drives both
 * ends until a condition holds or its passes run out. Events pile up in vectors across polls, so
 * tests clear them before counting. Derived fixtures change only the options, or service one side
 * alone to see which call sent or who noticed a silence.
 */
#include "relay/transport/enet_transport.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "relay/transport/datagram_batch.h"

namespace kh::relay {
namespace {

using Kind = TransportEvent::Kind;

TEST(ParseHostPort, AcceptsHostAndPortOnly) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  };
  // The ports cover both edges: 1 and 65535 pass, while 0 and 65536, the first value that no
  // longer fits 16 bits, fail. "::1:5055" fails because a host may not contain a colon itself.
  const Case cases[] = {
      {"127.0.0.1:5055", true, "127.0.0.1", 5055},
      {"localhost:1", true, "localhost", 1},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":5055", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:50x5", false, "", 0},
      {"127.0.0.1:-5", false, "", 0},
      {"::1:5055", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    const auto parsed = parseHostPort(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    // EXPECT_EQ does not stop the test, so this guard keeps a wrong refusal from dereferencing an
    // empty optional.
    if (parsed && c.ok) {
      EXPECT_EQ(parsed->host, c.host);
      EXPECT_EQ(parsed->port, c.port);
    }
  }
}

// A server on a free loopback port and clients on one shared host, pumped in a bounded loop
// of ENet service calls.
struct EnetLoopback : ::testing::Test {
  void SetUp() override {
    std::string error;
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The chosen one
    // is read back through port() to build the address for the clients.
    server = EnetServerTransport::listen("127.0.0.1", 0, serverOptions(), error);
    ASSERT_NE(server, nullptr) << error;
    ASSERT_NE(server->port(), 0);
    address = "127.0.0.1:" + std::to_string(server->port());
    host = EnetClientHost::create(clientOptions(), error);
    ASSERT_NE(host, nullptr) << error;
  }

  // Derived fixtures override these to configure either end. They are called from SetUp(), not
  // from a constructor, where a virtual call would not yet reach the override.
  virtual EnetOptions serverOptions() const { return {}; }
  virtual EnetOptions clientOptions() const { return {}; }

  // Expects a second connect() to be refused while the first is under way. The outcome of the
  // pumping is not checked here, so a client may come back unconnected, and a test that depends on
  // the link should assert isConnected(). The server's events from this pumping stay in
  // serverEvents.
  std::unique_ptr<EnetClientTransport> connectedClient(std::vector<TransportEvent>& events) {
    auto client = std::make_unique<EnetClientTransport>(host);
    EXPECT_TRUE(client->connect(address));
    EXPECT_FALSE(client->connect(address));
    pumpUntil([&] { return client->isConnected(); }, {client.get()}, {&events});
    return client;
  }

  // Returns whether done() came true within the iteration bound.
  bool pumpUntil(const std::function<bool()>& done, std::vector<EnetClientTransport*> clients,
                 std::vector<std::vector<TransportEvent>*> clientEvents) {
    // Output is flushed on both ends before either reads, so what was queued before a pass can
    // cross within it. done() is tested only after the servicing, so at least one pass runs even
    // if it already holds. clients and clientEvents are paired by index and must be equally long.
    // A client left out still has its traffic moved by the shared host, but its events are not
    // collected.
    for (int i = 0; i < 2000; ++i) {
      server->flush();
      host->flush();
      server->wait(1);
      server->poll(serverEvents);
      host->service(1);
      for (std::size_t c = 0; c < clients.size(); ++c) clients[c]->poll(*clientEvents[c]);
      if (done()) return true;
    }
    return false;
  }

  static std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
  }

  static std::vector<TransportEvent> onlyReceived(const std::vector<TransportEvent>& events) {
    std::vector<TransportEvent> received;
    for (const auto& event : events) {
      if (event.kind == Kind::Received) received.push_back(event);
    }
    return received;
  }

  std::unique_ptr<EnetServerTransport> server;
  std::shared_ptr<EnetClientHost> host;
  std::string address;
  std::vector<TransportEvent> serverEvents;
};

TEST_F(EnetLoopback, RoundTripOfBothDeliveriesBetweenTwoClientsOnOneSocket) {
  std::vector<TransportEvent> aEvents, bEvents;
  auto a = connectedClient(aEvents);
  auto b = connectedClient(bEvents);
  ASSERT_TRUE(a->isConnected());
  ASSERT_TRUE(b->isConnected());
  // ENet's client counts as connected one handshake step before the server does, so the server's
  // own count has to be awaited before its events are read.
  ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 2; }, {}, {}));
  ASSERT_EQ(serverEvents.size(), 2u);
  const ConnectionId first = serverEvents[0].connection;
  const ConnectionId second = serverEvents[1].connection;
  EXPECT_NE(first, second);
  serverEvents.clear();

  a->send(bytes("from a, reliable"), Delivery::Reliable);
  b->send(bytes("from b, unreliable"), Delivery::Unreliable);
  ASSERT_TRUE(pumpUntil([&] { return onlyReceived(serverEvents).size() == 2; }, {a.get(), b.get()},
                        {&aEvents, &bEvents}));
  // The two messages come over separate connections and may arrive in either order, so each is
  // matched by connection id and then echoed with the same delivery.
  for (const auto& event : onlyReceived(serverEvents)) {
    const std::string text(event.payload.begin(), event.payload.end());
    if (event.connection == first) {
      EXPECT_EQ(text, "from a, reliable");
      EXPECT_EQ(event.delivery, Delivery::Reliable);
    } else {
      EXPECT_EQ(event.connection, second);
      EXPECT_EQ(text, "from b, unreliable");
      EXPECT_EQ(event.delivery, Delivery::Unreliable);
    }
    server->send(event.connection, event.payload, event.delivery);
  }
  ASSERT_TRUE(pumpUntil(
      [&] { return onlyReceived(aEvents).size() == 1 && onlyReceived(bEvents).size() == 1; },
      {a.get(), b.get()}, {&aEvents, &bEvents}));
  EXPECT_EQ(onlyReceived(aEvents)[0].payload, bytes("from a, reliable"));
  EXPECT_EQ(onlyReceived(bEvents)[0].payload, bytes("from b, unreliable"));
  EXPECT_EQ(onlyReceived(bEvents)[0].delivery, Delivery::Unreliable);
  EXPECT_GT(a->roundTripMs(), 0.0);
  EXPECT_GT(server->roundTripMs(first), 0.0);
  EXPECT_EQ(server->counters().messagesReceived, 2u);
}

TEST_F(EnetLoopback, EachSideLearnsWhoClosedTheConnection) {
  std::vector<TransportEvent> aEvents, bEvents;
  auto a = connectedClient(aEvents);
  auto b = connectedClient(bEvents);
  ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 2; }, {}, {}));
  serverEvents.clear();
  aEvents.clear();
  bEvents.clear();

  // The disconnect follows the send directly, without any pumping between. The server must still
  // see the message first and the disconnect second, so closing may not discard reliable output
  // already queued.
  a->send(bytes("last words"), Delivery::Reliable);
  a->disconnect();
  // The closing side gets its event from this poll alone, before any network traffic is serviced.
  a->poll(aEvents);
  ASSERT_EQ(aEvents.size(), 1u);
  EXPECT_EQ(aEvents[0].reason, DisconnectReason::ClosedLocally);
  ASSERT_TRUE(pumpUntil([&] { return serverEvents.size() == 2; }, {}, {}));
  EXPECT_EQ(serverEvents[0].payload, bytes("last words"));
  EXPECT_EQ(serverEvents[1].kind, Kind::Disconnected);
  EXPECT_EQ(serverEvents[1].reason, DisconnectReason::ClosedByPeer);
  serverEvents.clear();

  // The server's events were cleared, so b's id is searched for instead: it is the one with a
  // positive round trip, since a's connection has already gone. Ids 1 to 9 are tried, and 0 stands
  // for none found.
  const ConnectionId bOnServer = [&] {
    for (ConnectionId id = 1; id < 10; ++id) {
      if (server->roundTripMs(id) > 0) return id;
    }
    return ConnectionId{0};
  }();
  ASSERT_NE(bOnServer, 0u);
  server->send(bOnServer, bytes("bye"), Delivery::Reliable);
  server->disconnect(bOnServer);
  ASSERT_TRUE(pumpUntil([&] { return bEvents.size() == 2; }, {b.get()}, {&bEvents}));
  EXPECT_EQ(bEvents[0].payload, bytes("bye"));
  EXPECT_EQ(bEvents[1].reason, DisconnectReason::ClosedByPeer);
  ASSERT_EQ(serverEvents.size(), 1u);
  EXPECT_EQ(serverEvents[0].reason, DisconnectReason::ClosedLocally);
  EXPECT_EQ(server->connectionCount(), 0u);
}

struct EnetFlushInNextPoll : EnetLoopback {
  EnetOptions serverOptions() const override {
    EnetOptions options;
    options.flushInNextPoll = true;
    return options;
  }
  // Services only the clients' side: what arrives was sent by the server's earlier calls.
  bool clientReceives(EnetClientTransport& client, std::vector<TransportEvent>& events,
                      std::size_t count) {
    // The server is left untouched here because any call on it could send the output itself and
    // hide which earlier call did. The count covers the whole vector, so the caller passes the
    // total expected so far, such as 2 for the second message when the first is still in events.
    // The final comparison is exact, so a surplus message fails too.
    for (int i = 0; i < 200 && onlyReceived(events).size() < count; ++i) {
      host->service(1);
      client.poll(events);
    }
    return onlyReceived(events).size() == count;
  }
};

TEST_F(EnetFlushInNextPoll, OutputLeavesByWaitWhenIdleOrBySendQueued) {
  std::vector<TransportEvent> events;
  auto client = connectedClient(events);
  ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 1; }, {}, {}));
  const ConnectionId id = serverEvents.at(0).connection;
  events.clear();

  server->poll(serverEvents);  // reads what the clients sent last, so the socket is idle
  server->send(id, bytes("one"), Delivery::Reliable);
  server->flush();
  server->wait(0);  // nothing to read: it sends before it would wait
  ASSERT_TRUE(clientReceives(*client, events, 1));
  EXPECT_EQ(onlyReceived(events)[0].payload, bytes("one"));

  server->send(id, bytes("two"), Delivery::Unreliable);
  server->flush();
  server->sendQueued();
  ASSERT_TRUE(clientReceives(*client, events, 2));
  EXPECT_EQ(onlyReceived(events)[1].payload, bytes("two"));
}

struct EnetBounds : EnetLoopback {
  // The server's bound of 1000 bytes lies below the client's of 1 MiB, so messages of 1200 and
  // 300000 bytes pass the client's own check and it is left to the server's side to stop them.
  EnetOptions serverOptions() const override {
    EnetOptions options;
    options.maxMessageBytes = 1000;
    return options;
  }
  EnetOptions clientOptions() const override {
    EnetOptions options;
    options.maxMessageBytes = 1 << 20;  // a client that does not keep the bound
    return options;
  }
};

TEST_F(EnetBounds, OversizedMessagesNeverReachTheServerAndOthersCarryOn) {
  std::vector<TransportEvent> rogueEvents, goodEvents;
  auto rogue = connectedClient(rogueEvents);
  auto good = connectedClient(goodEvents);
  ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 2; }, {}, {}));
  serverEvents.clear();
  rogue->send(std::vector<std::uint8_t>(1200, 1), Delivery::Unreliable);  // one datagram
  rogue->send(std::vector<std::uint8_t>(300000, 2), Delivery::Reliable);  // fragmented
  // A condition that is true at once makes pumpUntil() run exactly one pass, so this is 50 passes.
  // They give the oversized messages time to arrive before the good one is sent; otherwise the
  // check for a single received message could pass merely because it came too early.
  for (int i = 0; i < 50; ++i) pumpUntil([] { return true; }, {}, {});
  good->send(bytes("fine"), Delivery::Reliable);
  ASSERT_TRUE(pumpUntil([&] { return !onlyReceived(serverEvents).empty(); }, {}, {}));
  const auto received = onlyReceived(serverEvents);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].payload, bytes("fine"));

  // Our own transport refuses to send over its bound.
  std::string error;
  auto strictHost = EnetClientHost::create({}, error);
  EnetClientTransport strict(strictHost);
  std::vector<TransportEvent> strictEvents;
  ASSERT_TRUE(strict.connect(address));
  ASSERT_TRUE(pumpUntil(
      [&] {
        // pumpUntil() services only the fixture's host. This client lives on a host of its own, so
        // the condition has to service and poll it, or the handshake would never finish.
        strictHost->service(0);
        strict.poll(strictEvents);
        return strict.isConnected();
      },
      {}, {}));
  // One byte over the default bound. The refusal shows in oversizedDropped, and the message must
  // not count as sent.
  strict.send(std::vector<std::uint8_t>(kMaxMessageBytes + 1), Delivery::Reliable);
  EXPECT_EQ(strictHost->counters().oversizedDropped, 1u);
  EXPECT_EQ(strictHost->counters().messagesSent, 0u);
}

TEST(EnetClient, RefusesMalformedAddressesAndReportsAnUnansweredConnect) {
  EnetOptions options;
  options.timeoutMs = 200;
  EnetClientTransport client(options);
  EXPECT_FALSE(client.connect("no-port"));
  EXPECT_FALSE(client.connect("127.0.0.1:99999"));
  // Nothing listens on a port we just bound and closed.
  std::string error;
  std::uint16_t closedPort = 0;
  {
    auto probe = EnetServerTransport::listen("127.0.0.1", 0, {}, error);
    ASSERT_NE(probe, nullptr) << error;
    closedPort = probe->port();
  }
  ASSERT_TRUE(client.connect("127.0.0.1:" + std::to_string(closedPort)));
  std::vector<TransportEvent> events;
  // The loop ends at the first event, or after 3000 passes so that a connect which never reports
  // cannot hang the test. A failed connect must give one Disconnected event with ConnectFailed,
  // not Timeout.
  for (int i = 0; i < 3000 && events.empty(); ++i) {
    client.wait(5);
    client.poll(events);
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Disconnected);
  EXPECT_EQ(events[0].reason, DisconnectReason::ConnectFailed);
}

// The server's datagrams go out and come in many per system call. A burst of more than one
// batch reaches every client complete and in order, and so do the clients' bursts the server.
TEST_F(EnetLoopback, BurstsOverOneBatchArriveCompleteAndInOrderInFewerCalls) {
  ASSERT_TRUE(DatagramBatch::active()) << "the program does not export ENet's datagram functions";
  ASSERT_TRUE(server->batchingDatagrams());
  ASSERT_TRUE(host->batchingDatagrams());
  constexpr int kClients = 3;
  constexpr int kMessages = 60;
  std::vector<std::vector<TransportEvent>> events(kClients);
  std::vector<std::unique_ptr<EnetClientTransport>> clients;
  for (auto& clientEvents : events) clients.push_back(connectedClient(clientEvents));
  ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == kClients; }, {}, {}));
  std::vector<ConnectionId> ids;
  for (const auto& event : serverEvents) ids.push_back(event.connection);
  serverEvents.clear();
  std::vector<EnetClientTransport*> raw;
  std::vector<std::vector<TransportEvent>*> rawEvents;
  for (int c = 0; c < kClients; ++c) {
    raw.push_back(clients[static_cast<std::size_t>(c)].get());
    // These pointers refer to elements of events, which was given its full size up front. Growing
    // it after this point could move the elements and leave the pointers dangling.
    rawEvents.push_back(&events[static_cast<std::size_t>(c)]);
    events[static_cast<std::size_t>(c)].clear();
  }
  // A kilobyte each, so that every message is a datagram of its own.
  const auto message = [](int sender, int index) {
    // Byte 0 carries the index and the other 999 carry the sender: 0 for the server, 1 to 3 for
    // the clients. The server's check below therefore reads the sender from byte 1.
    std::vector<std::uint8_t> payload(1000, static_cast<std::uint8_t>(sender));
    payload[0] = static_cast<std::uint8_t>(index);
    return payload;
  };
  // Has to be a copy. The reading taken afterwards is a reference to the live counters, and two
  // references would give differences of zero.
  const DatagramBatchCounters before = *server->batchCounters();
  // Everything is queued before any pumping, 3 * 60 = 180 messages in each direction, so that
  // there is a backlog to batch.
  for (int i = 0; i < kMessages; ++i) {
    for (ConnectionId id : ids) server->send(id, message(0, i), Delivery::Reliable);
    for (int c = 0; c < kClients; ++c) {
      raw[static_cast<std::size_t>(c)]->send(message(c + 1, i), Delivery::Reliable);
    }
  }
  ASSERT_TRUE(pumpUntil(
      [&] {
        for (const auto& clientEvents : events) {
          if (onlyReceived(clientEvents).size() < kMessages) return false;
        }
        return onlyReceived(serverEvents).size() >= kClients * kMessages;
      },
      raw, rawEvents));
  for (const auto& clientEvents : events) {
    const auto received = onlyReceived(clientEvents);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) {
      EXPECT_EQ(received[static_cast<std::size_t>(i)].payload, message(0, i));
    }
  }
  // Order is promised only within one connection, so each sender has its own next index and the
  // clients' messages may interleave freely. Slot 0 stays unused because client senders start at
  // 1.
  std::vector<int> nextFrom(kClients + 1, 0);
  for (const auto& event : onlyReceived(serverEvents)) {
    const int sender = event.payload.at(1);
    ASSERT_GE(sender, 1);
    ASSERT_LE(sender, kClients);
    EXPECT_EQ(event.payload, message(sender, nextFrom[static_cast<std::size_t>(sender)]++));
  }
  const DatagramBatchCounters& after = *server->batchCounters();
  const std::uint64_t sent = after.datagramsSent - before.datagramsSent;
  const std::uint64_t received = after.datagramsReceived - before.datagramsReceived;
  EXPECT_GE(sent, static_cast<std::uint64_t>(kClients * kMessages));
  EXPECT_GE(received, static_cast<std::uint64_t>(kClients * kMessages));
  // Requires at least four datagrams per send call on average: 180 datagrams may take at most 45
  // calls. Receiving is held only to fewer calls than datagrams, since a call can take no more
  // than has already arrived.
  EXPECT_LE((after.sendCalls - before.sendCalls) * 4, sent);
  EXPECT_LT(after.receiveCalls - before.receiveCalls, received);
  EXPECT_EQ(after.sendDropped, 0u);
}

TEST_F(EnetLoopback, OverlongAndJunkDatagramsAreDroppedAndClientsCarryOn) {
  ASSERT_TRUE(server->batchingDatagrams());
  // A plain UDP socket goes round ENet, so the server gets datagrams no ENet client would produce.
  // They are sent before the client connects and wait in the server's socket buffer, so the
  // handshake has to succeed behind them.
  const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(raw, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::vector<std::uint8_t> overlong(DatagramBatch::kMaxDatagramBytes + 500, 0xAB);
  const std::vector<std::uint8_t> junk = {1, 2, 3};
  for (const auto* datagram : {&overlong, &junk, &overlong}) {
    ASSERT_EQ(::sendto(raw, datagram->data(), datagram->size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram->size()));
  }
  ::close(raw);

  std::vector<TransportEvent> events;
  auto client = connectedClient(events);
  ASSERT_TRUE(client->isConnected());
  client->send(bytes("still here"), Delivery::Reliable);
  ASSERT_TRUE(
      pumpUntil([&] { return !onlyReceived(serverEvents).empty(); }, {client.get()}, {&events}));
  EXPECT_EQ(onlyReceived(serverEvents)[0].payload, bytes("still here"));
  // Two of the three datagrams count here, the overlong ones. The three junk bytes fit the batch's
  // buffer, so they do not show in this counter.
  EXPECT_EQ(server->batchCounters()->receiveDropped, 2u);
}

TEST(DatagramBatch, ServesEachSocketOnceAndHandsItBack) {
  const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(socket, 0);
  {
    // The second batch on the same socket must stay unregistered while the first lives. Leaving
    // the block destroys both, after which the socket has to be free for a new registration.
    DatagramBatch first(socket);
    DatagramBatch second(socket);
    EXPECT_TRUE(first.registered());
    EXPECT_FALSE(second.registered());
  }
  DatagramBatch again(socket);
  EXPECT_TRUE(again.registered());
  EXPECT_FALSE(DatagramBatch(-1).registered());
  ::close(socket);
}

// Moves ENet's clock, every host's, on as if that much time had passed.
void advanceEnetClock(std::uint32_t ms) {
  // The shift is not undone, so it also holds for tests that run later in the same process.
  enet_time_set(enet_time_get() + ms);
}

struct EnetSilence : EnetLoopback {
  static constexpr std::uint32_t kTimeoutMs = 1000;
  EnetOptions serverOptions() const override { return withTimeout(); }
  EnetOptions clientOptions() const override { return withTimeout(); }
  static EnetOptions withTimeout() {
    EnetOptions options;
    options.timeoutMs = kTimeoutMs;
    return options;
  }
  static bool timedOut(const std::vector<TransportEvent>& events) {
    for (const auto& event : events) {
      // The first Disconnected event decides, so a timeout reported after another reason does not
      // count.
      if (event.kind == Kind::Disconnected) return event.reason == DisconnectReason::Timeout;
    }
    return false;
  }
};

// A quiet link stays up on keep-alives; once one end goes silent, the other notices within the
// timeout even while it keeps sending, and the silent one learns it as soon as it wakes.
TEST_F(EnetSilence, BothEndsNoticeASilentPeerWithinTheTimeout) {
  // Both passes use the same server but a fresh client. Each must therefore end with no connection
  // and an empty serverEvents, or at(0) below would pick up an event of the previous pass.
  for (const bool serverGoesSilent : {true, false}) {
    SCOPED_TRACE(serverGoesSilent ? "server goes silent" : "client goes silent");
    std::vector<TransportEvent> clientEvents;
    auto client = connectedClient(clientEvents);
    ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 1; }, {}, {}));
    const ConnectionId id = serverEvents.at(0).connection;
    serverEvents.clear();
    clientEvents.clear();
    const auto serviceServer = [&] {
      server->flush();
      server->poll(serverEvents);
    };
    const auto serviceClient = [&] {
      host->flush();
      host->service(0);
      client->poll(clientEvents);
    };

    // Three timeouts of quiet, in steps of a tenth, with both ends serviced.
    for (int step = 0; step < 30; ++step) {
      advanceEnetClock(kTimeoutMs / 10);
      // Four rounds per step let a ping and its acknowledgement cross before the clock moves
      // again. With too few, the clock would run ahead of the traffic and a healthy link could
      // time out.
      for (int i = 0; i < 4; ++i) {
        serviceServer();
        serviceClient();
      }
    }
    ASSERT_TRUE(serverEvents.empty());
    ASSERT_TRUE(clientEvents.empty());
    ASSERT_TRUE(client->isConnected());

    // One jump of 1100 ms passes the 1000 ms timeout. The clock is common to both ends, but an end
    // notices the lapse only when it is serviced, and the loop below services just one of them.
    advanceEnetClock(kTimeoutMs + 100);
    for (int i = 0; i < 5; ++i) {
      if (serverGoesSilent) {
        client->send(bytes("anyone there?"), Delivery::Unreliable);
        serviceClient();
      } else {
        server->send(id, bytes("anyone there?"), Delivery::Unreliable);
        serviceServer();
      }
    }
    if (serverGoesSilent) {
      EXPECT_TRUE(timedOut(clientEvents));
      EXPECT_FALSE(client->isConnected());
    } else {
      EXPECT_TRUE(timedOut(serverEvents));
      EXPECT_EQ(server->connectionCount(), 0u);
      // At least one, not exactly one, because the counter runs on over both passes and the server
      // already timed out a connection when it woke in the first.
      EXPECT_GE(server->counters().timedOut, 1u);
    }
    // The silent end wakes and hears it at once.
    ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 0 && !client->isConnected(); },
                          {client.get()}, {&clientEvents}));
    // Picks the events of the end that was silent. It too must report Timeout, not a close by its
    // peer.
    EXPECT_TRUE(timedOut(serverGoesSilent ? serverEvents : clientEvents));
    serverEvents.clear();
  }
}

}  // namespace
}  // namespace kh::relay
