#pragma once
// In-process network in virtual time for tests, benchmarks and headless matches. One owner
// advances the clock; messages travel with per-link latency, jitter, loss and partitions, and the
// same seed gives the same deliveries.
//
// Typical use:
//   SimNetwork net(seed);
//   auto server = net.createServer();            // address SimNetwork::kDefaultServerAddress
//   auto client = net.createClient();
//   client->connect(SimNetwork::kDefaultServerAddress);
//   net.setLatency(client->link(), 0.05);
//   each step: net.advanceTo(now); then poll/tick the endpoints; their sends leave at `now`.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "relay/transport/transport.h"

namespace kh::relay {

// One per client endpoint: the path between that client and whichever server it talks to.
using SimLinkId = std::uint32_t;

struct LinkConditions {
  double latencySeconds = 0.0;  // one way
  double jitterSeconds = 0.0;   // extra one-way delay drawn uniformly from [0, jitter)
  double lossRate = 0.0;        // chance that one transmission is lost, 0 to 1
};

struct SimNetworkOptions {
  LinkConditions defaultConditions{};  // for clients created without their own
  // A link that carries nothing this long (cut, or a reliable message lost again and again)
  // ends in Disconnected with Timeout on both sides, as a real peer times out. A connect that
  // gets no answer this long ends in ConnectFailed.
  double timeoutSeconds = 10.0;
  // Wait before the first retransmission of a lost reliable message; doubles on each further
  // loss up to one second. Never less than one round trip of the link.
  double retransmitSeconds = 0.1;
  std::size_t maxMessageBytes = kMaxMessageBytes;
};

struct SimNetworkStats {
  std::uint64_t reliableDelivered = 0;
  std::uint64_t unreliableDelivered = 0;
  std::uint64_t retransmissions = 0;        // lost reliable transmissions, sent again
  std::uint64_t unreliableLost = 0;         // lost to the loss rate or to a cut link
  std::uint64_t unreliableStale = 0;        // arrived after a newer one and was dropped
  std::uint64_t sentWithoutConnection = 0;  // sent while not connected, dropped
  std::uint64_t oversizedRejected = 0;      // over maxMessageBytes, refused at send
  std::uint64_t timeouts = 0;               // connections ended by a timeout
};

class SimServerTransport;
class SimClientTransport;

class SimNetwork {
 public:
  static constexpr std::string_view kDefaultServerAddress = "sim:relay";

  explicit SimNetwork(std::uint64_t seed, SimNetworkOptions options = {});
  ~SimNetwork();
  SimNetwork(const SimNetwork&) = delete;
  SimNetwork& operator=(const SimNetwork&) = delete;

  // Several servers may live on one network, each under its own address. Throws
  // std::invalid_argument when the address is taken.
  std::unique_ptr<SimServerTransport> createServer(
      std::string address = std::string(kDefaultServerAddress));
  std::unique_ptr<SimClientTransport> createClient();
  std::unique_ptr<SimClientTransport> createClient(const LinkConditions& conditions);

  // Delivers everything due up to `seconds`. Time never goes back: an earlier value is ignored.
  void advanceTo(double seconds);
  void advanceBy(double seconds);
  double now() const;

  void setConditions(SimLinkId link, const LinkConditions& conditions);
  LinkConditions conditions(SimLinkId link) const;
  void setLatency(SimLinkId link, double oneWaySeconds);
  void setJitter(SimLinkId link, double seconds);
  void setLoss(SimLinkId link, double rate);
  // Sets the conditions of every existing link and of links created later.
  void setAllConditions(const LinkConditions& conditions);

  // Cuts a link both ways (nothing gets through until restored) or restores it. Reliable
  // messages held by the cut arrive after it heals, in order; a cut longer than the timeout ends
  // the connection. A cut link stays cut across reconnects of the same client.
  void setPartitioned(SimLinkId link, bool cut);
  bool isPartitioned(SimLinkId link) const;

  SimNetworkStats stats() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class SimServerTransport final : public ServerTransport {
 public:
  SimServerTransport(std::shared_ptr<SimNetwork::State> state, std::uint32_t endpoint);
  ~SimServerTransport() override;
  SimServerTransport(const SimServerTransport&) = delete;
  SimServerTransport& operator=(const SimServerTransport&) = delete;

  void send(ConnectionId connection, std::span<const std::uint8_t> payload,
            Delivery delivery) override;
  void disconnect(ConnectionId connection) override;
  void poll(std::vector<TransportEvent>& out) override;
  void flush() override {}  // sends leave at once

  const std::string& address() const;
  // The client link behind a server-side connection, or 0 when the connection is unknown.
  SimLinkId linkOf(ConnectionId connection) const;

 private:
  std::shared_ptr<SimNetwork::State> state_;
  std::uint32_t endpoint_;
};

class SimClientTransport final : public ClientTransport {
 public:
  SimClientTransport(std::shared_ptr<SimNetwork::State> state, std::uint32_t endpoint);
  ~SimClientTransport() override;
  SimClientTransport(const SimClientTransport&) = delete;
  SimClientTransport& operator=(const SimClientTransport&) = delete;

  // False when a connection is already open or under way.
  bool connect(const std::string& address) override;
  void send(std::span<const std::uint8_t> payload, Delivery delivery) override;
  void disconnect() override;
  void poll(std::vector<TransportEvent>& out) override;
  void flush() override {}  // sends leave at once
  // The link's nominal round trip: twice the latency plus the mean jitter both ways.
  double roundTripMs() const override;

  SimLinkId link() const { return endpoint_; }
  bool isConnected() const;

 private:
  std::shared_ptr<SimNetwork::State> state_;
  std::uint32_t endpoint_;
};

}  // namespace kh::relay
