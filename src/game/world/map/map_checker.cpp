/*
 * Proves a parsed map playable in two independent ways and reports each finding as a pass or fail
 * row. The logical side treats rooms as a graph joined by doors and stairs, and reachRooms floods
 * it for a given set of held keys; the reachability rows, the winning order and the sealed waiting
 * room all rest on that flood. The navigation side then asks the baked mesh for real paths under
 * the same held sets and demands that both sides agree. checkMapLogic needs no mesh and creates
 * the report, checkMapNavigation appends to it, and formatReports prints the finished ones.
 */
#include "game/world/map/map_checker.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <sstream>

#include "engine/core/world.h"
#include "engine/nav/navigation_system.h"
#include "game/world/map/map_geometry.h"
#include "game/world/map/population_table.h"

namespace kh::game::map {

namespace {

// Upper limit for the product of class counts in placementRow, where each placement costs several
// floods. Ten classes in every list would give 10^4 for the four single items times 10^4 for the
// four keys, 10^8 in all, and be refused.
constexpr long kMaxPlacements = 4'000'000;
// The position in this array is the key's number k in placementRow, where keyRoom[k] holds the
// room of kKeys[k].
constexpr std::array<Unlock, 4> kKeys = {Unlock::RedKey, Unlock::BlueKey, Unlock::GreenKey,
                                         Unlock::IronKey};
using Held = std::array<bool, kUnlockCount>;

Held allHeld() {
  Held h{};
  h.fill(true);
  return h;
}

std::string roomName(const MapData& map, int room) {
  return room >= 0 ? map.rooms[static_cast<std::size_t>(room)].name : "(no room)";
}

// Counts every piece of the kind but returns the room of the first one that lies in a room, or -1
// when there is none. The count is reset here, so callers can reuse one variable.
int findFurniture(const MapData& map, FurnitureKind kind, int* count) {
  int room = -1;
  *count = 0;
  for (const MapFurniture& f : map.furniture)
    if (f.kind == kind) {
      ++*count;
      if (room < 0) room = f.room;
    }
  return room;
}

}  // namespace

// What the map must offer for its variant's population. A variant without a population row gets
// the default needs back unchanged. The level only affects the number of loose items.
MapNeeds needsOf(const MapData& map, int level) {
  MapNeeds needs;
  const PopulationRow* row = populationRow(map.variant);
  if (!row) return needs;
  auto at = [&](PointList l) -> int& { return needs.points[static_cast<std::size_t>(l)]; };
  at(PointList::Junk) = looseItemCount(*row, level);
  // The row's maximum of key sets is asked for, whatever the level, so this need does not change
  // between levels.
  at(PointList::Floor) =
      map.tutorial ? kKeysPerSet * kTutorialKeysPerColour : kKeysPerSet * maxKeySets(*row);
  at(PointList::Weapon) = row->pistols + row->shotguns;
  at(PointList::Fuel) = at(PointList::Card) = at(PointList::Fuse) = at(PointList::CrowBar) = 1;
  // Enemies patrol between at least two waypoints on every floor the house has.
  if (map.floorIndex(FloorKind::Ground) >= 0) at(PointList::WayPointsGround) = 2;
  if (map.floorIndex(FloorKind::Upper) >= 0) at(PointList::WayPointsUpper) = 2;
  if (map.floorIndex(FloorKind::Basement) >= 0) at(PointList::WayPointsBasement) = 2;
  needs.spawnAreas = 1;
  needs.enemyRespawnAreas = 1;
  needs.waitingArea = true;
  needs.enemyPositions = true;
  needs.machinery = true;
  return needs;
}

// A report without rows passes, because all_of holds for an empty range.
bool MapCheckReport::ok() const {
  return std::all_of(rows.begin(), rows.end(), [](const CheckRow& r) { return r.ok; });
}

// Falls back step by step: the room of the first spawn area, the first room on the ground floor,
// room 0, and -1 for a map without rooms. The flood and the path search both start here, which
// keeps their results comparable.
int startRoom(const MapData& map) {
  if (!map.spawnAreas.empty()) return map.spawnAreas.front().room;
  int g = map.floorIndex(FloorKind::Ground);
  for (std::size_t i = 0; i < map.rooms.size(); ++i)
    if (map.rooms[i].floor == g) return static_cast<int>(i);
  return map.rooms.empty() ? -1 : 0;
}

// Breadth-first flood from the start room. Doors count both ways when they need nothing or their
// unlock is held; stairs are always open. With a free door between rooms 0 and 1 and a red-key
// door between 1 and 2, a start in 0 reaches 0 and 1 with nothing held, and 2 as well once the red
// key is held.
RoomReach reachRooms(const MapData& map, const Held& held) {
  RoomReach reach;
  reach.rooms.assign(map.rooms.size(), false);
  int start = startRoom(map);
  if (start < 0) return reach;
  // Adjacency through passable doors and all stairs.
  std::vector<std::vector<int>> next(map.rooms.size());
  auto link = [&](int a, int b) {
    // A door or staircase with a side outside every room links nothing; a negative number must not
    // become an index.
    if (a < 0 || b < 0) return;
    next[static_cast<std::size_t>(a)].push_back(b);
    next[static_cast<std::size_t>(b)].push_back(a);
  };
  for (const MapDoor& d : map.doors)
    if (d.unlock() == Unlock::None || held[static_cast<std::size_t>(d.unlock())])
      link(d.roomA, d.roomB);
  for (const MapStairs& s : map.stairs) link(s.lowerRoom, s.upperRoom);
  std::deque<int> open{start};
  reach.rooms[static_cast<std::size_t>(start)] = true;
  while (!open.empty()) {
    int r = open.front();
    open.pop_front();
    for (int n : next[static_cast<std::size_t>(r)])
      if (!reach.rooms[static_cast<std::size_t>(n)]) {
        // Marking a room when it is queued, not when it is taken out, lets it enter the queue only
        // once, so rings of rooms still end the loop.
        reach.rooms[static_cast<std::size_t>(n)] = true;
        open.push_back(n);
      }
  }
  return reach;
}

// Returns the waiting room only if it stays cut off with every door open; a missing or reachable
// one gives -1. Callers use the result to excuse that one room from the reachability test.
int sealedWaitingRoom(const MapData& map) {
  if (!map.waitingArea) return -1;
  int room = map.waitingArea->room;
  return reachRooms(map, allHeld()).rooms[static_cast<std::size_t>(room)] ? -1 : room;
}

// Picks the '.' cell with the most '.' cells in the 3 by 3 block around it, itself included. A
// cell in the open scores 9, one in a corner with walls on two sides scores 4. The first of equal
// cells wins, and a room without any '.' cell gives its first cell. The room must have at least
// one cell.
Vec3 roomCenter(const MapData& map, int room) {
  const MapRoom& r = map.rooms[static_cast<std::size_t>(room)];
  const MapFloor& floor = map.floors[static_cast<std::size_t>(r.floor)];
  Cell best = r.cells.front();
  int bestScore = -1;
  for (Cell c : r.cells) {
    if (floor.at(c) != '.') continue;
    int score = 0;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc)
        if (floor.at(c.col + dc, c.row + dr) == '.') ++score;
    if (score > bestScore) {
      bestScore = score;
      best = c;
    }
  }
  return cellCenter(floor, best, kPointLift);
}

