/*
 * Runs a deterministic discrete-event simulation of client and server links in virtual time. Sends
 * and connects put timed wakes into one heap, and advancing the clock pops them in time order,
 * moves messages into endpoint inboxes and closes connections that time out; poll then empties an
 * inbox. Reliable messages wait in per-direction queues and their wakes only say when to look,
 * while unreliable payloads travel inside the wake itself. The network and its endpoints share one
 * State, so nothing crosses a link until somebody advances the clock. Each side of a connection
 * closes separately, and the record goes once neither side nor any queued message needs it.
 */
#include "relay/transport/sim_network.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>

namespace kh::relay {

namespace {

// Infinity is later than every finite time and survives std::max, so a message queued behind one
// that never arrives never arrives either.
constexpr double kNever = std::numeric_limits<double>::infinity();
// Absorbs rounding when a timeout check lands exactly on its deadline.
constexpr double kTimeEpsilon = 1e-9;
// Retransmission back-off stops growing here, so only a long run of losses times a link out.
constexpr double kMaxRetransmitWait = 1.0;

// None marks application data. The other values travel through the same reliable queue as data, so
// a Close cannot overtake messages sent before it.
enum class Control : std::uint8_t { None, Connect, Accept, Close };

struct ReliableEntry {
  Control control = Control::None;
  std::vector<std::uint8_t> payload;
  double arrival = 0.0;
};

// One way of a connection.
struct Direction {
  std::deque<ReliableEntry> reliable;  // in send order; delivered from the front only
  // Earliest time the next reliable message may arrive. Once a message is given up this becomes
  // kNever and blocks the rest of the direction.
  double lastReliableArrival = 0.0;
  // Incremented before use, so the first sequence is 1 and a delivered value of 0 means nothing
  // has arrived yet.
  std::uint64_t unreliableSent = 0;
  std::uint64_t unreliableDelivered = 0;  // newest sequence handed over
};

// Moves forward only: Pending to Open or Closed, and Open to Closed. Closed is final.
enum class ServerSide : std::uint8_t { Pending, Open, Closed };

// Stored under a serial that is never reused. The client half (clientOpen, established) and the
// server half (serverSide) may disagree while a control message is under way.
struct Connection {
  std::uint32_t client = 0;
  std::string address;
  std::uint32_t server = 0;  // 0 until the connect reaches a server
  // Numbered by the server itself, so it is unrelated to the connection's serial and may repeat
  // across servers.
  ConnectionId serverSideId = 0;
  double startedAt = 0.0;
  bool established = false;  // the client has seen Connected
  bool clientOpen = true;
  ServerSide serverSide = ServerSide::Pending;
  // Set when retransmission gives up or an endpoint vanishes. Setting it has no effect by itself:
  // a TimeoutCheck wake must be scheduled for the same moment.
  double lossTimeoutAt = kNever;
  Direction toServer;
  Direction toClient;
};

// Conditions and partition state belong to the client, so they outlast a single connection. The
// entry stays in the map after its transport is destroyed, because remaining connections still
// look it up.
struct ClientEndpoint {
  LinkConditions conditions;
  bool alive = true;
  bool partitioned = false;
  double partitionedSince = 0.0;
  std::uint64_t connection = 0;  // the open or opening connection, 0 when none
  std::vector<TransportEvent> inbox;
};

struct ServerEndpoint {
  std::string address;
  bool alive = true;
  ConnectionId nextConnectionId = 1;
  // Holds exactly the connections whose server side is Open, as id to serial. An entry must leave
  // before its connection is erased, or later lookups by serial would throw.
  std::map<ConnectionId, std::uint64_t> connections;
  std::vector<TransportEvent> inbox;
};

enum class WakeKind : std::uint8_t {
  ReliableToServer,
  ReliableToClient,
  UnreliableToServer,
  UnreliableToClient,
  TimeoutCheck,
};

// Wakes are never cancelled, so handling one must tolerate a connection that has gone or a queue
// already drained. Sequence and payload are filled in for unreliable kinds only.
struct Wake {
  double time = 0.0;
  std::uint64_t order = 0;
  std::uint64_t connection = 0;
  WakeKind kind = WakeKind::TimeoutCheck;
  std::uint64_t sequence = 0;
  std::vector<std::uint8_t> payload;
};

// The standard heap functions keep the largest element in front, so the comparison is reversed to
// bring up the earliest. Equal times fall back to scheduling order: at time 1.0, order 4 runs
// before order 7, which keeps runs repeatable.
struct WakeLater {
  bool operator()(const Wake& a, const Wake& b) const {
    return a.time != b.time ? a.time > b.time : a.order > b.order;
  }
};

TransportEvent makeEvent(TransportEvent::Kind kind, ConnectionId connection,
                         DisconnectReason reason = DisconnectReason::None) {
  TransportEvent event;
  event.kind = kind;
  event.connection = connection;
  event.reason = reason;
  return event;
}

// Written as a comparison so that NaN, which is not greater than zero, also becomes 0.
double clampNonNegative(double value) {
  return value > 0.0 ? value : 0.0;
}

// A negative delay would let a message arrive before it was sent, so conditions pass through here
// before they are stored.
LinkConditions sanitised(LinkConditions conditions) {
  conditions.latencySeconds = clampNonNegative(conditions.latencySeconds);
  conditions.jitterSeconds = clampNonNegative(conditions.jitterSeconds);
  conditions.lossRate = std::clamp(conditions.lossRate, 0.0, 1.0);
  return conditions;
}

}  // namespace

struct SimNetwork::State {
  SimNetworkOptions options;
  std::mt19937_64 random;
  double now = 0.0;
  std::uint64_t nextOrder = 0;
  // Starts at 1 because 0 in a client's connection field means none.
  std::uint64_t nextConnection = 1;
  std::uint32_t nextClient = 1;
  std::uint32_t nextServer = 1;
  std::map<std::uint32_t, ClientEndpoint> clients;
  std::map<std::uint32_t, ServerEndpoint> servers;
  std::map<std::uint64_t, Connection> connections;
  std::vector<Wake> wakes;  // min-heap by (time, order)
  SimNetworkStats stats;

