#include "relay/transport/enet_transport.h"

#include <enet/enet.h>
#include <enet/time.h>

#include "relay/transport/datagram_batch.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <mutex>

namespace kh::relay {

namespace {

constexpr enet_uint8 kReliableChannel = 0;
constexpr enet_uint8 kUnreliableChannel = 1;
constexpr std::size_t kChannelCount = 2;
// Sent with every deliberate disconnect; ENet reports a timeout with 0, and a peer dropped for
// its silence is told with 0 too.
constexpr enet_uint32 kClosedCode = 1;
constexpr enet_uint32 kTimeoutCode = 0;

bool initialiseEnet(std::string& error) {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = enet_initialize() == 0;
    if (ok) (void)enet_time_get();  // fixes ENet's time base before any thread uses it
  });
  if (!ok) error = "ENet could not be initialised";
  return ok;
}

void configureHost(ENetHost* host, const EnetOptions& options) {
  host->maximumPacketSize = options.maxMessageBytes;
  // Bounds what one peer may hold in reassembly and out-of-order queues.
  host->maximumWaitingData = std::max<std::size_t>(4 * options.maxMessageBytes, 1 << 20);
  if (options.socketBufferBytes > 0) {
    enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, options.socketBufferBytes);
    enet_socket_set_option(host->socket, ENET_SOCKOPT_SNDBUF, options.socketBufferBytes);
  }
}

std::uint32_t keepAliveMs(const EnetOptions& options) {
  if (options.keepAliveMs > 0) return options.keepAliveMs;
  return std::clamp<std::uint32_t>(options.timeoutMs / 4, 1, 500);
}

void configurePeer(ENetPeer* peer, const EnetOptions& options) {
  enet_peer_timeout(peer, 0, options.timeoutMs, options.timeoutMs);
  enet_peer_ping_interval(peer, keepAliveMs(options));
}

// How often the silence and the pending connections are looked at: often enough that each is
// noticed within an eighth of its bound, and at least every 50 ms.
std::uint32_t checkIntervalMs(std::initializer_list<std::uint32_t> bounds) {
  std::uint32_t interval = 50;
  for (const std::uint32_t bound : bounds) {
    if (bound > 0) interval = std::min(interval, std::max<std::uint32_t>(bound / 8, 1));
  }
  return interval;
}

// Milliseconds since the peer last acknowledged anything, on ENet's clock; a peer that has
// acknowledged nothing since `since` counts from then.
std::uint32_t silentFor(const ENetPeer* peer, std::uint32_t since, std::uint32_t now) {
  std::uint32_t last = peer->lastReceiveTime;
  if (last == 0 || ENET_TIME_LESS(last, since)) last = since;
  return ENET_TIME_LESS(now, last) ? 0 : ENET_TIME_DIFFERENCE(now, last);
}

bool due(std::uint32_t& lastCheck, std::uint32_t interval, std::uint32_t now) {
  if (lastCheck != 0 && !ENET_TIME_LESS(now, lastCheck) &&
      ENET_TIME_DIFFERENCE(now, lastCheck) < interval) {
    return false;
  }
  lastCheck = now;
  return true;
}

// Copies the payload into a new packet; null when the payload is too big or ENet fails.
ENetPacket* makePacket(std::span<const std::uint8_t> payload, Delivery delivery) {
  const enet_uint32 flags = delivery == Delivery::Reliable ? ENET_PACKET_FLAG_RELIABLE : 0;
  return enet_packet_create(payload.data(), payload.size(), flags);
}

bool sendOn(ENetPeer* peer, std::span<const std::uint8_t> payload, Delivery delivery,
            const EnetOptions& options, EnetCounters& counters) {
  if (payload.size() > options.maxMessageBytes) {
    ++counters.oversizedDropped;
    return false;
  }
  ENetPacket* packet = makePacket(payload, delivery);
  if (packet == nullptr) {
    ++counters.sendFailures;
    return false;
  }
  const enet_uint8 channel = delivery == Delivery::Reliable ? kReliableChannel : kUnreliableChannel;
  if (enet_peer_send(peer, channel, packet) < 0) {
    if (packet->referenceCount == 0) enet_packet_destroy(packet);
    ++counters.sendFailures;
    return false;
  }
  ++counters.messagesSent;
  counters.bytesSent += payload.size();
  return true;
}

