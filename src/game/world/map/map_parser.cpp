/*
 * Turns the text of a map into a MapData, or into a list of errors. One pass over the lines
 * collects the floor grids and sets the other lines aside as directives; later stages work out
 * wall heights, fill rooms, find furniture and doors, and at last apply the directives to the
 * finished rooms. A stage starts only if no error has been recorded so far, which is why later
 * stages index floors, rows and rooms without checking them again. As directives wait until the
 * grids are analysed, they may stand before or after the floors they refer to.
 */
#include "game/world/map/map_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "engine/nav/nav_mesh.h"
#include "game/world/map/map_geometry.h"

namespace kh::game::map {

namespace {

// Compared with rise divided by length in cells, so a cell counts as one metre of run. A rise of
// 3.2 m passes with 4 cells (0.8) and fails with 3 (about 1.07).
constexpr float kMaxStairSlope = 0.84f;  // rise per run, about 40 degrees
constexpr float kMinStorey = 2.4f;       // floor to floor
// Locked doors and planks take numbers from here up to kNavAreaCount - 1, one each across all
// floors of the map.
constexpr int kFirstLockedArea = 2;      // area 1 is every plain doorway
constexpr int kDoorwayArea = 1;
// Limit for a single scatter line, not for a list or a map.
constexpr int kMaxScatter = 10000;

// The characters that make up a room: free floor, stair cells and furniture. Furniture has to
// count here, or a cupboard could cut a room in two and its own cell would belong to no room. A
// character added to furnitureFor must therefore be added here as well.
bool isWalkableChar(char c) {
  switch (c) {
    case '.':
    case 'S':
    case 'h':
    case 'd':
    case 't':
    case 'n':
    case 'f':
    case 'x':
    case 'c':
      return true;
    default:
      return false;
  }
}

// Door characters are deliberately absent from isWalkableChar, so the room fill stops at them and
// the two sides can become separate rooms.
bool isDoorChar(char c) {
  return c == 'D' || c == 'R' || c == 'B' || c == 'G' || c == 'I' || c == 'P';
}

// A blank is legal and stands for a cell with nothing in it; the upper floor needs blanks above a
// flight of stairs.
bool isKnownChar(char c) {
  return c == '#' || c == ' ' || isWalkableChar(c) || isDoorChar(c);
}

// Gives nullopt for free floor, stairs, walls, blanks and doors, which lets analyseGrids use it
// both as the test for furniture and as the lookup.
std::optional<FurnitureKind> furnitureFor(char c) {
  switch (c) {
    case 'h':
      return FurnitureKind::HideSpot;
    case 'd':
      return FurnitureKind::Drawers;
    case 't':
      return FurnitureKind::TeacherDesk;
    case 'n':
      return FurnitureKind::Generator;
    case 'f':
      return FurnitureKind::FuseBox;
    case 'x':
      return FurnitureKind::CardScanner;
    case 'c':
      return FurnitureKind::Furniture;
    default:
      return std::nullopt;
  }
}

// SplitMix64: the scatter rule must give the same points on every platform and for ever, so it
// does not use the engine's generator, whose algorithm may change.
struct Scatter {
  std::uint64_t state;
  // The state is advanced before it is mixed, so a seed of 0 is as usable as another. Changing a
  // shift or a constant moves the scattered points of existing maps.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // [0, 1)
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // An index from 0 to n - 1: with n = 5, a unit() of 0.75 gives 3.75 and so 3. The remainder
  // holds the result below n whatever the rounding does. n must not be 0.
  std::size_t below(std::size_t n) {
    return static_cast<std::size_t>(unit() * static_cast<double>(n)) % n;
  }
};

// One line outside a grid, cut into words. words[0] is the directive's name and exists for every
// stored line, because blank lines are dropped before they are split.
struct Directive {
  int line = 0;
  std::vector<std::string> words;
};

// Good for one run, since run() moves the map or the errors out. The text is held as a view, so
// the caller's buffer must stay alive until run() returns.
class Parser {
 public:
  Parser(std::string_view text, std::string file) : text_(text) { map_.file = std::move(file); }

  // Faults pile up within a stage, so one run can report several bad lines, but they stop the
  // stages after it. A bad grid character, for example, hides a wrong room name until the grid is
  // put right.
  ParseResult run() {
    readLines();
    if (errors_.empty()) finishFloors();
    if (errors_.empty()) analyseGrids();
    if (errors_.empty()) applyDirectives();
    if (errors_.empty()) finalChecks();
    ParseResult result;
    // The result holds either the map or the errors, never both, so a half-filled map_ stays
    // behind when something failed.
    if (errors_.empty())
      result.map = std::move(map_);
    else
      result.errors = std::move(errors_);
    return result;
  }

