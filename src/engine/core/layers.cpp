/*
 * Keeps one compile-time table of names indexed by layer number and answers lookups in both
 * directions from it, and folds lists of names into bit masks.
 */
#include "engine/core/layers.h"

#include <array>

namespace kh::engine {
namespace {
// Slots that get no assignment stay empty views, so a layer such as 3 reads back as unnamed.
constexpr std::array<std::string_view, 32> kLayerNames = [] {
  std::array<std::string_view, 32> names{};
  names[layers::kDefault] = "Default";
  names[layers::kTransparentFx] = "TransparentFX";
  names[layers::kIgnoreRaycast] = "Ignore Raycast";
  names[layers::kWater] = "Water";
  names[layers::kUi] = "UI";
  names[layers::kOverlay] = "Overlay";
  names[layers::kCharacter] = "Character";
  names[layers::kSubCharacter] = "SubCharacter";
  names[layers::kEnemy] = "Enemy";
  names[layers::kInteractable] = "Interactable";
  names[layers::kGround] = "Ground";
  names[layers::kItem] = "Item";
  names[layers::kDoor] = "Door";
  names[layers::kHide] = "Hide";
  names[layers::kNavigationOnly] = "NavigationOnly";
  return names;
}();
}  // namespace

int layerFromName(std::string_view name) {
  // Without this check an empty name would match the first unnamed slot, layer 3.
  if (name.empty()) return -1;
  for (int i = 0; i < 32; ++i)
    if (kLayerNames[i] == name) return i;
  return -1;
}

std::string_view layerName(int layer) {
  return layer >= 0 && layer < 32 ? kLayerNames[layer] : std::string_view{};
}

LayerMask layerMask(std::initializer_list<std::string_view> names) {
  LayerMask mask = 0;
  // An unknown name arrives at layerBit as -1 and yields 0. "Default" with "Water" gives 1 | 16 =
  // 17.
  for (auto name : names) mask |= layerBit(layerFromName(name));
  return mask;
}

}  // namespace kh::engine
