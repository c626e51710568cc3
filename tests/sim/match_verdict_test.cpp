/*
 * Feeds hand-written peer views to the match judge and checks pass or fail, the list of problems
 * and the counts of rooms and masters. judgeMatch rates a single moment, while MatchRecord
 * collects views over time through observe() and then weighs the last ones in judgeEnd(). The
 * player count matters: when it is larger than the number of views, the other players run in other
 * processes, and having met earlier can make up for their absence at the end.
 */
#include <gtest/gtest.h>

#include "sim/match_verdict.h"

using namespace kh;

namespace {
// The `master` flag follows from the two numbers: actor 2 with master 1 is not master, actor 2
// with master 2 is. Giving views of one room different `master` values builds a disagreement.
sim::PeerView inRoom(const std::string& name, const std::string& room, int actor, int master,
                     std::vector<int> players, std::vector<int> characters) {
  return {.peer = name,
          .inRoom = true,
          .room = room,
          .actor = actor,
          .master = actor == master,
          .masterActor = master,
          .roomActors = std::move(players),
          .characterActors = std::move(characters)};
}
}  // namespace

TEST(MatchVerdict, JudgesTheViewsOfThePeers) {
  struct Case {
    const char* name;
    std::vector<sim::PeerView> peers;
    // 0 where the listed peers are the whole match, 3 where one peer is listed and two more run
    // elsewhere.
    int expectedPlayers;
    bool passes;
  };
  const std::vector<int> all = {1, 2, 3};
  // Each failing case breaks one thing. In "a character missing", for example, peer b sees actors
  // 1, 2 and 3 in the room but characters only for 1 and 2.
  const Case cases[] = {
      {"together",
       {inRoom("a", "r", 1, 1, all, all), inRoom("b", "r", 2, 1, all, all),
        inRoom("c", "r", 3, 1, all, all)},
       0,
       true},
      {"each alone with its own character",
       {inRoom("a", "r1", 1, 1, {1}, {1}), inRoom("b", "r2", 1, 1, {1}, {1}),
        inRoom("c", "r3", 1, 1, {1}, {1})},
       0,
       false},
      {"a character missing",
       {inRoom("a", "r", 1, 1, all, all), inRoom("b", "r", 2, 1, all, {1, 2}),
        inRoom("c", "r", 3, 1, all, all)},
       0,
       false},
      {"no agreement on the master",
       {inRoom("a", "r", 1, 1, all, all), inRoom("b", "r", 2, 2, all, all),
        inRoom("c", "r", 3, 1, all, all)},
       0,
       false},
      {"a peer in no room",
       {inRoom("a", "r", 1, 1, {1, 2}, {1, 2}), inRoom("b", "r", 2, 1, {1, 2}, {1, 2}),
        sim::PeerView{.peer = "c"}},
       0,
       false},
      // One process of a match that other processes share.
      {"one of three here, all met", {inRoom("b", "r", 2, 1, all, all)}, 3, true},
      {"one of three here, alone", {inRoom("b", "r", 1, 1, {1}, {1})}, 3, false},
  };
  for (const auto& c : cases) {
    auto verdict = sim::judgeMatch(c.peers, c.expectedPlayers);
    EXPECT_EQ(verdict.passed, c.passes)
        << c.name << ": " << testing::PrintToString(verdict.problems);
    // A failed verdict must say why, and a passed one must have nothing to report.
    EXPECT_EQ(verdict.problems.empty(), verdict.passed) << c.name;
  }
}

TEST(MatchVerdict, CountsRoomsAndMasters) {
  // Each room is sound by itself, with two players, two characters and one agreed master. The
  // match still fails because there are two rooms, and masters are counted across both: a and c
  // make 2.
  auto verdict = sim::judgeMatch(
      {inRoom("a", "north", 1, 1, {1, 2}, {1, 2}), inRoom("b", "north", 2, 1, {1, 2}, {1, 2}),
       inRoom("c", "south", 1, 1, {1, 2}, {1, 2}), inRoom("d", "south", 2, 1, {1, 2}, {1, 2})});
  EXPECT_FALSE(verdict.passed);
  EXPECT_FALSE(verdict.oneRoom);
  EXPECT_EQ(verdict.rooms, (std::vector<std::string>{"north", "south"}));
  EXPECT_EQ(verdict.masters, 2);
}

// One peer of a four-player match in this process; the other processes end when they will.
TEST(MatchRecord, APeerOfAMatchElsewherePassesOnceItMetAndStayed) {
  const std::vector<int> all = {1, 2, 3, 4};
  // The same peer at different moments. In `othersGone` it is still actor 3 in room "r" but has
  // become master itself, while `elsewhere` puts it in a new room under a new actor number.
  const auto alone = inRoom("c", "r", 3, 1, {3}, {3});
  const auto together = inRoom("c", "r", 3, 1, all, all);
  const auto othersGone = inRoom("c", "r", 3, 3, {3}, {3});
  const auto elsewhere = inRoom("c", "r2", 1, 1, {1}, {1});
  struct Case {
    const char* name;
    std::vector<sim::PeerView> seen;  // one view a second
    sim::PeerView end;
    bool passes;
  };
  // The first two cases end with the same view, so only the earlier meeting of all four separates
  // pass from fail. The last two did meet, but the peer did not stay in that room.
  const Case cases[] = {
      {"met, the others ended first", {alone, together, together}, othersGone, true},
      {"never met", {alone, alone, othersGone}, othersGone, false},
      {"met, then in another room", {alone, together}, elsewhere, false},
      {"met, then in no room", {alone, together}, sim::PeerView{.peer = "c"}, false},
  };
  for (const auto& c : cases) {
    sim::MatchRecord record(4);
    // The index serves as the time, so the views are one second apart starting at 0.
    for (std::size_t i = 0; i < c.seen.size(); ++i)
      record.observe(static_cast<double>(i), {c.seen[i]});
    auto verdict = record.judgeEnd({c.end});
    EXPECT_EQ(verdict.passed, c.passes)
        << c.name << ": " << testing::PrintToString(verdict.problems);
    EXPECT_EQ(verdict.problems.empty(), verdict.passed) << c.name;
  }
  sim::MatchRecord record(4);
  record.observe(1, {alone});
  record.observe(2, {together});
  record.observe(3, {together});
  EXPECT_TRUE(record.met());
  // The time of the first full view is kept; the one at 3 does not move it.
  EXPECT_EQ(record.metAt(), 2);
}

TEST(MatchRecord, WithEveryPlayerHereTheEndIsJudgedAsItIs) {
  const std::vector<int> both = {1, 2};
  // Without a player count, the views passed in stand for the whole match.
  sim::MatchRecord record;
  record.observe(1, {inRoom("a", "r", 1, 1, both, both), inRoom("b", "r", 2, 1, both, both)});
  ASSERT_TRUE(record.met());
  // Having met does not help here. Both players are in this process, so one left alone and one in
  // no room is a failure, not a match that others ended first.
  EXPECT_FALSE(
      record.judgeEnd({inRoom("a", "r", 1, 1, {1}, {1}), sim::PeerView{.peer = "b"}}).passed);
}
