// keyhouse --headless --data-dir: the in-process peers save in DIR/peer-N, which stays after the
// run, so the next run starts from it; a damaged save file there is reported and replaced, and
// the run goes on.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/save_store.h"
#include "game/ui/hud_install.h"
#include "hud_match.h"
#include "runtime/headless_match.h"
#include "support/temp_folder.h"

namespace kh::game::test {
namespace {

struct PlayedRun {
  std::vector<nlohmann::json> lines;
  bool played = false;
};

PlayedRun playIn(const std::filesystem::path& dataDir) {
  PlayedRun run;
  runtime::HeadlessOptions options;
  options.peers = 2;
  options.dataDir = dataDir;
  options.diagnostics = [](std::string_view) {};
  std::string error;
  auto match = runtime::HeadlessMatch::create(
      options, hudContent(), [&run](const nlohmann::json& line) { run.lines.push_back(line); },
      error);
  EXPECT_TRUE(match) << error;
  if (!match) return run;
  run.played = match->play(4, error);
  EXPECT_TRUE(run.played) << error;
  match->finish();
  return run;
}

TEST(HeadlessDataDirTest, PeersSaveInDirPeerNForTheNextRunAndADamagedFileIsReplaced) {
  kh::test::TempFolder dir;
  playIn(dir.path());
  for (const char* peer : {"peer-0", "peer-1"})
    EXPECT_TRUE(std::filesystem::exists(dir.path() / peer / "store.json")) << peer;
  // What a run saved is there for the next: written here as a finished match would.
  {
    device::SaveStore store(dir.path() / "peer-1");
    store.saveInt("Coins", 340);
    store.saveInt("Map2levelsUnlocked", 4);
  }
  std::ofstream(dir.path() / "peer-0" / "store.json") << "{\"format\": 1, \"values\": {\"Co";

  const PlayedRun second = playIn(dir.path());
  ASSERT_TRUE(second.played);
  int reported = 0;
  for (const auto& line : second.lines)
    if (line.value("event", "") == "save_problem") {
      ++reported;
      EXPECT_EQ(line["peer"], "Player1");
      EXPECT_NE(line["detail"].get<std::string>().find("store.json.corrupt"), std::string::npos);
    }
  EXPECT_EQ(reported, 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "peer-0" / "store.json.corrupt"));
  device::SaveStore damaged(dir.path() / "peer-0");
  EXPECT_EQ(damaged.loadInt("Coins", -1), -1);  // the defaults
  EXPECT_TRUE(damaged.problems().empty());      // and a sound file again
  device::SaveStore kept(dir.path() / "peer-1");
  EXPECT_EQ(kept.loadInt("Coins", 0), 340);
  EXPECT_EQ(kept.loadInt("Map2levelsUnlocked", 0), 4);
  // Both peers came into the map in the second run too.
  int spawned = 0;
  for (const auto& line : second.lines) spawned += line.value("event", "") == "spawned";
  EXPECT_GE(spawned, 2);
}

}  // namespace
}  // namespace kh::game::test
