#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/net/game_content.h"
#include "runtime/headless_match.h"
#include "support/temp_folder.h"

using namespace kh;

namespace {

const game::GameContent& content() {
  static const game::GameContent built =
      game::buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
  return built;
}

struct Played {
  std::unique_ptr<runtime::HeadlessMatch> match;
  std::vector<nlohmann::json> lines;
  nlohmann::json summary;

  std::vector<nlohmann::json> events(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& line : lines)
      if (line.value("event", "") == name) out.push_back(line);
    return out;
  }
};

std::unique_ptr<Played> play(runtime::HeadlessOptions options, double seconds) {
  auto played = std::make_unique<Played>();
  options.diagnostics = [](std::string_view) {};
  options.assetsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/assets";
  std::string error;
  played->match = runtime::HeadlessMatch::create(
      options, content(),
      [raw = played.get()](const nlohmann::json& line) { raw->lines.push_back(line); }, error);
  EXPECT_TRUE(played->match) << error;
  if (!played->match) return played;
  EXPECT_TRUE(played->match->play(seconds, error)) << error;
  played->match->finish();
  played->summary = played->lines.back();
  return played;
}

TEST(HeadlessMenus, AnOfflineMatchStartsThroughModeMapAndLevel) {
  auto played = play({.peers = 1,
                      .map = "Scene",
                      .mapId = 1,
                      .offline = true,
                      .mode = runtime::SinglePlayerMode::Normal,
                      .level = 1},
                     6);
  ASSERT_EQ(played->summary["event"], "summary");
  const auto& peer = played->summary["peers"][0];
  EXPECT_EQ(peer["scene"], "Scene");
  EXPECT_TRUE(peer["in_room"].get<bool>());
  EXPECT_EQ(peer["nickname"], "Player");
  ASSERT_EQ(played->events("mode_chosen").size(), 1u);
  EXPECT_EQ(played->events("mode_chosen")[0]["mode"], "Normal");
  ASSERT_EQ(played->events("level_chosen").size(), 1u);
  EXPECT_EQ(played->events("level_chosen")[0]["level"], 1);
}

TEST(HeadlessMenus, PeersThatPlayTheTutorialAloneAreNotCountedAsMet) {
  test::TempFolder saves;
  runtime::HeadlessOptions options{
      .peers = 2, .map = "Scene", .mapId = 1, .dataDir = saves.path(), .tutorial = true};
  // First start: each peer plays the tutorial in a room of its own.
  auto first = play(options, 6);
  EXPECT_EQ(first->summary["solo"], nlohmann::json::array({"Player1", "Player2"}));
  EXPECT_FALSE(first->summary["one_room"].get<bool>());
  EXPECT_FALSE(first->summary["passed"].get<bool>());
  EXPECT_FALSE(first->match->finish().passed);
  first.reset();
  // Closed since: both play online together.
  auto second = play(options, 6);
  EXPECT_TRUE(second->summary["solo"].empty());
  EXPECT_TRUE(second->summary["one_room"].get<bool>());
  EXPECT_TRUE(second->summary["passed"].get<bool>()) << second->summary["problems"].dump();
  EXPECT_TRUE(second->events("tutorial").empty());
}

TEST(HeadlessMenus, NamesAndSkinsGoThroughTheMenusOfEachPlace) {
  auto played = play({.peers = 3,
                      .map = "Scene",
                      .mapId = 1,
                      .typedNames = {{1, "Thirteenchars"}},
                      .skins = {{2, "Secretary"}}},
                     8);
  const auto& peers = played->summary["peers"];
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(peers[0]["nickname"], "Thirteenchar");
  EXPECT_EQ(peers[1]["nickname"], "Player2");
  int seen = 0;
  for (const auto& peer : peers)
    for (const auto& copy : peer["skins_seen"]) {
      EXPECT_EQ(copy["models"], 1) << peer["peer"];
      EXPECT_EQ(copy["skin"], copy["peer"] == "Player2" ? "Secretary" : "Default") << peer["peer"];
      seen += copy["peer"] == "Player2" ? 1 : 0;
    }
  EXPECT_EQ(seen, 2);  // on both other peers
}

TEST(HeadlessMenus, ARefusedNameKeepsThatPeerOutWithTheMessage) {
  auto played = play({.peers = 2, .map = "Scene", .mapId = 1, .typedNames = {{2, ""}}}, 4);
  const auto refused = played->events("menu_refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["peer"], "Player2");
  EXPECT_EQ(refused[0]["reason"], "*Minimum 3 Character.");
  EXPECT_FALSE(played->summary["peers"][1]["in_room"].get<bool>());
  EXPECT_TRUE(played->summary["peers"][0]["in_room"].get<bool>());
}

TEST(HeadlessMenus, PlacesAndSkinsOutsideTheMatchAreRefused) {
  struct Case {
    runtime::HeadlessOptions options;
    const char* says;
  };
  const Case cases[] = {
      {{.peers = 2, .skins = {{3, "Secretary"}}}, "Player3"},
      {{.peers = 2, .skins = {{1, "Pirate"}}}, "Pirate"},
      {{.peers = 2, .level = 3}, "--offline"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(runtime::HeadlessMatch::create(c.options, content(), {}, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  int place = 0;
  std::string value;
  std::string error;
  EXPECT_TRUE(runtime::parsePlaceValue("--name", "Player1:", place, value, error));
  EXPECT_EQ(place, 1);
  EXPECT_EQ(value, "");
  EXPECT_TRUE(runtime::parsePlaceValue("--name", "Player4:a:b", place, value, error));
  EXPECT_EQ(value, "a:b");
  for (const char* bad : {"Player5:x", "Alice:x", "Player1", ":x", "Player12:x"})
    EXPECT_FALSE(runtime::parsePlaceValue("--name", bad, place, value, error)) << bad;
}

}  // namespace
