#pragma once
// A one-floor house small enough to read at a glance: the start room, a red room, a room with
// the generator and fuse box, and the exit behind the iron gate.

#include <string>

namespace kh::game::map::test {

inline const std::string kSmallMap = R"(map Small
variant VeldmoorOldMapInstantiater
floor ground 0
|###########|  0
|#.....#...#|  1
|#.....R...#|  2
|#.....#...#|  3
|##D####I###|  4
|#...f.#.x.#|  5
|#.n...#...#|  6
|###########|  7
end
room ground 1 1 start
room ground 7 1 red_room
room ground 1 5 machine_room
room ground 7 5 exit
area SpawnAreas ground 1 1 2 2
area WaitingArea ground 4 2 5 3
area EnemyRespawnArea ground 3 6 5 6
position groundFloorEnemyPos ground 5 1
position upperFloorEnemyPos ground 4 1
position baseFloorEnemy ground 3 1
point wayPointsGroundFloorTransforms ground 1 3
point wayPointsGroundFloorTransforms ground 5 6
point fuseSpawnPoint ground 8 2
point fuelSpawnPoint ground 4 6
point cardSpawnPoint ground 3 3
point crowBarSpawnPoint ground 4 1
scatter floorSpawnPoints 4 start 1
scatter WeaponSpawnPoints 6 start 2
scatter junkSpawnPoints 160 start 3
)";

// The text with `from` replaced by `to` (the first occurrence).
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace kh::game::map::test