// Copies a received packet into an event and frees it. False when it was over the bound.
bool takePacket(ENetEvent& event, const EnetOptions& options, EnetCounters& counters,
                TransportEvent& out) {
  ENetPacket* packet = event.packet;
  event.packet = nullptr;
  if (packet->dataLength > options.maxMessageBytes) {
    ++counters.oversizedDropped;
    enet_packet_destroy(packet);
    return false;
  }
  out.kind = TransportEvent::Kind::Received;
  out.delivery = event.channelID == kReliableChannel ? Delivery::Reliable : Delivery::Unreliable;
  out.payload.assign(packet->data, packet->data + packet->dataLength);
  ++counters.messagesReceived;
  counters.bytesReceived += packet->dataLength;
  enet_packet_destroy(packet);
  return true;
}

TransportEvent disconnectedEvent(ConnectionId connection, DisconnectReason reason) {
  TransportEvent event;
  event.kind = TransportEvent::Kind::Disconnected;
  event.connection = connection;
  event.reason = reason;
  return event;
}

void discardPacket(ENetEvent& event) {
  if (event.type == ENET_EVENT_TYPE_RECEIVE && event.packet != nullptr) {
    enet_packet_destroy(event.packet);
    event.packet = nullptr;
  }
}

// Every enet_host_service call walks all peers twice, which dominates a busy host with
// thousands of them. So a round is one service call (sends, reads up to 256 datagrams) and then
// only the already-received events; whatever is still in the socket waits for the next round.
// But a completed handshake (or an acknowledged disconnect) comes back from the service call at
// once, before the rest of the datagrams are read, which in a storm of connects would allow one
// per round: after such an event the call is repeated, while datagrams wait, a bounded number of
// times.
constexpr int kMaxRepeatedServiceCalls = 64;

template <typename Readable, typename Handler>
void serviceRound(ENetHost* host, std::size_t maxEvents, Readable&& readable, Handler&& handle) {
  ENetEvent event;
  std::size_t handled = 0;
  const auto takeQueued = [&] {
    while (handled < maxEvents && enet_host_check_events(host, &event) > 0) {
      handle(event);
      ++handled;
    }
  };
  takeQueued();
  for (int call = 0; call <= kMaxRepeatedServiceCalls && handled < maxEvents; ++call) {
    if (call > 0 && !readable()) return;
    if (enet_host_service(host, &event, 0) <= 0) return;
    const bool cutShort =
        event.type == ENET_EVENT_TYPE_CONNECT || event.type == ENET_EVENT_TYPE_DISCONNECT;
    handle(event);
    ++handled;
    takeQueued();
    if (!cutShort) return;
  }
}

// A batch for the host's socket when the options ask for one and ENet's datagram calls reach it.
std::unique_ptr<DatagramBatch> makeBatch(ENetHost* host, const EnetOptions& options) {
  if (!options.batchDatagrams || !DatagramBatch::active()) return nullptr;
  auto batch = std::make_unique<DatagramBatch>(host->socket);
  return batch->registered() ? std::move(batch) : nullptr;
}

void sendBatched(const std::unique_ptr<DatagramBatch>& batch) {
  if (batch) batch->sendQueued();
}

// Waits until the socket is readable (or a signal arrives) without touching the peers; not at
// all while the batch still holds datagrams ENet has not taken.
void waitForTraffic(ENetHost* host, const DatagramBatch* batch, int timeoutMs) {
  if (timeoutMs <= 0 || (batch != nullptr && batch->hasReceived())) return;
  enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
  enet_socket_wait(host->socket, &condition, static_cast<enet_uint32>(timeoutMs));
}

bool socketReadable(ENetHost* host, const DatagramBatch* batch) {
  if (batch != nullptr && batch->hasReceived()) return true;
  enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
  return enet_socket_wait(host->socket, &condition, 0) == 0 &&
         (condition & ENET_SOCKET_WAIT_RECEIVE) != 0;
}

// The server transport whose poll() services its host on this thread, for its intercept().
thread_local EnetServerTransport* servicing = nullptr;

ConnectionId connectionOf(const ENetPeer* peer) {
  return static_cast<ConnectionId>(reinterpret_cast<std::uintptr_t>(peer->data));
}

}  // namespace