namespace {

// One row for each kind of thing the map needs or has. A list that is neither needed nor filled is
// left out, while one that is filled without need is shown and passes, for example as "3 of 0".
void countRows(const MapData& map, const MapNeeds& needs, MapCheckReport& report) {
  for (int i = 0; i < kPointListCount; ++i) {
    int need = needs.points[static_cast<std::size_t>(i)];
    int have = static_cast<int>(map.lists[static_cast<std::size_t>(i)].size());
    if (need == 0 && have == 0) continue;
    report.rows.push_back({std::string(pointListName(static_cast<PointList>(i))), have >= need,
                           std::to_string(have) + " of " + std::to_string(need)});
  }
  if (needs.spawnAreas > 0 || !map.spawnAreas.empty())
    report.rows.push_back(
        {"SpawnAreas", static_cast<int>(map.spawnAreas.size()) >= needs.spawnAreas,
         std::to_string(map.spawnAreas.size()) + " of " + std::to_string(needs.spawnAreas)});
  if (needs.enemyRespawnAreas > 0 || !map.enemyRespawnAreas.empty())
    report.rows.push_back(
        {"EnemyRespawnArea",
         static_cast<int>(map.enemyRespawnAreas.size()) >= needs.enemyRespawnAreas,
         std::to_string(map.enemyRespawnAreas.size()) + " of " +
             std::to_string(needs.enemyRespawnAreas)});
  if (needs.waitingArea)
    report.rows.push_back(
        {"WaitingArea", map.waitingArea.has_value(), map.waitingArea ? "set" : "missing"});
  if (needs.enemyPositions) {
    constexpr std::array<FloorKind, 3> kFloors = {FloorKind::Ground, FloorKind::Upper,
                                                  FloorKind::Basement};
    for (int i = 0; i < kFixedPositionCount; ++i) {
      const auto& p = map.positions[static_cast<std::size_t>(i)];
      std::string name(fixedPositionName(static_cast<FixedPosition>(i)));
      if (!p) {
        report.rows.push_back({name, false, "missing"});
        continue;
      }
      // On its own floor when the house has that floor.
      int own = map.floorIndex(kFloors[static_cast<std::size_t>(i)]);
      // A house without the matching floor accepts the position on any floor.
      bool ok = own < 0 || p->floor == own;
      report.rows.push_back(
          {name, ok,
           ok ? "set"
              : "not on the " + std::string(floorKindName(kFloors[static_cast<std::size_t>(i)])) +
                    " floor"});
    }
  }
  if (needs.machinery) {
    for (FurnitureKind kind :
         {FurnitureKind::Generator, FurnitureKind::FuseBox, FurnitureKind::CardScanner}) {
      int count = 0;
      findFurniture(map, kind, &count);
      // Exactly one is required, not at least one, because placementRow works with a single room
      // for each machine and a second one would go unproved.
      report.rows.push_back(
          {std::string(furnitureKindName(kind)), count == 1, std::to_string(count) + " of 1"});
    }
  }
}

// Judges rooms, floors and points with every door open, so what fails here is cut off by the
// layout itself and no key can help.
void reachRows(const MapData& map, MapCheckReport& report) {
  RoomReach all = reachRooms(map, allHeld());
  int waiting = sealedWaitingRoom(map);
  std::vector<std::string> missed;
  // A sealed waiting room is not counted as missed. In a house of 12 rooms where only that room is
  // cut off, the detail reads "12 of 12 (waiting room sealed)".
  for (std::size_t i = 0; i < map.rooms.size(); ++i)
    if (!all.rooms[i] && static_cast<int>(i) != waiting) missed.push_back(map.rooms[i].name);
  std::string detail =
      std::to_string(map.rooms.size() - missed.size()) + " of " + std::to_string(map.rooms.size());
  if (waiting >= 0) detail += " (waiting room sealed)";
  for (std::size_t i = 0; i < missed.size() && i < 5; ++i)
    detail += (i ? ", " : "; cut off: ") + missed[i];
  report.rows.push_back({"rooms reachable", missed.empty(), detail});

  std::string floorsMissed;
  int reached = 0;
  for (std::size_t f = 0; f < map.floors.size(); ++f) {
    bool any = false;
    for (std::size_t i = 0; i < map.rooms.size(); ++i)
      if (map.rooms[i].floor == static_cast<int>(f) && all.rooms[i]) any = true;
    if (any)
      ++reached;
    else
      floorsMissed += " " + std::string(floorKindName(map.floors[f].kind));
  }
  report.rows.push_back({"floors reachable", floorsMissed.empty(),
                         std::to_string(reached) + " of " + std::to_string(map.floors.size()) +
                             (floorsMissed.empty() ? "" : "; cut off:" + floorsMissed)});

  int badPoints = 0;
  std::string first;
  // A point inside the sealed waiting room still fails, although the room itself is excused above.
  // Only the first bad point is described; the others just raise the count.
  auto checkPoint = [&](const MapPoint& p, std::string_view what) {
    if (all.rooms[static_cast<std::size_t>(p.room)] && p.room != waiting) return;
    if (badPoints++ == 0)
      first =
          std::string(what) + " at line " + std::to_string(p.line) + " in " + roomName(map, p.room);
  };
  for (int i = 0; i < kPointListCount; ++i)
    for (const MapPoint& p : map.lists[static_cast<std::size_t>(i)])
      checkPoint(p, pointListName(static_cast<PointList>(i)));
  for (int i = 0; i < kFixedPositionCount; ++i)
    if (const auto& p = map.positions[static_cast<std::size_t>(i)])
      checkPoint(*p, fixedPositionName(static_cast<FixedPosition>(i)));
  // A volume is judged by the room recorded for it; its centre merely fills the position of the
  // temporary point.
  for (const MapVolume& v : map.spawnAreas)
    checkPoint({v.bounds.center, v.floor, v.room, v.line}, "SpawnAreas");
  for (const MapVolume& v : map.enemyRespawnAreas)
    checkPoint({v.bounds.center, v.floor, v.room, v.line}, "EnemyRespawnArea");
  report.rows.push_back(
      {"points reachable", badPoints == 0,
       badPoints == 0 ? "all" : std::to_string(badPoints) + " cut off, first " + first});
}

// Every placement the population can draw, with the rooms that need no key folded into one
// class so that the count stays small.
void placementRow(const MapData& map, MapCheckReport& report) {
  Held none{};
  RoomReach free = reachRooms(map, none);
  int start = startRoom(map);
  // Rooms reachable with nothing held are open in every placement, so it makes no difference which
  // of them holds an item, and all of them stand for the start room. With rooms 0, 1 and 2 free,
  // start 0 and points in 1, 2 and 5, the classes are room 0 with 2 points and room 5 with 1.
  auto classOf = [&](int room) {
    return free.rooms[static_cast<std::size_t>(room)] ? start : room;
  };
  auto classes = [&](PointList list) {
    std::map<int, int> out;  // class room -> points
    for (const MapPoint& p : map.list(list)) ++out[classOf(p.room)];
    return std::vector<std::pair<int, int>>(out.begin(), out.end());
  };
  auto keyClasses = classes(PointList::Floor);
  auto fuse = classes(PointList::Fuse), card = classes(PointList::Card),
       fuel = classes(PointList::Fuel), crowbar = classes(PointList::CrowBar);
  int count = 0;
  int generator = findFurniture(map, FurnitureKind::Generator, &count);
  int fuseBox = findFurniture(map, FurnitureKind::FuseBox, &count);
  int scanner = findFurniture(map, FurnitureKind::CardScanner, &count);
  if (keyClasses.empty() || fuse.empty() || card.empty() || fuel.empty() || crowbar.empty() ||
      generator < 0 || fuseBox < 0 || scanner < 0) {
    report.rows.push_back({"winning order", false, "lists or machinery missing"});
    return;
  }
  // An upper bound, as it ignores that keys cannot share a point. Two classes for each of the four
  // single items and three for the keys give 2^4 * 3^4 = 1296.
  long total = 1;
  for (const auto* l : {&fuse, &card, &fuel, &crowbar}) total *= static_cast<long>(l->size());
  for (int i = 0; i < 4; ++i) total *= static_cast<long>(keyClasses.size());
  if (total > kMaxPlacements) {
    report.rows.push_back({"winning order", false,
                           "too many placement classes to prove (" + std::to_string(total) + ")"});
    return;
  }

  std::array<int, 4> keyRoom{};
  // Number of keys currently laid in each key class, compared with the points that class has.
  std::vector<int> used(keyClasses.size(), 0);
  long checked = 0;
  std::string failure;
  // Plays one placement to its end: flood, pick up whatever lies in reach, and flood again until a
  // pass finds nothing new. Each repeated pass adds at least one of five unlocks, so there are at
  // most six passes. The order of pick-ups does not matter, since holding more never closes a
  // door.
  auto evaluate = [&](int fuseRoom, int cardRoom, int fuelRoom, int crowRoom) {
    Held held{};
    RoomReach reach;
    for (;;) {
      reach = reachRooms(map, held);
      bool changed = false;
      auto take = [&](Unlock u, int room) {
        if (!held[static_cast<std::size_t>(u)] && reach.rooms[static_cast<std::size_t>(room)]) {
          held[static_cast<std::size_t>(u)] = true;
          changed = true;
        }
      };
      // Pick-ups use the flood from the start of the pass, so a key taken here opens its doors
      // only in the next pass.
      for (int k = 0; k < 4; ++k)
        take(kKeys[static_cast<std::size_t>(k)], keyRoom[static_cast<std::size_t>(k)]);
      take(Unlock::CrowBar, crowRoom);
      if (!changed) break;
    }
    auto in = [&](int room) { return reach.rooms[static_cast<std::size_t>(room)]; };
    // The iron key too: without it the escape notice never shows.
    bool win = in(fuseRoom) && in(cardRoom) && in(fuelRoom) && in(generator) && in(fuseBox) &&
               in(scanner) && held[static_cast<std::size_t>(Unlock::IronKey)];
    // Only the first stuck placement is written out, as one example is enough to fail the row;
    // building the text for each would slow the search.
    if (!win && failure.empty()) {
      std::ostringstream out;
      out << "stuck with";
      for (int k = 0; k < 4; ++k)
        out << " " << unlockName(kKeys[static_cast<std::size_t>(k)]) << " in "
            << roomName(map, keyRoom[static_cast<std::size_t>(k)]);
      out << ", Fuse in " << roomName(map, fuseRoom) << ", IdCard in " << roomName(map, cardRoom)
          << ", Fuel in " << roomName(map, fuelRoom) << ", CrowBar in " << roomName(map, crowRoom);
      failure = out.str();
    }
    ++checked;
  };
  // Lays key k in each class that still has a free point, then recurses for the next key; at depth
  // 4 the finished key layout is tried with every combination of the four single items. A class
  // with 2 points takes two keys and refuses a third. The count is taken back after the recursion
  // so that sibling branches start from the same state.
  std::function<void(int)> keys = [&](int k) {
    if (k == 4) {
      for (auto [a, na] : fuse)
        for (auto [b, nb] : card)
          for (auto [c, nc] : fuel)
            for (auto [d, nd] : crowbar) evaluate(a, b, c, d);
      return;
    }
    for (std::size_t i = 0; i < keyClasses.size(); ++i) {
      if (used[i] >= keyClasses[i].second) continue;  // the keys draw distinct points
      ++used[i];
      keyRoom[static_cast<std::size_t>(k)] = keyClasses[i].first;
      keys(k + 1);
      --used[i];
    }
  };
  keys(0);
  report.placements = failure.empty() ? checked : 0;
  report.rows.push_back(
      {"winning order", failure.empty(),
       failure.empty() ? std::to_string(checked) + " placement classes win" : failure});
}

}  // namespace

