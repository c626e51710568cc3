/*
 * Checks how folders are chosen: where user data goes for a given environment, which profile names
 * are accepted, and where a data folder such as "maps" is found. The environment is passed in as a
 * function, so the cases need no real variables. The folder search runs against a temporary tree
 * that grows step by step. A failed lookup gives an empty optional together with an error text,
 * and the tests check that the two agree.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "runtime/paths.h"
#include "support/temp_folder.h"

using namespace kh;
namespace fs = std::filesystem;

namespace {
// The map is captured by value, so the returned function does not depend on the argument's
// lifetime. A missing name gives nullopt while a name set to "" gives an empty string, which lets
// the cases tell unset from empty.
runtime::Environment environmentOf(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

TEST(UserDataDir, FollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::optional<fs::path> expected;
  };
  // An absolute XDG_DATA_HOME wins and gets "keyhouse" appended. Otherwise HOME is used with
  // ".local/share/keyhouse", and a relative or missing HOME leaves no answer.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/a"}}, fs::path("/data/keyhouse")},
      {{{"HOME", "/home/a"}}, fs::path("/home/a/.local/share/keyhouse")},
      // A relative or empty XDG_DATA_HOME is not to be used.
      {{{"XDG_DATA_HOME", "data"}, {"HOME", "/home/a"}}, fs::path("/home/a/.local/share/keyhouse")},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/a"}}, fs::path("/home/a/.local/share/keyhouse")},
      {{{"HOME", "relative"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string error;
    auto dir = runtime::userDataDir(environmentOf(c.environment), error);
    EXPECT_EQ(dir, c.expected) << testing::PrintToString(c.environment);
    EXPECT_EQ(error.empty(), c.expected.has_value()) << error;
  }
}

TEST(ProfileName, OnlyPlainFolderNames) {
  for (const char* good : {"alice", "headless-Player1", "p_2.save"})
    EXPECT_TRUE(runtime::isProfileName(good)) << good;
  // A dot inside a name is fine, as "p_2.save" shows, but a leading one is not. The bytes c3 a9
  // are a non-ASCII letter in UTF-8, and the last name is refused for its 65 characters.
  for (const std::string& bad : std::vector<std::string>{
           "", ".", "..", ".hidden", "a/b", "../up", "a b", "caf\xc3\xa9", std::string(65, 'x')})
    EXPECT_FALSE(runtime::isProfileName(bad)) << bad;
}

TEST(DataFolder, InstalledThenSourceTreeUnlessOverridden) {
  kh::test::TempFolder root;
  const fs::path prefix = root.path() / "prefix";
  // Found from the executable's place: prefix/bin/keyhouse leads to prefix/share/keyhouse/maps.
  const fs::path installed = prefix / "share" / "keyhouse" / "maps";
  const fs::path source = root.path() / "source";
  const fs::path chosen = root.path() / "chosen";
  const runtime::InstallLookup lookup{.executable = prefix / "bin" / "keyhouse",
                                      .sourceDir = source};
  auto find = [](const runtime::InstallLookup& l) {
    std::string error;
    auto found = runtime::findDataFolder("maps", l, error);
    EXPECT_EQ(found.has_value(), error.empty()) << error;
    return found;
  };

  // The order of creation matters. With neither folder there the search fails, then the source
  // tree is found, and once the installed folder exists it wins although the source one is still
  // there.
  EXPECT_EQ(find(lookup), std::nullopt);
  fs::create_directories(source / "maps");
  EXPECT_EQ(find(lookup), source / "maps");
  fs::create_directories(installed);
  EXPECT_EQ(find(lookup), installed);

  // A folder given on the command line is the only one looked at.
  auto overridden = lookup;
  overridden.override = chosen;
  // Both usual folders exist by now, so an empty result proves there is no falling back from a
  // missing override.
  EXPECT_EQ(find(overridden), std::nullopt);
  fs::create_directories(chosen);
  // The override is returned as given, without "maps" appended.
  EXPECT_EQ(find(overridden), chosen);
}

TEST(DataFolder, TheErrorNamesWhereItLooked) {
  const runtime::InstallLookup lookup{.executable = "/nowhere/bin/keyhouse",
                                      .sourceDir = "/nowhere/src"};
  std::string error;
  EXPECT_FALSE(runtime::findDataFolder("maps", lookup, error));
  EXPECT_NE(error.find("/nowhere/share/keyhouse/maps"), std::string::npos) << error;
  EXPECT_NE(error.find("/nowhere/src/maps"), std::string::npos) << error;
}
