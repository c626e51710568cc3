#pragma once
// An in-memory network between one server transport and any number of client transports.
// Messages wait in queues until the other side polls; nothing is lost or reordered. The
// client's offline mode runs its local room on it, and tests use it for several clients.

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "relay/transport/transport.h"

namespace kh::relay {

class LoopbackNetwork;

class LoopbackServerTransport final : public ServerTransport {
 public:
  explicit LoopbackServerTransport(LoopbackNetwork& network) : network_(network) {}
  void send(ConnectionId connection, std::span<const std::uint8_t> payload,
            Delivery delivery) override;
  void disconnect(ConnectionId connection) override;
  void poll(std::vector<TransportEvent>& out) override;
  void flush() override {}

 private:
  friend class LoopbackNetwork;
  LoopbackNetwork& network_;
  std::deque<TransportEvent> inbox_;
};

class LoopbackClientTransport final : public ClientTransport {
 public:
  LoopbackClientTransport(LoopbackNetwork& network, ConnectionId id) : network_(network), id_(id) {}
  ~LoopbackClientTransport() override;
  bool connect(const std::string& address) override;
  void send(std::span<const std::uint8_t> payload, Delivery delivery) override;
  void disconnect() override;
  void poll(std::vector<TransportEvent>& out) override;
  void flush() override {}
  double roundTripMs() const override { return 0; }

  ConnectionId id() const { return id_; }
  bool connected() const { return connected_; }
  // Cuts the link as a network failure would: both sides see a timeout.
  void cut();
  // Messages sent from now on are lost (the link stays up), as a silent network would.
  void setSilent(bool silent) { silent_ = silent; }

 private:
  friend class LoopbackNetwork;
  friend class LoopbackServerTransport;
  LoopbackNetwork& network_;
  ConnectionId id_;
  bool connected_ = false;
  bool silent_ = false;
  std::deque<TransportEvent> inbox_;
};

class LoopbackNetwork {
 public:
  LoopbackNetwork();
  ~LoopbackNetwork();
  LoopbackServerTransport& server() { return *server_; }
  std::unique_ptr<LoopbackClientTransport> createClient();
  // Raw bytes from a client, as if it had sent them (tests of malformed input).
  void injectFromClient(ConnectionId connection, std::vector<std::uint8_t> payload);

 private:
  friend class LoopbackServerTransport;
  friend class LoopbackClientTransport;
  void serverEvent(TransportEvent event);
  std::unique_ptr<LoopbackServerTransport> server_;
  std::unordered_map<ConnectionId, LoopbackClientTransport*> clients_;
  ConnectionId nextId_ = 1;
};

}  // namespace kh::relay
