#pragma once
// The bot league: N headless matches per map and mode, played by bots with personalities,
// and what they come to. Every match is a child process (see match_runner.h) whose seed is
// drawn from the league's seed and the match's number alone, so match k of every map and mode
// plays with the same seed and the same seated personalities: the modes are compared on the
// same draws, and the same league seed gives the same lines.
//
// Single-player modes are played as the menu plays them: one peer, offline. "online" plays
// `peers` peers through the in-process relay with the online values.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bots/personality.h"

namespace kh::league {

struct LeagueOptions {
  std::vector<std::string> maps;
  // "Ghost", "Easy", "Normal", "Hard", "NightMare" or "online".
  std::vector<std::string> modes;
  int matches = 10;
  int peers = 4;  // of an online match
  std::uint64_t seed = 1;
  int jobs = 1;
  // Simulated seconds a match may last.
  double duration = 1800;
  // The keyhouse program the matches run in, and the maps folder it is told (empty: its own).
  std::filesystem::path program;
  std::filesystem::path mapsDir;
  // Every match's summary and tally is written here when given.
  std::filesystem::path out;
};

// "all", or one of `known`.
bool parseLeagueMaps(std::string_view text, const std::vector<std::string>& known,
                     std::vector<std::string>& maps, std::string& error);
// "all", "online", or a single-player mode by name.
bool parseLeagueModes(std::string_view text, std::vector<std::string>& modes, std::string& error);

struct LeagueMatch {
  std::string map;
  std::string mode;
  int index = 0;  // from 0, within its map and mode
  std::uint64_t seed = 0;
  std::vector<bots::PersonalityKind> personalities;  // one per peer
};

std::uint64_t matchSeed(std::uint64_t leagueSeed, int index);
// Every match, map by map and mode by mode in the order given.
std::vector<LeagueMatch> planLeague(const LeagueOptions& options);
// The command line of a match's child: `keyhouse --headless --bots ...`.
std::vector<std::string> matchArguments(const LeagueMatch& match, const LeagueOptions& options);

// Plays the league: a JSON line per map and mode on `out`, then the table; the progress bar and
// the failed matches' reasons on `err`. 0 when every match ended with a summary, 1 when some did
// not (their rows say how many), 2 when the --out file cannot be written.
int runLeague(const LeagueOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kh::league
