// The relay's settings: a config file's values reach the settings unless the command line gives
// them, and every fault of a file ends the start with one line naming the file and the fault.

#include "relay/ops/relay_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace kh::relay {
namespace {

class RelaySettingsTest : public ::testing::Test {
 protected:
  std::string write(const std::string& text, const std::string& name = "relay.json") {
    const auto path = folder.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  test::TempFolder folder;
};

TEST_F(RelaySettingsTest, FileValuesApplyAndTheCommandLineWins) {
  const std::string path = write(R"({
    // operators' notes are allowed
    "port": 6000, "workers": 4, "region": "us", "max-rooms": 120,
    "master-quiet-seconds": 1.5, "serialization-rate": 20, /* an alias */ "http-port": 8080
  })");
  const RelaySettingsParse parsed = parseRelaySettings({"--config", path, "--workers", "2"});
  ASSERT_FALSE(parsed.exit) << parsed.message;
  const RelaySettings& s = parsed.settings;
  EXPECT_EQ(s.port, 6000);
  EXPECT_EQ(s.workers, 2);  // the command line's
  EXPECT_EQ(s.region, "us");
  EXPECT_EQ(s.limits.maxRooms, 120u);
  EXPECT_DOUBLE_EQ(s.masterQuietSeconds, 1.5);
  EXPECT_EQ(s.sendRate, 20);
  EXPECT_EQ(s.httpPort, 8080);
  EXPECT_EQ(relayConfigOf(s).limits.maxRooms, 120u);

  const RelaySettingsParse checked = parseRelaySettings({"--config", path, "--check-config"});
  EXPECT_TRUE(checked.exit);
  EXPECT_EQ(checked.exitCode, 0);
  EXPECT_EQ(checked.message, "config " + path + ": settings are sound");
}

TEST_F(RelaySettingsTest, EveryFaultOfAFileIsOneClearLine) {
  struct Case {
    std::string name;
    std::string text;  // the file's bytes
    std::string said;  // part of the message
  };
  const std::vector<Case> cases = {
      {"bad JSON", "{\n  \"port\": 5055,\n}", "line 3, column 1"},
      {"empty file", "", "parse error"},
      {"not an object", "[1, 2]", "one JSON object"},
      {"unknown key", R"({"prot": 5055})", "key \"prot\" is not a setting"},
      {"dashed key", R"({"--port": 5055})", "key \"--port\" is not a setting"},
      {"help", R"({"help": true})", "key \"help\" is not a setting"},
      {"nested config", R"({"config": "other.json"})", "cannot name another"},
      {"check in the file", R"({"check-config": true})", "belongs on the command line"},
      {"twice", R"({"port": 1, "port": 2})", "key \"port\" is given twice"},
      {"array", R"({"max-rooms": [1, 2]})", "expected a number or a string, got array"},
      {"object", R"({"region": {"eu": 1}})", "got object"},
      {"null", R"({"port": null})", "got null"},
      {"boolean", R"({"port": true})", "got boolean"},
      {"out of range", R"({"port": 70000})", "--port: Value 70000 not in range"},
      {"not a number", R"({"workers": "many"})", "--workers"},
      {"not a member", R"({"region": "moon"})", "--region: moon not in"},
      {"negative size", R"({"max-rooms": -3})", "--max-rooms"},
      {"ports past the last", R"({"port": 65535, "workers": 2})", "ports past 65535"},
      {"not text", std::string("\xff\xfe\x00\x01", 4), "parse error"},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.text);
    const RelaySettingsParse parsed = parseRelaySettings({"--config", path});
    EXPECT_TRUE(parsed.exit) << c.name;
    EXPECT_NE(parsed.exitCode, 0) << c.name;
    EXPECT_NE(parsed.message.find(c.said), std::string::npos) << c.name << ": " << parsed.message;
    EXPECT_EQ(parsed.message.find('\n'), std::string::npos) << c.name << ": " << parsed.message;
    if (c.name != "ports past the last") {
      EXPECT_EQ(parsed.message.rfind("config " + path + ": ", 0), 0u)
          << c.name << ": " << parsed.message;
    }
  }
}

TEST_F(RelaySettingsTest, AFileThatCannotBeReadIsRefusedBeforeAnyParsing) {
  const std::string big = write("{\"port\": 5055" + std::string(kMaxSettingsFileBytes, ' ') + "}");
  struct Case {
    std::string path;
    std::string said;
  };
  const std::vector<Case> cases = {
      {(folder.path() / "missing.json").string(), "cannot be read: no such file"},
      {folder.path().string(), "is a folder"},
      {big, "is larger than"},
  };
  for (const Case& c : cases) {
    const RelaySettingsParse parsed = parseRelaySettings({"--config", c.path});
    EXPECT_TRUE(parsed.exit) << c.path;
    EXPECT_NE(parsed.exitCode, 0);
    EXPECT_NE(parsed.message.find("config " + c.path + ": " + c.said), std::string::npos)
        << parsed.message;
  }
}

TEST_F(RelaySettingsTest, CommandLineFaultsAndHelp) {
  const RelaySettingsParse bad = parseRelaySettings({"--workers", "0"});
  EXPECT_TRUE(bad.exit);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.message.find("--workers"), std::string::npos) << bad.message;

  const RelaySettingsParse stray = parseRelaySettings({"--no-such-option"});
  EXPECT_TRUE(stray.exit);
  EXPECT_EQ(stray.exitCode, 2);

  const RelaySettingsParse help = parseRelaySettings({"--help"});
  EXPECT_TRUE(help.exit);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.message.find("--config"), std::string::npos);
  EXPECT_NE(help.message.find("--workers"), std::string::npos);
}

}  // namespace
}  // namespace kh::relay
