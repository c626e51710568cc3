#pragma once
// The league's figures for one map and mode, from its matches' tallies: the JSON line a program
// reads and the table a person reads. Rates are per player (every peer of a match is a player)
// and strikes per minute of play, so a four-player online match and a one-player offline match
// are read on the same scale.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "league/match_tally.h"

namespace kh::league {

struct LeagueRow {
  std::string map;
  std::string mode;
  int matches = 0;  // that ended with a summary
  int failed = 0;   // that did not
  double escapeRate = 0;
  // Median seconds from spawn to escape over the escaped players; none when nobody escaped.
  std::optional<double> medianEscapeSeconds;
  double strikesPerMinute = 0;
  double deathsPerPlayer = 0;
  double hidesPerPlayer = 0;
  double stonesPerPlayer = 0;
  double shotsPerPlayer = 0;
};

LeagueRow summarise(const std::string& map, const std::string& mode,
                    const std::vector<MatchTally>& tallies);
// {"map", "mode", "escape_rate", "median_escape_s", "strikes_per_min", "deaths_per_player",
// "hides_per_player", "stones_per_player", "shots_per_player", "matches", "failed"}, the figures
// rounded to three decimals so that the line reads the same wherever it is printed.
nlohmann::ordered_json rowJson(const LeagueRow& row);
// One line a row under a heading, the columns aligned.
std::string formatTable(const std::vector<LeagueRow>& rows);

}  // namespace kh::league
