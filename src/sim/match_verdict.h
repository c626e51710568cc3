#pragma once
// Whether a match of several peers came together: every peer in one room, that room holding every
// player of the match, every peer holding every player's character, and one master client that
// all of them agree on; and whether they see the same world: every peer of a room that reports a
// world digest reports the same one. Each peer sitting in a room of its own with its own
// character is a failed match, not a passed one. A peer that escaped may have left the room; it
// is then no longer one of the players the others should see.
//
// Judged from what the peers of this process see: a process that runs one peer of a match
// against a relay program checks its view of the room against the number of players expected.
// Such processes do not end at the same instant, and the last to end sees the others gone, so
// for them the match passes when their peers once all met (MatchRecord) and stayed in that room.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kh::sim {

// One peer's view at the end of a match.
struct PeerView {
  std::string peer;  // name, for the problems
  bool inRoom = false;
  std::string room;
  int actor = 0;
  bool master = false;               // this peer is the master client
  int masterActor = 0;               // the master client as this peer's room knows it; 0: none
  std::vector<int> roomActors;       // the active players of the room as this peer knows it
  std::vector<int> characterActors;  // the players whose character this peer holds
  bool escaped = false;              // this peer's player escaped
  // One hash of the shared world as this peer sees it; none where it has no map.
  std::optional<std::uint64_t> worldDigest;
};

struct MatchVerdict {
  std::vector<std::string> rooms;  // the rooms the peers are in, in order of first sight
  bool oneRoom = false;            // every peer is in the same room
  int masters = 0;                 // peers that are the master client
  bool sameWorld = true;           // no two peers of a room report different digests
  bool passed = false;
  std::vector<std::string> problems;  // one line each; empty when passed
};

// `expectedPlayers` is the number of players of the whole match (the peers here when 0).
MatchVerdict judgeMatch(const std::vector<PeerView>& peers, int expectedPlayers = 0);

// Follows a match to remember the first moment at which it had come together.
class MatchRecord {
 public:
  explicit MatchRecord(int expectedPlayers = 0) : expectedPlayers_(expectedPlayers) {}

  // The views at match time `t`; only the first moment that passes is kept.
  void observe(double t, const std::vector<PeerView>& peers);
  bool met() const { return met_; }
  double metAt() const { return metAt_; }

  // With every player here, the views at the end are judged as they are. With some playing
  // elsewhere, the match passes when it met and every peer here is still in the room where it
  // met; the players of the other processes may have ended first.
  MatchVerdict judgeEnd(const std::vector<PeerView>& peers) const;

 private:
  int expectedPlayers_;
  bool met_ = false;
  double metAt_ = 0;
  std::string metRoom_;
};

}  // namespace kh::sim