 private:
  // Only records the fault. The caller has to leave the line itself, by return or continue, before
  // it uses the bad value.
  void error(int line, std::string message) {
    errors_.push_back({map_.file, line, std::move(message)});
  }

  // Runs of spaces and tabs count as one separator, so no empty words come out, and a blank line
  // gives an empty list.
  static std::vector<std::string> split(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
  }

  // The word at index must exist, so arity() comes first. Comparing ptr with the end of the word
  // rejects trailing text such as "3x", and a number too large for int fails through ec. out may
  // already have been changed when this returns false, as it is 3 after "3x".
  bool toInt(const Directive& d, std::size_t index, int& out, const char* what) {
    const std::string& w = d.words[index];
    auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    if (ec != std::errc{} || ptr != w.data() + w.size()) {
      error(d.line, std::string(what) + " must be a whole number, not \"" + w + "\"");
      return false;
    }
    return true;
  }

  // Works like toInt, with one more test: from_chars accepts "inf" and "nan", which would spoil
  // every position computed from them.
  bool toFloat(const Directive& d, std::size_t index, float& out, const char* what) {
    const std::string& w = d.words[index];
    auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    if (ec != std::errc{} || ptr != w.data() + w.size() || !std::isfinite(out)) {
      error(d.line, std::string(what) + " must be a number, not \"" + w + "\"");
      return false;
    }
    return true;
  }

  // min and max count the directive's name too: "origin 0 0" has three words, and the optional
  // width of stairs makes its range 6 to 7.
  bool arity(const Directive& d, std::size_t min, std::size_t max, const char* usage) {
    if (d.words.size() < min || d.words.size() > max) {
      error(d.line, "usage: " + std::string(usage));
      return false;
    }
    return true;
  }

  // Steps through the text with two states. While open is null, a line starts a floor or is kept
  // as a directive; while a floor is open, just grid rows, "end", blank lines and comments are
  // accepted.
  void readLines() {
    std::size_t pos = 0;
    int lineNo = 0;
    // Points into map_.floors, where a push_back may move the elements. This holds because a new
    // floor is pushed only while open is null, and the pointer is taken after the push.
    MapFloor* open = nullptr;
    int openLine = 0;
    std::set<FloorKind> seen;
    // The test is <= so that a last line without a newline, and even an empty text, still pass
    // through the loop. For "a\n" the second round sees an empty line at pos 2 and sets pos to 3,
    // which ends it.
    while (pos <= text_.size()) {
      std::size_t end = text_.find('\n', pos);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view raw = text_.substr(pos, end - pos);
      pos = end + 1;
      ++lineNo;
      // Lines ended by CR LF leave a '\r' here, which would otherwise be reported as an unknown
      // map character or stick to the last word.
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      std::size_t first = raw.find_first_not_of(" \t");
      if (open) {
        if (first != std::string_view::npos && raw[first] == '|') {
          // The row ends at a closing '|'; what follows it is a comment.
          std::string_view row = raw.substr(first + 1);
          if (std::size_t close = row.find('|'); close != std::string_view::npos)
            row = row.substr(0, close);
          // Columns count from 0 at the character after the opening '|', the same numbers that
          // directives use. The search stops at a row's first unknown character, to give one error
          // per row.
          for (std::size_t i = 0; i < row.size(); ++i)
            if (!isKnownChar(row[i])) {
              error(lineNo, "unknown map character '" + std::string(1, row[i]) + "' in column " +
                                std::to_string(i));
              break;
            }
          // Rows keep their own lengths; analyseGrids later takes the longest one as the floor's
          // width.
          open->rows.emplace_back(row);
          // rowLines_ gains an entry with each floor pushed, so the last entry belongs to the open
          // floor.
          rowLines_[map_.floors.size() - 1].push_back(lineNo);
          continue;
        }
        std::vector<std::string> words = split(raw);
        if (!words.empty() && words[0] == "end" && words.size() == 1) {
          // Reported at the line that opened the floor, not at its "end".
          if (open->rows.empty()) error(openLine, "floor has no grid rows");
          open = nullptr;
          continue;
        }
        // A '#' can start a comment here although it also means a wall, because grid rows begin
        // with '|' and were dealt with above.
        if (first == std::string_view::npos || raw[first] == '#') continue;
        error(lineNo, "a grid row must start with '|', or close the floor with \"end\"");
        continue;
      }
      if (first == std::string_view::npos || raw[first] == '#') continue;
      std::vector<std::string> words = split(raw);
      if (words[0] == "floor") {
        Directive d{lineNo, words};
        // A floor line that fails here or below opens no floor, so its rows land among the
        // directives. That brings no flood of further errors, because the recorded one keeps
        // applyDirectives from running.
        if (!arity(d, 3, 3, "floor <ground|upper|basement> <elevation>")) continue;
        MapFloor floor;
        floor.line = lineNo;
        if (words[1] == "ground")
          floor.kind = FloorKind::Ground;
        else if (words[1] == "upper")
          floor.kind = FloorKind::Upper;
        else if (words[1] == "basement")
          floor.kind = FloorKind::Basement;
        else {
          error(lineNo, "unknown floor \"" + words[1] + "\" (ground, upper or basement)");
          continue;
        }
        if (!toFloat(d, 2, floor.elevation, "elevation")) continue;
        // Each kind may appear once, since floorArg and floorIndex find a floor by its kind.
        if (!seen.insert(floor.kind).second) {
          error(lineNo, "the " + words[1] + " floor is given twice");
          continue;
        }
        map_.floors.push_back(std::move(floor));
        rowLines_.emplace_back();
        open = &map_.floors.back();
        openLine = lineNo;
        continue;
      }
      // Kept in the order of the file, which later decides the order of the points in their lists.
      directives_.push_back({lineNo, std::move(words)});
    }
    if (open) error(openLine, "floor is not closed with \"end\"");
  }

