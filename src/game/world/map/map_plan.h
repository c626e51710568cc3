#pragma once
// The top-down plan of a map for the people who make and review maps: every floor side by side
// with its walls, doors in their colours, rooms by name, stairs, furniture, hiding spots and
// drawers, every point list, the spawn, waiting and enemy areas and the enemy starts, and a
// legend. It is drawn from the parsed map alone (no scene, no navigation mesh), so a file that
// parses can always be looked at, playable or not.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "game/world/map/map_data.h"

namespace kh::game::map {

// Eight-bit RGBA, rows from the top.
struct PlanImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  std::uint32_t pixel(int x, int y) const;  // 0xRRGGBBAA; 0 outside the image
};

inline constexpr int kPlanCellPixels = 24;

PlanImage renderPlan(const MapData& map);
// The pixel of the centre of a cell of a floor in the plan.
void planCellCenter(const MapData& map, int floor, Cell cell, int& x, int& y);

// Writes the image as a PNG file; false, with the reason in `error`, when it cannot.
bool writePng(const PlanImage& image, const std::string& path, std::string& error);

// The map file that `name` means: a path to a file, a file of `mapsDir` with or without ".map",
// or the scene name of one of its files. Empty when none.
std::string findMapFile(const std::string& name, const std::string& mapsDir);

// The render-map command: draws the plan of `map` (see findMapFile) into the PNG file `out`.
// 0 when written; 1 when the map does not parse or the file cannot be written; 2 when there is
// no such map.
int runRenderMap(const std::string& map, const std::string& mapsDir, const std::string& outPath,
                 std::ostream& out, std::ostream& err);

}  // namespace kh::game::map
