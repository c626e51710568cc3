#pragma once
// The room directory: where every relay lists the rooms it holds, so that join by name,
// join-random and the lobby's list see the rooms of all relays, and a client whose room lives
// on another relay is sent there (the relay answers with a redirect naming that relay).
//
// The rooms themselves (members, properties, objects, calls) stay in the relay that holds them;
// the directory keeps one listing of each: what the lobby shows and what join-random matches.
// One RelayCore (a relay, or one worker of a relay) holds one RoomDirectory and calls it on its
// own thread only; directories of several relays share their listings:
//   MemoryRoomDirectory  one process, the embedded default; attach() gives another worker a
//                        handle on the same listings.
//   RedisRoomDirectory   several processes (relay/directory/redis): listings in Redis under a
//                        lease that each relay renews, so a relay that stops loses its rooms.
//
// Join-random is one step of the directory (match): the oldest open, visible listing with room
// left whose listed properties hold every expected value gets a seat held for the joiner; else,
// when the caller asks, a listing for a new room of this relay is claimed in the same step. Two
// players who ask at once, on one relay or on two, meet in one room.
//
// A directory that cannot reach its store answers from this relay's own rooms, so the relay
// goes on serving them alone until the store is back; then it lists them again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "relay/wire/protocol.h"

namespace kh::relay {

// One room as every relay sees it.
struct RoomListing {
  std::string name;
  // Where the room lives: "host:port", or ":port" for the host the client reached this relay on.
  std::string relay;
  // What join-random compares the expected values with: the lobby-visible properties, and
  // those a room made by join-random was made to hold (not shown in the lobby).
  Properties lobbyProperties;
  Properties matchedProperties;
  int activePlayers = 0;  // shown in the lobby
  int members = 0;        // inactive ones included, and seats held for joiners on their way
  int capacity = 0;       // members it holds
  int maxPlayers = 0;     // as the room was made; 0: none asked
  bool open = true;
  bool visible = true;
  std::uint64_t order = 0;  // creation order, set by the directory

  bool joinable() const { return open && visible && members < capacity; }
  RoomInfo info() const;
};

// What join-random asks for.
struct RoomQuery {
  Properties expected;
  int expectedMaxPlayers = 0;  // 0: any size

  bool matches(const RoomListing& room) const;
};

struct ClaimOutcome {
  bool claimed = true;
  RoomListing holder;  // when not claimed: the listing that holds the name
};

struct MatchOutcome {
  enum class Kind : std::uint8_t {
    None,       // nothing fits, and nothing was to be made
    Found,      // room: a listing that fits, with a seat held for the joiner
    Created,    // the listing asked for is claimed for this relay
    NameTaken,  // nothing fits and the name asked for is held: room is its holder
  };
  Kind kind = Kind::None;
  RoomListing room;
};

class RoomDirectory {
 public:
  virtual ~RoomDirectory() = default;

  // This relay's address, as listings and redirects name it.
  virtual const std::string& relayAddress() const = 0;

  // Lists a new room of this relay under its name, unless another listing holds it.
  virtual ClaimOutcome claim(const RoomListing& room) = 0;
  // A room of this relay changed (players, open, visible, listed properties).
  virtual void update(const RoomListing& room) = 0;
  // A room of this relay is gone.
  virtual void release(const std::string& name) = 0;
  // The listing of a room on any relay.
  virtual std::optional<RoomListing> find(const std::string& name) = 0;
  // Join-random in one step; with create, a listing that is claimed when nothing fits.
  virtual MatchOutcome match(const RoomQuery& query, const RoomListing* create) = 0;
  // Visible listings of every relay, oldest first, at most limit.
  virtual void forEachVisible(std::size_t limit,
                              const std::function<void(const RoomListing&)>& visit) = 0;
  // Changes whenever the visible listings may have changed, so the core knows to send the
  // lobby a new list.
  virtual std::uint64_t version() const = 0;
  // Renews leases and reaches the store again; now is the relay's clock. listWanted: the
  // relay has peers in the lobby, so other relays' changes are worth fetching.
  virtual void tick(double now, bool listWanted) {
    (void)now;
    (void)listWanted;
  }
};

}  // namespace kh::relay