  // Sets each floor's wall height from the gap to the next floor above, less the slab. With floors
  // at 0 and 3.2, the lower one gets 3.2 - kSlabThickness and the upper one keeps the height
  // MapFloor starts with.
  void finishFloors() {
    if (map_.floors.empty()) {
      error(0, "the map has no floor");
      return;
    }
    for (auto& floor : map_.floors) {
      float above = 0;
      bool hasAbove = false;
      // Looks for the lowest floor that is strictly higher, which leaves out the floor itself. Two
      // floors at equal elevation do not see each other here; the order checks below catch them.
      for (const auto& other : map_.floors)
        if (other.elevation > floor.elevation && (!hasAbove || other.elevation < above)) {
          above = other.elevation;
          hasAbove = true;
        }
      if (hasAbove) {
        if (above - floor.elevation < kMinStorey) {
          // The 2.4 in this text is written out by hand and has to follow kMinStorey.
          error(floor.line, "floors must lie at least 2.4 m apart");
          continue;
        }
        floor.wallHeight = above - floor.elevation - kSlabThickness;
      }
    }
    // These checks stand outside the loop because they compare kinds, not neighbours: basement
    // below ground below upper. Equal elevations are refused too.
    int g = map_.floorIndex(FloorKind::Ground);
    if (g < 0) error(0, "the map has no ground floor");
    int u = map_.floorIndex(FloorKind::Upper), b = map_.floorIndex(FloorKind::Basement);
    if (g >= 0 && u >= 0 && map_.floors[u].elevation <= map_.floors[g].elevation)
      error(map_.floors[u].line, "the upper floor must lie above the ground floor");
    if (g >= 0 && b >= 0 && map_.floors[b].elevation >= map_.floors[g].elevation)
      error(map_.floors[b].line, "the basement must lie below the ground floor");
  }

  // The line in the file of a grid row, for error messages. A row outside the grid falls back to
  // the line of the floor's heading.
  int rowLine(int floor, int row) const {
    const auto& lines = rowLines_[static_cast<std::size_t>(floor)];
    if (row >= 0 && row < static_cast<int>(lines.size()))
      return lines[static_cast<std::size_t>(row)];
    return map_.floors[static_cast<std::size_t>(floor)].line;
  }

  std::string where(int floor, Cell c) const {
    return "column " + std::to_string(c.col) + ", row " + std::to_string(c.row) + " of the " +
           std::string(floorKindName(map_.floors[static_cast<std::size_t>(floor)].kind)) + " floor";
  }

