#pragma once
// One 64-bit hash of every fact a match shares, as this peer sees it: the item flags of the room,
// which networked items are still in the map, doors and drawers open or shut, planks gone, the
// generator running, the fuse in the fuse box, the scanner lit and the escape notice. Two peers
// that see the same world get the same digest; local things (loose items, where players stand,
// notices that fade) are left out. A door or drawer still moving counts with the state it moves
// towards. Reading it changes nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/world.h"

namespace kh::game {

std::uint64_t worldDigest(engine::World& world);

// The facts behind the digest, one line each in a fixed order ("flag RedKey 1",
// "door 104 open"...), for a reader who wants to see where two peers differ.
std::vector<std::string> worldFacts(engine::World& world);

}  // namespace kh::game
