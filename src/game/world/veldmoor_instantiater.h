#pragma once
// The population of The Veldmoor house: its counts and rules are its row of the population table.

#include "game/world/instantiation_manager_base.h"

namespace kh::game {

class VeldmoorInstantiater final : public TablePopulation {
 public:
  VeldmoorInstantiater() : TablePopulation(map::Variant::VeldmoorInstantiater) {}
};

}  // namespace kh::game