  // Works in two sweeps over the floors. The first fills the rooms; the second finds furniture and
  // doors, and needs the finished roomGrid because a door asks for the rooms to its south and
  // east, which a single sweep would not have reached yet.
  void analyseGrids() {
    int nFloors = static_cast<int>(map_.floors.size());
    map_.roomGrid.resize(static_cast<std::size_t>(nFloors));
    map_.gridWidth.resize(static_cast<std::size_t>(nFloors));
    for (int f = 0; f < nFloors; ++f) {
      const MapFloor& floor = map_.floors[static_cast<std::size_t>(f)];
      int width = 0;
      for (const auto& r : floor.rows) width = std::max(width, static_cast<int>(r.size()));
      map_.gridWidth[static_cast<std::size_t>(f)] = width;
      auto& grid = map_.roomGrid[static_cast<std::size_t>(f)];
      // Row by row, -1 meaning no room: in a grid 10 wide, column 3 of row 2 is entry 23. Walls,
      // blanks and doorways keep their -1.
      grid.assign(static_cast<std::size_t>(width * floor.height()), -1);
      // Rooms: 4-connected walkable cells; walls and doorways separate them.
      int counter = 0;
      for (int row = 0; row < floor.height(); ++row)
        for (int col = 0; col < width; ++col) {
          std::size_t idx = static_cast<std::size_t>(row * width + col);
          // A walkable cell that no earlier fill has reached begins a new room.
          if (!isWalkableChar(floor.at(col, row)) || grid[idx] >= 0) continue;
          MapRoom room;
          room.floor = f;
          // A provisional name built from the floor's name and a count that starts at 1 on each
          // floor, in reading order. A change to the grid can renumber these rooms; a room line
          // replaces the name.
          room.name = std::string(floorKindName(floor.kind)) + "-" + std::to_string(++counter);
          int id = static_cast<int>(map_.rooms.size());
          std::vector<Cell> stack{{col, row}};
          // Cells are marked when pushed, not when popped, so none gets onto the stack twice.
          grid[idx] = id;
          // An explicit stack, so that a large room does not lead to deep recursion.
          while (!stack.empty()) {
            Cell c = stack.back();
            stack.pop_back();
            room.cells.push_back(c);
            for (Dir d : {Dir::North, Dir::East, Dir::South, Dir::West}) {
              Cell n = step(c, d);
              // Must come before the index is computed: a column of -1 would otherwise land on the
              // last cell of the row above.
              if (n.col < 0 || n.row < 0 || n.col >= width || n.row >= floor.height()) continue;
              std::size_t ni = static_cast<std::size_t>(n.row * width + n.col);
              if (grid[ni] >= 0 || !isWalkableChar(floor.at(n))) continue;
              grid[ni] = id;
              stack.push_back(n);
            }
          }
          // The fill leaves the cells in an order that depends on how the stack ran. Sorting by
          // row and column gives a stable order, which scatter() relies on when it picks a cell by
          // its index.
          std::sort(room.cells.begin(), room.cells.end(),
                    [](Cell a, Cell b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
          map_.rooms.push_back(std::move(room));
        }
    }
    // Declared outside the floor loop so that the numbers run on from one floor to the next and
    // stay distinct.
    int nextLockedArea = kFirstLockedArea;
    for (int f = 0; f < nFloors; ++f) {
      const MapFloor& floor = map_.floors[static_cast<std::size_t>(f)];
      for (int row = 0; row < floor.height(); ++row)
        for (int col = 0; col < map_.gridWidth[static_cast<std::size_t>(f)]; ++col) {
          char ch = floor.at(col, row);
          Cell cell{col, row};
          if (auto kind = furnitureFor(ch)) {
            MapFurniture item;
            item.kind = *kind;
            item.floor = f;
            item.cell = cell;
            // The fill counted furniture cells as walkable, so each of them already belongs to a
            // room.
            item.room = map_.roomAt(f, cell);
            item.facing = facingOf(floor, cell);
            map_.furniture.push_back(item);
            continue;
          }
          if (!isDoorChar(ch)) continue;
          MapDoor door;
          door.floor = f;
          door.cell = cell;
          door.line = rowLine(f, row);
          // 'D' and 'P' both get DoorType::Open; this flag is what tells boarded doorways from
          // plain ones.
          door.planks = ch == 'P';
          door.type = ch == 'R'   ? DoorType::RedDoor
                      : ch == 'B' ? DoorType::BlueDoor
                      : ch == 'G' ? DoorType::GreenDoor
                      : ch == 'I' ? DoorType::IronDoor
                                  : DoorType::Open;
          // Just '.' counts as free, so a doorway that opens straight onto stairs or furniture is
          // refused.
          auto freeFloor = [&](Dir d) { return floor.at(step(cell, d)) == '.'; };
          auto wall = [&](Dir d) { return floor.at(step(cell, d)) == '#'; };
          // "#D#" with '.' above and below is a north-south passage; the next case is the same
          // turned by a quarter. roomA is the north or west side and roomB the south or east one.
          // Both can be the same room when another way joins the two sides.
          if (wall(Dir::West) && wall(Dir::East) && freeFloor(Dir::North) &&
              freeFloor(Dir::South)) {
            door.passageAlongZ = true;
            door.roomA = map_.roomAt(f, step(cell, Dir::North));
            door.roomB = map_.roomAt(f, step(cell, Dir::South));
          } else if (wall(Dir::North) && wall(Dir::South) && freeFloor(Dir::West) &&
                     freeFloor(Dir::East)) {
            door.passageAlongZ = false;
            door.roomA = map_.roomAt(f, step(cell, Dir::West));
            door.roomB = map_.roomAt(f, step(cell, Dir::East));
          } else {
            error(door.line,
                  "the doorway '" + std::string(1, ch) + "' at " + where(f, cell) +
                      " needs walls on two opposite sides and free floor on the other two");
            continue;
          }
          // Doors that need nothing to open share area 1. The others get a number of their own,
          // handed out by floor, row and column, until the numbers below kNavAreaCount run out.
          if (door.unlock() == Unlock::None) {
            door.navArea = kDoorwayArea;
          } else if (nextLockedArea >= engine::kNavAreaCount) {
            error(door.line, "too many locked doors and planks (at most " +
                                 std::to_string(engine::kNavAreaCount - kFirstLockedArea) + ")");
            continue;
          } else {
            door.navArea = nextLockedArea++;
          }
          map_.doors.push_back(door);
        }
    }
  }

  // Turns furniture away from a wall behind it, if the cell in front is free. North is tried
  // first, so in a corner with walls north and west and free floor south and east the item faces
  // south.
  static Dir facingOf(const MapFloor& floor, Cell cell) {
    for (Dir d : {Dir::North, Dir::East, Dir::South, Dir::West})
      if (floor.at(step(cell, d)) == '#' && floor.at(step(cell, opposite(d))) == '.')
        return opposite(d);
    // No wall with free floor opposite: the item faces the first free neighbour, so a desk in the
    // middle of a room looks south. South is also the answer when nothing around it is free.
    for (Dir d : {Dir::South, Dir::East, Dir::North, Dir::West})
      if (floor.at(step(cell, d)) == '.') return d;
    return Dir::South;
  }

  // Gives the index into map_.floors, or -1 after reporting the fault; callers test for the
  // negative value before they use it.
  int floorArg(const Directive& d, std::size_t index) {
    const std::string& w = d.words[index];
    for (std::size_t i = 0; i < map_.floors.size(); ++i)
      if (floorKindName(map_.floors[i].kind) == w) return static_cast<int>(i);
    error(d.line, "no floor \"" + w + "\" in this map");
    return -1;
  }

  // Reads two words, column then row. It checks that they are whole numbers, not that the cell
  // lies on the grid; callers settle that by looking at the cell or its room.
  bool cellArgs(const Directive& d, std::size_t index, Cell& cell) {
    return toInt(d, index, cell.col, "column") && toInt(d, index + 1, cell.row, "row");
  }

  // A free floor cell for a point: in a room, not furniture, not stairs.
  bool freeCell(const Directive& d, int floor, Cell cell) {
    char ch = map_.floors[static_cast<std::size_t>(floor)].at(cell);
    if (ch != '.') {
      error(d.line, where(floor, cell) + " is not free floor ('" + std::string(1, ch) + "')");
      return false;
    }
    return true;
  }

  // Goes over the directives three times. The origin must be set before any point or area is
  // turned into a world position, and rooms must have their final names before scatter looks one
  // up.
  void applyDirectives() {
    // The origin and room names first so that every later line may use them.
    for (const Directive& d : directives_) {
      if (d.words[0] != "origin") continue;
      float x = 0, z = 0;
      if (!arity(d, 3, 3, "origin <x> <z>") || !toFloat(d, 1, x, "x") || !toFloat(d, 2, z, "z"))
        continue;
      // One origin serves every floor, which keeps cells with the same column and row above each
      // other. If several origin lines are given, the last one counts.
      for (auto& floor : map_.floors) {
        floor.originX = x;
        floor.originZ = z;
      }
    }
    std::set<std::string> named;
    for (const Directive& d : directives_) {
      if (d.words[0] != "room") continue;
      if (!arity(d, 5, 5, "room <floor> <column> <row> <name>")) continue;
      int f = floorArg(d, 1);
      Cell c;
      if (f < 0 || !cellArgs(d, 2, c)) continue;
      int room = map_.roomAt(f, c);
      if (room < 0) {
        error(d.line, where(f, c) + " is not inside a room");
        continue;
      }
      // The name must be new among the names given so far and must not match one that a room bears
      // now, generated names included.
      if (!named.insert(d.words[4]).second || map_.roomIndex(d.words[4]) >= 0) {
        error(d.line, "room name \"" + d.words[4] + "\" is used twice");
        continue;
      }
      // Here the room's present name was itself given by an earlier room line. If one line names a
      // room Lab and a second line picks a cell of the same room for Gym, Gym is new but Lab is
      // found in named.
      if (named.count(map_.rooms[static_cast<std::size_t>(room)].name)) {
        error(d.line, "this room already has the name \"" +
                          map_.rooms[static_cast<std::size_t>(room)].name + "\"");
        continue;
      }
      map_.rooms[static_cast<std::size_t>(room)].name = d.words[4];
    }
    for (const Directive& d : directives_) {
      const std::string& w = d.words[0];
      if (w == "room" || w == "origin") continue;
      if (w == "map") {
        if (arity(d, 2, 2, "map <scene name>")) map_.scene = d.words[1];
      } else if (w == "id") {
        if (arity(d, 2, 2, "id <map id>")) toInt(d, 1, map_.mapId, "map id");
      } else if (w == "variant") {
        if (!arity(d, 2, 2, "variant <population variant>")) continue;
        if (auto v = variantFromName(d.words[1]))
          map_.variant = *v;
        else
          error(d.line, "unknown population variant \"" + d.words[1] + "\"");
        // Lets finalChecks tell a variant that was written down from the value MapData starts
        // with.
        hasVariant_ = true;
      } else if (w == "tutorial") {
        if (arity(d, 1, 1, "tutorial")) map_.tutorial = true;
      } else if (w == "stairs") {
        stairs(d);
      } else if (w == "point") {
        point(d);
      } else if (w == "scatter") {
        scatter(d);
      } else if (w == "area") {
        area(d);
      } else if (w == "position") {
        position(d);
      } else {
        error(d.line, "unknown directive \"" + w + "\"");
      }
    }
  }

  // Checks the wording first, then the floor above, the slope, the cells under and over the
  // flight, and finally both ends. The stairs join the map only after all of these pass.
  void stairs(const Directive& d) {
    if (!arity(d, 6, 7, "stairs <lower floor> <column> <row> <N|E|S|W> <length> [width]")) return;
    MapStairs s;
    s.line = d.line;
    s.lowerFloor = floorArg(d, 1);
    if (s.lowerFloor < 0 || !cellArgs(d, 2, s.start)) return;
    const std::string& dir = d.words[4];
    if (dir == "N")
      s.dir = Dir::North;
    else if (dir == "E")
      s.dir = Dir::East;
    else if (dir == "S")
      s.dir = Dir::South;
    else if (dir == "W")
      s.dir = Dir::West;
    else {
      error(d.line, "stairs direction must be N, E, S or W, not \"" + dir + "\"");
      return;
    }
    if (!toInt(d, 5, s.length, "length")) return;
    // Without a seventh word the width keeps the value MapStairs starts with.
    if (d.words.size() == 7 && !toInt(d, 6, s.width, "width")) return;
    if (s.length < 2 || s.length > 64 || s.width < 1 || s.width > 8) {
      error(d.line, "stairs need a length of 2 to 64 cells and a width of 1 to 8");
      return;
    }
    const MapFloor& lower = map_.floors[static_cast<std::size_t>(s.lowerFloor)];
    s.upperFloor = -1;
    // Chooses the nearest floor above. With a basement at -3, ground at 0 and upper at 3, stairs
    // from the basement lead to the ground floor.
    for (std::size_t i = 0; i < map_.floors.size(); ++i)
      if (map_.floors[i].elevation > lower.elevation &&
          (s.upperFloor < 0 || map_.floors[i].elevation <
                                   map_.floors[static_cast<std::size_t>(s.upperFloor)].elevation))
        s.upperFloor = static_cast<int>(i);
    if (s.upperFloor < 0) {
      error(d.line, "no floor above the " + d.words[1] + " floor for the stairs to reach");
      return;
    }
    const MapFloor& upper = map_.floors[static_cast<std::size_t>(s.upperFloor)];
    float rise = upper.elevation - lower.elevation;
    if (rise / static_cast<float>(s.length) > kMaxStairSlope) {
      error(d.line, "stairs of " + std::to_string(s.length) +
                        " cells are too steep for a rise of " + std::to_string(rise) + " m");
      return;
    }
    // A flight needs 'S' on the lower floor and an opening on the upper one. Entering the cells in
    // covered_ also finds two flights that share a cell.
    for (Cell c : s.cells()) {
      if (lower.at(c) != 'S') {
        error(d.line, where(s.lowerFloor, c) + " is under the stairs but not marked 'S'");
        return;
      }
      if (upper.at(c) != ' ') {
        error(d.line, where(s.upperFloor, c) + " is above the stairs and must be open (' ')");
        return;
      }
      if (!covered_.insert({s.lowerFloor, c.col, c.row}).second) {
        error(d.line, where(s.lowerFloor, c) + " belongs to two stairs");
        return;
      }
    }
    // Adding one gives a direction at right angles to the flight, as long as Dir numbers the four
    // directions in turn round the compass.
    Dir across = static_cast<Dir>((static_cast<int>(s.dir) + 1) % 4);
    // Tests the cell before the first step and the landing beyond the last one for each column of
    // the width, so that people can get on and off across the whole flight.
    for (int j = 0; j < s.width; ++j) {
      Cell foot = step(step(s.start, opposite(s.dir)), across, j);
      Cell top = step(s.landing(), across, j);
      if (lower.at(foot) != '.') {
        error(d.line,
              "the foot of the stairs, " + where(s.lowerFloor, foot) + ", must be free floor");
        return;
      }
      if (upper.at(top) != '.') {
        error(d.line,
              "the landing of the stairs, " + where(s.upperFloor, top) + ", must be free floor");
        return;
      }
    }
    s.lowerRoom = map_.roomAt(s.lowerFloor, s.start);
    s.upperRoom = map_.roomAt(s.upperFloor, s.landing());
    map_.stairs.push_back(s);
  }

  // Adds one point to a list. The cell must be free floor, a chest of drawers or a hiding spot;
  // other furniture is refused by freeCell.
  void point(const Directive& d) {
    if (!arity(d, 5, 5, "point <list> <floor> <column> <row>")) return;
    auto list = pointListFromName(d.words[1]);
    if (!list) {
      error(d.line, "unknown point list \"" + d.words[1] + "\"");
      return;
    }
    int f = floorArg(d, 2);
    Cell c;
    if (f < 0 || !cellArgs(d, 3, c)) return;
    MapPoint p;
    // On a drawer or hiding spot the point is the item's place in or on that furniture.
    char ch = map_.floors[static_cast<std::size_t>(f)].at(c);
    if (ch == 'd' || ch == 'h') {
      for (std::size_t i = 0; i < map_.furniture.size(); ++i)
        if (map_.furniture[i].floor == f && map_.furniture[i].cell == c)
          p.furniture = static_cast<int>(i);
      // The index is valid here: analyseGrids made an item for every 'd' and 'h' cell, so the
      // search above has found one.
      p.position = itemSpot(map_, map_.furniture[static_cast<std::size_t>(p.furniture)]);
    } else if (!freeCell(d, f, c)) {
      return;
    } else {
      p.position = cellCenter(map_.floors[static_cast<std::size_t>(f)], c, kPointLift);
    }
    p.floor = f;
    p.room = map_.roomAt(f, c);
    p.line = d.line;
    map_.lists[static_cast<std::size_t>(*list)].push_back(p);
  }

  // Adds count points at pseudo-random places on a room's free floor. Equal seed, room and grid
  // give equal points, and a cell may be drawn more than once.
  void scatter(const Directive& d) {
    if (!arity(d, 5, 5, "scatter <list> <count> <room> <seed>")) return;
    auto list = pointListFromName(d.words[1]);
    if (!list) {
      error(d.line, "unknown point list \"" + d.words[1] + "\"");
      return;
    }
    int count = 0, seed = 0;
    if (!toInt(d, 2, count, "count") || !toInt(d, 4, seed, "seed")) return;
    if (count < 1 || count > kMaxScatter) {
      error(d.line, "scatter count must lie between 1 and " + std::to_string(kMaxScatter));
      return;
    }
    int room = map_.roomIndex(d.words[3]);
    if (room < 0) {
      error(d.line, "no room named \"" + d.words[3] + "\"");
      return;
    }
    const MapRoom& r = map_.rooms[static_cast<std::size_t>(room)];
    const MapFloor& floor = map_.floors[static_cast<std::size_t>(r.floor)];
    std::vector<Cell> free;
    for (Cell c : r.cells)
      if (floor.at(c) == '.') free.push_back(c);
    // Must come before the draw, because below() divides by the number of free cells.
    if (free.empty()) {
      error(d.line, "room \"" + r.name + "\" has no free floor to scatter on");
      return;
    }
    // Going through 32 unsigned bits keeps a negative seed from filling the upper half: -1 becomes
    // 4294967295.
    Scatter rng{static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed))};
    for (int i = 0; i < count; ++i) {
      // Each point takes three draws, for the cell, x and z. Their order is part of the result;
      // swapping or adding a draw moves the points of existing maps.
      Cell c = free[rng.below(free.size())];
      // Offsets run from 0.2 to 0.8 of the cell, which keeps points off its edges and so away from
      // a wall next door.
      float ox = 0.2f + 0.6f * static_cast<float>(rng.unit());
      float oz = 0.2f + 0.6f * static_cast<float>(rng.unit());
      MapPoint p;
      // Rows grow to the south while z falls. With the origin at 0, column 3, row 2 and offsets
      // 0.5 and 0.25 give x = 3.5 and z = -2.25.
      p.position = {floor.originX + static_cast<float>(c.col) + ox, floor.elevation + kPointLift,
                    floor.originZ - static_cast<float>(c.row) - oz};
      p.floor = r.floor;
      p.room = room;
      p.line = d.line;
      map_.lists[static_cast<std::size_t>(*list)].push_back(p);
    }
  }