  // The floor on the retransmission wait also guarantees progress: with a loss rate of 1, the loop
  // in enqueueReliable ends only because the accumulated wait grows past the timeout.
  State(std::uint64_t seed, SimNetworkOptions opts) : options(opts), random(seed) {
    options.defaultConditions = sanitised(options.defaultConditions);
    options.timeoutSeconds = std::max(options.timeoutSeconds, 1e-3);
    options.retransmitSeconds = std::max(options.retransmitSeconds, 1e-3);
  }

  // 53 random bits; the same sequence on every standard library, unlike the distributions.
  double uniform01() { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

  // Draws no random number when jitter is zero. Changing the conditions therefore shifts which
  // random values later messages receive.
  double jitter(const LinkConditions& conditions) {
    return conditions.jitterSeconds > 0.0 ? uniform01() * conditions.jitterSeconds : 0.0;
  }

  // uniform01 stays below 1, so a rate of 1 loses every transmission. A rate of 0 draws nothing.
  bool lost(const LinkConditions& conditions) {
    return conditions.lossRate > 0.0 && uniform01() < conditions.lossRate;
  }

  // The order is stamped here, whatever the caller set, so wakes for the same time run in the
  // order they were scheduled.
  void schedule(Wake wake) {
    wake.order = nextOrder++;
    wakes.push_back(std::move(wake));
    std::push_heap(wakes.begin(), wakes.end(), WakeLater{});
  }

  // The check examines the connection again when it fires, so a deadline that no longer applies
  // needs no cancelling.
  void scheduleTimeoutCheck(std::uint64_t connection, double at) {
    Wake wake;
    wake.time = at;
    wake.connection = connection;
    wake.kind = WakeKind::TimeoutCheck;
    schedule(std::move(wake));
  }

  // Returns null for a connection already erased. Because serials are not reused, a late wake can
  // never reach a newer connection by mistake.
  Connection* find(std::uint64_t serial) {
    auto it = connections.find(serial);
    return it == connections.end() ? nullptr : &it->second;
  }

  ClientEndpoint& clientOf(const Connection& connection) { return clients.at(connection.client); }

  // Null both before the connect has reached a server and after that server has been destroyed.
  ServerEndpoint* serverOf(const Connection& connection) {
    if (connection.server == 0) return nullptr;
    auto it = servers.find(connection.server);
    return it == servers.end() || !it->second.alive ? nullptr : &it->second;
  }

  bool cut(const Connection& connection) { return clients.at(connection.client).partitioned; }

  // Reliable messages model retransmission: each lost transmission delays the message by a
  // growing retransmission wait, and it never overtakes an earlier one of the same direction.
  void enqueueReliable(std::uint64_t serial, bool towardServer, Control control,
                       std::vector<std::uint8_t> payload, double base) {
    // The message's losses and delay are all drawn now, at send time. Later changes to the
    // conditions leave its arrival alone; only a partition can hold it back further.
    Connection& connection = connections.at(serial);
    Direction& direction = towardServer ? connection.toServer : connection.toClient;
    const LinkConditions& conditions = clientOf(connection).conditions;
    double arrival = base + conditions.latencySeconds + jitter(conditions);
    // One round trip is the least time in which a missing answer could be noticed. With latency
    // 0.05, jitter 0.02 and a configured wait of 0.1, the first wait is 0.12 seconds.
    double wait = std::max(options.retransmitSeconds,
                           2.0 * conditions.latencySeconds + conditions.jitterSeconds);
    double waited = 0.0;
    while (lost(conditions)) {
      ++stats.retransmissions;
      waited += wait;
      // From 0.1 the waits run 0.1, 0.2, 0.4, 0.8, 1.0, 1.0, so four losses delay a message by 1.5
      // seconds and, with a 10 second timeout, the thirteenth in a row gives up. A wait that
      // starts above one second stays as it is: 3 remains 3.
      wait = std::min(2.0 * wait, std::max(kMaxRetransmitWait, wait));
      if (waited > options.timeoutSeconds) {
        // The sender gives up, as a real peer does once retransmissions time out.
        arrival = kNever;
        // The deadline counts from the send, not from the last loss, and the earliest one wins
        // when several messages are given up.
        connection.lossTimeoutAt =
            std::min(connection.lossTimeoutAt, base + options.timeoutSeconds);
        scheduleTimeoutCheck(serial, base + options.timeoutSeconds);
        break;
      }
    }
    if (arrival != kNever) arrival += waited;
    // Keeps the direction in order: if the previous message arrives at 5.4 and this one would at
    // 5.1, it waits until 5.4.
    arrival = std::max(arrival, direction.lastReliableArrival);
    direction.lastReliableArrival = arrival;
    direction.reliable.push_back(ReliableEntry{control, std::move(payload), arrival});
    // A message that never arrives gets no wake. It stays in the queue until the timeout check
    // ends the connection.
    if (arrival != kNever) {
      Wake wake;
      wake.time = arrival;
      wake.connection = serial;
      wake.kind = towardServer ? WakeKind::ReliableToServer : WakeKind::ReliableToClient;
      schedule(std::move(wake));
    }
  }

  void sendUnreliable(std::uint64_t serial, bool towardServer, std::vector<std::uint8_t> payload,
                      double base) {
    Connection& connection = connections.at(serial);
    Direction& direction = towardServer ? connection.toServer : connection.toClient;
    const LinkConditions& conditions = clientOf(connection).conditions;
    // Taken before the loss roll, so a lost message leaves a gap. The receiver only compares for
    // newer, so gaps do no harm.
    const std::uint64_t sequence = ++direction.unreliableSent;
    if (lost(conditions)) {
      ++stats.unreliableLost;
      return;
    }
    Wake wake;
    // Each message draws its own jitter and nothing holds it behind earlier ones, so two sent
    // close together can arrive swapped.
    wake.time = base + conditions.latencySeconds + jitter(conditions);
    wake.connection = serial;
    wake.kind = towardServer ? WakeKind::UnreliableToServer : WakeKind::UnreliableToClient;
    wake.sequence = sequence;
    wake.payload = std::move(payload);
    schedule(std::move(wake));
  }

  // The address is looked up when the connect arrives, not when it was sent, so a server created
  // in the meantime is found. Addresses of live servers are unique, so the first match is the only
  // one.
  void openAtServer(std::uint64_t serial, double at) {
    Connection& connection = connections.at(serial);
    if (connection.serverSide != ServerSide::Pending) return;
    ServerEndpoint* server = nullptr;
    for (auto& [id, endpoint] : servers) {
      if (endpoint.alive && endpoint.address == connection.address) {
        connection.server = id;
        server = &endpoint;
        break;
      }
    }
    if (server == nullptr) return;  // nobody listens there: the client's connect times out
    connection.serverSide = ServerSide::Open;
    connection.serverSideId = server->nextConnectionId++;
    server->connections[connection.serverSideId] = serial;
    server->inbox.push_back(makeEvent(TransportEvent::Kind::Connected, connection.serverSideId));
    // The answer leaves at the arrival time, since the clock still shows its old value during an
    // advance. With latency 0.05, a connect sent at 0 arrives at 0.05 and is accepted at 0.10,
    // even within a single advanceTo(1).
    enqueueReliable(serial, false, Control::Accept, {}, at);
  }

  // A side that was never opened closes silently, because its server saw no Connected event.
  // Messages toward the client stay queued, so data sent before the close still arrives.
  void closeServerSide(Connection& connection, DisconnectReason reason, bool notify) {
    if (connection.serverSide != ServerSide::Open) {
      connection.serverSide = ServerSide::Closed;
      return;
    }
    connection.serverSide = ServerSide::Closed;
    connection.toServer.reliable.clear();
    if (ServerEndpoint* server = serverOf(connection)) {
      server->connections.erase(connection.serverSideId);
      if (notify) {
        server->inbox.push_back(
            makeEvent(TransportEvent::Kind::Disconnected, connection.serverSideId, reason));
      }
    }
  }

  // Calling it twice adds no second event. Messages toward the server stay queued, so what the
  // client sent before leaving can still arrive ahead of its Close.
  void closeClientSide(std::uint64_t serial, Connection& connection, DisconnectReason reason) {
    if (!connection.clientOpen) return;
    connection.clientOpen = false;
    connection.toClient.reliable.clear();
    ClientEndpoint& client = clientOf(connection);
    // Frees the client for a new connect, but only if it has not already moved on to another
    // connection.
    if (client.connection == serial) client.connection = 0;
    if (client.alive) {
      client.inbox.push_back(makeEvent(TransportEvent::Kind::Disconnected, 0, reason));
    }
  }

  // Queued messages keep the record alive after both sides are done, since a Close may still be
  // travelling. Pointers and references to the connection are dangling once it is erased.
  void eraseIfFinished(std::uint64_t serial) {
    Connection* connection = find(serial);
    if (connection == nullptr) return;
    if (!connection->clientOpen && connection->serverSide != ServerSide::Open &&
        connection->toServer.reliable.empty() && connection->toClient.reliable.empty()) {
      connections.erase(serial);
    }
  }

  // The entry must already be out of its queue, because closing a side clears that side's incoming
  // queue.
  void deliverReliable(std::uint64_t serial, bool towardServer, ReliableEntry entry, double at) {
    Connection& connection = connections.at(serial);
    if (towardServer) {
      switch (entry.control) {
        case Control::Connect:
          openAtServer(serial, at);
          return;
        case Control::Close:
          closeServerSide(connection, DisconnectReason::ClosedByPeer, true);
          return;
        case Control::Accept:
          return;
        case Control::None:
          break;
      }
      ServerEndpoint* server = serverOf(connection);
      // Data that arrives after the server side has closed is dropped without being counted.
      if (connection.serverSide != ServerSide::Open || server == nullptr) return;
      ++stats.reliableDelivered;
      TransportEvent event = makeEvent(TransportEvent::Kind::Received, connection.serverSideId);
      event.payload = std::move(entry.payload);
      server->inbox.push_back(std::move(event));
      return;
    }
    if (!connection.clientOpen) return;
    ClientEndpoint& client = clientOf(connection);
    switch (entry.control) {
      case Control::Accept:
        connection.established = true;
        // A client has at most one current connection, so its events carry connection id 0.
        client.inbox.push_back(makeEvent(TransportEvent::Kind::Connected, 0));
        return;
      case Control::Close:
        closeClientSide(serial, connection, DisconnectReason::ClosedByPeer);
        return;
      case Control::Connect:
        return;
      case Control::None:
        break;
    }
    // The Accept is queued before the server can send anything, so in-order delivery has already
    // set established by the time data gets here.
    if (!connection.established) return;
    ++stats.reliableDelivered;
    TransportEvent event = makeEvent(TransportEvent::Kind::Received, 0);
    event.payload = std::move(entry.payload);
    client.inbox.push_back(std::move(event));
  }

  // Delivers everything due from the front, so the first of several wakes for one moment may empty
  // the queue and the others find nothing. A wake made outdated by a healed link sees a front
  // entry that is not yet due and stops.
  void drainReliable(std::uint64_t serial, bool towardServer, double at) {
    while (Connection* connection = find(serial)) {
      Direction& direction = towardServer ? connection->toServer : connection->toClient;
      if (direction.reliable.empty() || direction.reliable.front().arrival > at) break;
      if (cut(*connection)) break;  // held until the link heals
      ReliableEntry entry = std::move(direction.reliable.front());
      direction.reliable.pop_front();
      deliverReliable(serial, towardServer, std::move(entry), at);
    }
  }

  void deliverUnreliable(Wake& wake) {
    Connection* connection = find(wake.connection);
    if (connection == nullptr) return;
    // A cut is judged on arrival: a message sent during a cut still gets through if the link heals
    // before it is due.
    if (cut(*connection)) {
      ++stats.unreliableLost;
      return;
    }
    const bool towardServer = wake.kind == WakeKind::UnreliableToServer;
    Direction& direction = towardServer ? connection->toServer : connection->toClient;
    // If message 2 arrives before message 1, the newest sequence is already 2 and message 1 is
    // dropped instead of being delivered out of order.
    if (wake.sequence <= direction.unreliableDelivered) {
      ++stats.unreliableStale;
      return;
    }
    direction.unreliableDelivered = wake.sequence;
    TransportEvent event;
    event.kind = TransportEvent::Kind::Received;
    event.delivery = Delivery::Unreliable;
    event.payload = std::move(wake.payload);
    if (towardServer) {
      ServerEndpoint* server = serverOf(*connection);
      if (server == nullptr || connection->serverSide != ServerSide::Open) return;
      event.connection = connection->serverSideId;
      server->inbox.push_back(std::move(event));
    } else {
      if (!connection->clientOpen || !connection->established) return;
      clientOf(*connection).inbox.push_back(std::move(event));
    }
    ++stats.unreliableDelivered;
  }

  // Three separate causes can end a connection here: an unanswered connect, a cut that lasted too
  // long, and a deadline set by lost messages or a vanished endpoint. If none applies yet, the
  // check does nothing.
  void checkTimeout(std::uint64_t serial, double at) {
    Connection* connection = find(serial);
    if (connection == nullptr) return;
    const ClientEndpoint& client = clientOf(*connection);
    const double deadline = options.timeoutSeconds - kTimeEpsilon;
    const bool connectUnanswered = connection->clientOpen && !connection->established &&
                                   at - connection->startedAt >= deadline;
    // Counts from the later of cut and connect: a cut at 2 and a connect at 5 with a 10 second
    // timeout end at 15, not 12. If a cut healed and began again at 8, the check left over from
    // the first cut finds too little time passed, and the second cut's own check decides.
    const bool cutTooLong =
        client.partitioned &&
        at - std::max(client.partitionedSince, connection->startedAt) >= deadline;
    const bool gaveUp = connection->lossTimeoutAt <= at + kTimeEpsilon;
    if (!connectUnanswered && !cutTooLong && !gaveUp) return;
    ++stats.timeouts;
    // A side that has already closed gets no further event, so each endpoint hears of the end at
    // most once.
    closeClientSide(
        serial, *connection,
        connection->established ? DisconnectReason::Timeout : DisconnectReason::ConnectFailed);
    closeServerSide(*connection, DisconnectReason::Timeout, true);
    // Erased unconditionally, because messages that never arrive would otherwise keep the record
    // forever.
    connections.erase(serial);
  }

  void process(Wake& wake) {
    switch (wake.kind) {
      case WakeKind::ReliableToServer:
        drainReliable(wake.connection, true, wake.time);
        break;
      case WakeKind::ReliableToClient:
        drainReliable(wake.connection, false, wake.time);
        break;
      case WakeKind::UnreliableToServer:
      case WakeKind::UnreliableToClient:
        deliverUnreliable(wake);
        break;
      case WakeKind::TimeoutCheck:
        checkTimeout(wake.connection, wake.time);
        break;
    }
    // Any wake may have removed the last thing a closed connection was waiting for. A serial the
    // timeout check has already erased is simply not found.
    eraseIfFinished(wake.connection);
  }

  void advanceTo(double seconds) {
    while (!wakes.empty() && wakes.front().time <= seconds) {
      // The wake is taken out of the heap before it is processed, since processing may schedule
      // more wakes and reallocate the vector. New wakes that fall within the limit run in this
      // same call.
      std::pop_heap(wakes.begin(), wakes.end(), WakeLater{});
      Wake wake = std::move(wakes.back());
      wakes.pop_back();
      process(wake);
    }
    now = std::max(now, seconds);
  }

  // Held reliable messages go out again once the link heals, after one more trip.
  void heal(std::uint32_t link) {
    for (auto& [serial, connection] : connections) {
      if (connection.client != link) continue;
      const LinkConditions& conditions = clients.at(link).conditions;
      for (Direction* direction : {&connection.toServer, &connection.toClient}) {
        // Drawn once per direction, so the held messages of one direction go out together as one
        // batch.
        const double earliest = now + conditions.latencySeconds + jitter(conditions);
        double previous = 0.0;
        for (ReliableEntry& entry : direction->reliable) {
          // Everything behind a message that never arrives is itself set to never, so there is
          // nothing further to reschedule.
          if (entry.arrival == kNever) break;
          // Healing at 8 with latency 0.05 and no jitter moves an entry due at 7.9 to 8.05, while
          // one due at 8.2 keeps its time.
          entry.arrival = std::max({entry.arrival, earliest, previous});
          previous = entry.arrival;
          Wake wake;
          wake.time = entry.arrival;
          wake.connection = serial;
          wake.kind = direction == &connection.toServer ? WakeKind::ReliableToServer
                                                        : WakeKind::ReliableToClient;
          // Wakes that fired during the cut are spent, so without new ones the held messages would
          // have nothing to deliver them.
          schedule(std::move(wake));
        }
        // Keeps messages sent after the heal from overtaking the ones just moved back.
        direction->lastReliableArrival = std::max(direction->lastReliableArrival, previous);
      }
    }
  }

  // The limit itself is allowed. Senders check the connection first, so an oversized message
  // without a connection counts only as sent without one.
  bool acceptSize(std::size_t size) {
    if (size <= options.maxMessageBytes) return true;
    ++stats.oversizedRejected;
    return false;
  }
};

// Endpoints receive a share of this state, so they stay usable even if the network object is
// destroyed before them.
SimNetwork::SimNetwork(std::uint64_t seed, SimNetworkOptions options)
    : state_(std::make_shared<State>(seed, options)) {}

SimNetwork::~SimNetwork() = default;

// Only live servers block an address, so it can be taken again once its server is destroyed. The
// new server gets a fresh id and inherits no connections.
std::unique_ptr<SimServerTransport> SimNetwork::createServer(std::string address) {
  for (const auto& [id, server] : state_->servers) {
    if (server.alive && server.address == address) {
      throw std::invalid_argument("sim network: address already in use: " + address);
    }
  }
  const std::uint32_t id = state_->nextServer++;
  state_->servers[id].address = std::move(address);
  return std::make_unique<SimServerTransport>(state_, id);
}

std::unique_ptr<SimClientTransport> SimNetwork::createClient() {
  return createClient(state_->options.defaultConditions);
}

std::unique_ptr<SimClientTransport> SimNetwork::createClient(const LinkConditions& conditions) {
  // The same number serves as the client's endpoint id and as its link id.
  const std::uint32_t id = state_->nextClient++;
  state_->clients[id].conditions = sanitised(conditions);
  return std::make_unique<SimClientTransport>(state_, id);
}

void SimNetwork::advanceTo(double seconds) {
  state_->advanceTo(seconds);
}

void SimNetwork::advanceBy(double seconds) {
  state_->advanceTo(state_->now + clampNonNegative(seconds));
}

double SimNetwork::now() const {
  return state_->now;
}

// An unknown link is ignored. Messages already under way keep their arrival times.
void SimNetwork::setConditions(SimLinkId link, const LinkConditions& conditions) {
  auto it = state_->clients.find(link);
  if (it != state_->clients.end()) it->second.conditions = sanitised(conditions);
}

// An unknown link reports a perfect one, without delay or loss.
LinkConditions SimNetwork::conditions(SimLinkId link) const {
  auto it = state_->clients.find(link);
  return it == state_->clients.end() ? LinkConditions{} : it->second.conditions;
}

// Reads the current conditions, changes one field and writes them back, so the other settings
// survive and the new value is sanitised.
void SimNetwork::setLatency(SimLinkId link, double oneWaySeconds) {
  LinkConditions updated = conditions(link);
  updated.latencySeconds = oneWaySeconds;
  setConditions(link, updated);
}

void SimNetwork::setJitter(SimLinkId link, double seconds) {
  LinkConditions updated = conditions(link);
  updated.jitterSeconds = seconds;
  setConditions(link, updated);
}

void SimNetwork::setLoss(SimLinkId link, double rate) {
  LinkConditions updated = conditions(link);
  updated.lossRate = rate;
  setConditions(link, updated);
}

// Overwrites conditions set for single links as well.
void SimNetwork::setAllConditions(const LinkConditions& conditions) {
  state_->options.defaultConditions = sanitised(conditions);
  for (auto& [id, client] : state_->clients) client.conditions = sanitised(conditions);
}

void SimNetwork::setPartitioned(SimLinkId link, bool cutLink) {
  auto it = state_->clients.find(link);
  // Repeating the current state does nothing. Otherwise a second cut would restart the timeout,
  // and a second heal would delay waiting messages again.
  if (it == state_->clients.end() || it->second.partitioned == cutLink) return;
  it->second.partitioned = cutLink;
  if (!cutLink) {
    state_->heal(link);
    return;
  }
  it->second.partitionedSince = state_->now;
  // Covers connections that already exist. One started during the cut schedules its own check in
  // connect.
  for (const auto& [serial, connection] : state_->connections) {
    if (connection.client == link) {
      state_->scheduleTimeoutCheck(serial, state_->now + state_->options.timeoutSeconds);
    }
  }
}

bool SimNetwork::isPartitioned(SimLinkId link) const {
  auto it = state_->clients.find(link);
  return it != state_->clients.end() && it->second.partitioned;
}

SimNetworkStats SimNetwork::stats() const {
  return state_->stats;
}

// ---------------------------------------------------------------------------------------------

SimServerTransport::SimServerTransport(std::shared_ptr<SimNetwork::State> state,
                                       std::uint32_t endpoint)
    : state_(std::move(state)), endpoint_(endpoint) {}

// Clients get no immediate event. Messages already on their way still arrive, and the connection
// then ends with a timeout.
SimServerTransport::~SimServerTransport() {
  // A vanished server looks to its clients like one that stopped answering.
  ServerEndpoint& server = state_->servers.at(endpoint_);
  // From here on connects no longer find this server and its address is free. The entry itself
  // stays, because connections refer to servers by id.
  server.alive = false;
  for (const auto& [id, serial] : server.connections) {
    Connection& connection = state_->connections.at(serial);
    connection.serverSide = ServerSide::Closed;
    connection.toServer.reliable.clear();
    connection.lossTimeoutAt = state_->now + state_->options.timeoutSeconds;
    state_->scheduleTimeoutCheck(serial, connection.lossTimeoutAt);
  }
  server.connections.clear();
  server.inbox.clear();
}

void SimServerTransport::send(ConnectionId connection, std::span<const std::uint8_t> payload,
                              Delivery delivery) {
  ServerEndpoint& server = state_->servers.at(endpoint_);
  auto it = server.connections.find(connection);
  if (it == server.connections.end()) {
    ++state_->stats.sentWithoutConnection;
    return;
  }
  if (!state_->acceptSize(payload.size())) return;
  // The span only borrows the caller's bytes, while the message must live until a later advance.
  std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
  if (delivery == Delivery::Reliable) {
    state_->enqueueReliable(it->second, false, Control::None, std::move(bytes), state_->now);
  } else {
    state_->sendUnreliable(it->second, false, std::move(bytes), state_->now);
  }
}

void SimServerTransport::disconnect(ConnectionId connection) {
  ServerEndpoint& server = state_->servers.at(endpoint_);
  auto it = server.connections.find(connection);
  if (it == server.connections.end()) return;
  // Copied out first, because closing the server side erases the map entry that the iterator
  // points to.
  const std::uint64_t serial = it->second;
  Connection& link = state_->connections.at(serial);
  state_->closeServerSide(link, DisconnectReason::ClosedLocally, true);
  // Queued behind data already sent, so the client receives that data before the Disconnected
  // event. A client that has already closed needs no notice.
  if (link.clientOpen) state_->enqueueReliable(serial, false, Control::Close, {}, state_->now);
  state_->eraseIfFinished(serial);
}

// Appends to the caller's vector and leaves its existing elements alone. Each event is handed out
// once.
void SimServerTransport::poll(std::vector<TransportEvent>& out) {
  auto& inbox = state_->servers.at(endpoint_).inbox;
  std::move(inbox.begin(), inbox.end(), std::back_inserter(out));
  inbox.clear();
}

const std::string& SimServerTransport::address() const {
  return state_->servers.at(endpoint_).address;
}

// Returns 0 as soon as the server side has closed, even if the client has not heard of it yet.
SimLinkId SimServerTransport::linkOf(ConnectionId connection) const {
  const ServerEndpoint& server = state_->servers.at(endpoint_);
  auto it = server.connections.find(connection);
  if (it == server.connections.end()) return 0;
  return state_->connections.at(it->second).client;
}

// ---------------------------------------------------------------------------------------------

SimClientTransport::SimClientTransport(std::shared_ptr<SimNetwork::State> state,
                                       std::uint32_t endpoint)
    : state_(std::move(state)), endpoint_(endpoint) {}

SimClientTransport::~SimClientTransport() {
  // A vanished client looks to the server like one that stopped answering.
  ClientEndpoint& client = state_->clients.at(endpoint_);
  client.alive = false;
  client.inbox.clear();
  for (auto& [serial, connection] : state_->connections) {
    // Connections the client closed earlier are skipped, since their Close is already on its way
    // or done.
    if (connection.client != endpoint_ || !connection.clientOpen) continue;
    connection.clientOpen = false;
    connection.toClient.reliable.clear();
    connection.lossTimeoutAt = state_->now + state_->options.timeoutSeconds;
    state_->scheduleTimeoutCheck(serial, connection.lossTimeoutAt);
  }
  client.connection = 0;
}

// True means only that an attempt has started; the outcome arrives later as a Connected or
// Disconnected event.
bool SimClientTransport::connect(const std::string& address) {
  ClientEndpoint& client = state_->clients.at(endpoint_);
  if (client.connection != 0 || address.empty()) return false;
  // After a disconnect the client may connect again at once. Old and new connections have separate
  // queues, so the server may see the new Connected before the old Disconnected.
  const std::uint64_t serial = state_->nextConnection++;
  Connection& connection = state_->connections[serial];
  // Must be set before the connect is queued, because enqueueReliable finds the link conditions
  // through it.
  connection.client = endpoint_;
  connection.address = address;
  connection.startedAt = state_->now;
  client.connection = serial;
  state_->enqueueReliable(serial, true, Control::Connect, {}, state_->now);
  state_->scheduleTimeoutCheck(serial, state_->now + state_->options.timeoutSeconds);
  return true;
}

void SimClientTransport::send(std::span<const std::uint8_t> payload, Delivery delivery) {
  ClientEndpoint& client = state_->clients.at(endpoint_);
  Connection* connection = state_->find(client.connection);
  // Nothing is buffered while the connect is under way: sends before the Accept arrives are
  // counted and dropped.
  if (connection == nullptr || !connection->established) {
    ++state_->stats.sentWithoutConnection;
    return;
  }
  if (!state_->acceptSize(payload.size())) return;
  std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
  if (delivery == Delivery::Reliable) {
    state_->enqueueReliable(client.connection, true, Control::None, std::move(bytes), state_->now);
  } else {
    state_->sendUnreliable(client.connection, true, std::move(bytes), state_->now);
  }
}

void SimClientTransport::disconnect() {
  ClientEndpoint& client = state_->clients.at(endpoint_);
  // Copied first, because closing the client side resets the client's connection to 0.
  const std::uint64_t serial = client.connection;
  Connection* connection = state_->find(serial);
  if (connection == nullptr) return;
  state_->closeClientSide(serial, *connection, DisconnectReason::ClosedLocally);
  // A Pending server side needs the Close too: the connect may still be travelling, and the Close
  // follows it and shuts the connection it opens.
  if (connection->serverSide != ServerSide::Closed) {
    state_->enqueueReliable(serial, true, Control::Close, {}, state_->now);
  }
  state_->eraseIfFinished(serial);
}

void SimClientTransport::poll(std::vector<TransportEvent>& out) {
  auto& inbox = state_->clients.at(endpoint_).inbox;
  std::move(inbox.begin(), inbox.end(), std::back_inserter(out));
  inbox.clear();
}

// Computed from the current settings, not measured. Jitter averages half its value each way, so
// both ways add one full jitter: latency 0.05 and jitter 0.02 give 120 ms.
double SimClientTransport::roundTripMs() const {
  const LinkConditions& conditions = state_->clients.at(endpoint_).conditions;
  return (2.0 * conditions.latencySeconds + conditions.jitterSeconds) * 1000.0;
}

// Turns true when the Accept is delivered, even before it is polled. It stays true during a cut,
// or after the server has closed, until the timeout or the Close reaches this client.
bool SimClientTransport::isConnected() const {
  const ClientEndpoint& client = state_->clients.at(endpoint_);
  auto it = state_->connections.find(client.connection);
  return it != state_->connections.end() && it->second.established && it->second.clientOpen;
}

}  // namespace kh::relay
