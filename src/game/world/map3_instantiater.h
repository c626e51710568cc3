#pragma once
// The population of Map3: its counts and rules are its row of the population table.

#include "game/world/instantiation_manager_base.h"

namespace kh::game {

class Map3Instantiater final : public TablePopulation {
 public:
  Map3Instantiater() : TablePopulation(map::Variant::Map3Instantiater) {}
};

}  // namespace kh::game