std::optional<HostPort> parseHostPort(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return {};
  const std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  if (host.find(':') != std::string_view::npos) return {};  // IPv6 is not served by ENet here
  unsigned value = 0;
  const auto [end, status] =
      std::from_chars(portText.data(), portText.data() + portText.size(), value);
  if (status != std::errc{} || end != portText.data() + portText.size() || value == 0 ||
      value > 65535) {
    return {};
  }
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

// ---------------------------------------------------------------------------------------------

EnetServerTransport::EnetServerTransport(ENetHost* host, const EnetOptions& options)
    : host_(host),
      batch_(makeBatch(host, options)),
      options_(options),
      handshakes_(host->peerCount),
      checkIntervalMs_(checkIntervalMs(
          {options.timeoutMs, options.handshakeDeadlineMs, options.pendingDeadlineMs})) {}

bool EnetServerTransport::batchingDatagrams() const {
  return batch_ != nullptr;
}

const DatagramBatchCounters* EnetServerTransport::batchCounters() const {
  return batch_ ? &batch_->counters() : nullptr;
}

std::unique_ptr<EnetServerTransport> EnetServerTransport::listen(const std::string& host,
                                                                 std::uint16_t port,
                                                                 const EnetOptions& options,
                                                                 std::string& error) {
  if (!initialiseEnet(error)) return nullptr;
  ENetAddress address{};
  address.port = port;
  if (host.empty() || host == "0.0.0.0") {
    address.host = ENET_HOST_ANY;
  } else if (enet_address_set_host_ip(&address, host.c_str()) != 0) {
    error = "not an IPv4 address: " + host;
    return nullptr;
  }
  const std::size_t slots =
      std::clamp<std::size_t>(options.maxConnections, 1, ENET_PROTOCOL_MAXIMUM_PEER_ID);
  ENetHost* enetHost = enet_host_create(&address, slots, kChannelCount, 0, 0);
  if (enetHost == nullptr) {
    error = "cannot bind UDP " + host + ":" + std::to_string(port);
    return nullptr;
  }
  configureHost(enetHost, options);
  enetHost->intercept = &EnetServerTransport::intercept;
  return std::unique_ptr<EnetServerTransport>(new EnetServerTransport(enetHost, options));
}

EnetServerTransport::~EnetServerTransport() {
  // Tell every client at once rather than letting them time out.
  for (auto& [id, connection] : peers_) {
    connection.peer->data = nullptr;
    enet_peer_disconnect_now(connection.peer, kClosedCode);
  }
  enet_host_flush(host_);
  batch_.reset();  // sends what is queued and hands the socket back before ENet closes it
  enet_host_destroy(host_);
}

void EnetServerTransport::send(ConnectionId connection, std::span<const std::uint8_t> payload,
                               Delivery delivery) {
  auto it = peers_.find(connection);
  if (it == peers_.end()) {
    ++counters_.sendFailures;
    return;
  }
  sendOn(it->second.peer, payload, delivery, options_, counters_);
}

void EnetServerTransport::disconnect(ConnectionId connection) {
  auto it = peers_.find(connection);
  if (it == peers_.end()) return;
  ENetPeer* peer = it->second.peer;
  peers_.erase(it);
  // Forgotten here at once: what the peer still sends, and ENet's own disconnect event for it,
  // are ignored.
  peer->data = nullptr;
  enet_peer_disconnect_later(peer, kClosedCode);
  pending_.push_back(disconnectedEvent(connection, DisconnectReason::ClosedLocally));
}

void EnetServerTransport::translate(ENetEvent& event, std::vector<TransportEvent>& out) {
  switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT: {
      const ConnectionId id = nextConnection_++;
      if (nextConnection_ == 0) nextConnection_ = 1;
      event.peer->data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
      configurePeer(event.peer, options_);
      // Pending since its handshake began, when check() saw that.
      Handshake& handshake = handshakes_[static_cast<std::size_t>(event.peer - host_->peers)];
      const bool seen = handshake.open && handshake.connectId == event.peer->connectID;
      handshake.open = false;
      peers_[id] = Connection{event.peer, seen ? handshake.since : enet_time_get(),
                              !options_.admitExplicitly};
      TransportEvent connected;
      connected.kind = TransportEvent::Kind::Connected;
      connected.connection = id;
      out.push_back(std::move(connected));
      return;
    }
    case ENET_EVENT_TYPE_DISCONNECT: {
      const ConnectionId id = connectionOf(event.peer);
      if (id == 0) return;  // one we closed ourselves
      event.peer->data = nullptr;
      peers_.erase(id);
      out.push_back(disconnectedEvent(id, event.data == kClosedCode ? DisconnectReason::ClosedByPeer
                                                                    : DisconnectReason::Timeout));
      return;
    }
    case ENET_EVENT_TYPE_RECEIVE: {
      const ConnectionId id = connectionOf(event.peer);
      if (id == 0) {
        discardPacket(event);
        return;
      }
      TransportEvent received;
      received.connection = id;
      if (takePacket(event, options_, counters_, received)) out.push_back(std::move(received));
      return;
    }
    case ENET_EVENT_TYPE_NONE:
      return;
  }
}

