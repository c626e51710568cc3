/*
 * Takes each .map file of a folder through parsing, baking the navigation mesh, the rule checks, a
 * trial scene build and the survey, and turns the outcome into a table and an exit code. Each map
 * that parses gets one report, to which the steps add rows in turn, and a single failed row fails
 * the whole run. A file that does not parse gets no report, only its error text on the error
 * stream, and the loop goes on to the next file.
 */
#include "game/world/map/map_check_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/core/world.h"
#include "game/world/map/map_checker.h"
#include "game/world/map/map_geometry.h"
#include "game/world/map/map_loader.h"
#include "game/world/map/map_parser.h"
#include "game/world/map/map_survey.h"

namespace kh::game::map {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int runMapCheck(const std::string& dir, int level, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  std::vector<std::string> files = listMapFiles(dir, ec);
  if (ec) {
    err << dir << ": " << ec.message() << "\n";
    return 2;
  }
  if (files.empty()) {
    err << dir << ": no .map files\n";
    return 2;
  }

  bool ok = true;
  std::vector<map::MapCheckReport> reports;
  std::string timings;
  for (const std::string& file : files) {
    Clock::time_point start = Clock::now();
    map::ParseResult parsed = map::parseMapFile(file);
    double parseMs = msSince(start);
    if (!parsed) {
      err << parsed.errorText();
      ok = false;
      continue;
    }
    start = Clock::now();
    engine::NavBakeResult baked = map::bakeNavMesh(*parsed.map);
    double bakeMs = msSince(start);
    map::MapCheckReport report = map::checkMapLogic(*parsed.map, level);
    // A failed bake becomes a failed row instead of ending the map's check, so the rows
    // checkMapLogic has already collected still reach the table.
    if (!baked) {
      report.rows.push_back({"navigation mesh", false, baked.error});
    } else {
      // Each map gets its own world, gone at the end of this branch, so the object count in the
      // timing line covers this house alone.
      engine::World world;
      start = Clock::now();
      map::MapLoadResult loaded = map::MapLoader().load(world, *parsed.map, baked.mesh);
      double buildMs = msSince(start);
      if (!loaded) report.rows.push_back({"scene", false, loaded.error});
      map::checkMapNavigation(*parsed.map, baked.mesh, report);
      char line[256];
      std::snprintf(
          line, sizeof line,
          "%-10s parse %6.2f ms  bake %7.2f ms  scene %6.2f ms  total %7.2f ms  (%zu objects)\n",
          parsed.map->scene.c_str(), parseMs, bakeMs, buildMs, parseMs + bakeMs + buildMs,
          world.objectCount());
      timings += line;
    }
    map::surveyMap(*parsed.map, baked.mesh, report);
    ok = ok && report.ok();
    reports.push_back(std::move(report));
  }
  out << map::formatReports(reports) << "\n" << timings;
  out << (ok ? "all maps pass\n" : "some maps FAILED\n");
  return ok ? 0 : 1;
}

}  // namespace kh::game::map