// The part of the check that needs only the parsed map. A map with Variant::None has no winning
// order to prove and gets no such row.
MapCheckReport checkMapLogic(const MapData& map, int level) {
  MapCheckReport report;
  report.scene = map.scene;
  report.file = map.file;
  MapNeeds needs = needsOf(map, level);
  countRows(map, needs, report);
  reachRows(map, report);
  if (map.variant != Variant::None) placementRow(map, report);
  return report;
}

// Compares the mesh with the room graph, target by target and held set by held set. A disagreement
// in either direction fails: a reachable room the mesh cannot enter, or a locked one it leaks
// into.
void checkMapNavigation(const MapData& map, const std::shared_ptr<const engine::NavMesh>& mesh,
                        MapCheckReport& report) {
  if (!mesh) {
    report.rows.push_back({"navigation mesh", false, "not baked"});
    return;
  }
  report.rows.push_back({"navigation mesh", mesh->polygonCount() > 0,
                         std::to_string(mesh->polygonCount()) + " polygons"});
  // An empty world of its own carries the navigation system, so the doors switched below affect no
  // real scene. It is declared first because it has to outlive the system.
  engine::World world;
  engine::NavigationSystem nav(world);
  nav.setMesh(mesh);

  struct Target {
    std::string what;
    Vec3 position;
    int room;
  };
  std::vector<Target> targets;
  for (std::size_t i = 0; i < map.rooms.size(); ++i)
    targets.push_back(
        {"room " + map.rooms[i].name, roomCenter(map, static_cast<int>(i)), static_cast<int>(i)});
  for (int i = 0; i < kPointListCount; ++i) {
    const auto& list = map.lists[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < list.size(); ++j)
      targets.push_back({std::string(pointListName(static_cast<PointList>(i))) + "[" +
                             std::to_string(j) + "] (line " + std::to_string(list[j].line) + ")",
                         list[j].position, list[j].room});
  }
  for (int i = 0; i < kFixedPositionCount; ++i)
    if (const auto& p = map.positions[static_cast<std::size_t>(i)])
      targets.push_back(
          {std::string(fixedPositionName(static_cast<FixedPosition>(i))), p->position, p->room});
  for (const MapFurniture& f : map.furniture) {
    // The target is the cell before the piece. If that cell lies in no room there is nothing in
    // the graph to compare it with, so the piece is skipped.
    Cell front = step(f.cell, f.facing);
    int room = map.roomAt(f.floor, front);
    if (room >= 0)
      targets.push_back(
          {std::string(furnitureKindName(f.kind)) + " front", furnitureFront(map, f), room});
  }
  for (const MapVolume& v : map.enemyRespawnAreas)
    targets.push_back({"EnemyRespawnArea (line " + std::to_string(v.line) + ")",
                       {v.bounds.center.x, v.bounds.min().y, v.bounds.center.z},
                       v.room});

  Vec3 start = roomCenter(map, startRoom(map));
  // The first spawn area replaces the room centre, taken at the bottom of its volume. It is the
  // same area startRoom looks at, so paths and flood begin in the same room.
  if (!map.spawnAreas.empty()) {
    const Bounds& b = map.spawnAreas.front().bounds;
    start = {b.center.x, b.min().y, b.center.z};
  }

  // A complete path counts only if its last corner lies close to the target: 0.8 across the floor
  // and 1.2 in height. An end 0.6 and 0.5 off is 0.78 away and passes; 0.6 and 0.6 off is 0.85 and
  // does not. Height is tested apart, so a spot right above or below the target is not mistaken
  // for it.
  auto reaches = [&](Vec3 to) {
    engine::NavPath path = nav.calculatePath(start, to);
    if (path.status != engine::NavPathStatus::Complete || path.corners.empty()) return false;
    Vec3 end = path.corners.back();
    float dx = end.x - to.x, dz = end.z - to.z;
    return std::sqrt(dx * dx + dz * dz) <= 0.8f && std::fabs(end.y - to.y) <= 1.2f;
  };

  // With nothing held, with everything held, and with each single key or the crowbar.
  std::vector<std::pair<std::string, Held>> sets;
  sets.push_back({"locked doors closed", Held{}});
  for (int u = 1; u < kUnlockCount; ++u) {
    Held h{};
    h[static_cast<std::size_t>(u)] = true;
    // An unlock that no door of this map uses would open the same doors as the empty set, so its
    // run is left out.
    bool used = std::any_of(map.doors.begin(), map.doors.end(),
                            [&](const MapDoor& d) { return static_cast<int>(d.unlock()) == u; });
    if (used) sets.push_back({"only " + std::string(unlockName(static_cast<Unlock>(u))), h});
  }
  sets.push_back({"all doors open", allHeld()});

  for (const auto& [label, held] : sets) {
    // Every door is set anew for each held set, open or shut, so nothing carries over from the
    // previous one. This has to precede the path queries below.
    for (const MapDoor& d : map.doors)
      nav.setAreaPassable(d.navArea,
                          d.unlock() == Unlock::None || held[static_cast<std::size_t>(d.unlock())]);
    RoomReach logical = reachRooms(map, held);
    int mismatches = 0;
    std::string first;
    for (const Target& t : targets) {
      bool expected = logical.rooms[static_cast<std::size_t>(t.room)];
      if (reaches(t.position) == expected) continue;
      if (mismatches++ == 0)
        first = t.what + " in " + roomName(map, t.room) +
                (expected ? ": the rooms reach it, the mesh does not"
                          : ": the mesh reaches it through a shut door");
    }
    report.rows.push_back({"navigation, " + label, mismatches == 0,
                           mismatches == 0
                               ? std::to_string(targets.size()) + " targets agree"
                               : std::to_string(mismatches) + " disagree, first " + first});
  }
}

// Measures all reports first and prints second, since the column widths depend on the longest
// scene and check names. The starting width 5 is the length of the headings "scene" and "check".
std::string formatReports(const std::vector<MapCheckReport>& reports) {
  std::size_t w0 = 5, w1 = 5;
  for (const auto& r : reports) {
    w0 = std::max(w0, r.scene.size());
    for (const auto& row : r.rows) w1 = std::max(w1, row.check.size());
  }
  std::ostringstream out;
  auto pad = [](const std::string& s, std::size_t w) {
    // The min keeps the unsigned subtraction from wrapping around when the text is longer than the
    // column; such text gets no padding.
    return s + std::string(w - std::min(w, s.size()), ' ');
  };
  out << pad("scene", w0) << "  " << pad("check", w1) << "  result  detail\n";
  for (const auto& r : reports)
    for (const auto& row : r.rows)
      out << pad(r.scene, w0) << "  " << pad(row.check, w1) << "  "
          << (row.ok ? "ok    " : "FAILED") << "  " << row.detail << "\n";
  return out.str();
}

}  // namespace kh::game::map
