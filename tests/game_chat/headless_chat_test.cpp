// The chat and the steered enemy as the headless program plays them: --chat lines typed on each
// peer's phone keyboard in a three-peer online match, and --key presses in the quick start.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/net/game_content.h"
#include "runtime/headless_match.h"

namespace kh::game {
namespace {

const GameContent& content() {
  static const GameContent built =
      buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
  return built;
}

std::vector<nlohmann::json> play(runtime::HeadlessOptions options, double seconds) {
  std::vector<nlohmann::json> lines;
  options.diagnostics = [](std::string_view) {};
  std::string error;
  auto match = runtime::HeadlessMatch::create(
      options, content(), [&lines](const nlohmann::json& line) { lines.push_back(line); }, error);
  EXPECT_TRUE(match) << error;
  if (!match) return lines;
  EXPECT_TRUE(match->play(seconds, error)) << error;
  match->finish();
  return lines;
}

TEST(HeadlessChat, ThePlacesTimesAndKeysOfTheCommandLineAreCheckedWhole) {
  runtime::ChatEntry chat;
  std::string error;
  ASSERT_TRUE(runtime::parseChatEntry("Player2@3.5:hi: there @you", chat, error));
  EXPECT_EQ(chat.place, 2);
  EXPECT_EQ(chat.at, 3.5);
  EXPECT_EQ(chat.text, "hi: there @you");
  for (const char* bad : {"Player5@1:x", "Bob@1:x", "Player1@-1:x", "Player1@x:y", "Player1:x"})
    EXPECT_FALSE(runtime::parseChatEntry(bad, chat, error)) << bad;
  runtime::KeyPress key;
  ASSERT_TRUE(runtime::parseKeyPress("Player1@2:L", key, error));
  EXPECT_EQ(key.key, engine::Key::L);
  for (const char* bad : {"Player1@2:l", "Player1@2:LL", "Player1@2:"})
    EXPECT_FALSE(runtime::parseKeyPress(bad, key, error)) << bad;
}

TEST(HeadlessChat, ThreePeersSeeEachLineOnceARejectedWordOnlyItsTypistAndTheRateHolds) {
  runtime::HeadlessOptions options;
  options.peers = 3;
  options.seed = 3;
  // Two lines typed at the same second go one after the other.
  options.chats = {{.place = 1, .at = 5, .text = "one"},
                   {.place = 1, .at = 5, .text = "two"},
                   {.place = 1, .at = 8, .text = "hello"},
                   {.place = 3, .at = 8.5, .text = "you MORON"},
                   {.place = 2, .at = 9, .text = "<b>bold</b>"}};
  for (int k = 0; k < 13; ++k)
    options.chats.push_back({.place = 2, .at = 11 + 0.05 * k, .text = "m" + std::to_string(k)});
  const auto lines = play(options, 14);

  std::map<std::string, std::vector<std::string>> seen;  // by peer: "from: text"
  std::vector<std::string> rejected;
  for (const auto& line : lines) {
    if (line.value("event", "") == "chat")
      seen[line["peer"]].push_back(line["from"].get<std::string>() + ": " +
                                   line["text"].get<std::string>());
    if (line.value("event", "") == "chat_rejected")
      rejected.push_back(line["peer"].get<std::string>() + " " + line["reason"].get<std::string>());
  }
  std::vector<std::string> expected{"Player1: one", "Player1: two", "Player1: hello",
                                    "Player2: \u2039b\u203Abold\u2039/b\u203A"};
  for (int k = 0; k <= 10; ++k) expected.push_back("Player2: m" + std::to_string(k));
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [peer, texts] : seen) EXPECT_EQ(texts, expected) << peer;
  EXPECT_EQ(rejected, (std::vector<std::string>{"Player3 obscenity", "Player2 queue_full",
                                                "Player2 queue_full"}));
  // The queued ten went together, a second after the first.
  double first = -1, queued = -1;
  for (const auto& line : lines)
    if (line.value("event", "") == "chat" && line["peer"] == "Player1") {
      if (line["text"] == "m0") first = line["t"];
      if (line["text"] == "m10") queued = line["t"];
    }
  EXPECT_NEAR(queued - first, 1.0, 0.05);
}

TEST(HeadlessChat, TheQuickStartSteersTheEnemyThroughTheKeys) {
  runtime::HeadlessOptions options;
  options.quickStart = true;
  options.keys = {{.place = 1, .at = 2, .key = engine::Key::L},
                  {.place = 1, .at = 2.5, .key = engine::Key::G},  // the strike is still live
                  {.place = 1, .at = 4, .key = engine::Key::G},
                  {.place = 1, .at = 9, .key = engine::Key::X}};
  const auto lines = play(options, 10);
  std::vector<std::string> actions;
  for (const auto& line : lines)
    if (line.value("event", "") == "player_enemy") actions.push_back(line["action"]);
  EXPECT_EQ(actions, (std::vector<std::string>{"strike", "guard", "scan"}));
  ASSERT_FALSE(lines.empty());
  const auto& summary = lines.back();
  EXPECT_EQ(summary["event"], "summary");
  EXPECT_TRUE(summary["passed"].get<bool>()) << summary["problems"].dump();
  // Alone by design: said so, not counted as a room shared.
  EXPECT_EQ(summary["solo"], nlohmann::json::array({"Player1"}));
  EXPECT_FALSE(summary["one_room"].get<bool>());
  EXPECT_EQ(summary["peers"][0]["scene"], "QuickStart");
  EXPECT_GT(summary["peers"][0]["view_id"].get<int>(), 0);
}

}  // namespace
}  // namespace kh::game
