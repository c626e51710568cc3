/*
 * Judges whether a parsed map plays well and adds rows, each with a verdict and its figures, to a
 * MapCheckReport. surveyMap runs the row builders in turn, and they share nothing but the map, the
 * limits and the report they append to. Placement rows draw seeded item placements and replay the
 * opening of doors on each; enemy rows combine navigation paths with a per-floor grid of sight
 * blockers, which the sight line rows use too. Indices of points and rooms travel as plain ints,
 * where a negative value means none, so they are tested before they index a list.
 */
#include "game/world/map/map_survey.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include "engine/core/random.h"
#include "engine/core/world.h"
#include "engine/nav/navigation_system.h"
#include "game/world/map/map_geometry.h"
#include "game/world/map/population_table.h"

namespace kh::game::map {

namespace {

using Held = std::array<bool, kUnlockCount>;

// The population's key set, in its order.
constexpr std::array<Unlock, kKeysPerSet> kKeySetOrder = {Unlock::BlueKey, Unlock::RedKey,
                                                          Unlock::IronKey, Unlock::GreenKey};
// Keys are drawn from the Floor list, so that list stands here for the keys beside the four escape
// item lists.
constexpr std::array<PointList, 5> kSoughtLists = {
    PointList::Floor, PointList::Fuse, PointList::Card, PointList::Fuel, PointList::CrowBar};
constexpr std::array<PointList, 7> kDrawnLists = {
    PointList::Junk, PointList::Floor, PointList::Weapon, PointList::Fuel,
    PointList::Card, PointList::Fuse,  PointList::CrowBar};

// One decimal is enough for the report; snprintf cuts the text at the buffer's size instead of
// overrunning it.
std::string fixed(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(value));
  return buffer;
}

std::string cellText(Cell c) {
  return "(" + std::to_string(c.col) + "," + std::to_string(c.row) + ")";
}

std::string roomName(const MapData& map, int room) {
  return room >= 0 ? map.rooms[static_cast<std::size_t>(room)].name : "(no room)";
}

// Takes the first piece of that kind in the map's order. The -1 for a missing kind makes
// placementWins reject the placement.
int furnitureRoom(const MapData& map, FurnitureKind kind) {
  for (const MapFurniture& f : map.furniture)
    if (f.kind == kind) return f.room;
  return -1;
}

// Draws and removes an entry of `pool` the way the population's point picker does.
int draw(engine::Random& rng, std::vector<int>& pool) {
  // An empty pool uses up no random number. The -1 passes through pointRoom as "no room", so a
  // list that runs short ends as a losing placement and not as a bad index.
  if (pool.empty()) return -1;
  int at = rng.intExclusive(0, static_cast<int>(pool.size()));
  int index = pool[static_cast<std::size_t>(at)];
  // Erasing keeps the order of the remaining entries. Swapping in the last entry would be quicker,
  // but later draws of the same seed would then pick other points.
  pool.erase(pool.begin() + at);
  return index;
}

// Pools hold indices and not points, so entries can be removed while each one left still names its
// place in the map's list.
std::vector<int> indices(const MapData& map, PointList list) {
  std::vector<int> out(map.list(list).size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int>(i);
  return out;
}

int pointRoom(const MapData& map, PointList list, int index) {
  return index < 0 ? -1 : map.list(list)[static_cast<std::size_t>(index)].room;
}

Cell cellOf(const MapFloor& floor, Vec3 p) {
  return {static_cast<int>(std::floor(p.x - floor.originX)),
          static_cast<int>(std::floor(floor.originZ - p.z))};
}

// Only cells of the volume's own room count, and only those whose centre lies within its bounds,
// edges included. Height is ignored. A volume too small to cover a centre yields no cells.
std::vector<Cell> volumeCells(const MapData& map, const MapVolume& v) {
  std::vector<Cell> out;
  const MapFloor& floor = map.floors[static_cast<std::size_t>(v.floor)];
  Vec3 lo = v.bounds.min(), hi = v.bounds.max();
  for (Cell c : map.rooms[static_cast<std::size_t>(v.room)].cells) {
    Vec3 p = cellCenter(floor, c);
    if (p.x >= lo.x && p.x <= hi.x && p.z >= lo.z && p.z <= hi.z) out.push_back(c);
  }
  return out;
}

// Cells that stop a line of sight at sight height, one grid per floor.
class SightGrid {
 public:
  // Marks three kinds of blocker: wall cells, furniture and the high part of stairs. The grid
  // keeps a reference to the map's floor, so the map must outlive it.
  SightGrid(const MapData& map, int floor)
      : floor_(map.floors[static_cast<std::size_t>(floor)]),
        width_(map.gridWidth[static_cast<std::size_t>(floor)]) {
    blocked_.assign(static_cast<std::size_t>(width_ * floor_.height()), false);
    for (int row = 0; row < floor_.height(); ++row)
      for (int col = 0; col < width_; ++col)
        if (floor_.at(col, row) == '#') set({col, row});
    for (const MapFurniture& f : map.furniture) {
      // A piece blocks only if it spans sight height, with its underside below and its top above.
      // Low pieces can be seen over and high-hung ones under.
      float lift = furnitureLift(f.kind);
      if (f.floor == floor && lift < kSightHeight && lift + furnitureSize(f.kind).y > kSightHeight)
        set(f.cell);
    }
    // The upper part of a flight is solid where its steps stand above the eyes.
    for (const MapStairs& s : map.stairs) {
      // A flight is entered only in the grid of the floor it rises from.
      if (s.lowerFloor != floor) continue;
      float rise = map.floors[static_cast<std::size_t>(s.upperFloor)].elevation - floor_.elevation;
      std::vector<Cell> cells = s.cells();
      for (std::size_t i = 0; i < cells.size(); ++i) {
        // The cells come in rows across the flight, so dividing by the width gives the step: at
        // width 2, cells 0 and 1 are step 0, cells 2 and 3 step 1. A step's top is its share of
        // the rise. For a rise of 3 over 6 steps the tops are 0.5, 1.0, 1.5 and so on, so a sight
        // height of 1.2 would block from the third step up.
        int along = static_cast<int>(i) / s.width;
        if (rise * static_cast<float>(along + 1) / static_cast<float>(s.length) > kSightHeight)
          set(cells[i]);
      }
    }
  }

  bool blocked(Cell c) const {
    // Outside the grid counts as blocked, which also keeps index() within the array.
    if (c.col < 0 || c.row < 0 || c.col >= width_ || c.row >= floor_.height()) return true;
    return blocked_[index(c)];
  }

  // A grid walk from centre to centre in whole numbers, so that lines through cell corners are
  // decided exactly: a corner passes unless both cells beside it are blocked.
  bool clear(Cell a, Cell b) const {
    // A blocked end hides the line at once. From a free cell to itself the loop never runs and the
    // line is clear.
    if (blocked(a) || blocked(b)) return false;
    int adx = std::abs(b.col - a.col), ady = std::abs(b.row - a.row);
    int sx = b.col > a.col ? 1 : -1, sy = b.row > a.row ? 1 : -1;
    long kx = 0, ky = 0;  // boundaries crossed along x and along y
    Cell c = a;
    while (!(c == b)) {
      // The next x boundary lies at t = (2kx + 1) / (2 adx), the next y one at (2ky + 1) / (2 ady).
      long tx = adx == 0 ? std::numeric_limits<long>::max() : (2 * kx + 1) * ady;
      long ty = ady == 0 ? std::numeric_limits<long>::max() : (2 * ky + 1) * adx;
      // Equal times mean the line runs through a corner, as from (0,0) to (1,1), so both axes
      // advance in one step.
      if (tx == ty) {
        if (blocked({c.col + sx, c.row}) && blocked({c.col, c.row + sy})) return false;
        c = {c.col + sx, c.row + sy};
        ++kx;
        ++ky;
      } else if (tx < ty) {
        c.col += sx;
        ++kx;
      } else {
        c.row += sy;
        ++ky;
      }
      if (blocked(c)) return false;
    }
    return true;
  }

 private:
  std::size_t index(Cell c) const {
    return static_cast<std::size_t>(c.row) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(c.col);
  }
  void set(Cell c) {
    // Cells beyond the grid are dropped, since blocked() answers for them already.
    if (c.col >= 0 && c.row >= 0 && c.col < width_ && c.row < floor_.height())
      blocked_[index(c)] = true;
  }

  const MapFloor& floor_;
  int width_;
  std::vector<bool> blocked_;
};

// Only '.' cells qualify, so cells with any other mark are never the end of a longest sight line.
std::vector<Cell> freeCells(const MapData& map, int floor) {
  std::vector<Cell> out;
  const MapFloor& f = map.floors[static_cast<std::size_t>(floor)];
  for (int row = 0; row < f.height(); ++row)
    for (int col = 0; col < map.gridWidth[static_cast<std::size_t>(floor)]; ++col)
      if (f.at(col, row) == '.') out.push_back({col, row});
  return out;
}

float cellDistance(Cell a, Cell b) {
  float dx = static_cast<float>(a.col - b.col), dz = static_cast<float>(a.row - b.row);
  return std::sqrt(dx * dx + dz * dz) * kCellSize;
}

// --- rows --------------------------------------------------------------------------------------

void spreadRows(const MapData& map, const SurveyLimits& limits, MapCheckReport& report) {
  // The most any level draws: ammunition falls with the level, so level 0.
  MapNeeds needs = needsOf(map, 0);
  for (PointList list : kDrawnLists) {
    // An item type drawn 3 times at 2 points per item needs 6 points. The minimum of rooms applies
    // separately, even where nothing is needed.
    int need = needs.points[static_cast<std::size_t>(list)] * limits.pointsPerItem;
    std::set<int> rooms;
    for (const MapPoint& p : map.list(list)) rooms.insert(p.room);
    int have = static_cast<int>(map.list(list).size());
    bool ok = have >= need && static_cast<int>(rooms.size()) >= limits.minRooms;
    report.rows.push_back({std::string(pointListName(list)) + " spread", ok,
                           std::to_string(have) + " of " + std::to_string(need) + " points, " +
                               std::to_string(rooms.size()) + " rooms"});
  }
}

void startRow(const MapData& map, MapCheckReport& report) {
  int start = startRoom(map);
  int inStart = 0;
  std::string first;
  for (PointList list : kSoughtLists)
    for (const MapPoint& p : map.list(list)) {
      // The point is tested at the area's own middle height, so only its place on the plan
      // decides. This catches points inside the first spawn area that belong to a room other than
      // the start room.
      bool inArea = !map.spawnAreas.empty() && p.floor == map.spawnAreas.front().floor &&
                    map.spawnAreas.front().bounds.contains(
                        {p.position.x, map.spawnAreas.front().bounds.center.y, p.position.z});
      if (p.room != start && !inArea) continue;
      if (inStart++ == 0)
        first = std::string(pointListName(list)) + " at line " + std::to_string(p.line);
    }
  report.rows.push_back({"keys and escape items off the start", inStart == 0,
                         inStart == 0 ? "none in " + roomName(map, start)
                                      : std::to_string(inStart) + " in " + roomName(map, start) +
                                            ", first " + first});
}

// Players search drawers and hiding places too, so some keys and escape items must lie there.
void furnitureRow(const MapData& map, MapCheckReport& report) {
  int drawers = 0, hiding = 0;
  for (PointList list : kSoughtLists)
    for (const MapPoint& p : map.list(list)) {
      // Points that lie on no furniture carry a negative index and must be skipped before the
      // lookup.
      if (p.furniture < 0) continue;
      FurnitureKind kind = map.furniture[static_cast<std::size_t>(p.furniture)].kind;
      drawers += kind == FurnitureKind::Drawers;
      hiding += kind == FurnitureKind::HideSpot;
    }
  report.rows.push_back(
      {"keys and escape items in furniture", drawers > 0 && hiding > 0,
       std::to_string(drawers) + " in drawers, " + std::to_string(hiding) + " on hiding spots"});
}

void placementRows(const MapData& map, const SurveyLimits& limits, MapCheckReport& report) {
  // With nothing held, the reachable rooms are those no lock guards. classOf folds them all into
  // -1 while a locked room keeps its index, so two placements share a class when they differ only
  // in which open rooms they use.
  Held none{};
  RoomReach free = reachRooms(map, none);
  auto classOf = [&](int room) {
    return room < 0 || free.rooms[static_cast<std::size_t>(room)] ? -1 : room;
  };
  int wins = 0;
  std::string firstLoss;
  std::set<std::vector<int>> classes, keyPlacements, escapePlacements;
  std::array<std::set<int>, kKeysPerSet> keyRooms;
  std::array<std::set<int>, 4> itemRooms;
  constexpr std::array<PointList, 4> kItems = {PointList::Fuse, PointList::Card, PointList::Fuel,
                                               PointList::CrowBar};
  // The seeds are 1 up to the limit on every run, so the same map gives the same rows and a
  // reported losing seed can be replayed through samplePlacement.
  for (int seed = 1; seed <= limits.seeds; ++seed) {
    Placement p = samplePlacement(map, static_cast<std::uint64_t>(seed));
    if (placementWins(map, p))
      ++wins;
    else if (firstLoss.empty())
      firstLoss = "seed " + std::to_string(seed);
    std::array<int, 4> items = {p.fuse, p.card, p.fuel, p.crowBar};
    std::vector<int> cls;
    // Only the first key set enters the class, matching placementWins, which judges that set
    // alone.
    for (std::size_t k = 0; k < p.keys.size() && k < kKeysPerSet; ++k)
      cls.push_back(classOf(pointRoom(map, PointList::Floor, p.keys[k])));
    for (std::size_t i = 0; i < items.size(); ++i) {
      cls.push_back(classOf(pointRoom(map, kItems[i], items[i])));
      itemRooms[i].insert(pointRoom(map, kItems[i], items[i]));
    }
    classes.insert(cls);
    keyPlacements.insert(p.keys);
    escapePlacements.insert({items.begin(), items.end()});
    for (std::size_t k = 0; k < p.keys.size(); ++k)
      keyRooms[k % kKeysPerSet].insert(pointRoom(map, PointList::Floor, p.keys[k]));
  }
  std::string seeds = std::to_string(limits.seeds);
  // One class would mean every item lies on the open side of every door: the locks guard
  // nothing but the exit, and the check proves no more than the one class it already proves.
  bool winsOk = wins == limits.seeds && classes.size() > 1;
  report.rows.push_back({"sampled placements win", winsOk,
                         std::to_string(wins) + " of " + seeds + " win, " +
                             std::to_string(classes.size()) + " placement classes" +
                             (firstLoss.empty() ? "" : "; first loss " + firstLoss)});

  // Every key and every escape item must turn up in at least minRooms rooms across the seeds; one
  // that stays put fails the whole row. Further key sets were folded onto the first by the
  // remainder, so with four keys per set, key 5 counts as the red key, at position 1.
  bool varietyOk = true;
  std::string rooms;
  for (std::size_t k = 0; k < kKeysPerSet; ++k) {
    varietyOk = varietyOk && static_cast<int>(keyRooms[k].size()) >= limits.minRooms;
    rooms += (k ? ", " : "") + std::string(unlockName(kKeySetOrder[k])) + " " +
             std::to_string(keyRooms[k].size());
  }
  constexpr std::array<const char*, 4> kItemNames = {"Fuse", "IDCard", "Fuel", "Crowbar"};
  for (std::size_t i = 0; i < itemRooms.size(); ++i) {
    varietyOk = varietyOk && static_cast<int>(itemRooms[i].size()) >= limits.minRooms;
    rooms += ", " + std::string(kItemNames[i]) + " " + std::to_string(itemRooms[i].size());
  }
  report.rows.push_back({"variety over " + seeds + " seeds", varietyOk,
                         std::to_string(keyPlacements.size()) + " key and " +
                             std::to_string(escapePlacements.size()) +
                             " escape-item placements; rooms reached: " + rooms});
}

void enemyRows(const MapData& map, const std::shared_ptr<const engine::NavMesh>& mesh,
               const SurveyLimits& limits, MapCheckReport& report) {
  // Without a spawn area there is nothing to measure from and no row is added, whereas a missing
  // mesh adds a failed row.
  if (map.spawnAreas.empty()) return;
  const MapVolume& startArea = map.spawnAreas.front();
  std::vector<Cell> startCells = volumeCells(map, startArea);
  const MapFloor& startFloor = map.floors[static_cast<std::size_t>(startArea.floor)];
  if (!mesh) {
    report.rows.push_back({"enemy starts", false, "no navigation mesh"});
    return;
  }
  engine::World world;
  engine::NavigationSystem nav(world);
  nav.setMesh(mesh);  // every area passable: the shortest way once every door is open
  // The grid covers the start floor alone, so sight is judged only for enemy cells on that floor.
  SightGrid sight(map, startArea.floor);

  auto judge = [&](const std::string& what, int floor, const std::vector<Cell>& cells) {
    const MapFloor& f = map.floors[static_cast<std::size_t>(floor)];
    // Every start cell is paired with every enemy cell, and the worst case counts: the shortest
    // path found and any single clear line. The cost is the product, so 20 start cells and 30
    // enemy cells ask for 600 paths.
    float best = std::numeric_limits<float>::infinity();
    bool seen = false;
    for (Cell s : startCells)
      for (Cell t : cells) {
        Vec3 from = cellCenter(startFloor, s, kPointLift), to = cellCenter(f, t, kPointLift);
        engine::NavPath path = nav.calculatePath(from, to);
        // A complete path counts only if its last corner lies within 0.8 of the target; one that
        // ends elsewhere would make the enemy look nearer than it is.
        if (path.status == engine::NavPathStatus::Complete && !path.corners.empty() &&
            Vec3::distance(path.corners.back(), to) <= 0.8f)
          best = std::min(best, path.length());
        if (floor == startArea.floor && sight.clear(s, t)) seen = true;
      }
    // best stays infinite when no pair had a usable path, and that fails the row.
    bool reached = std::isfinite(best);
    bool ok = reached && best >= limits.minEnemyPath && !seen;
    report.rows.push_back({"enemy start " + what, ok,
                           (reached ? fixed(best) + " m of path" : std::string("no path")) +
                               " from the start, " +
                               (seen ? "in sight of it" : "out of its sight")});
  };
  for (int i = 0; i < kFixedPositionCount; ++i) {
    const auto& p = map.positions[static_cast<std::size_t>(i)];
    // A fixed position the map doesn't set is skipped and gets no row.
    if (!p) continue;
    judge(std::string(fixedPositionName(static_cast<FixedPosition>(i))), p->floor,
          {cellOf(map.floors[static_cast<std::size_t>(p->floor)], p->position)});
  }
  for (const MapVolume& v : map.enemyRespawnAreas)
    judge("EnemyRespawnArea (line " + std::to_string(v.line) + ")", v.floor, volumeCells(map, v));
}

void floorRows(const MapData& map, const SurveyLimits& limits, MapCheckReport& report) {
  for (std::size_t f = 0; f < map.floors.size(); ++f) {
    const MapFloor& floor = map.floors[f];
    std::string name(floorKindName(floor.kind));
    int rooms = 0;
    std::size_t largest = 0;
    std::string largestName;
    for (const MapRoom& r : map.rooms)
      if (r.floor == static_cast<int>(f)) {
        ++rooms;
        // The strict comparison lets the first of several equally large rooms keep the title.
        if (r.cells.size() > largest) {
          largest = r.cells.size();
          largestName = r.name;
        }
      }
    // The footprint takes in every cell that isn't blank, walls included, so it exceeds the sum of
    // the rooms' cells on a walled floor. A cell is reported as one square metre.
    int footprint = 0;
    for (int row = 0; row < floor.height(); ++row)
      for (int col = 0; col < map.gridWidth[f]; ++col)
        if (floor.at(col, row) != ' ') ++footprint;
    report.rows.push_back(
        {"rooms, " + name, rooms >= limits.minRoomsPerFloor && rooms <= limits.maxRoomsPerFloor,
         std::to_string(rooms) + " rooms on " + std::to_string(footprint) + " m², largest " +
             largestName + " " + std::to_string(largest) + " m²"});
    SightLine line = longestSightLine(map, static_cast<int>(f));
    report.rows.push_back({"longest sight line, " + name, line.length <= limits.maxSightLine,
                           fixed(line.length) + " m, " + cellText(line.from) + " to " +
                               cellText(line.to) + " (at most " + fixed(limits.maxSightLine) +
                               ")"});
  }
}

}  // namespace

bool surveyApplies(const MapData& map) {
  return map.variant != Variant::None && !map.tutorial;
}

Placement samplePlacement(const MapData& map, std::uint64_t seed) {
  Placement out;
  const PopulationRow* row = populationRow(map.variant);
  // With no population row the placement has no keys, and placementWins turns it down.
  if (!row) return out;
  engine::Random rng(seed);
  // The weapon picks are thrown away. They are drawn only to move the generator on, so the key
  // draws after them start from the right state; leaving them out or reordering any draw changes
  // what each seed yields.
  std::vector<int> weapons = indices(map, PointList::Weapon);
  for (int i = 0; i < row->pistols + row->shotguns; ++i) draw(rng, weapons);
  // All key sets share one pool, so no two keys land on the same point. Once the pool is empty the
  // remaining keys are -1.
  std::vector<int> floor = indices(map, PointList::Floor);
  for (int set = 0; set < maxKeySets(*row); ++set)
    for (int k = 0; k < kKeysPerSet; ++k) out.keys.push_back(draw(rng, floor));
  std::vector<int> fuse = indices(map, PointList::Fuse), card = indices(map, PointList::Card),
                   fuel = indices(map, PointList::Fuel), crow = indices(map, PointList::CrowBar);
  out.fuse = draw(rng, fuse);
  out.card = draw(rng, card);
  out.fuel = draw(rng, fuel);
  out.crowBar = draw(rng, crow);
  return out;
}

bool placementWins(const MapData& map, const Placement& placement) {
  // Only the first key set is judged; keys of further sets are ignored here.
  if (placement.keys.size() < kKeysPerSet) return false;
  std::array<int, kKeysPerSet> keyRoom{};
  for (std::size_t k = 0; k < kKeysPerSet; ++k) {
    keyRoom[k] = pointRoom(map, PointList::Floor, placement.keys[k]);
    if (keyRoom[k] < 0) return false;
  }
  int fuse = pointRoom(map, PointList::Fuse, placement.fuse);
  int card = pointRoom(map, PointList::Card, placement.card);
  int fuel = pointRoom(map, PointList::Fuel, placement.fuel);
  int crow = pointRoom(map, PointList::CrowBar, placement.crowBar);
  int generator = furnitureRoom(map, FurnitureKind::Generator);
  int fuseBox = furnitureRoom(map, FurnitureKind::FuseBox);
  int scanner = furnitureRoom(map, FurnitureKind::CardScanner);
  // Any item or device without a room loses at once. The lambdas below index reach.rooms unchecked
  // and rely on this.
  for (int room : {fuse, card, fuel, crow, generator, fuseBox, scanner})
    if (room < 0) return false;
  Held held{};
  RoomReach reach;
  // Alternates between finding the reachable rooms and picking up what lies in them until a pass
  // gains nothing. If the blue key lies in the open and the red one behind the blue door, the
  // first pass takes blue, the second red. What is held only grows, so the loop ends, and because
  // the last pass took nothing, reach matches the final set of keys.
  for (bool changed = true; changed;) {
    reach = reachRooms(map, held);
    changed = false;
    auto take = [&](Unlock u, int room) {
      if (!held[static_cast<std::size_t>(u)] && reach.rooms[static_cast<std::size_t>(room)])
        held[static_cast<std::size_t>(u)] = changed = true;
    };
    for (std::size_t k = 0; k < kKeysPerSet; ++k) take(kKeySetOrder[k], keyRoom[k]);
    take(Unlock::CrowBar, crow);
  }
  auto in = [&](int room) { return reach.rooms[static_cast<std::size_t>(room)]; };
  // Of the unlocks, only the iron key must be held at the end. Another key left out of reach is no
  // loss if every item and device can still be reached.
  return in(fuse) && in(card) && in(fuel) && in(generator) && in(fuseBox) && in(scanner) &&
         held[static_cast<std::size_t>(Unlock::IronKey)];
}

// Builds a whole grid for one query; code with many pairs on a floor should keep a SightGrid, as
// longestSightLine does.
bool clearSight(const MapData& map, int floor, Cell from, Cell to) {
  return SightGrid(map, floor).clear(from, to);
}

SightLine longestSightLine(const MapData& map, int floor) {
  SightGrid sight(map, floor);
  std::vector<Cell> cells = freeCells(map, floor);
  struct Pair {
    // The squared distance in cells orders the pairs just as the true one would, without square
    // roots or rounding.
    int d2;
    std::uint32_t a, b;
  };
  std::vector<Pair> pairs;
  // Room for n(n-1)/2 pairs, so 4 cells give 6 and 1000 give 499500. Memory therefore grows with
  // the square of the free cells. The min keeps the unsigned subtraction from wrapping when there
  // are no cells.
  pairs.reserve(cells.size() * (cells.size() - std::min<std::size_t>(cells.size(), 1)) / 2);
  for (std::size_t i = 0; i < cells.size(); ++i)
    for (std::size_t j = i + 1; j < cells.size(); ++j) {
      int dx = cells[i].col - cells[j].col, dz = cells[i].row - cells[j].row;
      pairs.push_back(
          {dx * dx + dz * dz, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
    }
  // With the longest pairs first, the first clear one is the answer and the rest need no walk. The
  // sort isn't stable, so which of several equally long pairs is named isn't fixed, though the
  // length is.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.d2 > y.d2; });
  for (const Pair& p : pairs)
    if (sight.clear(cells[p.a], cells[p.b]))
      return {cellDistance(cells[p.a], cells[p.b]), cells[p.a], cells[p.b]};
  // No two free cells see each other, or there are fewer than two, so the default line is
  // returned.
  return {};
}

void surveyMap(const MapData& map, const std::shared_ptr<const engine::NavMesh>& mesh,
               MapCheckReport& report, const SurveyLimits& limits) {
  // For maps the survey doesn't apply to, the report is left as it was, with no rows to say so.
  if (!surveyApplies(map)) return;
  spreadRows(map, limits, report);
  startRow(map, report);
  furnitureRow(map, report);
  placementRows(map, limits, report);
  enemyRows(map, mesh, limits, report);
  floorRows(map, limits, report);
}

}  // namespace kh::game::map
