/*
 * Checks how marked-up text is cut into spans of one style. The parser gets the text, a base
 * colour, a switch for reading tags and, where sizes matter, a base size. The tests compare the
 * spans it returns in order.
 */
#include <gtest/gtest.h>

#include "client/rich_text.h"

namespace kh::client {
namespace {

using engine::Color;

TEST(RichText, TagsBecomeColouredSpansAndBadTagsStayText) {
  const Color white = Color::white();
  const Color yellow{1, 1, 0, 1};
  // The hex pair 03 is 3 of 255, so the red channel is small but not zero.
  const Color green{3 / 255.0f, 1, 0, 1};
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, Color>> spans;
  };
  const Case cases[] = {
      {"plain", {{"plain", white}}},
      {"You got <color=#FFFF00>Red Key</color>!",
       {{"You got ", white}, {"Red Key", yellow}, {"!", white}}},
      {"<color=#03FF00>Ann</color> opened", {{"Ann", green}, {" opened", white}}},
      // Nested: the inner colour ends, the outer one resumes.
      {"<color=#FFFF00>a<color=#03FF00>b</color>c</color>",
       {{"a", yellow}, {"b", green}, {"c", yellow}}},
      // Not tags: shown as they are.
      {"a < b > c", {{"a < b > c", white}}},
      {"<color=#GG0000>x</color>", {{"<color=#GG0000>x", white}}},
      {"<colour=red>x", {{"<colour=red>x", white}}},
      // A stray closing tag is dropped.
      {"x</color>y", {{"xy", white}}},
  };
  // In the case with the bad hex digits the opening tag stays as text and opens nothing, so its
  // closing tag counts as stray and vanishes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto spans = parseRichText(c.text, white, true);
    ASSERT_EQ(spans.size(), c.spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].text, c.spans[i].first);
      // The tolerance is finer than one step of an 8-bit channel, about 0.0039, so a colour off by
      // one step fails.
      EXPECT_NEAR(spans[i].color.r, c.spans[i].second.r, 1e-3);
      EXPECT_NEAR(spans[i].color.g, c.spans[i].second.g, 1e-3);
      EXPECT_NEAR(spans[i].color.b, c.spans[i].second.b, 1e-3);
    }
  }
}

TEST(RichText, BoldAndSizeStyleTheirSpanAndPlainTextKeepsTheTags) {
  const auto spans = parseRichText("<b>Go</b> <size=28>big</size>", Color::white(), true, 14);
  // The space between the two tags is a span of its own, in the base style.
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_TRUE(spans[0].bold);
  EXPECT_FALSE(spans[1].bold);
  // Size 28 over the base size 14 gives a scale of 2.
  EXPECT_FLOAT_EQ(spans[2].sizeScale, 2);
  const auto plain = parseRichText("<b>Go</b>", Color::white(), false);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].text, "<b>Go</b>");
}

}  // namespace
}  // namespace kh::client
