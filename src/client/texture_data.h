#pragma once
// Generated surface textures: tileable patterns made from a hash of the texel position (so the
// same on every run and machine), one layer each. Their colours are close to white; a surface's
// albedo tints them.

#include <cstdint>
#include <vector>

namespace kh::client {

enum class Pattern : std::uint8_t {
  Plain,
  Wood,
  Floorboards,
  Wallpaper,
  Plaster,
  Tiles,
  Metal,
  Fabric,
  Carpet,
  Count
};
inline constexpr int kPatternCount = static_cast<int>(Pattern::Count);
inline constexpr int kTextureSize = 256;

// kTextureSize² RGBA texels, rows from the bottom.
std::vector<std::uint8_t> buildPattern(Pattern pattern);

}  // namespace kh::client
