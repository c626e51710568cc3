// The league's plan and its runs: what a command line asks for, the seeds and seats of the
// matches, the child processes, and a whole small league played twice with the same seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bots/personality.h"
#include "league/league.h"
#include "league/match_runner.h"
#include "support/temp_folder.h"

using namespace kh;
using namespace kh::league;

namespace {

const std::vector<std::string> kMaps = {"Map3", "Scene", "Veldmoor", "Map4"};

}  // namespace

TEST(LeagueOptions, MapsAndModesAreAllOrOneKnownName) {
  struct Case {
    const char* text;
    bool mapOk;
    std::size_t maps;
    bool modeOk;
    std::size_t modes;
  };
  const Case cases[] = {
      {"all", true, 4, true, 6},         {"Scene", true, 1, false, 0},
      {"online", false, 0, true, 1},     {"NightMare", false, 0, true, 1},
      {"nightmare", false, 0, false, 0}, {"", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> maps, modes;
    std::string error;
    EXPECT_EQ(parseLeagueMaps(c.text, kMaps, maps, error), c.mapOk);
    EXPECT_EQ(maps.size(), c.maps);
    if (!c.mapOk) {
      EXPECT_NE(error.find("--map wants all or one of Map3"), std::string::npos);
    }
    error.clear();
    EXPECT_EQ(parseLeagueModes(c.text, modes, error), c.modeOk);
    EXPECT_EQ(modes.size(), c.modes);
    if (!c.modeOk) {
      EXPECT_NE(error.find("--mode wants all or one of Ghost"), std::string::npos);
    }
  }
}

TEST(LeaguePlan, MatchKOfEveryMapAndModeSharesItsSeedAndSeats) {
  LeagueOptions options{
      .maps = {"Map3", "Scene"}, .modes = {"Easy", "online"}, .matches = 3, .peers = 4, .seed = 9};
  const auto plan = planLeague(options);
  ASSERT_EQ(plan.size(), 12u);
  std::set<std::uint64_t> seeds;
  for (const auto& m : plan) {
    EXPECT_EQ(m.seed, matchSeed(9, m.index));
    seeds.insert(m.seed);
    // Single-player modes are one peer, as the menu plays them.
    EXPECT_EQ(m.personalities.size(), m.mode == "online" ? 4u : 1u);
    EXPECT_EQ(m.personalities[0], bots::personalityFor(m.seed, 0));
  }
  EXPECT_EQ(seeds.size(), 3u);
  EXPECT_NE(matchSeed(9, 0), matchSeed(10, 0));

  const auto offline = matchArguments(plan[0], options);
  const auto joinedOffline =
      std::accumulate(offline.begin(), offline.end(), std::string(),
                      [](std::string a, const std::string& b) { return a + " " + b; });
  EXPECT_NE(joinedOffline.find(" --headless --bots --map Map3 --seed "), std::string::npos);
  EXPECT_NE(joinedOffline.find(" --offline --mode Easy"), std::string::npos) << joinedOffline;
  const auto online = matchArguments(plan[3], options);
  EXPECT_NE(std::find(online.begin(), online.end(), "--peers"), online.end());
  EXPECT_EQ(std::find(online.begin(), online.end(), "--offline"), online.end());
}

TEST(Personality, NamesParseAndSeatsComeFromTheSeed) {
  std::vector<bots::PersonalityKind> seats;
  std::string error;
  ASSERT_TRUE(bots::parsePersonalities("runner,cautious,fighter,balanced", seats, error));
  EXPECT_EQ(seats, (std::vector<bots::PersonalityKind>{
                       bots::PersonalityKind::Runner, bots::PersonalityKind::Cautious,
                       bots::PersonalityKind::Fighter, bots::PersonalityKind::Balanced}));
  for (const char* bad : {"", "runner,", "Runner", "runner,brave"}) {
    EXPECT_FALSE(bots::parsePersonalities(bad, seats, error)) << bad;
    EXPECT_NE(error.find("--personalities wants"), std::string::npos);
  }
  std::set<bots::PersonalityKind> seen;
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    EXPECT_EQ(bots::personalityFor(seed, 0), bots::personalityFor(seed, 0));
    seen.insert(bots::personalityFor(seed, 0));
  }
  // Three kinds of player are seated, never the balanced bot.
  EXPECT_EQ(seen, (std::set<bots::PersonalityKind>{bots::PersonalityKind::Runner,
                                                   bots::PersonalityKind::Cautious,
                                                   bots::PersonalityKind::Fighter}));
  // The cautious player notices sooner and waits longer than the runner.
  const auto runner = bots::personalityOf(bots::PersonalityKind::Runner);
  const auto cautious = bots::personalityOf(bots::PersonalityKind::Cautious);
  const auto fighter = bots::personalityOf(bots::PersonalityKind::Fighter);
  EXPECT_GT(cautious.closeRange, runner.closeRange);
  EXPECT_GT(cautious.hideWithin, fighter.hideWithin);
  EXPECT_GT(cautious.leaveHidingAfter, runner.leaveHidingAfter);
  EXPECT_GT(fighter.shootRange, runner.shootRange);
  EXPECT_GT(fighter.armsDetour, runner.armsDetour);
}

