#pragma once
// The population of The old Veldmoor layout: its counts and rules are its row of the population
// table.

#include "game/world/instantiation_manager_base.h"

namespace kh::game {

class VeldmoorOldMapInstantiater final : public TablePopulation {
 public:
  VeldmoorOldMapInstantiater() : TablePopulation(map::Variant::VeldmoorOldMapInstantiater) {}
};

}  // namespace kh::game
