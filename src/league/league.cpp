#include "league/league.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "league/league_table.h"
#include "league/match_runner.h"
#include "league/match_tally.h"
#include "league/progress.h"

namespace kh::league {

namespace {

const std::vector<std::string> kModes = {"Ghost", "Easy", "Normal", "Hard", "NightMare", "online"};

// A child that runs this long on the wall clock is taken for stuck (a match of half an hour of
// play takes seconds).
constexpr std::chrono::seconds kMatchTimeout{600};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

nlohmann::json matchJson(const LeagueMatch& match, const ChildResult& result,
                         const MatchTally& tally, const std::string& problem) {
  nlohmann::json seats = nlohmann::json::array();
  for (auto kind : match.personalities) seats.push_back(std::string(bots::personalityName(kind)));
  return {{"map", match.map},
          {"mode", match.mode},
          {"index", match.index},
          {"seed", match.seed},
          {"personalities", seats},
          {"exit_code", result.exitCode},
          {"problem", problem.empty() ? nlohmann::json(nullptr) : nlohmann::json(problem)},
          {"players", tally.players},
          {"escaped", tally.escaped},
          {"escape_s", tally.escapeSeconds},
          {"play_minutes", tally.playMinutes},
          {"strikes", tally.strikes},
          {"deaths", tally.deaths},
          {"hides", tally.hides},
          {"stones", tally.stones},
          {"shots", tally.shots},
          {"summary", tally.summary}};
}

// The last line of a child's standard error, for the reason it failed.
std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const auto nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

}  // namespace

bool parseLeagueMaps(std::string_view text, const std::vector<std::string>& known,
                     std::vector<std::string>& maps, std::string& error) {
  if (text == "all") {
    maps = known;
    return true;
  }
  for (const auto& m : known)
    if (text == m) {
      maps = {m};
      return true;
    }
  error = "--map wants all or one of " + joined(known) + ", got '" + std::string(text) + "'";
  return false;
}

bool parseLeagueModes(std::string_view text, std::vector<std::string>& modes, std::string& error) {
  if (text == "all") {
    modes = kModes;
    return true;
  }
  for (const auto& m : kModes)
    if (text == m) {
      modes = {m};
      return true;
    }
  error = "--mode wants all or one of " + joined(kModes) + ", got '" + std::string(text) + "'";
  return false;
}

std::uint64_t matchSeed(std::uint64_t leagueSeed, int index) {
  // splitmix64: the matches of neighbouring league seeds do not share seeds. Kept to 32 bits so
  // that a seed is easy to type again.
  std::uint64_t z = leagueSeed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(index) + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z & 0xFFFFFFFFull;
}

std::vector<LeagueMatch> planLeague(const LeagueOptions& options) {
  std::vector<LeagueMatch> out;
  for (const auto& map : options.maps)
    for (const auto& mode : options.modes)
      for (int i = 0; i < options.matches; ++i) {
        LeagueMatch m{.map = map, .mode = mode, .index = i, .seed = matchSeed(options.seed, i)};
        const int peers = mode == "online" ? options.peers : 1;
        for (int p = 0; p < peers; ++p) m.personalities.push_back(bots::personalityFor(m.seed, p));
        out.push_back(std::move(m));
      }
  return out;
}

std::vector<std::string> matchArguments(const LeagueMatch& match, const LeagueOptions& options) {
  std::string seats;
  for (auto kind : match.personalities)
    seats += (seats.empty() ? "" : ",") + std::string(bots::personalityName(kind));
  char duration[32];
  std::snprintf(duration, sizeof duration, "%g", options.duration);
  std::vector<std::string> args = {
      "--headless", "--bots", "--map",           match.map, "--seed", std::to_string(match.seed),
      "--duration", duration, "--personalities", seats};
  if (match.mode == "online") {
    args.insert(args.end(), {"--peers", std::to_string(match.personalities.size())});
  } else {
    args.insert(args.end(), {"--offline", "--mode", match.mode});
  }
  if (!options.mapsDir.empty()) args.insert(args.end(), {"--maps-dir", options.mapsDir.string()});
  return args;
}

int runLeague(const LeagueOptions& options, std::ostream& out, std::ostream& err) {
  // The --out file is opened first, so that a long league does not end unable to keep it.
  std::ofstream file;
  std::filesystem::path partial;
  if (!options.out.empty()) {
    partial = options.out;
    partial += ".partial";
    file.open(partial, std::ios::trunc);
    if (!file) {
      err << "keyhouse league: cannot write " << options.out.string() << '\n';
      return 2;
    }
  }

  const std::vector<LeagueMatch> plan = planLeague(options);
  std::vector<std::vector<std::string>> arguments;
  arguments.reserve(plan.size());
  for (const auto& m : plan) arguments.push_back(matchArguments(m, options));

  std::vector<MatchTally> tallies(plan.size());
  std::vector<std::string> problems(plan.size());
  ProgressBar progress(err, static_cast<int>(plan.size()));
  int done = 0, failed = 0;
  progress.update(0);
  const auto results = runChildren(
      {.program = options.program, .jobs = options.jobs, .timeout = kMatchTimeout}, arguments,
      [&](std::size_t k, const ChildResult& result) {
        std::string problem;
        if (!result.startError.empty()) problem = result.startError;
        if (!tallyOutput(result.output, tallies[k], problem) && problem.empty())
          problem = "its output did not parse";
        if (problem.empty() && !tallies[k].complete)
          problem = "it ended without a summary (exit " + std::to_string(result.exitCode) +
                    "): " + lastLine(result.errorTail);
        if (!tallies[k].complete) ++failed;
        problems[k] = problem;
        ++done;
        progress.update(done, failed);
      });
  progress.finish();
  for (std::size_t k = 0; k < plan.size(); ++k)
    if (!tallies[k].complete)
      err << "keyhouse league: " << plan[k].map << " " << plan[k].mode << " match " << plan[k].index
          << " (seed " << plan[k].seed << ") failed: " << problems[k] << '\n';

  // Rows in the order of the plan: map by map, mode by mode.
  std::vector<LeagueRow> rows;
  for (std::size_t start = 0; start < plan.size();) {
    std::size_t end = start;
    std::vector<MatchTally> group;
    while (end < plan.size() && plan[end].map == plan[start].map &&
           plan[end].mode == plan[start].mode)
      group.push_back(tallies[end++]);
    rows.push_back(summarise(plan[start].map, plan[start].mode, group));
    start = end;
  }
  for (const auto& row : rows) out << rowJson(row).dump() << '\n';
  out << '\n' << formatTable(rows) << std::flush;

  if (!options.out.empty()) {
    nlohmann::json all = {{"seed", options.seed},
                          {"matches_per_row", options.matches},
                          {"peers", options.peers},
                          {"duration", options.duration},
                          {"matches", nlohmann::json::array()}};
    for (std::size_t k = 0; k < plan.size(); ++k)
      all["matches"].push_back(matchJson(plan[k], results[k], tallies[k], problems[k]));
    file << all.dump(1) << '\n';
    file.close();
    std::error_code ec;
    if (!file || (std::filesystem::rename(partial, options.out, ec), ec)) {
      err << "keyhouse league: cannot write " << options.out.string()
          << (ec ? ": " + ec.message() : std::string()) << '\n';
      return 2;
    }
  }
  return failed > 0 ? 1 : 0;
}

}  // namespace kh::league
