#pragma once
// The relay server as a library: peers, lobby, matchmaking and the room logic, driven by
// tick(). One deterministic state machine serves the relay program, the client's offline mode
// and the tests. It trusts no client: the sender of every forwarded message is stamped here,
// authority is checked here, and a malformed message is dropped and counted without touching
// anybody else.
//
// Threading: one thread calls tick(); nothing here locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "relay/directory/room_directory.h"
#include "relay/room/secret_random.h"
#include "relay/room/server_room.h"
#include "relay/transport/transport.h"
#include "relay/wire/protocol.h"

namespace kh::relay {

// Bounds on what the relay keeps and sends, so that a client that has gone leaves nothing
// unbounded behind. Whatever would pass one is refused with an answer and counted; RelayStats
// shows them with their use.
struct RelayLimits {
  // The whole process.
  std::size_t maxRooms = 5000;
  // Buffered calls and cached objects of every room together.
  std::size_t maxRetainedBytes = 256u << 20;

  // One room.
  int maxMembers = 16;  // inactive ones included; also the size of a room made without one
  int maxEmptyRoomTtlMs = 5 * 60 * 1000;
  std::size_t maxBufferedCalls = 4096;
  std::size_t maxBufferedBytes = 256u << 10;
  std::size_t maxObjects = 4096;
  std::size_t maxObjectBytes = 256u << 10;  // template names and data of its cached objects
  std::size_t maxViewOwners = 1024;         // owners moved on views never instantiated
  // A joiner gets every table of the room in one answer; at these sizes (with 16 members and
  // 1024 owner records) it always stays within what a reader takes.
  std::size_t maxRoomPropertyBytes = 16u << 10;
  std::size_t maxRoomPropertyElements = 4096;
  std::size_t maxPlayerPropertyBytes = 4u << 10;
  std::size_t maxPlayerPropertyElements = 512;

  // One peer: rejoin attempts within each window of the core's clock.
  int maxRejoinAttempts = 5;
  double rejoinWindowSeconds = 10;
  // One room: failed rejoins into it within each window, from all peers together, so that a
  // guesser who opens a fresh link for every few guesses is held too. Once spent, rejoins into
  // that room are refused unchecked until the window ends; a real player's client retries.
  int maxFailedRejoinsPerRoom = 20;
  // One peer: what the relay has sent it and cannot assume gone yet, reckoning that every link
  // carries queueDrainBytesPerSecond. A peer whose queue would pass maxQueuedBytes cannot keep
  // up: it is told why and disconnected, and may rejoin.
  std::size_t maxQueuedBytes = 8u << 20;
  double queueDrainBytesPerSecond = 1u << 20;
};

struct RelayConfig {
  std::string region = "eu";
  std::string appId = "keyhouse";
  std::string appVersion = "1";
  int maxUsers = 0;               // concurrent peers; beyond it a hello is refused with cause 12
  int serializationRate = 10;     // serialised states per second the clients are told to send
  double peerTimeoutSeconds = 0;  // silence after which a peer is dropped; 0: rely on transport
  double roomListInterval = 1.0;  // seconds between room list refreshes to lobby members
  // A member may take the master role for itself only once the relay has heard nothing from
  // the master this long (clients ping each second); the master may hand it on at any time.
  double masterQuietSeconds = 2.5;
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
  std::uint64_t limitRefusals = 0;        // requests refused by a limit (also in refused)
  std::uint64_t unsendable = 0;  // joins refused because the joiner could not read the answer
  std::uint64_t redirects = 0;   // joins answered with the relay that holds the room

  RelayLimits limits;       // in force, and their use:
  std::size_t members = 0;  // of every room, inactive ones included
  std::size_t bufferedCalls = 0;
  std::size_t objects = 0;
  std::size_t retainedBytes = 0;  // of buffered calls and cached objects
  std::size_t viewOwners = 0;
  std::size_t expiries = 0;  // armed time-to-lives of rooms and inactive players
};

class RelayCore {
 public:
  // The directory lists this relay's rooms for every relay that shares it and finds theirs;
  // it defaults to a MemoryRoomDirectory of this relay alone.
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
  // The rooms this relay holds (the directory lists them and other relays' too).
  void forEachRoom(const std::function<void(const ServerRoom&)>& visit) const;
  double now() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kh::relay
