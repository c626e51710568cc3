/*
 * Turns what several peers saw of one match into a verdict, whose problems decide whether it
 * passed. judgeMatch checks rooms, players, characters and the master, then hands the same verdict
 * to judgeDigests for the world comparison. MatchRecord runs that judgement during the match and
 * keeps the time and room of the first pass. judgeEnd needs both when some players run elsewhere,
 * so observe has to be called while the peers are still together.
 */
#include "sim/match_verdict.h"

#include <algorithm>
#include <set>

namespace kh::sim {
namespace {

bool contains(const std::vector<int>& values, int value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// Sixteen digits whatever the value, filled from the right with the lowest four bits first: 7
// becomes fifteen zeros and a 7.
std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return out;
}

// Peers of one room that report different digests see different worlds.
void judgeDigests(const std::vector<PeerView>& peers, MatchVerdict& verdict) {
  // A room enters the list through a peer that reports a digest, so a room where nobody has one is
  // not judged.
  std::vector<std::string> rooms;
  for (const auto& peer : peers)
    if (peer.inRoom && peer.worldDigest &&
        std::find(rooms.begin(), rooms.end(), peer.room) == rooms.end())
      rooms.push_back(peer.room);
  for (const auto& room : rooms) {
    // The set folds equal digests together, so digests 7 and 7 leave one entry and 7 and 8 leave
    // two. The list beside it keeps each reporting peer for the message.
    std::set<std::uint64_t> digests;
    std::vector<std::string> seen;
    for (const auto& peer : peers)
      if (peer.inRoom && peer.room == room && peer.worldDigest) {
        digests.insert(*peer.worldDigest);
        seen.push_back(peer.peer + " " + hex(*peer.worldDigest));
      }
    // This can lower sameWorld but never raises it, so the caller must hand over a verdict that
    // still says true.
    if (digests.size() > 1) {
      verdict.sameWorld = false;
      verdict.problems.push_back("the peers of room " + room +
                                 " see different worlds: " + joined(seen));
    }
  }
}

}  // namespace

MatchVerdict judgeMatch(const std::vector<PeerView>& peers, int expectedPlayers) {
  MatchVerdict verdict;
  // Without peers the early return leaves passed at its default of false.
  if (peers.empty()) {
    verdict.problems.push_back("no peers");
    return verdict;
  }
  // Peers that escaped and went are no longer players of the room.
  int gone = 0;
  for (const auto& peer : peers) gone += peer.escaped && !peer.inRoom ? 1 : 0;
  // With 4 players expected and one escaped and gone, the others should see 3. Someone who escaped
  // but is still in the room counts as a player.
  const int expected =
      (expectedPlayers > 0 ? expectedPlayers : static_cast<int>(peers.size())) - gone;

  bool everyoneInRoom = true;
  for (const auto& peer : peers) {
    if (peer.escaped && !peer.inRoom) continue;
    if (!peer.inRoom) {
      everyoneInRoom = false;
      verdict.problems.push_back(peer.peer + " is in no room");
      continue;
    }
    if (std::find(verdict.rooms.begin(), verdict.rooms.end(), peer.room) == verdict.rooms.end())
      verdict.rooms.push_back(peer.room);
  }
  // A peer in no room adds nothing to the list of rooms, so a single entry there does not prove
  // that everyone is in it.
  verdict.oneRoom = everyoneInRoom && verdict.rooms.size() == 1;
  if (verdict.rooms.size() > 1)
    verdict.problems.push_back("the peers are in " + std::to_string(verdict.rooms.size()) +
                               " rooms: " + joined(verdict.rooms));

  std::set<int> masterActors;
  for (const auto& peer : peers) {
    if (!peer.inRoom) continue;
    if (peer.master) ++verdict.masters;
    if (static_cast<int>(peer.roomActors.size()) != expected)
      verdict.problems.push_back(peer.peer + " sees " + std::to_string(peer.roomActors.size()) +
                                 " of " + std::to_string(expected) + " players in room " +
                                 peer.room);
    std::vector<std::string> missing;
    for (int actor : peer.roomActors)
      if (!contains(peer.characterActors, actor)) missing.push_back(std::to_string(actor));
    if (!missing.empty())
      verdict.problems.push_back(peer.peer + " lacks the character of actor " + joined(missing));
    // Actor 0 goes in as well, so a peer that knows no master disagrees with one that does.
    masterActors.insert(peer.masterActor);
    if (peer.masterActor == 0 || !contains(peer.roomActors, peer.masterActor))
      verdict.problems.push_back(peer.peer + " sees no master client among the players");
  }
  if (masterActors.size() > 1)
    verdict.problems.push_back("the peers disagree on the master client");
  // With every player here, one of them is the master; with some elsewhere, at most one.
  const bool allHere = expected == static_cast<int>(peers.size()) - gone;
  // One peer here out of 4 expected may be the master or not, so 0 and 1 both fit; two of two need
  // exactly 1. When everyone has escaped and gone, expected is 0 and no master is asked for.
  if (expected > 0 && (allHere ? verdict.masters != 1 : verdict.masters > 1))
    verdict.problems.push_back(std::to_string(verdict.masters) + " peers are the master client");
  judgeDigests(peers, verdict);

  verdict.passed = verdict.problems.empty();
  return verdict;
}

void MatchRecord::observe(double t, const std::vector<PeerView>& peers) {
  // Once met, later views are not judged, so the recorded time and room stay those of the first
  // pass.
  if (met_) return;
  auto verdict = judgeMatch(peers, expectedPlayers_);
  if (!verdict.passed) return;
  met_ = true;
  metAt_ = t;
  metRoom_ = verdict.rooms.front();
}

MatchVerdict MatchRecord::judgeEnd(const std::vector<PeerView>& peers) const {
  auto verdict = judgeMatch(peers, expectedPlayers_);
  // This compares with the full number of peers, escaped ones included, as expectedPlayers_ counts
  // the whole match.
  const bool allHere = expectedPlayers_ <= 0 || expectedPlayers_ == static_cast<int>(peers.size());
  if (allHere) return verdict;
  if (!met_) {
    verdict.passed = false;
    verdict.problems.push_back("the " + std::to_string(expectedPlayers_) +
                               " players never met in one room");
    return verdict;
  }
  // Players elsewhere who ended first make the peers here complain of missing players, so those
  // problems are dropped. That also drops the digest problems, which is why sameWorld is reset and
  // judgeDigests runs again below.
  verdict.problems.clear();
  verdict.sameWorld = true;
  for (const auto& peer : peers)
    if ((!peer.inRoom || peer.room != metRoom_) && !(peer.escaped && !peer.inRoom))
      verdict.problems.push_back(peer.peer + " is no longer in room " + metRoom_);
  judgeDigests(peers, verdict);
  verdict.passed = verdict.problems.empty();
  return verdict;
}

}  // namespace kh::sim
