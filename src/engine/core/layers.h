#pragma once
// Named object layers and masks built from them.

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace kh::engine {

using LayerMask = std::uint32_t;
inline constexpr LayerMask kAllLayers = 0xffffffffu;

namespace layers {
inline constexpr int kDefault = 0;
inline constexpr int kTransparentFx = 1;
inline constexpr int kIgnoreRaycast = 2;
inline constexpr int kWater = 4;
inline constexpr int kUi = 5;
inline constexpr int kOverlay = 8;
inline constexpr int kCharacter = 9;
inline constexpr int kSubCharacter = 10;
inline constexpr int kEnemy = 11;
inline constexpr int kInteractable = 12;
inline constexpr int kGround = 13;
inline constexpr int kItem = 14;
inline constexpr int kDoor = 15;
inline constexpr int kHide = 16;
inline constexpr int kNavigationOnly = 17;
}  // namespace layers

// -1 for an unknown name.
int layerFromName(std::string_view name);
// Empty for an unnamed layer.
std::string_view layerName(int layer);
constexpr LayerMask layerBit(int layer) {
  return layer >= 0 && layer < 32 ? (1u << layer) : 0u;
}
// Mask of the named layers; unknown names add nothing.
LayerMask layerMask(std::initializer_list<std::string_view> names);
// The mask ray casts use when none is given.
inline constexpr LayerMask kDefaultRaycastLayers = ~layerBit(layers::kIgnoreRaycast);

}  // namespace kh::engine
