#pragma once
// Byte transports between relay clients and the relay server. The room logic speaks through
// these; it does not know whether the bytes cross UDP or the in-process simulated network.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kh::relay {

using ConnectionId = std::uint32_t;

// Largest payload a transport sends or accepts; bigger ones are refused before any allocation.
inline constexpr std::size_t kMaxMessageBytes = 256 * 1024;

enum class Delivery : std::uint8_t {
  Reliable,    // arrives once, in order with every other reliable message of the link
  Unreliable,  // may be lost; a message older than one already delivered is dropped
};

// Why a connection ended. A server sees exactly one Disconnected after each Connected; a client
// sees exactly one Disconnected for each connect() that returned true, also when it never got
// through (ConnectFailed) and when it closed the connection itself (ClosedLocally).
enum class DisconnectReason : std::uint8_t {
  None,           // not a Disconnected event
  ClosedLocally,  // this side called disconnect()
  ClosedByPeer,   // the other side called disconnect()
  Timeout,        // the other side stopped answering
  ConnectFailed,  // no server answered the connect
};

struct TransportEvent {
  enum class Kind : std::uint8_t { Connected, Disconnected, Received };
  Kind kind = Kind::Received;
  ConnectionId connection = 0;  // server side: which client; client side: always 0
  std::vector<std::uint8_t> payload;
  Delivery delivery = Delivery::Reliable;
  DisconnectReason reason = DisconnectReason::None;  // set on Disconnected
};

class ServerTransport {
 public:
  virtual ~ServerTransport() = default;
  virtual void send(ConnectionId connection, std::span<const std::uint8_t> payload,
                    Delivery delivery) = 0;
  virtual void disconnect(ConnectionId connection) = 0;
  // Appends what arrived since the last poll.
  virtual void poll(std::vector<TransportEvent>& out) = 0;
  // Pushes queued outgoing messages onto the link now.
  virtual void flush() = 0;
  // Blocks up to timeoutMs for traffic (real transports); a simulated one returns at once.
  virtual void wait(int timeoutMs) { (void)timeoutMs; }
};

class ClientTransport {
 public:
  virtual ~ClientTransport() = default;
  // Starts connecting; a Connected or Disconnected event follows through poll.
  virtual bool connect(const std::string& address) = 0;
  virtual void send(std::span<const std::uint8_t> payload, Delivery delivery) = 0;
  virtual void disconnect() = 0;
  virtual void poll(std::vector<TransportEvent>& out) = 0;
  virtual void flush() = 0;
  virtual double roundTripMs() const = 0;
  // Seconds since the other end last acknowledged anything on this link, which proves that it
  // hears this client and that the way back works; negative when the transport cannot tell.
  virtual double secondsSinceAcknowledged() const { return -1; }
};

}  // namespace kh::relay
