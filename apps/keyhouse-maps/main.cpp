// keyhouse-maps: proves every map file playable and prints how long loading and baking take.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "engine/core/world.h"
#include "game/world/map/map_checker.h"
#include "game/world/map/map_geometry.h"
#include "game/world/map/map_loader.h"
#include "game/world/map/map_parser.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returns 0 when every map passes, 1 when at least one fails, and 2 when the folder cannot be read
// or holds no .map file. A bad map does not end the run, so one call reports on all of them.
int check(const std::string& dir, int level) {
  namespace map = kh::game::map;
  std::vector<std::string> files;
  std::error_code ec;
  // With ec passed in, a folder that cannot be opened gives an empty range instead of an
  // exception; ec is tested after the loop.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.is_regular_file() && entry.path().extension() == ".map")
      files.push_back(entry.path().string());
  if (ec) {
    std::cerr << dir << ": " << ec.message() << "\n";
    return 2;
  }
  if (files.empty()) {
    std::cerr << dir << ": no .map files\n";
    return 2;
  }
  // Directory order is unspecified, so sorting keeps reports and timings in the same order from
  // run to run.
  std::sort(files.begin(), files.end());

  bool ok = true;
  std::vector<map::MapCheckReport> reports;
  std::string timings;
  for (const std::string& file : files) {
    Clock::time_point start = Clock::now();
    map::ParseResult parsed = map::parseMapFile(file);
    double parseMs = msSince(start);
    // A map that does not parse gets no report, so ok has to be cleared here; the update at the
    // end of the loop is skipped.
    if (!parsed) {
      std::cerr << parsed.errorText();
      ok = false;
      continue;
    }
    start = Clock::now();
    kh::engine::NavBakeResult baked = map::bakeNavMesh(*parsed.map);
    double bakeMs = msSince(start);
    map::MapCheckReport report = map::checkMapLogic(*parsed.map, level);
    // A failed bake becomes a failing row, so report.ok() carries it into the exit code. Such a
    // map has no timing line.
    if (!baked) {
      report.rows.push_back({"navigation mesh", false, baked.error});
    } else {
      kh::engine::World world;
      start = Clock::now();
      map::MapLoadResult loaded = map::MapLoader().load(world, *parsed.map, baked.mesh);
      double buildMs = msSince(start);
      // Navigation is checked even when the scene did not load, since it needs only the parsed map
      // and the mesh.
      if (!loaded) report.rows.push_back({"scene", false, loaded.error});
      map::checkMapNavigation(*parsed.map, baked.mesh, report);
      char line[256];
      // The total leaves out the checks: parse 1.50, bake 20.00 and scene 3.00 give 24.50 ms.
      std::snprintf(
          line, sizeof line,
          "%-10s parse %6.2f ms  bake %7.2f ms  scene %6.2f ms  total %7.2f ms  (%zu objects)\n",
          parsed.map->scene.c_str(), parseMs, bakeMs, buildMs, parseMs + bakeMs + buildMs,
          world.objectCount());
      timings += line;
    }
    // Has to read the report before the next line moves it away.
    ok = ok && report.ok();
    reports.push_back(std::move(report));
  }
  std::cout << map::formatReports(reports) << "\n" << timings;
  std::cout << (ok ? "all maps pass\n" : "some maps FAILED\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Keyhouse map tools"};
  app.require_subcommand(1);
  CLI::App* checkCommand = app.add_subcommand("check", "check every map file of a folder");
  std::string dir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps";
  int level = 0;
  checkCommand->add_option("--maps-dir", dir, "folder of .map files");
  checkCommand->add_option("--level", level, "level whose counts the lists must hold")
      ->check(CLI::Range(0, 14));
  CLI11_PARSE(app, argc, argv);
  return check(dir, level);
}
