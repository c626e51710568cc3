// keyhouse: the game. With a display it opens the window at the start menu; `--headless` runs a
// match without a window and prints it as JSON lines; `--screenshot` writes one frame and exits.

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bots/objective_bot.h"
#include "bots/personality.h"
#include "client/client_app.h"
#include "client/window.h"
#include "game/net/game_content.h"
#include "game/ui/hud_install.h"
#include "game/world/map/map_check_command.h"
#include "game/world/map/map_plan.h"
#include "keyhouse/install_dirs.h"
#include "league/league.h"
#include "relay/transport/enet_transport.h"
#include "runtime/headless_match.h"
#include "runtime/paths.h"

namespace {

const std::vector<std::string> kMaps = {"Map3", "Scene", "Veldmoor", "Map4"};

int mapId(const std::string& map) {
  for (std::size_t i = 0; i < kMaps.size(); ++i)
    if (kMaps[i] == map) return static_cast<int>(i);
  return 2;
}

void print(const nlohmann::json& line) {
  std::cout << line.dump() << '\n';
}

struct CommandLine {
  kh::runtime::HeadlessOptions headless;
  double duration = 60;
  std::vector<std::string> names;
  std::vector<std::string> skins;
  int level = 0;
  std::string config;
  std::string mapsDir;
  std::string dataDir;
  std::string screenshot;
  double after = 1;
  std::string size;
  std::string mode;
  std::string joinAt;
  std::vector<std::string> drops;
  std::vector<std::string> chats;
  std::vector<std::string> keys;
  std::string personalities;
};

// The headless match's own options, checked whole; false with the reason.
bool readMatchOptions(CommandLine& line, std::string& error) {
  using namespace kh;
  auto& options = line.headless;
  if (options.bots) options.pilot = bots::installObjectiveBot;
  if (!line.personalities.empty()) {
    if (!options.bots) {
      error = "--personalities seats bots; give --bots too";
      return false;
    }
    std::vector<bots::PersonalityKind> seats;
    if (line.personalities == "seed") {
      for (int i = 0; i < 4; ++i) seats.push_back(bots::personalityFor(options.seed, i));
    } else if (!bots::parsePersonalities(line.personalities, seats, error)) {
      return false;
    }
    // A peer past the end of the list plays as the last one named.
    options.pilot = [seats](engine::World& world, int index, int count) {
      const auto k = std::min(static_cast<std::size_t>(index), seats.size() - 1);
      bots::installObjectiveBotAs(world, index, count, bots::personalityOf(seats[k]));
    };
  }
  if (!line.mode.empty()) {
    runtime::SinglePlayerMode mode{};
    if (!runtime::parseSinglePlayerMode(line.mode, mode, error)) return false;
    options.mode = mode;
  }
  if (!line.joinAt.empty() && !runtime::parseJoinTimes(line.joinAt, options.joinAt, error))
    return false;
  // PEER:NAME types NAME into that peer's name entry; a bare NAME (no place) names the first peer.
  for (const auto& text : line.names) {
    const bool placed = text.find(':') != std::string::npos;
    if (!placed) {
      if (!options.names.empty()) {
        error = "--name NAME names the first peer once; give the others as PEER:NAME";
        return false;
      }
      options.names = {text};
      continue;
    }
    int place = 0;
    std::string value;
    if (!runtime::parsePlaceValue("--name", text, place, value, error)) return false;
    options.typedNames[place] = value;
  }
  for (const auto& text : line.skins) {
    int place = 0;
    std::string value;
    if (!runtime::parsePlaceValue("--skin", text, place, value, error)) return false;
    options.skins[place] = value;
  }
  if (line.level > 0) options.level = line.level;
  for (const auto& text : line.drops) {
    runtime::LinkDrop drop;
    if (!runtime::parseLinkDrop(text, drop, error)) return false;
    options.drops.push_back(std::move(drop));
  }
  for (const auto& text : line.chats) {
    runtime::ChatEntry chat;
    if (!runtime::parseChatEntry(text, chat, error)) return false;
    options.chats.push_back(std::move(chat));
  }
  for (const auto& text : line.keys) {
    runtime::KeyPress key;
    if (!runtime::parseKeyPress(text, key, error)) return false;
    options.keys.push_back(key);
  }
  return runtime::checkSchedule(options, line.duration, error);
}

int runHeadless(CommandLine& line, const std::filesystem::path& mapsDir,
                const std::filesystem::path& assetsDir) {
  using namespace kh;
  auto& options = line.headless;
  // Standard output carries the match's JSON lines only; the services' logs go to standard error.
  spdlog::set_default_logger(spdlog::stderr_color_mt("keyhouse"));
  options.mapId = mapId(options.map);
  if (std::string error; !readMatchOptions(line, error)) {
    std::cerr << "keyhouse: " << error << '\n';
    return 2;
  }

  if (!line.config.empty()) {
    auto address = relay::parseHostPort(line.config);
    if (!address) {
      std::cerr << "keyhouse: --config wants HOST:PORT, got '" << line.config << "'\n";
      return 2;
    }
    options.remoteService = std::make_shared<device::HttpRemoteService>(
        device::HttpRemoteServiceOptions{.host = address->host, .port = address->port});
  }
  if (!options.relayAddress.empty()) {
    if (!line.dataDir.empty()) {
      options.dataDir = line.dataDir;
    } else {
      std::string error;
      auto dataDir = runtime::userDataDir(runtime::processEnvironment(), error);
      if (!dataDir) {
        std::cerr << "keyhouse: " << error << "; give one with --data-dir\n";
        return 2;
      }
      options.dataDir = *dataDir;
    }
  } else if (!line.dataDir.empty()) {
    // In-process peers save in DIR/peer-N and leave it for the next run.
    options.dataDir = line.dataDir;
  }

  game::GameContent content = game::buildGameContent({.mapsDir = mapsDir.string()});
  game::installHud(content);
  for (auto& error : content.errors) std::cerr << "keyhouse: " << error << '\n';
  options.assetsDir = assetsDir;

  std::string error;
  auto match = runtime::HeadlessMatch::create(options, content, print, error);
  if (!match) {
    std::cerr << "keyhouse: " << error << " (maps from " << mapsDir.string() << ")\n";
    return 2;
  }
  if (!match->play(line.duration, error)) {
    std::cerr << "keyhouse: " << error << '\n';
    return 1;
  }
  auto verdict = match->finish();
  for (const auto& problem : verdict.problems) std::cerr << "keyhouse: " << problem << '\n';
  return verdict.passed ? 0 : 1;
}

int runWindow(const CommandLine& line, const std::filesystem::path& mapsDir, bool mapGiven) {
  using namespace kh;
  client::ClientOptions options;
  options.mapsDir = mapsDir;
  if (!line.dataDir.empty()) {
    options.dataDir = line.dataDir;
  } else {
    std::string error;
    auto dataDir = runtime::userDataDir(runtime::processEnvironment(), error);
    if (!dataDir) {
      std::cerr << "keyhouse: " << error << "; give one with --data-dir\n";
      return 2;
    }
    options.dataDir = *dataDir;
  }
  options.offline = line.headless.offline;
  options.quickStart = line.headless.quickStart;
  // Offline play goes straight into a map; online play starts at the menu unless a map is given.
  if (mapGiven || options.offline) options.map = line.headless.map;
  options.mode = line.mode;
  options.relay = line.headless.relayAddress;
  options.seed = line.headless.seed;
  if (!line.names.empty()) options.nickname = line.names.front();
  options.screenshot = line.screenshot;
  options.after = line.after;
  if (!line.size.empty() && !client::parseSize(line.size, options.width, options.height)) {
    std::cerr << "keyhouse: --size wants WIDTHxHEIGHT from 64 to 8192, got '" << line.size << "'\n";
    return 2;
  }
  return client::runClient(options);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Keyhouse"};
  CommandLine line;
  auto& options = line.headless;
  bool headless = false;
  app.add_flag("--headless", headless, "Run a match without a window, as JSON lines");
  app.add_option("--peers", options.peers, "Players in the headless match")
      ->check(CLI::Range(1, 4));
  app.add_option("--players", options.expectedPlayers,
                 "Players of the whole match, when other processes play some of them (default: "
                 "--peers)")
      ->check(CLI::Range(1, 4));
  app.add_option("--name", line.names,
                 "PEER:NAME: the peer at that place (Player1 is the first to press play) types "
                 "NAME into the name entry (may be given for several); a bare NAME names the "
                 "first peer (default Player1)");
  app.add_option("--skin", line.skins,
                 "Headless: PEER:SKIN, the peer at that place chooses SKIN on the skin screen "
                 "before play (Default, ColeMan, Magnate, Daisy, Secretary, Patroller, "
                 "OfficerBob)");
  app.add_flag("--tutorial", options.tutorial,
               "Headless: the multiplayer button offers the tutorial to a player who has not "
               "closed it, and that player plays it (offline, Ghost mode)");
  app.add_option("--level", line.level,
                 "Headless, with --offline: the level chosen in the level menu (switched on)")
      ->check(CLI::Range(1, 15));
  CLI::Option* mapOption =
      app.add_option("--map", options.map, "Map scene")->check(CLI::IsMember(kMaps));
  app.add_flag("--countdown", options.countdown, "Use the start countdown");
  app.add_option("--relay", options.relayAddress, "HOST:PORT of a running keyhouse-relay");
  app.add_option("--config", line.config,
                 "HOST:PORT of the remote configuration and analytics service (keyhouse-relay "
                 "--http-port); built-in values without it");
  app.add_option("--seed", options.seed, "Match seed");
  app.add_option("--duration", line.duration, "Simulated seconds (real seconds with --relay)")
      ->check(CLI::Range(0.0, 24.0 * 3600.0));
  app.add_flag("--offline", options.offline, "One peer in offline mode");
  app.add_option("--maps-dir", line.mapsDir, "Folder of the map files")
      ->check(CLI::ExistingDirectory);
  app.add_option("--data-dir", line.dataDir,
                 "Folder of the save folders: with --relay (default $XDG_DATA_HOME/keyhouse or "
                 "~/.local/share/keyhouse), and of the in-process peers' DIR/peer-N, kept for "
                 "the next run (default: fresh folders, removed)");

  app.add_option("--screenshot", line.screenshot, "Write one frame of the window as PNG and exit");
  app.add_option("--after", line.after, "Seconds of game before the screenshot")
      ->check(CLI::Range(0.0, 600.0));
  app.add_option("--size", line.size, "WIDTHxHEIGHT of the window or the screenshot");
  app.add_option("--mode", line.mode,
                 "Single-player mode with --offline: Ghost, Easy, Normal, Hard or NightMare");
  app.add_flag("--bots", options.bots,
               "Headless: every peer's player is steered by a bot (without it they stand)");
  app.add_option("--personalities", line.personalities,
                 "Headless, with --bots: P1,P2,... how each peer's bot plays (balanced, runner, "
                 "cautious, fighter; default balanced), or seed to seat them by the match seed");
  app.add_option("--join-at", line.joinAt,
                 "Headless: T1,T2,... the second at which each peer presses play (default: half "
                 "a second apart)");
  app.add_option("--drop", line.drops,
                 "Headless, in-process relay: PEER@T[+D] cuts that peer's link at second T and "
                 "restores it D seconds later (may be given several times)");
  app.add_option("--chat", line.chats,
                 "Headless: PEER@T:TEXT, the peer at that place (Player1 the first to press play) "
                 "types TEXT in the room chat at second T (may be given several times)");
  app.add_option("--key", line.keys,
                 "Headless: PEER@T:KEY, that peer presses KEY (A-Z, 0-9, Space, Enter) at second "
                 "T, for one frame (may be given several times)");
  app.add_flag("--quick-start", options.quickStart,
               "The quick-start scene on its own, offline, steering the enemy VaviruDezizi "
               "(keys L strike, G guard, X scan): in the window, or headless by one peer");

  CLI::App* checkMaps = app.add_subcommand("check-maps", "Prove every map file playable");
  int level = 0;
  checkMaps->add_option("--maps-dir", line.mapsDir, "Folder of the map files")
      ->check(CLI::ExistingDirectory);
  checkMaps->add_option("--level", level, "Level whose counts the lists must hold")
      ->check(CLI::Range(0, 14));
  CLI::App* renderMap =
      app.add_subcommand("render-map", "Draw the top-down plan of every floor of a map as PNG");
  std::string planMap, planOut;
  renderMap->add_option("MAP", planMap, "Map file, or a file or scene name of the maps folder")
      ->required();
  renderMap->add_option("--out", planOut, "PNG file to write")->required();
  renderMap->add_option("--maps-dir", line.mapsDir, "Folder of the map files")
      ->check(CLI::ExistingDirectory);
  CLI::App* league = app.add_subcommand(
      "league", "Headless matches of bots on maps and modes, and the figures they come to");
  kh::league::LeagueOptions leagueOptions;
  leagueOptions.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::string leagueMap = "all", leagueMode = "all", leagueOut;
  league->add_option("--map", leagueMap, "A map, or all");
  league->add_option("--mode", leagueMode,
                     "Ghost, Easy, Normal, Hard, NightMare (one peer, offline), online (--peers "
                     "through the in-process relay), or all");
  league->add_option("--matches", leagueOptions.matches, "Matches per map and mode")
      ->check(CLI::Range(1, 100000));
  league->add_option("--peers", leagueOptions.peers, "Players of an online match")
      ->check(CLI::Range(1, 4));
  league->add_option("--seed", leagueOptions.seed, "League seed (each match's seed comes from it)");
  league->add_option("--jobs", leagueOptions.jobs, "Matches at once (default: every core)")
      ->check(CLI::Range(1, 1024));
  league->add_option("--duration", leagueOptions.duration, "Simulated seconds a match may last")
      ->check(CLI::Range(1.0, 24.0 * 3600.0));
  league->add_option("--out", leagueOut, "JSON file that keeps every match's summary and tally");
  league->add_option("--maps-dir", line.mapsDir, "Folder of the map files")
      ->check(CLI::ExistingDirectory);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help prints and exits with 0; options it cannot use are a usage error, 2, whichever
    // check refused them.
    return app.exit(e) == 0 ? 0 : 2;
  }