void EnetServerTransport::poll(std::vector<TransportEvent>& out) {
  std::move(pending_.begin(), pending_.end(), std::back_inserter(out));
  pending_.clear();
  servicing = this;
  serviceRound(
      host_, options_.maxEventsPerPoll, [this] { return socketReadable(host_, batch_.get()); },
      [this, &out](ENetEvent& event) { translate(event, out); });
  servicing = nullptr;
  check(out);
  sendBatched(batch_);
}

void EnetServerTransport::drop(ConnectionId connection, std::vector<TransportEvent>& out) {
  auto it = peers_.find(connection);
  if (it == peers_.end()) return;
  ENetPeer* peer = it->second.peer;
  peers_.erase(it);
  peer->data = nullptr;
  // One unacknowledged datagram: if only this direction of the link is gone, the peer hears it.
  enet_peer_disconnect_now(peer, kTimeoutCode);
  out.push_back(disconnectedEvent(connection, DisconnectReason::Timeout));
}

void EnetServerTransport::check(std::vector<TransportEvent>& out) {
  const std::uint32_t now = enet_time_get();
  if (!due(lastCheck_, checkIntervalMs_, now)) return;
  const auto age = [now](std::uint32_t since) {
    return ENET_TIME_LESS(now, since) ? 0 : ENET_TIME_DIFFERENCE(now, since);
  };
  std::size_t pending = 0;
  for (std::size_t slot = 0; slot < host_->peerCount; ++slot) {
    ENetPeer& peer = host_->peers[slot];
    Handshake& handshake = handshakes_[slot];
    if (peer.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
      handshake.open = false;
      continue;
    }
    if (!handshake.open || handshake.connectId != peer.connectID) {
      handshake = Handshake{peer.connectID, now, true};
    }
    if (options_.handshakeDeadlineMs > 0 && age(handshake.since) >= options_.handshakeDeadlineMs) {
      // Never a reply: the address may be forged.
      enet_peer_reset(&peer);
      handshake.open = false;
      ++counters_.pendingExpired;
      continue;
    }
    ++pending;
  }

  std::vector<ConnectionId> silent;
  std::vector<ConnectionId> expired;
  for (const auto& [id, connection] : peers_) {
    if (silentFor(connection.peer, connection.since, now) > options_.timeoutMs) {
      silent.push_back(id);
    } else if (!connection.admitted) {
      if (options_.pendingDeadlineMs > 0 && age(connection.since) >= options_.pendingDeadlineMs) {
        expired.push_back(id);
      } else {
        ++pending;
      }
    }
  }
  for (const ConnectionId id : silent) {
    drop(id, out);
    ++counters_.timedOut;
  }
  for (const ConnectionId id : expired) {
    disconnect(id);
    ++counters_.pendingExpired;
  }
  pendingAtCheck_ = pending;
  connectsSinceCheck_ = 0;
}

int EnetServerTransport::intercept(ENetHost* host, ENetEvent*) {
  // A datagram to no peer yet (ENet's own peer id of "none") is a connect.
  if (host->receivedDataLength < sizeof(enet_uint16)) return 0;
  enet_uint16 peerId = 0;
  std::memcpy(&peerId, host->receivedData, sizeof peerId);
  peerId = ENET_NET_TO_HOST_16(peerId) &
           ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  if (peerId != ENET_PROTOCOL_MAXIMUM_PEER_ID) return 0;
  return servicing != nullptr && servicing->host_ == host && servicing->refuseConnect() ? 1 : 0;
}

bool EnetServerTransport::refuseConnect() {
  if (options_.pendingBudget > 0 &&
      pendingAtCheck_ + connectsSinceCheck_ >= options_.pendingBudget) {
    ++counters_.connectsRefused;
    return true;
  }
  ++connectsSinceCheck_;
  return false;
}

void EnetServerTransport::admit(ConnectionId connection) {
  auto it = peers_.find(connection);
  if (it != peers_.end()) it->second.admitted = true;
}

