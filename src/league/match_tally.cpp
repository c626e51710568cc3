#include "league/match_tally.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

namespace kh::league {

namespace {

struct PeerState {
  std::string nickname;
  std::optional<int> actor;
  std::optional<double> spawnedAt;
  std::optional<double> escapedAt;
};

std::string text(const nlohmann::json& line, const char* key) {
  const auto it = line.find(key);
  if (it == line.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return {};
}

std::optional<double> seconds(const nlohmann::json& line) {
  const auto it = line.find("t");
  if (it == line.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Whether the line's actor is the player of the peer that printed it. Offline the game names
// the player "" or "local"; online by nickname, or by actor number for a stone.
bool mine(const nlohmann::json& line, const PeerState& peer) {
  const std::string actor = text(line, "actor");
  if (actor.empty() || actor == "local") return true;
  if (!peer.nickname.empty() && actor == peer.nickname) return true;
  return peer.actor && actor == std::to_string(*peer.actor);
}

}  // namespace

MatchTally tallyMatch(const std::vector<nlohmann::json>& lines) {
  MatchTally tally;
  std::map<std::string, PeerState> peers;
  // Who is who comes from the summary at the end and from the joins on the way; the counts are
  // taken in a second pass, once every peer's player is known.
  double end = 0;
  for (const auto& line : lines) {
    if (!line.is_object()) continue;
    const std::string event = text(line, "event");
    const std::string peer = text(line, "peer");
    if (auto t = seconds(line)) end = std::max(end, *t);
    if (event == "summary") {
      tally.complete = true;
      tally.summary = line;
      if (const auto it = line.find("peers"); it != line.end() && it->is_array())
        for (const auto& p : *it) {
          if (!p.is_object()) continue;
          PeerState& state = peers[text(p, "peer")];
          state.nickname = text(p, "nickname");
          if (const auto a = p.find("actor"); a != p.end() && a->is_number_integer())
            state.actor = a->get<int>();
        }
      continue;
    }
    if (peer.empty()) continue;
    PeerState& state = peers[peer];
    if (event == "joined_room") {
      if (const auto a = line.find("actor"); a != line.end() && a->is_number_integer())
        state.actor = a->get<int>();
    }
  }
  for (const auto& line : lines) {
    if (!line.is_object()) continue;
    const std::string event = text(line, "event");
    const auto found = peers.find(text(line, "peer"));
    if (found == peers.end() || event == "summary") continue;
    PeerState& state = found->second;
    const auto t = seconds(line);
    if (event == "spawned") {
      if (!state.spawnedAt && t) state.spawnedAt = t;
    } else if (event == "escaped") {
      // The escaping peer says it of its own actor.
      const auto a = line.find("actor");
      const bool own = a == line.end() || !a->is_number_integer() || !state.actor ||
                       a->get<int>() == *state.actor;
      if (own && !state.escapedAt && t) state.escapedAt = t;
    } else if (mine(line, state)) {
      if (event == "player_struck")
        ++tally.strikes;
      else if (event == "player_died")
        ++tally.deaths;
      else if (event == "hid")
        ++tally.hides;
      else if (event == "stone_thrown")
        ++tally.stones;
      else if (event == "fired")
        ++tally.shots;
    }
  }
  for (const auto& [name, state] : peers) {
    if (name == "harness") continue;
    ++tally.players;
    if (!state.spawnedAt) continue;
    const double until = state.escapedAt ? *state.escapedAt : end;
    tally.playMinutes += std::max(0.0, until - *state.spawnedAt) / 60.0;
    if (state.escapedAt) {
      ++tally.escaped;
      tally.escapeSeconds.push_back(*state.escapedAt - *state.spawnedAt);
    }
  }
  return tally;
}

bool tallyOutput(const std::string& output, MatchTally& tally, std::string& error) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(output);
  std::string line;
  int number = 0;
  bool ok = true;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
      error = "line " + std::to_string(number) + " is not JSON";
      ok = false;
      break;
    }
    lines.push_back(std::move(value));
  }
  tally = tallyMatch(lines);
  return ok;
}

}  // namespace kh::league
