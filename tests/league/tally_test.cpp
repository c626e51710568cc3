// What a match's JSON lines come to: each player counted once, on its own peer, and the
// league's figures from the matches' tallies.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "league/league_table.h"
#include "league/match_tally.h"
#include "league/progress.h"

using namespace kh::league;
using nlohmann::json;

namespace {

// Two online peers: Player1 (actor 1) escapes at 62 s after spawning at 2 s; Player2 (actor 2)
// is struck twice and dies twice, hides once, fires once and throws a stone that both peers
// see, and is still in the house when the match ends at 122 s.
std::vector<json> twoPeers() {
  return {
      {{"t", 0.5}, {"peer", "Player1"}, {"event", "joined_room"}, {"actor", 1}},
      {{"t", 1.0}, {"peer", "Player2"}, {"event", "joined_room"}, {"actor", 2}},
      {{"t", 2.0}, {"peer", "Player1"}, {"event", "spawned"}},
      {{"t", 2.0}, {"peer", "Player2"}, {"event", "spawned"}},
      {{"t", 10.0}, {"peer", "Player2"}, {"event", "player_struck"}, {"actor", "Player2"}},
      {{"t", 10.0}, {"peer", "Player2"}, {"event", "player_died"}, {"actor", "Player2"}},
      {{"t", 20.0}, {"peer", "Player2"}, {"event", "player_struck"}, {"actor", "Player2"}},
      {{"t", 20.0}, {"peer", "Player2"}, {"event", "player_died"}, {"actor", "Player2"}},
      // A copy's death as another peer tells it is not that peer's.
      {{"t", 20.0}, {"peer", "Player1"}, {"event", "player_died"}, {"actor", "Player2"}},
      {{"t", 30.0}, {"peer", "Player2"}, {"event", "hid"}, {"actor", "Player2"}},
      {{"t", 40.0}, {"peer", "Player2"}, {"event", "fired"}, {"actor", "Player2"}},
      {{"t", 50.0}, {"peer", "Player1"}, {"event", "stone_thrown"}, {"actor", "2"}},
      {{"t", 50.0}, {"peer", "Player2"}, {"event", "stone_thrown"}, {"actor", "2"}},
      // Another peer's escape as this one hears it is not this one's.
      {{"t", 62.0}, {"peer", "Player2"}, {"event", "escaped"}, {"actor", 1}},
      {{"t", 62.0}, {"peer", "Player1"}, {"event", "escaped"}, {"actor", 1}},
      {{"t", 122.0},
       {"peer", "harness"},
       {"event", "summary"},
       {"peers",
        {{{"peer", "Player1"}, {"nickname", "Player1"}, {"actor", 1}},
         {{"peer", "Player2"}, {"nickname", "Player2"}, {"actor", 2}}}}},
  };
}

}  // namespace

TEST(MatchTally, CountsEachPlayerOnceOnItsOwnPeer) {
  const MatchTally t = tallyMatch(twoPeers());
  EXPECT_TRUE(t.complete);
  EXPECT_EQ(t.players, 2);
  EXPECT_EQ(t.escaped, 1);
  EXPECT_EQ(t.escapeSeconds, std::vector<double>{60.0});
  // 60 s for the one who escaped and 120 s for the one still inside.
  EXPECT_DOUBLE_EQ(t.playMinutes, 3.0);
  EXPECT_EQ(t.strikes, 2);
  EXPECT_EQ(t.deaths, 2);
  EXPECT_EQ(t.hides, 1);
  EXPECT_EQ(t.shots, 1);
  EXPECT_EQ(t.stones, 1);
  EXPECT_EQ(t.summary.value("event", ""), "summary");
}

TEST(MatchTally, OfflineNamesThePlayerByNothingOrLocal) {
  const std::vector<json> lines = {
      {{"t", 2.0}, {"peer", "Player1"}, {"event", "spawned"}},
      {{"t", 5.0}, {"peer", "Player1"}, {"event", "hid"}, {"actor", ""}},
      {{"t", 6.0}, {"peer", "Player1"}, {"event", "stone_thrown"}, {"actor", "local"}},
      {{"t", 7.0}, {"peer", "Player1"}, {"event", "fired"}, {"actor", "Player"}},
      {{"t", 32.0}, {"peer", "Player1"}, {"event", "escaped"}},
      {{"t", 32.0},
       {"peer", "harness"},
       {"event", "summary"},
       {"peers", {{{"peer", "Player1"}, {"nickname", "Player"}, {"actor", 1}}}}},
  };
  const MatchTally t = tallyMatch(lines);
  EXPECT_EQ(t.players, 1);
  EXPECT_EQ(t.escapeSeconds, std::vector<double>{30.0});
  EXPECT_EQ(t.hides, 1);
  EXPECT_EQ(t.stones, 1);
  EXPECT_EQ(t.shots, 1);
}

