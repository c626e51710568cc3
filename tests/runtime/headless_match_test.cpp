/*
 * Plays short matches of several peers inside one process and checks the verdict, the summary line
 * and the link-loss events that come out. playMatch creates a match, lets the caller disturb it,
 * plays it for some seconds and gathers the JSON lines it emits. The tests then call finish() and
 * pick lines by event name with eventsNamed. The game content is built once and shared, while each
 * match collects its own lines.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "game/net/game_content.h"
#include "relay/transport/sim_network.h"
#include "runtime/headless_match.h"
#include "runtime/link_watch.h"

using namespace kh;

namespace {

const game::GameContent& content() {
  static const game::GameContent built =
      game::buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
  return built;
}

// Kept on the heap because the match's line callback holds a raw pointer to it, so its address
// must not change while the match can still emit lines.
struct Played {
  std::unique_ptr<runtime::HeadlessMatch> match;
  std::vector<nlohmann::json> lines;
};

// A four-player in-process match; `before` runs once the peers exist, before anyone plays.
std::unique_ptr<Played> playMatch(runtime::HeadlessOptions options, double seconds,
                                  const std::function<void(runtime::HeadlessMatch&)>& before = {}) {
  auto played = std::make_unique<Played>();
  // Replaces whatever sink the caller set, so diagnostic text is dropped and only the JSON lines
  // are kept.
  options.diagnostics = [](std::string_view) {};
  std::string error;
  played->match = runtime::HeadlessMatch::create(
      options, content(),
      [raw = played.get()](const nlohmann::json& line) { raw->lines.push_back(line); }, error);
  EXPECT_TRUE(played->match) << error;
  // EXPECT_TRUE does not end the function, so a failed create leaves here with a null match.
  // Callers must ASSERT on `match` before using it.
  if (!played->match) return played;
  if (before) before(*played->match);
  EXPECT_TRUE(played->match->play(seconds, error)) << error;
  return played;
}

std::vector<nlohmann::json> eventsNamed(const std::vector<nlohmann::json>& lines,
                                        const std::string& name) {
  std::vector<nlohmann::json> out;
  // The default "" lets a line without an "event" key be skipped instead of throwing.
  for (const auto& line : lines)
    if (line.value("event", "") == name) out.push_back(line);
  return out;
}

}  // namespace

TEST(HeadlessMatch, TheVerdictPassesOnlyAMatchThatCameTogether) {
  struct Case {
    const char* name;
    std::vector<std::string> privateRooms;
    bool cutLastPeer;  // from the relay, before anyone plays
    bool passes;
    std::vector<std::string> rooms;
  };
  const Case cases[] = {
      {"one random room", {}, false, true, {}},
      {"two private rooms", {"north", "north", "south", "south"}, false, false, {"north", "south"}},
      {"a peer cut off", {}, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto played =
        playMatch({.peers = 4, .seed = 3, .privateRooms = c.privateRooms}, 6,
                  [&](runtime::HeadlessMatch& match) {
                    // With four peers the links run from 0 to 3, so 3 is the last one.
                    if (c.cutLastPeer)
                      match.harness()->network()->setPartitioned(match.harness()->link(3), true);
                  });
    ASSERT_TRUE(played->match);
    auto verdict = played->match->finish();
    EXPECT_EQ(verdict.passed, c.passes) << testing::PrintToString(verdict.problems);
    EXPECT_EQ(verdict.problems.empty(), c.passes);
    // Only the split case names rooms. Its four peers sit two and two, and each room has its own
    // master, hence 2.
    if (!c.rooms.empty()) {
      EXPECT_EQ(verdict.rooms, c.rooms);
      EXPECT_EQ(verdict.masters, 2);
    }
    auto summary = eventsNamed(played->lines, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["passed"], c.passes);
    EXPECT_EQ(summary[0]["one_room"], verdict.oneRoom);
    EXPECT_EQ(summary[0]["masters"], verdict.masters);
    // In both failing cases the peers never met as one match, so met_at must not hold a number.
    EXPECT_EQ(summary[0]["met_at"].is_number(), c.passes);
    EXPECT_EQ(summary[0]["peers"].size(), 4u);
  }
}

TEST(HeadlessMatch, ALostLinkIsAnEventWithItsCause) {
  auto played = playMatch({.peers = 3, .seed = 5}, 5);
  ASSERT_TRUE(played->match);
  auto& match = *played->match;
  ASSERT_TRUE(match.finish().passed);
  // No link may be lost up to here, so the events counted below can only come from the cut.
  EXPECT_TRUE(eventsNamed(played->lines, "link_lost").empty());

  // The relay goes silent for everyone.
  const double cutAt = match.now();
  for (int i = 0; i < match.peerCount(); ++i)
    match.harness()->network()->setPartitioned(match.harness()->link(i), true);
  // The relay's default timeout plus one second of slack. Each loss must be reported after the cut
  // and within this span.
  const double bound = relay::SimNetworkOptions{}.timeoutSeconds + 1;
  match.advance(bound);

  auto lost = eventsNamed(played->lines, "link_lost");
  ASSERT_EQ(lost.size(), 3u);
  std::set<std::string> peers;
  for (const auto& event : lost) {
    peers.insert(event["peer"].get<std::string>());
    const int code = event["code"];
    EXPECT_EQ(event["cause"],
              runtime::disconnectCauseName(static_cast<relay::DisconnectCause>(code)));
    // The peers did not leave by themselves, so the cause must not be a disconnect asked for by
    // the client.
    EXPECT_NE(code, static_cast<int>(relay::DisconnectCause::DisconnectByClientLogic));
    EXPECT_GT(event["t"].get<double>(), cutAt);
    EXPECT_LE(event["t"].get<double>(), cutAt + bound);
  }
  // The set drops repeats, so three events from the same peer would fail here even though the
  // count above is right.
  EXPECT_EQ(peers.size(), 3u);
}