void EnetServerTransport::closeAll() {
  for (auto& [id, connection] : peers_) {
    connection.peer->data = nullptr;
    enet_peer_disconnect(connection.peer, kClosedCode);
  }
  peers_.clear();
  for (std::size_t slot = 0; slot < host_->peerCount; ++slot) {
    if (host_->peers[slot].state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
      enet_peer_reset(&host_->peers[slot]);
    }
  }
}

bool EnetServerTransport::closing() const {
  for (std::size_t slot = 0; slot < host_->peerCount; ++slot) {
    const ENetPeerState state = host_->peers[slot].state;
    if (state == ENET_PEER_STATE_DISCONNECTING || state == ENET_PEER_STATE_DISCONNECT_LATER) {
      return true;
    }
  }
  return false;
}

void EnetServerTransport::flush() {
  if (options_.flushInNextPoll) {
    outputQueued_ = true;
    return;
  }
  enet_host_flush(host_);
  sendBatched(batch_);
}

void EnetServerTransport::sendQueued() {
  outputQueued_ = false;
  enet_host_flush(host_);
  sendBatched(batch_);
}

void EnetServerTransport::wait(int timeoutMs) {
  if (outputQueued_) {
    // More datagrams already waiting: the next poll's service call sends the output before it
    // reads them. Otherwise it goes now, before the wait.
    if (socketReadable(host_, batch_.get())) return;
    outputQueued_ = false;
    enet_host_flush(host_);
    sendBatched(batch_);
  }
  waitForTraffic(host_, batch_.get(), timeoutMs);
}

std::uint16_t EnetServerTransport::port() const {
  return host_->address.port;
}

double EnetServerTransport::roundTripMs(ConnectionId connection) const {
  auto it = peers_.find(connection);
  return it == peers_.end() ? 0.0 : static_cast<double>(it->second.peer->roundTripTime);
}

// ---------------------------------------------------------------------------------------------

EnetClientHost::EnetClientHost(ENetHost* host, const EnetOptions& options)
    : host_(host),
      batch_(makeBatch(host, options)),
      options_(options),
      checkIntervalMs_(checkIntervalMs({options.timeoutMs})) {}

std::shared_ptr<EnetClientHost> EnetClientHost::create(const EnetOptions& options,
                                                       std::string& error) {
  if (!initialiseEnet(error)) return nullptr;
  const std::size_t slots =
      std::clamp<std::size_t>(options.maxConnections, 1, ENET_PROTOCOL_MAXIMUM_PEER_ID);
  ENetHost* host = enet_host_create(nullptr, slots, kChannelCount, 0, 0);
  if (host == nullptr) {
    error = "cannot open a UDP socket";
    return nullptr;
  }
  configureHost(host, options);
  return std::shared_ptr<EnetClientHost>(new EnetClientHost(host, options));
}

EnetClientHost::~EnetClientHost() {
  enet_host_flush(host_);
  batch_.reset();
  enet_host_destroy(host_);
}

void EnetClientHost::dispatch(ENetEvent& event) {
  auto* transport = static_cast<EnetClientTransport*>(event.peer->data);
  if (transport == nullptr) {
    discardPacket(event);
    return;
  }
  transport->onEvent(event);
}

void EnetClientHost::service(int timeoutMs) {
  sendBatched(batch_);  // what a transport's own disconnect flushed
  waitForTraffic(host_, batch_.get(), timeoutMs);
  serviceRound(
      host_, options_.maxEventsPerPoll, [this] { return socketReadable(host_, batch_.get()); },
      [this](ENetEvent& event) { dispatch(event); });
  check();
  sendBatched(batch_);
}

void EnetClientHost::check() {
  const std::uint32_t now = enet_time_get();
  if (!due(lastCheck_, checkIntervalMs_, now)) return;
  for (std::size_t slot = 0; slot < host_->peerCount; ++slot) {
    ENetPeer& peer = host_->peers[slot];
    auto* transport = static_cast<EnetClientTransport*>(peer.data);
    if (transport == nullptr || !transport->connected_ || peer.state != ENET_PEER_STATE_CONNECTED) {
      continue;
    }
    if (silentFor(&peer, transport->connectedAt_, now) > options_.timeoutMs) {
      transport->onSilence();
      ++counters_.timedOut;
    }
  }
}

void EnetClientHost::flush() {
  enet_host_flush(host_);
  sendBatched(batch_);
}

// ---------------------------------------------------------------------------------------------

