#pragma once
// The population of Map4: its counts and rules are its row of the population table.

#include "game/world/instantiation_manager_base.h"

namespace kh::game {

class Map4Instantiater final : public TablePopulation {
 public:
  Map4Instantiater() : TablePopulation(map::Variant::Map4Instantiater) {}
};

}  // namespace kh::game