TEST(MatchRunner, ResultsComeBackInTheOrderGivenWithOutputAndExitCode) {
  RunnerOptions options{.program = "/bin/sh", .jobs = 2};
  const std::vector<std::vector<std::string>> args = {
      {"-c", "echo one"},
      {"-c", "echo two; echo why >&2; exit 3"},
      {"-c", "i=0; while [ $i -lt 20000 ]; do echo line$i; i=$((i+1)); done"},
  };
  std::vector<std::size_t> finished;
  const auto results =
      runChildren(options, args, [&](std::size_t k, const ChildResult&) { finished.push_back(k); });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].output, "one\n");
  EXPECT_EQ(results[0].exitCode, 0);
  EXPECT_EQ(results[1].output, "two\n");
  EXPECT_EQ(results[1].errorTail, "why\n");
  EXPECT_EQ(results[1].exitCode, 3);
  // More than a pipe holds is read whole.
  EXPECT_EQ(std::count(results[2].output.begin(), results[2].output.end(), '\n'), 20000);
  std::sort(finished.begin(), finished.end());
  EXPECT_EQ(finished, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(MatchRunner, AProgramThatCannotRunIsAFailedMatchNotACrash) {
  const auto results =
      runChildren({.program = "/nonexistent/keyhouse", .jobs = 1}, {{"--headless"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].exitCode, 0);
  EXPECT_TRUE(results[0].output.empty());
}

TEST(MatchRunner, TheGameRefusesOptionsItCannotUseAsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string said;  // on standard error
  };
  const std::vector<Case> cases = {
      {{"--no-such-option"}, 2, "--no-such-option"},
      {{"--headless", "--peers", "9"}, 2, "--peers"},
      {{"league", "--matches", "many"}, 2, "--matches"},
      {{"--help"}, 0, ""},
  };
  std::vector<std::vector<std::string>> args;
  for (const Case& c : cases) args.push_back(c.args);
  const auto results = runChildren({.program = KEYHOUSE_PROGRAM, .jobs = 2}, args);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i].exitCode, cases[i].exitCode) << cases[i].args.front();
    EXPECT_NE(results[i].errorTail.find(cases[i].said), std::string::npos) << results[i].errorTail;
  }
  EXPECT_NE(results[3].output.find("--headless"), std::string::npos) << "help goes to the output";
}

TEST(League, TheSameSeedGivesTheSameLinesAndOutKeepsEveryMatch) {
  test::TempFolder folder;
  LeagueOptions options{.maps = {"Scene"},
                        .modes = {"Ghost", "Easy"},
                        .matches = 2,
                        .seed = 5,
                        .jobs = 4,
                        .duration = 900,
                        .program = KEYHOUSE_PROGRAM,
                        .mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"};
  std::ostringstream first, second, err;
  options.out = folder.path() / "league.json";
  EXPECT_EQ(runLeague(options, first, err), 0) << err.str();
  options.out.clear();
  EXPECT_EQ(runLeague(options, second, err), 0) << err.str();
  EXPECT_EQ(first.str(), second.str());

  std::istringstream lines(first.str());
  std::string line;
  std::vector<nlohmann::json> rows;
  while (std::getline(lines, line) && !line.empty()) rows.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["mode"], "Ghost");
  EXPECT_EQ(rows[0]["matches"], 2);
  // Nothing strikes in Ghost mode.
  EXPECT_EQ(rows[0]["strikes_per_min"], 0.0);
  EXPECT_NE(first.str().find("map       mode"), std::string::npos);
  EXPECT_NE(err.str().find("4/4 matches"), std::string::npos);

  std::ifstream kept(folder.path() / "league.json");
  const auto all = nlohmann::json::parse(kept);
  ASSERT_EQ(all["matches"].size(), 4u);
  for (const auto& m : all["matches"]) {
    EXPECT_EQ(m["summary"]["event"], "summary");
    EXPECT_EQ(m["summary"]["seed"], m["seed"]);
    EXPECT_EQ(m["personalities"].size(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "league.json.partial"));
}

TEST(League, AnOutFileThatCannotBeWrittenStopsBeforeAnyMatch) {
  LeagueOptions options{.maps = {"Scene"},
                        .modes = {"Ghost"},
                        .matches = 1,
                        .program = "/nonexistent/keyhouse",
                        .out = "/nonexistent/folder/league.json"};
  std::ostringstream out, err;
  EXPECT_EQ(runLeague(options, out, err), 2);
  EXPECT_NE(err.str().find("cannot write /nonexistent/folder/league.json"), std::string::npos);
  EXPECT_TRUE(out.str().empty());
}

TEST(League, AMatchThatFailsIsReportedAndCountedApart) {
  LeagueOptions options{
      .maps = {"Scene"}, .modes = {"Ghost"}, .matches = 2, .program = "/bin/false"};
  std::ostringstream out, err;
  EXPECT_EQ(runLeague(options, out, err), 1);
  EXPECT_NE(err.str().find("Scene Ghost match 0"), std::string::npos) << err.str();
  EXPECT_NE(out.str().find("\"matches\":0,\"failed\":2"), std::string::npos) << out.str();
}
