// The room chat of three peers in one room, in virtual time: the rate limit and its queue, every
// line on every peer once, the phone path's filter seen only by its typist, escaped player text,
// refused calls, death notices and join lines, and offline play.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/input/input_system.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/ui/chat_room.h"
#include "game/ui/start_menu_services.h"
#include "sim/harness.h"

namespace kh::game {
namespace {

class RoomChatTest : public ::testing::Test {
 protected:
  sim::Harness harness{{.peers = 3, .matchSeed = 3}};
  std::array<RoomChat*, 3> chats{};

  void SetUp() override {
    harness.network()->setAllConditions({.latencySeconds = 0.03});
    const std::array<std::string, 3> names{"Ann", "", "<size=90>Bo</color>"};
    for (int i = 0; i < 3; ++i) {
      engine::World& world = harness.peer(i);
      world.addSystem<MatchEvents>().setRecording(true);
      world.addSystem<MenuServices>(MenuServices::Options{
          .assetsFolder = std::filesystem::path(KEYHOUSE_SOURCE_DIR) / "assets"});
      chats[static_cast<std::size_t>(i)] = &addRoomChat(world);
      harness.client(i)->setNickname(names[static_cast<std::size_t>(i)]);
    }
    ASSERT_TRUE(harness.connectAll());
    relay::RoomOptions options;
    options.maxPlayers = 4;
    ASSERT_TRUE(harness.joinAll("chat", options));
    // The join lines have come and gone.
    harness.run(RoomChat::kLineSeconds + 0.5);
  }

  RoomChat& chat(int i) { return *chats[static_cast<std::size_t>(i)]; }
  std::vector<nlohmann::json> events(int i, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : harness.peer(i).system<MatchEvents>()->recorded())
      if (e["event"] == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> chatTexts(int i) {
    std::vector<std::string> out;
    for (const auto& e : events(i, "chat")) out.push_back(e["text"]);
    return out;
  }
  std::vector<std::string> shownLines(int i) {
    std::vector<std::string> out;
    for (const engine::Text* t : chat(i).lines()) out.push_back(t->text());
    return out;
  }
  // What the user does on the phone: the chat button, then the keyboard's text confirmed.
  void typeOnPhone(int i, const std::string& text) {
    engine::World& world = harness.peer(i);
    auto* phone = world.findObjectOfType<ChatButton>();
    ASSERT_NE(phone, nullptr);
    ASSERT_TRUE(phone->getComponent<engine::Button>()->click());
    auto& input = world.requireSystem<engine::InputSystem>();
    input.keyboardSetText(text);
    input.keyboardConfirm();
    harness.run(0.05);
  }
  void typeInField(int i, const std::string& text) {
    chat(i).open();
    chat(i).messageInput->setText(text);
    chat(i).sendAndClose();
  }
};

TEST_F(RoomChatTest, AMessageAfterAQuietSecondGoesAtOnceAndALaterOneWaitsForTheRate) {
  const double t0 = harness.now();
  typeInField(0, "first");
  harness.run(0.3);
  typeInField(0, "second");
  harness.run(1.5);
  for (int i = 0; i < 3; ++i) {
    const auto lines = events(i, "chat");
    ASSERT_EQ(lines.size(), 2u) << "peer " << i;
    EXPECT_EQ(lines[0]["text"], "first");
    EXPECT_EQ(lines[1]["text"], "second");
    const double first = lines[0]["t"].get<double>() - t0;
    const double second = lines[1]["t"].get<double>() - t0;
    EXPECT_LT(first, 0.15) << "peer " << i;
    EXPECT_NEAR(second - first, 1.0, 0.05) << "0.7 s after it was typed, peer " << i;
  }
}

TEST_F(RoomChatTest, TwelveMessagesInOnePendingSecondGoAsOneTenLineMessage) {
  typeInField(2, "opener");
  harness.run(0.1);
  for (int k = 0; k < 12; ++k) chat(2).sendMobileMessage("m" + std::to_string(k));
  EXPECT_EQ(chat(2).queued(), 10u);
  EXPECT_EQ(events(2, "chat_rejected").size(), 2u);
  EXPECT_EQ(events(2, "chat_rejected")[0]["reason"], "queue_full");
  harness.run(1.5);
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> expected{"opener"};
    for (int k = 0; k < 10; ++k) expected.push_back("m" + std::to_string(k));
    EXPECT_EQ(chatTexts(i), expected) << "peer " << i;
    // One line on screen carries the ten.
    const auto lines = shownLines(i);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), '\n'), 9);
  }
}

TEST_F(RoomChatTest, EveryPeerShowsALineOnceWithTheSendersTagEscaped) {
  typeInField(1, "hi <b>all</b>");
  harness.run(0.2);
  typeInField(2, "yo");
  harness.run(0.5);
  for (int i = 0; i < 3; ++i) {
    const auto lines = events(i, "chat");
    ASSERT_EQ(lines.size(), 2u) << "peer " << i;
    EXPECT_EQ(lines[0]["from"], "Someone");
    EXPECT_EQ(lines[0]["text"], "hi \u2039b\u203Aall\u2039/b\u203A");
    EXPECT_EQ(lines[1]["from"], "\u2039size=90\u203ABo\u2039/color\u203A");
  }
  // The sender's own line is light, the others' cyan; the line's only styling is the tag's.
  const auto own = shownLines(1);
  const auto other = shownLines(0);
  ASSERT_FALSE(own.empty());
  ASSERT_FALSE(other.empty());
  const std::string ownLine = own[own.size() - 2];
  const std::string otherLine = other[other.size() - 2];
  EXPECT_EQ(ownLine, "<color=#B3CCE6> [ Someone ]</color> : hi \u2039b\u203Aall\u2039/b\u203A");
  EXPECT_EQ(otherLine, "<color=#33CCFF> [ Someone ]</color> : hi \u2039b\u203Aall\u2039/b\u203A");
  const std::string bo = other.back();
  EXPECT_EQ(engine::stripRichTextTags(bo), " [ \u2039size=90\u203ABo\u2039/color\u203A ] : yo");
}

