#pragma once
// Reads the text form of a map. Every fault is reported with the file and line; a bad file
// yields errors, never a partial map and never a crash.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/world/map/map_data.h"

namespace kh::game::map {

struct MapError {
  std::string file;
  int line = 0;  // 0 when the fault belongs to the whole file
  std::string message;

  // "file:line: message"
  std::string text() const;
};

struct ParseResult {
  std::optional<MapData> map;
  std::vector<MapError> errors;
  explicit operator bool() const { return map.has_value(); }
  // All errors, one per line.
  std::string errorText() const;
};

ParseResult parseMap(std::string_view text, std::string fileName);
ParseResult parseMapFile(const std::string& path);

}  // namespace kh::game::map
