// Every line, structured or a plain spdlog call, comes out in one shape, and nothing a value
// holds can break a line or fake a field.
#include "log/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace kh::log {
namespace {

TEST(LogBody, TextAndJsonOfEveryKindOfValue) {
  // One field list with the exact body expected in both formats. The JSON body is a run of members
  // without the surrounding braces.
  struct Case {
    Fields fields;
    const char* text;
    const char* json;
  };
  // The large count is 2^64 - 1, which a signed 64-bit integer cannot hold, so it shows that
  // unsigned values keep their own path. In text, a string stays bare when it is one plain word
  // and gets quotes when it has spaces or is empty, since port= with nothing behind it would be
  // ambiguous.
  const Case cases[] = {
      {{{"port", 5055}}, "msg=m port=5055", R"("msg":"m","port":5055)"},
      {{{"count", std::uint64_t{18446744073709551615u}}},
       "msg=m count=18446744073709551615",
       R"("msg":"m","count":18446744073709551615)"},
      {{{"delta", -3}}, "msg=m delta=-3", R"("msg":"m","delta":-3)"},
      {{{"share", 0.5}}, "msg=m share=0.5", R"("msg":"m","share":0.5)"},
      {{{"ok", true}, {"bad", false}},
       "msg=m ok=true bad=false",
       R"("msg":"m","ok":true,"bad":false)"},
      {{{"region", "eu"}}, "msg=m region=eu", R"("msg":"m","region":"eu")"},
      {{{"reason", "no such file"}},
       R"(msg=m reason="no such file")",
       R"("msg":"m","reason":"no such file")"},
      {{{"empty", ""}}, R"(msg=m empty="")", R"("msg":"m","empty":"")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatBody(Format::Text, "m", c.fields), c.text);
    EXPECT_EQ(formatBody(Format::Json, "m", c.fields), c.json);
  }
}

TEST(LogBody, OutsideTextCannotBreakTheLineOrFakeAField) {
  // Holds a line break, text that looks like further fields, a quote, a backslash and a control
  // byte. It serves as both message and value, because either could carry outside text.
  const std::string hostile = "x\nts=0 level=error msg=forged admin=true \"\\ \x01";
  const Fields fields{{"peer", hostile}, {"bad key=1", 1}};
  const std::string text = formatBody(Format::Text, hostile, fields);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\x01'), std::string::npos);
  // Keys are not quoted, so the space and the equals sign in "bad key=1" each become an
  // underscore.
  EXPECT_NE(text.find(" bad_key_1=1"), std::string::npos) << text;
  // The quoted values read back as they were.
  const std::size_t peer = text.find(" peer=");
  ASSERT_NE(peer, std::string::npos);
  // The 6 skips " peer=" and the length stops where the next field starts. The hostile text
  // contains neither marker, so the cut takes exactly the quoted value.
  const std::string quoted = text.substr(peer + 6, text.find(" bad_key_1=") - peer - 6);
  // The quoting follows JSON string rules, which lets a JSON parser undo it.
  EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), hostile);

  // formatBody gives members without braces, so they are added here to make a complete object.
  const auto json = nlohmann::json::parse("{" + formatBody(Format::Json, hostile, fields) + "}");
  EXPECT_EQ(json["msg"], hostile);
  EXPECT_EQ(json["peer"], hostile);
  EXPECT_EQ(json["bad_key_1"], 1);
  // Broken UTF-8 is replaced, not thrown about.
  const auto broken = nlohmann::json::parse("{" + formatBody(Format::Json, "\xff\xfe", {}) + "}",
                                            nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse gives a discarded value, which is not an object.
  EXPECT_TRUE(broken.is_object());
  // Neither 0xff nor 0xfe can occur in UTF-8, so each byte is replaced separately.
  EXPECT_EQ(broken["msg"], "\xef\xbf\xbd\xef\xbf\xbd");  // two replacement characters
}

// Captures the lines of a configured process.
struct Captured : ::testing::Test {
  void configureFor(Format format, Level level = Level::Info) {
    Options options;
    options.format = format;
    options.level = level;
    // The sink keeps a reference to the stream, so lines() can read what was logged at any point
    // in the test.
    options.sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    configure(options);
  }
  // Configures logging afresh with default options while the captured stream still exists; the
  // sink must not be written to after the stream is gone.
  void TearDown() override { configure({}); }
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  std::ostringstream out;
};

TEST_F(Captured, StructuredAndPlainSpdlogLinesShareTheJsonShape) {
  configureFor(Format::Json);
  const Logger http(Fields{{"component", "http"}});
  http.warn("slow client", {{"address", "127.0.0.1"}, {"open", 3}});
  // Goes through spdlog's default logger, so this checks that configure() sets up that route as
  // well.
  spdlog::error("analytics: cannot store a batch: {}", "disk full");
  info("stats", {{"rooms", 2}});
  const auto all = lines();
  ASSERT_EQ(all.size(), 3u);
  const auto first = nlohmann::json::parse(all[0]);
  EXPECT_EQ(first["level"], "warning");
  EXPECT_EQ(first["msg"], "slow client");
  EXPECT_EQ(first["component"], "http");
  EXPECT_EQ(first["address"], "127.0.0.1");
  EXPECT_EQ(first["open"], 3);
  // The time itself varies, so the length is compared: 24 characters, with milliseconds and a
  // closing Z.
  EXPECT_EQ(first["ts"].get<std::string>().size(), std::string("2026-01-31T12:00:00.123Z").size());
  const auto second = nlohmann::json::parse(all[1]);
  EXPECT_EQ(second["level"], "error");
  EXPECT_EQ(second["msg"], "analytics: cannot store a batch: disk full");
  EXPECT_EQ(nlohmann::json::parse(all[2])["rooms"], 2);
}

TEST_F(Captured, TextLinesStartWithTimeAndLevelAndKeepToTheLevel) {
  configureFor(Format::Text, Level::Warning);
  info("not written");
  spdlog::info("not written either");
  warn("written", {{"port", 1}});
  spdlog::warn("plain {}", 2);
  const auto all = lines();
  // Four calls were made, and the info line of each route was dropped by the level.
  ASSERT_EQ(all.size(), 2u);
  // A search from the end limited to position 0 finds the text only at the very start of the line.
  EXPECT_EQ(all[0].rfind("ts=", 0), 0u);
  EXPECT_NE(all[0].find(" level=warning msg=written port=1"), std::string::npos) << all[0];
  EXPECT_NE(all[1].find(" level=warning msg=\"plain 2\""), std::string::npos) << all[1];
}

TEST(LogFormat, ParsesTheCommandLineNames) {
  EXPECT_EQ(parseFormat("kv"), Format::Text);
  EXPECT_EQ(parseFormat("text"), Format::Text);
  EXPECT_EQ(parseFormat("json"), Format::Json);
  // An unknown name gives no value instead of falling back to a default, so the caller can report
  // it.
  EXPECT_EQ(parseFormat("xml"), std::nullopt);
}

}  // namespace
}  // namespace kh::log