  std::string error;
  auto mapsDir = kh::runtime::findDataFolder(
      "maps",
      {.executable = kh::runtime::executablePath(argc > 0 ? argv[0] : nullptr),
       .dataFromProgramDir = kh::paths::kDataFromProgramDir,
       .sourceDir = kh::paths::kSourceDir,
       .override = line.mapsDir},
      error);
  if (!mapsDir) {
    std::cerr << "keyhouse: " << error << "; give one with --maps-dir\n";
    return 2;
  }

  if (*league) {
    if (!kh::league::parseLeagueMaps(leagueMap, kMaps, leagueOptions.maps, error) ||
        !kh::league::parseLeagueModes(leagueMode, leagueOptions.modes, error)) {
      std::cerr << "keyhouse league: " << error << '\n';
      return 2;
    }
    leagueOptions.program = kh::runtime::executablePath(argc > 0 ? argv[0] : nullptr);
    leagueOptions.mapsDir = line.mapsDir;
    leagueOptions.out = leagueOut;
    return kh::league::runLeague(leagueOptions, std::cout, std::cerr);
  }
  if (*checkMaps) return kh::game::map::runMapCheck(mapsDir->string(), level, std::cout, std::cerr);
  if (*renderMap)
    return kh::game::map::runRenderMap(planMap, mapsDir->string(), planOut, std::cout, std::cerr);
  if (!line.mode.empty()) {
    kh::runtime::SinglePlayerMode mode{};
    if (!kh::runtime::parseSinglePlayerMode(line.mode, mode, error)) {
      std::cerr << "keyhouse: " << error << '\n';
      return 2;
    }
  }
  if (!headless) {
    std::string why;
    if (!line.screenshot.empty() || kh::client::displayAvailable(why))
      return runWindow(line, *mapsDir, mapOption->count() > 0);
    std::cerr << "keyhouse: " << why << "; running the headless match instead (--headless)\n";
  }
  // The game's data files; without them the built-in texts and words apply, and no
  // advertisement loads.
  std::string assetsError;
  auto assetsDir = kh::runtime::findDataFolder(
      "assets",
      {.executable = kh::runtime::executablePath(argc > 0 ? argv[0] : nullptr),
       .dataFromProgramDir = kh::paths::kDataFromProgramDir,
       .sourceDir = kh::paths::kSourceDir,
       .override = {}},
      assetsError);
  if (!assetsDir) std::cerr << "keyhouse: " << assetsError << "; built-in texts apply\n";
  return runHeadless(line, *mapsDir, assetsDir ? *assetsDir : std::filesystem::path());
}