  // Turns a rectangle of cells, both corners included, into a box in the world. Each cell must be
  // free floor and lie in the room of the first corner.
  void area(const Directive& d) {
    if (!arity(d, 7, 7,
               "area <SpawnAreas|WaitingArea|EnemyRespawnArea> <floor> <col0> <row0> "
               "<col1> <row1>"))
      return;
    const std::string& kind = d.words[1];
    if (kind != "SpawnAreas" && kind != "WaitingArea" && kind != "EnemyRespawnArea") {
      error(d.line, "unknown volume \"" + kind + "\"");
      return;
    }
    int f = floorArg(d, 2);
    Cell a, b;
    if (f < 0 || !cellArgs(d, 3, a) || !cellArgs(d, 5, b)) return;
    if (b.col < a.col || b.row < a.row) {
      error(d.line, "the second corner must lie east and south of (or at) the first");
      return;
    }
    int room = map_.roomAt(f, a);
    for (int row = a.row; row <= b.row; ++row)
      for (int col = a.col; col <= b.col; ++col) {
        if (!freeCell(d, f, {col, row})) return;
        if (map_.roomAt(f, {col, row}) != room) {
          error(d.line, "a volume must lie inside one room");
          return;
        }
      }
    const MapFloor& floor = map_.floors[static_cast<std::size_t>(f)];
    MapVolume v;
    // The + 1 takes in the far side of the last cells. Corners (2, 1) and (4, 3) with the origin
    // at 0 give x from 2 to 5 and z from -4 to -1; the box is 1 m high.
    v.bounds = Bounds::fromMinMax(
        {floor.originX + static_cast<float>(a.col), floor.elevation + kPointLift,
         floor.originZ - static_cast<float>(b.row + 1)},
        {floor.originX + static_cast<float>(b.col + 1), floor.elevation + kPointLift + 1.0f,
         floor.originZ - static_cast<float>(a.row)});
    v.floor = f;
    v.room = room;
    v.line = d.line;
    if (kind == "SpawnAreas") {
      map_.spawnAreas.push_back(v);
    } else if (kind == "EnemyRespawnArea") {
      map_.enemyRespawnAreas.push_back(v);
    } else if (map_.waitingArea) {
      error(d.line, "the waiting area is given twice");
    } else {
      map_.waitingArea = v;
    }
  }

