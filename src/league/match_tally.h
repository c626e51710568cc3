#pragma once
// What one headless match comes to for the league: read from the JSON lines a `keyhouse
// --headless` run prints (its events and the summary at the end). Each player is counted once,
// on its own peer: a line that another peer prints about somebody else's stone or death is
// not that peer's.
//
// The times are the match's own (virtual) seconds: a player's play runs from its spawn in the
// map to its escape, or to the end of the match.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kh::league {

struct MatchTally {
  // The match ended with a summary line; false for a run that stopped without one.
  bool complete = false;
  int players = 0;
  int escaped = 0;
  // Seconds from spawn to escape, one per escaped player, in peer order.
  std::vector<double> escapeSeconds;
  // Minutes in the map, all players together.
  double playMinutes = 0;
  int strikes = 0;  // enemy strikes on a player
  int deaths = 0;
  int hides = 0;
  int stones = 0;
  int shots = 0;
  // The summary line as printed (null when there was none).
  nlohmann::json summary;
};

// Lines that are not JSON objects, or lack "event" or "peer", are skipped; what is missing reads
// as nothing having happened.
MatchTally tallyMatch(const std::vector<nlohmann::json>& lines);
// The same from the run's standard output, one JSON value a line; false, with the line number
// and why, for a line that does not parse (the tally then holds what came before it).
bool tallyOutput(const std::string& output, MatchTally& tally, std::string& error);

}  // namespace kh::league