TEST(MatchTally, OutputThatIsNotJsonOrHasNoSummaryIsNotAMatch) {
  struct Case {
    const char* what;
    std::string output;
    bool parses;
    bool complete;
  };
  const Case cases[] = {
      {"a summary",
       R"({"t":1,"peer":"harness","event":"summary","peers":[]})"
       "\n",
       true, true},
      {"cut off before the summary",
       R"({"t":1,"peer":"Player1","event":"spawned"})"
       "\n",
       true, false},
      {"a broken line", "{\"t\":1,\"peer\"\n", false, false},
      {"nothing", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MatchTally t;
    std::string error;
    EXPECT_EQ(tallyOutput(c.output, t, error), c.parses) << error;
    EXPECT_EQ(t.complete, c.complete);
    if (!c.parses) {
      EXPECT_EQ(error, "line 1 is not JSON");
    }
  }
}

TEST(LeagueRow, RatesArePerPlayerAndStrikesPerMinuteOfPlay) {
  MatchTally a = tallyMatch(twoPeers());
  MatchTally b;
  b.complete = true;
  b.players = 1;
  b.escaped = 1;
  b.escapeSeconds = {100, 200};  // a median over players, not matches
  b.playMinutes = 1;
  b.strikes = 1;
  b.deaths = 1;
  MatchTally broken;  // no summary
  const LeagueRow row = summarise("Scene", "Hard", {a, b, broken});
  EXPECT_EQ(row.matches, 2);
  EXPECT_EQ(row.failed, 1);
  EXPECT_DOUBLE_EQ(row.escapeRate, 2.0 / 3.0);
  ASSERT_TRUE(row.medianEscapeSeconds);
  EXPECT_DOUBLE_EQ(*row.medianEscapeSeconds, 100);
  EXPECT_DOUBLE_EQ(row.strikesPerMinute, 3.0 / 4.0);
  EXPECT_DOUBLE_EQ(row.deathsPerPlayer, 1.0);

  const json line = json::parse(rowJson(row).dump());
  EXPECT_EQ(line["map"], "Scene");
  EXPECT_EQ(line["mode"], "Hard");
  EXPECT_EQ(line["escape_rate"], 0.667);
  EXPECT_EQ(line["median_escape_s"], 100.0);
  EXPECT_EQ(line["strikes_per_min"], 0.75);
  for (const char* key : {"deaths_per_player", "hides_per_player", "stones_per_player",
                          "shots_per_player", "matches"})
    EXPECT_TRUE(line.contains(key)) << key;

  const std::string table = formatTable({row});
  EXPECT_NE(table.find("strikes/min"), std::string::npos);
  EXPECT_NE(table.find("Scene     Hard"), std::string::npos) << table;
  EXPECT_NE(table.find("67%"), std::string::npos) << table;
  EXPECT_NE(table.find("(1 failed)"), std::string::npos) << table;
}

TEST(LeagueRow, NobodyEscapedHasNoMedian) {
  MatchTally t;
  t.complete = true;
  t.players = 4;
  const LeagueRow row = summarise("Map3", "NightMare", {t});
  EXPECT_FALSE(row.medianEscapeSeconds);
  EXPECT_TRUE(rowJson(row)["median_escape_s"].is_null());
  EXPECT_EQ(row.escapeRate, 0);
}

TEST(ProgressBar, DrawsTheShareDoneAndRedrawsOnlyOnChange) {
  EXPECT_EQ(ProgressBar::render(0, 4, 0, "matches"),
            "[..............................] 0/4 matches");
  EXPECT_EQ(ProgressBar::render(2, 4, 1, "matches"),
            "[###############...............] 2/4 matches, 1 failed");
  EXPECT_EQ(ProgressBar::render(12, 120, 0, "matches").substr(0, 5), "[###.");
  std::ostringstream out;
  ProgressBar bar(out, 4);
  bar.update(1);
  const std::string once = out.str();
  bar.update(1);
  EXPECT_EQ(out.str(), once);
  bar.update(4);
  bar.finish();
  EXPECT_EQ(out.str().back(), '\n');
  EXPECT_NE(out.str().find("\r[##############################] 4/4 matches"), std::string::npos);
}