EnetClientTransport::EnetClientTransport(EnetOptions options) : ownsHost_(true), options_(options) {
  // Room for a new connection while the previous one is still closing.
  options_.maxConnections = 4;
  options_.batchDatagrams = false;  // one connection gains nothing from batches
}

EnetClientTransport::EnetClientTransport(std::shared_ptr<EnetClientHost> host)
    : host_(std::move(host)), ownsHost_(false) {
  if (host_) options_ = host_->options();
}

EnetClientTransport::~EnetClientTransport() {
  if (peer_ != nullptr) {
    peer_->data = nullptr;
    enet_peer_disconnect_now(peer_, kClosedCode);
    peer_ = nullptr;
  }
}

void EnetClientTransport::detach() {
  if (peer_ != nullptr) peer_->data = nullptr;
  peer_ = nullptr;
  connected_ = false;
}

bool EnetClientTransport::connect(const std::string& address) {
  if (peer_ != nullptr) return false;
  const std::optional<HostPort> target = parseHostPort(address);
  if (!target) return false;
  std::string error;
  if (!initialiseEnet(error)) return false;
  ENetAddress enetAddress{};
  enetAddress.port = target->port;
  if (enet_address_set_host(&enetAddress, target->host.c_str()) != 0) return false;
  if (!host_) {
    if (!ownsHost_) return false;
    host_ = EnetClientHost::create(options_, error);
    if (!host_) return false;
  }
  ENetPeer* peer = enet_host_connect(host_->host_, &enetAddress, kChannelCount, 0);
  if (peer == nullptr) return false;  // no free slot on the shared host
  configurePeer(peer, options_);
  peer->data = this;
  peer_ = peer;
  connected_ = false;
  return true;
}

void EnetClientTransport::onEvent(ENetEvent& event) {
  switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT: {
      connected_ = true;
      connectedAt_ = enet_time_get();
      TransportEvent connected;
      connected.kind = TransportEvent::Kind::Connected;
      inbox_.push_back(std::move(connected));
      return;
    }
    case ENET_EVENT_TYPE_DISCONNECT: {
      const DisconnectReason reason = !connected_                 ? DisconnectReason::ConnectFailed
                                      : event.data == kClosedCode ? DisconnectReason::ClosedByPeer
                                                                  : DisconnectReason::Timeout;
      detach();
      inbox_.push_back(disconnectedEvent(0, reason));
      return;
    }
    case ENET_EVENT_TYPE_RECEIVE: {
      TransportEvent received;
      if (takePacket(event, options_, host_->counters_, received)) {
        inbox_.push_back(std::move(received));
      }
      return;
    }
    case ENET_EVENT_TYPE_NONE:
      return;
  }
}

void EnetClientTransport::onSilence() {
  ENetPeer* peer = peer_;
  detach();
  // One unacknowledged datagram: if only this direction of the link is gone, the server hears it.
  enet_peer_disconnect_now(peer, kTimeoutCode);
  inbox_.push_back(disconnectedEvent(0, DisconnectReason::Timeout));
}

void EnetClientTransport::send(std::span<const std::uint8_t> payload, Delivery delivery) {
  if (!isConnected()) {
    if (host_) ++host_->counters_.sendFailures;
    return;
  }
  sendOn(peer_, payload, delivery, options_, host_->counters_);
}

void EnetClientTransport::disconnect() {
  if (peer_ == nullptr) return;
  ENetPeer* peer = peer_;
  detach();
  enet_peer_disconnect_later(peer, kClosedCode);
  inbox_.push_back(disconnectedEvent(0, DisconnectReason::ClosedLocally));
}

void EnetClientTransport::poll(std::vector<TransportEvent>& out) {
  if (ownsHost_ && host_) host_->service(0);
  std::move(inbox_.begin(), inbox_.end(), std::back_inserter(out));
  inbox_.clear();
}

void EnetClientTransport::flush() {
  if (ownsHost_ && host_) host_->flush();
}

double EnetClientTransport::roundTripMs() const {
  return isConnected() ? static_cast<double>(peer_->roundTripTime) : 0.0;
}

double EnetClientTransport::secondsSinceAcknowledged() const {
  if (!isConnected()) return -1;
  return static_cast<double>(silentFor(peer_, connectedAt_, enet_time_get())) / 1000.0;
}

void EnetClientTransport::wait(int timeoutMs) {
  if (ownsHost_ && host_) host_->service(timeoutMs);
}

}  // namespace kh::relay
