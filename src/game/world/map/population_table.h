#pragma once
// What each population variant places, as one table of data: the loose items for a level, the
// firearms, whether a second key set may come, and the order of the enemies. The population
// components place from it and the map checker asks each map for enough points for it, so the
// two cannot drift apart.

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/world/map/map_data.h"

namespace kh::game::map {

// A count that falls with the level: base - perLevel × level, and nothing below zero.
struct LevelCount {
  int base = 0;
  int perLevel = 0;
  constexpr int at(int level) const { return std::max(0, base - perLevel * level); }
};

// The order in which a variant places the enemies at match start.
enum class EnemyRule : std::uint8_t {
  // Upper-floor and basement enemies first, the ground-floor enemy last.
  A,
  // The ground-floor enemy first; online always all three.
  B,
};

struct PopulationRow {
  Variant variant;
  LevelCount shotgunAmmo;
  LevelCount pistolAmmo;
  int batteries;
  int coins;
  int pistols;
  int shotguns;
  // A second key set when the tuning asks for one (the old layout never has it).
  bool extraKeySetAllowed;
  EnemyRule enemies;
};

// The same for every variant.
inline constexpr int kMedKits = 10;
inline constexpr int kStones = 30;
inline constexpr int kKeysPerSet = 4;
// The tutorial places this many keys of each colour instead of the key sets.
inline constexpr int kTutorialKeysPerColour = 10;

inline constexpr std::array<PopulationRow, 4> kPopulationTable{{
    {Variant::VeldmoorInstantiater, {40, 2}, {60, 2}, 20, 30, 3, 3, true, EnemyRule::A},
    {Variant::VeldmoorOldMapInstantiater, {40, 2}, {40, 2}, 10, 30, 2, 4, false, EnemyRule::B},
    {Variant::Map3Instantiater, {100, 6}, {100, 6}, 20, 60, 3, 3, true, EnemyRule::A},
    {Variant::Map4Instantiater, {50, 3}, {50, 3}, 0, 30, 3, 3, true, EnemyRule::A},
}};

// The row of a variant; null for Variant::None.
constexpr const PopulationRow* populationRow(Variant variant) {
  for (const PopulationRow& row : kPopulationTable)
    if (row.variant == variant) return &row;
  return nullptr;
}

// Loose items of a row at a level: ammunition, batteries, medical kits, stones and coins.
constexpr int looseItemCount(const PopulationRow& row, int level) {
  return row.shotgunAmmo.at(level) + row.pistolAmmo.at(level) + row.batteries + kMedKits + kStones +
         row.coins;
}

// The most key sets a row places.
constexpr int maxKeySets(const PopulationRow& row) {
  return row.extraKeySetAllowed ? 2 : 1;
}

}  // namespace kh::game::map
