#include "league/league_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kh::league {

namespace {

double rounded(double value) {
  return std::round(value * 1000.0) / 1000.0;
}

double ratio(double part, double whole) {
  return whole > 0 ? part / whole : 0;
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

LeagueRow summarise(const std::string& map, const std::string& mode,
                    const std::vector<MatchTally>& tallies) {
  LeagueRow row{.map = map, .mode = mode};
  double players = 0, escaped = 0, minutes = 0;
  double strikes = 0, deaths = 0, hides = 0, stones = 0, shots = 0;
  std::vector<double> escapes;
  for (const MatchTally& t : tallies) {
    if (!t.complete) {
      ++row.failed;
      continue;
    }
    ++row.matches;
    players += t.players;
    escaped += t.escaped;
    minutes += t.playMinutes;
    strikes += t.strikes;
    deaths += t.deaths;
    hides += t.hides;
    stones += t.stones;
    shots += t.shots;
    escapes.insert(escapes.end(), t.escapeSeconds.begin(), t.escapeSeconds.end());
  }
  row.escapeRate = ratio(escaped, players);
  row.medianEscapeSeconds = median(std::move(escapes));
  row.strikesPerMinute = ratio(strikes, minutes);
  row.deathsPerPlayer = ratio(deaths, players);
  row.hidesPerPlayer = ratio(hides, players);
  row.stonesPerPlayer = ratio(stones, players);
  row.shotsPerPlayer = ratio(shots, players);
  return row;
}

nlohmann::ordered_json rowJson(const LeagueRow& row) {
  return {{"map", row.map},
          {"mode", row.mode},
          {"escape_rate", rounded(row.escapeRate)},
          {"median_escape_s", row.medianEscapeSeconds
                                  ? nlohmann::ordered_json(rounded(*row.medianEscapeSeconds))
                                  : nlohmann::ordered_json(nullptr)},
          {"strikes_per_min", rounded(row.strikesPerMinute)},
          {"deaths_per_player", rounded(row.deathsPerPlayer)},
          {"hides_per_player", rounded(row.hidesPerPlayer)},
          {"stones_per_player", rounded(row.stonesPerPlayer)},
          {"shots_per_player", rounded(row.shotsPerPlayer)},
          {"matches", row.matches},
          {"failed", row.failed}};
}

std::string formatTable(const std::vector<LeagueRow>& rows) {
  std::string out;
  char line[192];
  std::snprintf(line, sizeof line, "%-9s %-10s %7s %8s %10s %11s %7s %6s %7s %6s\n", "map", "mode",
                "matches", "escaped", "median_s", "strikes/min", "deaths", "hides", "stones",
                "shots");
  out += line;
  for (const LeagueRow& r : rows) {
    char median[32] = "-";
    if (r.medianEscapeSeconds) std::snprintf(median, sizeof median, "%.1f", *r.medianEscapeSeconds);
    std::snprintf(line, sizeof line,
                  "%-9s %-10s %7d %7.0f%% %10s %11.2f %7.2f %6.2f %7.2f %6.2f%s\n", r.map.c_str(),
                  r.mode.c_str(), r.matches, r.escapeRate * 100, median, r.strikesPerMinute,
                  r.deathsPerPlayer, r.hidesPerPlayer, r.stonesPerPlayer, r.shotsPerPlayer,
                  r.failed ? ("  (" + std::to_string(r.failed) + " failed)").c_str() : "");
    out += line;
  }
  return out;
}

}  // namespace kh::league