TEST_F(RoomChatTest, ThePhoneFilterShowsARejectedWordOnlyToItsTypist) {
  typeOnPhone(0, "you MORON");
  typeOnPhone(0, "   ");
  typeOnPhone(0, "<b></b><size=40></size>");
  typeOnPhone(0, std::string(120, 'z'));
  harness.run(1.5);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(events(i, "chat").empty()) << "peer " << i;
  std::vector<std::string> reasons;
  for (const auto& e : events(0, "chat_rejected")) reasons.push_back(e["reason"]);
  EXPECT_EQ(reasons, (std::vector<std::string>{"obscenity", "blank", "markup", "too_long"}));
  const auto lines = shownLines(0);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "<color=#FF0000> Obscenity not allowed. </color>"),
      lines.end());
  for (int i : {1, 2}) EXPECT_TRUE(events(i, "chat_rejected").empty());
  // A clean line from the phone goes to everyone.
  typeOnPhone(0, "all good");
  harness.run(0.5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(chatTexts(i), std::vector<std::string>{"all good"});
}

TEST_F(RoomChatTest, EveryRefusalSpeaksTheTypistsLanguage) {
  struct Case {
    std::string typed;
    const char* term;
  };
  const Case cases[] = {
      {"you MORON", "ChatObscenity"},
      {std::string(120, 'z'), "ChatTooLong"},
      {"bad \xFF\xFE byte", "ChatInvalidText"},
      {"<b></b>", "ChatOnlyMarkup"},
  };
  MenuServices& services = MenuServices::of(harness.peer(0));
  ASSERT_TRUE(services.localisationFiles().setLanguage("de"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    typeOnPhone(0, c.typed);
    const std::string german = services.text(c.term);
    EXPECT_NE(german, device::builtInEnglishTerms().at(c.term));
    const auto lines = shownLines(0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "<color=#FF0000>" + german + "</color>"),
              lines.end());
  }
}

TEST_F(RoomChatTest, CallsNoPeerOfTheGameWouldSendAreDropped) {
  relay::Client& sender = *harness.client(1);
  const relay::ValueArray bad[] = {
      {},
      {relay::Value(7)},
      {relay::Value(std::string("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk"))},
      {relay::Value(std::string(300, 'x'))},
      {relay::Value(std::string("one")), relay::Value(std::string("two"))},
  };
  for (const auto& args : bad)
    sender.rpc(kRoomChatViewId, rpc::SendMessage, relay::RpcTarget::All, args);
  sender.rpc(kRoomChatViewId, rpc::SendDeathMessage, relay::RpcTarget::All,
             {relay::Value(std::string(300, 'x'))});
  harness.run(0.5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(events(i, "chat").empty()) << "peer " << i;
    EXPECT_EQ(chat(i).droppedCalls(), 6) << "peer " << i;
  }
}

TEST_F(RoomChatTest, DeathNoticesAndJoinLinesShowForFiveSeconds) {
  // Every peer wrote its own join line when it came in, and saw the later ones arrive.
  EXPECT_EQ(events(0, "chat_notice").size(), 3u);
  EXPECT_EQ(events(2, "chat_notice").size(), 1u);
  EXPECT_EQ(events(2, "chat_notice")[0]["text"], "You joined the Game. ");
  EXPECT_EQ(events(0, "chat_notice")[2]["text"],
            "\u2039size=90\u203ABo\u2039/color\u203A joined the Game. ");

  chat(1).sendDeathMsg("<b>Ann</b> was caught.");
  harness.run(0.5);
  for (int i = 0; i < 3; ++i) {
    const auto lines = shownLines(i);
    ASSERT_EQ(lines.size(), 1u) << "peer " << i;
    EXPECT_EQ(lines[0], "<color=#FF0000>\u2039b\u203AAnn\u2039/b\u203A was caught.</color>");
  }
  harness.run(RoomChat::kLineSeconds);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(shownLines(i).empty()) << "peer " << i;
}

TEST(RoomChatOffline, OfflineOnlyDeathNoticesShow) {
  sim::Harness harness{{.peers = 1, .matchSeed = 4}};
  engine::World& world = harness.peer(0);
  world.addSystem<MatchEvents>().setRecording(true);
  RoomChat& chat = addRoomChat(world);
  relay::Client& client = *harness.client(0);
  client.setOfflineMode(true);
  ASSERT_TRUE(client.joinRandomRoom());
  harness.run(0.2);
  ASSERT_TRUE(client.inRoom());
  chat.sendMobileMessage("anyone?");
  harness.run(1.5);
  EXPECT_TRUE(chat.lines().empty());
  chat.sendDeathMsg("Solo was caught.");
  harness.run(0.2);
  ASSERT_EQ(chat.lines().size(), 1u);
  EXPECT_EQ(chat.lines()[0]->text(), "<color=#FF0000>Solo was caught.</color>");
}

}  // namespace
}  // namespace kh::game