  // Sets one of the named fixed positions. Each has a single slot, so a second line for the same
  // name is an error and does not replace the first.
  void position(const Directive& d) {
    if (!arity(d, 5, 5, "position <name> <floor> <column> <row>")) return;
    int which = -1;
    for (int i = 0; i < kFixedPositionCount; ++i)
      if (fixedPositionName(static_cast<FixedPosition>(i)) == d.words[1]) which = i;
    if (which < 0) {
      error(d.line, "unknown position \"" + d.words[1] + "\"");
      return;
    }
    int f = floorArg(d, 2);
    Cell c;
    if (f < 0 || !cellArgs(d, 3, c) || !freeCell(d, f, c)) return;
    auto& slot = map_.positions[static_cast<std::size_t>(which)];
    if (slot) {
      error(d.line, "position " + d.words[1] + " is given twice");
      return;
    }
    slot = MapPoint{cellCenter(map_.floors[static_cast<std::size_t>(f)], c, kPointLift), f,
                    map_.roomAt(f, c), d.line};
  }

  // Looks for what no single line could show: required lines that are absent, and stair cells that
  // no flight claimed. It has to run after every stairs line has filled covered_.
  void finalChecks() {
    if (map_.scene.empty()) error(0, "the map has no \"map <scene name>\" line");
    if (!hasVariant_) error(0, "the map has no \"variant\" line");
    for (std::size_t f = 0; f < map_.floors.size(); ++f) {
      const MapFloor& floor = map_.floors[f];
      for (int row = 0; row < floor.height(); ++row)
        for (int col = 0; col < static_cast<int>(floor.rows[static_cast<std::size_t>(row)].size());
             ++col)
          if (floor.at(col, row) == 'S' && !covered_.count({static_cast<int>(f), col, row}))
            error(rowLine(static_cast<int>(f), row), "stair cell at " +
                                                         where(static_cast<int>(f), {col, row}) +
                                                         " belongs to no stairs line");
    }
  }

  std::string_view text_;
  MapData map_;
  std::vector<MapError> errors_;
  std::vector<Directive> directives_;
  // By floor index and then row: the line in the file where that grid row stands.
  std::vector<std::vector<int>> rowLines_;
  // Floor, column and row of the cells claimed by stairs.
  std::set<std::tuple<int, int, int>> covered_;
  bool hasVariant_ = false;
};

}  // namespace

std::string MapError::text() const {
  if (line > 0) return file + ":" + std::to_string(line) + ": " + message;
  return file + ": " + message;
}

// Every message ends with a newline, the last one included; the text is empty if there were no
// errors.
std::string ParseResult::errorText() const {
  std::string out;
  for (const auto& e : errors) out += e.text() + "\n";
  return out;
}

ParseResult parseMap(std::string_view text, std::string fileName) {
  return Parser(text, std::move(fileName)).run();
}

// Opened in binary mode so that the bytes arrive unchanged; readLines removes the carriage
// returns. An empty file gets past the open check and is then reported as a map without a floor.
ParseResult parseMapFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ParseResult result;
    result.errors.push_back({path, 0, "cannot open the file"});
    return result;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return parseMap(buffer.str(), path);
}

}  // namespace kh::game::map
