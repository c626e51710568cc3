#pragma once
// UDP transports through ENet for real play. Reliable messages travel on channel 0, unreliable
// ones on channel 1, where ENet drops any that arrive after a newer one. Every message is
// bounded by EnetOptions::maxMessageBytes on both sides; ENet refuses larger fragmented
// messages before it allocates room for them.
//
// Not thread-safe: one thread drives a transport (or a shared client host and its transports).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "relay/transport/transport.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetEvent ENetEvent;

namespace kh::relay {

class DatagramBatch;
struct DatagramBatchCounters;

struct EnetOptions {
  std::size_t maxMessageBytes = kMaxMessageBytes;
  // A peer that has acknowledged nothing this long is dropped with DisconnectReason::Timeout,
  // on both ends alike: each end checks its peers at least every 50 ms, also while it keeps
  // sending, and tells a dropped peer so with a last datagram. ENet's own timeout, which only
  // looks when a resend is due, is the backstop.
  std::uint32_t timeoutMs = 5000;
  // Keep-alives (ENet pings) to a peer that has acknowledged nothing this long, so that a quiet
  // but live link always answers within timeoutMs. 0: a quarter of timeoutMs, at most 500.
  std::uint32_t keepAliveMs = 0;
  // Peer slots of one host; ENet allows at most 4095.
  std::size_t maxConnections = 4095;
  // Socket send and receive buffers; the kernel may cap them (net.core.rmem_max).
  int socketBufferBytes = 4 * 1024 * 1024;
  // A poll stops after this many events so a flood cannot hold the caller for ever.
  std::size_t maxEventsPerPoll = 1 << 16;
  // Server only: flush() leaves the output to the next poll() or wait(). Every flush walks all
  // peers, and so does every poll; a loop that always calls wait() then poll() after flush()
  // saves one walk of the peers per turn while it is busy, and sends nothing later.
  bool flushInNextPoll = false;
  // Servers and shared client hosts: datagrams go out and come in through sendmmsg and
  // recvmmsg, many per call (see datagram_batch.h), where the program lets ENet reach that code.
  bool batchDatagrams = true;

  // Server only: connections not yet admitted. A connect datagram costs nothing to forge and
  // takes a peer slot, so a connection is pending from its first datagram (ENet's handshake)
  // until it is admitted: by the owner's admit() with admitExplicitly (the relay admits a client
  // once it said hello), otherwise when the handshake completes. A handshake still open after
  // handshakeDeadlineMs, and a connection still pending after pendingDeadlineMs, is closed.
  // While pendingBudget are pending, new connect datagrams are dropped before ENet answers or
  // gives them a slot: nothing already connected or pending is touched, and a real client's
  // connect is sent again and gets in once there is room. 0 turns a deadline or the budget off.
  bool admitExplicitly = false;
  std::uint32_t handshakeDeadlineMs = 2000;
  std::uint32_t pendingDeadlineMs = 5000;
  std::size_t pendingBudget = 1024;
};

struct EnetCounters {
  std::uint64_t messagesSent = 0;
  std::uint64_t messagesReceived = 0;
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesReceived = 0;
  std::uint64_t oversizedDropped = 0;  // over maxMessageBytes, in or out
  std::uint64_t sendFailures = 0;      // no such connection, or ENet refused the message
  std::uint64_t timedOut = 0;          // peers dropped for silence (timeoutMs)
  std::uint64_t pendingExpired = 0;    // server: handshakes and unadmitted connections too old
  std::uint64_t connectsRefused = 0;   // server: connect datagrams dropped over pendingBudget
};

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// "host:port" with a port from 1 to 65535; nothing when the text is not of that form.
std::optional<HostPort> parseHostPort(std::string_view text);

class EnetServerTransport final : public ServerTransport {
 public:
  // Binds host:port (port 0: a free port, see port()). Null with a reason in error on failure.
  static std::unique_ptr<EnetServerTransport> listen(const std::string& host, std::uint16_t port,
                                                     const EnetOptions& options,
                                                     std::string& error);
  ~EnetServerTransport() override;
  EnetServerTransport(const EnetServerTransport&) = delete;
  EnetServerTransport& operator=(const EnetServerTransport&) = delete;

  void send(ConnectionId connection, std::span<const std::uint8_t> payload,
            Delivery delivery) override;
  // Queued messages to that client still go out first.
  void disconnect(ConnectionId connection) override;
  void poll(std::vector<TransportEvent>& out) override;
  void flush() override;
  void wait(int timeoutMs) override;
  // Sends what is queued now, also under flushInNextPoll (before the caller pauses).
  void sendQueued();
  // With admitExplicitly: the connection is no longer pending (see EnetOptions).
  void admit(ConnectionId connection);
  // Closes every connection with a disconnect the clients acknowledge (no Disconnected events
  // follow); poll() and flush() then carry it out. closing() tells whether any client has not
  // acknowledged it yet.
  void closeAll();
  bool closing() const;

