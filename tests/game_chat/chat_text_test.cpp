// What a typed chat message may hold, and how player text is made safe for a rich-text line.

#include <gtest/gtest.h>

#include <string>

#include "engine/ui/graphics.h"
#include "game/ui/chat_text.h"

namespace kh::game {
namespace {

TEST(ChatText, TypedMessagesAreCheckedBeforeTheyAreSent) {
  struct Case {
    std::string text;
    ChatRefusal expected;
  };
  const Case cases[] = {
      {"hello", ChatRefusal::None},
      {"<b>hi</b>", ChatRefusal::None},  // shows literally once escaped
      {"Grüße", ChatRefusal::None},
      {std::string(100, 'a'), ChatRefusal::None},
      {std::string(101, 'a'), ChatRefusal::TooLong},
      {std::string(50, 'a') + std::string(50, 'x') + "\xC3\xBC", ChatRefusal::TooLong},
      {"", ChatRefusal::Blank},
      {"   ", ChatRefusal::Blank},
      {"\xC2\xA0\xE3\x80\x80", ChatRefusal::Blank},  // no-break and ideographic spaces
      {"<b></b><color=#FF0000> </color>", ChatRefusal::OnlyMarkup},
      {"bad\xFF", ChatRefusal::InvalidText},
      {"\xC0\xAF", ChatRefusal::InvalidText},  // overlong '/'
      {"two\nlines", ChatRefusal::InvalidText},
      {"tab\there", ChatRefusal::InvalidText},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checkChatMessage(c.text), c.expected) << "'" << c.text << "'";
}

TEST(ChatText, PlayerTextCannotOpenOrCloseATag) {
  for (const std::string text :
       {"<color=#FF0000>red", "</color>x", "<size=200>big", "<b>", "a<b"}) {
    const std::string line = "<color=#33CCFF>" + escapeChatText(text) + "</color>";
    // Only our own tags are styling: the visible text keeps every character the player typed.
    EXPECT_EQ(engine::stripRichTextTags(line).find('<'), std::string::npos) << text;
    EXPECT_EQ(engine::stripRichTextTags(line).size(), escapeChatText(text).size()) << text;
  }
  EXPECT_EQ(escapeChatText("A\nB\xFF"), "A B?");
}

TEST(ChatText, AReceivedMessageIsItsLinesOrNothing) {
  EXPECT_EQ(receivedChatLines("one\ntwo", 10), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(receivedChatLines("a\nb\nc", 2).empty());
  EXPECT_TRUE(receivedChatLines("ok\n" + std::string(101, 'x'), 10).empty());
  EXPECT_TRUE(receivedChatLines("ok\n\n", 10).empty());
  EXPECT_TRUE(receivedChatLines("\xFF", 10).empty());
}

}  // namespace
}  // namespace kh::game
