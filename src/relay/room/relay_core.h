#pragma once
// The relay server as a library: peers, lobby, matchmaking and the room logic, driven by
// tick(). One deterministic state machine serves the relay program, the client's offline mode
// and the tests. It trusts no client: the sender of every forwarded message is stamped here,
// authority is checked here, and a malformed message is dropped and counted without touching
// anybody else.
//
// Threading: one thread calls tick(); nothing here locks.

#include <cstdint>
#include <memory>
#include <string>

#include "relay/room/room_directory.h"
#include "relay/room/secret_random.h"
#include "relay/transport/transport.h"
#include "relay/wire/protocol.h"

namespace kh::relay {

// Bounds on what the relay keeps and sends. Whatever would pass one is refused with an answer
// and counted; RelayStats shows them with their use.
struct RelayLimits {
  // One peer: what the relay has sent it and cannot assume gone yet, reckoning that every link
  // carries queueDrainBytesPerSecond. A peer whose queue would pass maxQueuedBytes cannot keep
  // up: it is told why and disconnected, and may rejoin.
  std::size_t maxQueuedBytes = 8 << 20;
  double queueDrainBytesPerSecond = 1 << 20;
};

struct RelayConfig {
  std::string region = "eu";
  std::string appId = "keyhouse";
  std::string appVersion = "1";
  int maxUsers = 0;               // concurrent peers; beyond it a hello is refused with cause 12
  int serializationRate = 10;     // serialised states per second the clients are told to send
  double peerTimeoutSeconds = 0;  // silence after which a peer is dropped; 0: rely on transport
  double roomListInterval = 1.0;  // seconds between room list refreshes to lobby members
  std::size_t maxRoomListEntries = 500;
  // Key the core's secrets (rejoin tokens, server-made room names and user ids). The real
  // server passes 32 bytes of the operating system's entropy in secret; tests fix tokenSeed
  // for a deterministic core. With both left zero the core draws a key from the system's
  // entropy source itself.
  SecretKey secret{};
  std::uint64_t tokenSeed = 0;
  RelayLimits limits;
};

struct RelayStats {
  std::size_t rooms = 0;
  std::size_t peers = 0;
  std::uint64_t messagesIn = 0;
  std::uint64_t messagesOut = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t droppedMalformed = 0;     // undecodable, oversized or wrong version
  std::uint64_t refused = 0;              // well-formed but not allowed (authority, state, limits)
  std::uint64_t overloadDisconnects = 0;  // peers that could not keep up with their queue
  RelayLimits limits;                     // in force
};

class RelayCore {
 public:
  // The directory defaults to a LocalRoomDirectory.
  RelayCore(ServerTransport& transport, RelayConfig config,
            std::unique_ptr<RoomDirectory> directory = nullptr);
  ~RelayCore();
  RelayCore(const RelayCore&) = delete;
  RelayCore& operator=(const RelayCore&) = delete;

  // Polls the transport, handles what arrived, expires time-to-lives, refreshes room lists and
  // flushes. nowSeconds is the server clock handed to clients; it must not go backwards.
  void tick(double nowSeconds);

  // Handles one transport event at the current clock (used by tick, fuzzing and tests).
  void handle(const TransportEvent& event);

  RelayStats stats() const;
  const RelayConfig& config() const;
  RoomDirectory& directory();
  double now() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kh::relay