  std::uint16_t port() const;
  std::size_t connectionCount() const { return peers_.size(); }
  // Round trip to one client in ms, 0 when unknown.
  double roundTripMs(ConnectionId connection) const;
  const EnetCounters& counters() const { return counters_; }
  // Whether datagrams go through a batch; its counters, null without one.
  bool batchingDatagrams() const;
  const DatagramBatchCounters* batchCounters() const;

 private:
  struct Connection {
    ENetPeer* peer = nullptr;
    std::uint32_t since = 0;  // ENet's clock: its first datagram, or its Connected event
    bool admitted = false;
  };
  // A peer slot in ENet's handshake, as last seen by check().
  struct Handshake {
    std::uint32_t connectId = 0;
    std::uint32_t since = 0;
    bool open = false;
  };

  EnetServerTransport(ENetHost* host, const EnetOptions& options);
  void translate(ENetEvent& event, std::vector<TransportEvent>& out);
  // ENet's look at each received datagram before it handles it; true drops it.
  static int intercept(ENetHost* host, ENetEvent* event);
  bool refuseConnect();
  // Silence, deadlines and the budget of pending connections, at most every checkIntervalMs_.
  void check(std::vector<TransportEvent>& out);
  void drop(ConnectionId connection, std::vector<TransportEvent>& out);

  ENetHost* host_ = nullptr;
  std::unique_ptr<DatagramBatch> batch_;
  EnetOptions options_;
  ConnectionId nextConnection_ = 1;
  std::unordered_map<ConnectionId, Connection> peers_;
  std::vector<Handshake> handshakes_;  // by peer slot
  // Pending at the last check(), and connect datagrams let through since: at least as many as
  // are pending now.
  std::size_t pendingAtCheck_ = 0;
  std::size_t connectsSinceCheck_ = 0;
  std::uint32_t checkIntervalMs_ = 50;
  std::uint32_t lastCheck_ = 0;
  std::vector<TransportEvent> pending_;  // our own disconnect()s, reported at the next poll
  bool outputQueued_ = false;            // flushInNextPoll: flush() was called, wait() not yet
  EnetCounters counters_;
};

class EnetClientTransport;

// One UDP socket carrying many client connections, for programs that run many clients (the load
// generator). Its owner calls service() and flush(); the transports' poll() only hand over what
// service() dispatched to them.
class EnetClientHost {
 public:
  static std::shared_ptr<EnetClientHost> create(const EnetOptions& options, std::string& error);
  ~EnetClientHost();
  EnetClientHost(const EnetClientHost&) = delete;
  EnetClientHost& operator=(const EnetClientHost&) = delete;

  // Sends what is queued and dispatches arrivals to their transports, waiting up to timeoutMs
  // for the first one.
  void service(int timeoutMs);
  void flush();
  const EnetCounters& counters() const { return counters_; }
  const EnetOptions& options() const { return options_; }
  bool batchingDatagrams() const { return batch_ != nullptr; }

 private:
  friend class EnetClientTransport;
  EnetClientHost(ENetHost* host, const EnetOptions& options);
  void dispatch(ENetEvent& event);
  // Drops connections whose server went silent, at most every checkIntervalMs_.
  void check();

  ENetHost* host_ = nullptr;
  std::unique_ptr<DatagramBatch> batch_;
  EnetOptions options_;
  EnetCounters counters_;
  std::uint32_t checkIntervalMs_ = 50;
  std::uint32_t lastCheck_ = 0;
};

class EnetClientTransport final : public ClientTransport {
 public:
  // With its own socket, opened on connect; poll() services it.
  explicit EnetClientTransport(EnetOptions options = {});
  // On a shared host whose owner services it.
  explicit EnetClientTransport(std::shared_ptr<EnetClientHost> host);
  ~EnetClientTransport() override;
  EnetClientTransport(const EnetClientTransport&) = delete;
  EnetClientTransport& operator=(const EnetClientTransport&) = delete;

  // address is "host:port"; false when malformed, unresolvable, or already connecting.
  bool connect(const std::string& address) override;
  void send(std::span<const std::uint8_t> payload, Delivery delivery) override;
  void disconnect() override;
  void poll(std::vector<TransportEvent>& out) override;
  void flush() override;
  double roundTripMs() const override;
  double secondsSinceAcknowledged() const override;

  // Waits up to timeoutMs for traffic on its own socket; does nothing on a shared host.
  void wait(int timeoutMs);
  bool isConnected() const { return peer_ != nullptr && connected_; }

 private:
  friend class EnetClientHost;
  void onEvent(ENetEvent& event);
  void onSilence();
  void detach();

  std::shared_ptr<EnetClientHost> host_;
  bool ownsHost_ = false;
  EnetOptions options_;
  ENetPeer* peer_ = nullptr;
  bool connected_ = false;
  std::uint32_t connectedAt_ = 0;  // ENet's clock
  std::vector<TransportEvent> inbox_;
};

}  // namespace kh::relay
