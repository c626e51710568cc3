#pragma once
// The room directory of several relay processes, in Redis. Each relay writes a listing per
// room it holds, as a hash that expires after the lease unless the relay renews it (every third
// of the lease), so the rooms of a relay that stops leave every list within the lease. Claims,
// updates, join-random and the list are each one Lua script, so that each is one atomic step
// of the store; join-random holds the joiner's seat in the listing it picks, or claims the new
// room's listing, in that one step, across all relays.
//
// Keys, under the prefix: room:<name> (the listing; m:<key> fields hold the encoded values
// join-random compares), visible and joinable (sorted sets of names by creation order), by:<key>=
// <value> (the joinable rooms listing that value, through which join-random looks for its first
// expected key), order (the creation counter). Entries whose listing expired are dropped by the
// scripts that meet them.
//
// Calls block the relay's thread for one round trip to the store; changes of this relay's rooms
// are sent together in the next call or tick. Without the store (down, restarted, slow past the
// timeout) the directory serves this relay's own rooms from its copy of their listings, and tries
// again every retry interval; once back, it lists them all again, so a restarted store is filled
// again within one retry. The lobby's view of other relays' rooms is fetched while the relay has
// peers in the lobby, at most every listRefreshSeconds.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "relay/directory/room_directory.h"

struct redisContext;
struct redisReply;

namespace kh::relay {

struct RedisDirectoryOptions {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string relayAddress;         // this relay, as listings name it
  double leaseSeconds = 10.0;       // a stopped relay's rooms are gone from the lists within it
  double timeoutSeconds = 0.25;     // of connecting and of each call; past it the store is lost
  double retrySeconds = 1.0;        // between attempts to reach a lost store
  double listRefreshSeconds = 0.5;  // the lobby's view of other relays' rooms is at most this old
  std::string keyPrefix = "keyhouse:";
};

// Reads "redis://HOST:PORT" (the port defaults to 6379), optionally with "?lease_ms=N"; nullopt
// with the reason otherwise.
std::optional<RedisDirectoryOptions> parseRedisUrl(std::string_view url, std::string& error);

struct RedisDirectoryCounters {
  std::uint64_t calls = 0;      // round trips to the store
  std::uint64_t failures = 0;   // calls that found the store lost
  std::uint64_t connects = 0;   // times the store was reached (again)
  std::uint64_t relisted = 0;   // listings written again after the store lost them
  std::uint64_t conflicts = 0;  // listings of ours whose name another relay held meanwhile
};

class RedisRoomDirectory final : public RoomDirectory {
 public:
  // Reaches the store at once; when it cannot, it serves this relay's rooms alone until it can.
  explicit RedisRoomDirectory(RedisDirectoryOptions options);
  ~RedisRoomDirectory() override;
  RedisRoomDirectory(const RedisRoomDirectory&) = delete;
  RedisRoomDirectory& operator=(const RedisRoomDirectory&) = delete;

  bool connected() const { return context_ != nullptr; }
  const RedisDirectoryCounters& counters() const { return counters_; }

  const std::string& relayAddress() const override { return options_.relayAddress; }
  ClaimOutcome claim(const RoomListing& room) override;
  void update(const RoomListing& room) override;
  void release(const std::string& name) override;
  std::optional<RoomListing> find(const std::string& name) override;
  MatchOutcome match(const RoomQuery& query, const RoomListing* create) override;
  void forEachVisible(std::size_t limit,
                      const std::function<void(const RoomListing&)>& visit) override;
  std::uint64_t version() const override { return version_; }
  void tick(double now, bool listWanted) override;

 private:
  struct ReplyFree {
    void operator()(redisReply* reply) const;
  };
  using Reply = std::unique_ptr<redisReply, ReplyFree>;

  bool reach();
  void lose();
  // One command, with the changes waiting ahead of it in the same round trip; null when the
  // store is lost (it is then dropped).
  Reply call(const std::vector<std::string>& args);
  void append(const std::vector<std::string>& args);
  Reply next();
  // The changes waiting: appended (their names returned), then their answers read.
  std::vector<std::string> appendChanges();
  bool readChanges(const std::vector<std::string>& names);
  // Sends the changes waiting, in one round trip.
  void flush();
  void appendListing(std::vector<std::string>& args, const RoomListing& room) const;
  std::optional<RoomListing> listingFrom(const std::string& name, const redisReply* fields) const;
  void renew();
  void refreshList();
  // Without the store: this relay's rooms only.
  MatchOutcome matchHere(const RoomQuery& query, const RoomListing* create);

  RedisDirectoryOptions options_;
  redisContext* context_ = nullptr;
  RedisDirectoryCounters counters_;
  double now_ = 0;
  double retryAt_ = 0;
  double renewAt_ = 0;
  double listedAt_ = -1e9;
  std::uint64_t version_ = 1;
  std::uint64_t localOrder_ = 1ull << 62;              // for rooms made while the store was lost
  std::unordered_map<std::string, RoomListing> mine_;  // this relay's rooms
  std::unordered_set<std::string> dirty_;  // names whose listing the store is to hear of
  std::vector<RoomListing> others_;        // other relays' visible rooms, as last fetched
  std::string listedDigest_;               // of the last fetch, to tell a change
};

}  // namespace kh::relay
