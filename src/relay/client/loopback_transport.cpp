/*
 * Carries messages between one server transport and its clients through queues in memory, with no
 * threads or sockets. A client call puts a TransportEvent in the server's inbox and a server call
 * puts one in the client's; the receiver takes them out when it polls. The two sides reach each
 * other through the shared network, where clients_ maps the current connection id to the client
 * object. Closing a live link puts a Disconnected event in both inboxes, behind the messages
 * already waiting there.
 */
#include "relay/client/loopback_transport.h"

namespace kh::relay {

namespace {
TransportEvent event(TransportEvent::Kind kind, ConnectionId connection,
                     DisconnectReason reason = DisconnectReason::None) {
  TransportEvent e;
  e.kind = kind;
  e.connection = connection;
  e.reason = reason;
  return e;
}
}  // namespace

LoopbackNetwork::LoopbackNetwork() : server_(std::make_unique<LoopbackServerTransport>(*this)) {}
LoopbackNetwork::~LoopbackNetwork() {
  for (auto& [id, client] : clients_) client->connected_ = false;
}

std::unique_ptr<LoopbackClientTransport> LoopbackNetwork::createClient() {
  // The map holds a bare pointer while the caller owns the client; the client's destructor takes
  // its entry out again.
  auto client = std::make_unique<LoopbackClientTransport>(*this, nextId_++);
  clients_[client->id()] = client.get();
  return client;
}

void LoopbackNetwork::serverEvent(TransportEvent e) {
  server_->inbox_.push_back(std::move(e));
}

void LoopbackNetwork::injectFromClient(ConnectionId connection, std::vector<std::uint8_t> payload) {
  // The connection is not looked up, so the server gets the event even for an id it does not know.
  TransportEvent e = event(TransportEvent::Kind::Received, connection);
  e.payload = std::move(payload);
  serverEvent(std::move(e));
}

void LoopbackServerTransport::send(ConnectionId connection, std::span<const std::uint8_t> payload,
                                   Delivery delivery) {
  auto it = network_.clients_.find(connection);
  // A payload for a client that is gone or not connected is dropped without an event.
  if (it == network_.clients_.end() || !it->second->connected_) return;
  TransportEvent e = event(TransportEvent::Kind::Received, 0);
  e.payload.assign(payload.begin(), payload.end());
  e.delivery = delivery;
  it->second->inbox_.push_back(std::move(e));
}

void LoopbackServerTransport::disconnect(ConnectionId connection) {
  auto it = network_.clients_.find(connection);
  if (it == network_.clients_.end() || !it->second->connected_) return;
  it->second->connected_ = false;
  // The client hears ClosedByPeer and the server ClosedLocally, so both can tell who ended the
  // link.
  it->second->inbox_.push_back(
      event(TransportEvent::Kind::Disconnected, 0, DisconnectReason::ClosedByPeer));
  inbox_.push_back(
      event(TransportEvent::Kind::Disconnected, connection, DisconnectReason::ClosedLocally));
}

void LoopbackServerTransport::poll(std::vector<TransportEvent>& out) {
  while (!inbox_.empty()) {
    out.push_back(std::move(inbox_.front()));
    inbox_.pop_front();
  }
}

LoopbackClientTransport::~LoopbackClientTransport() {
  if (connected_)
    network_.serverEvent(
        event(TransportEvent::Kind::Disconnected, id_, DisconnectReason::ClosedByPeer));
  network_.clients_.erase(id_);
}

// Succeeds at once, but the Connected event waits for the next poll, behind what an earlier link
// left in the inbox.
bool LoopbackClientTransport::connect(const std::string& address) {
  (void)address;
  if (connected_) return false;
  // A fresh connection id each time, as a real server sees a new peer.
  network_.clients_.erase(id_);
  id_ = network_.nextId_++;
  network_.clients_[id_] = this;
  connected_ = true;
  silent_ = false;
  network_.serverEvent(event(TransportEvent::Kind::Connected, id_));
  inbox_.push_back(event(TransportEvent::Kind::Connected, 0));
  return true;
}

void LoopbackClientTransport::send(std::span<const std::uint8_t> payload, Delivery delivery) {
  // A silent client still counts as connected, so the server gets neither the message nor a
  // Disconnected event.
  if (!connected_ || silent_) return;
  TransportEvent e = event(TransportEvent::Kind::Received, id_);
  e.payload.assign(payload.begin(), payload.end());
  e.delivery = delivery;
  network_.serverEvent(std::move(e));
}

void LoopbackClientTransport::disconnect() {
  if (!connected_) return;
  connected_ = false;
  network_.serverEvent(
      event(TransportEvent::Kind::Disconnected, id_, DisconnectReason::ClosedByPeer));
  inbox_.push_back(event(TransportEvent::Kind::Disconnected, 0, DisconnectReason::ClosedLocally));
}

void LoopbackClientTransport::cut() {
  if (!connected_) return;
  connected_ = false;
  network_.serverEvent(event(TransportEvent::Kind::Disconnected, id_, DisconnectReason::Timeout));
  inbox_.push_back(event(TransportEvent::Kind::Disconnected, 0, DisconnectReason::Timeout));
}

void LoopbackClientTransport::poll(std::vector<TransportEvent>& out) {
  while (!inbox_.empty()) {
    out.push_back(std::move(inbox_.front()));
    inbox_.pop_front();
  }
}

}  // namespace kh::relay
