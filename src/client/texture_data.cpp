/*
 * Computes the pixels of each surface pattern on the CPU. buildPattern visits every texel and asks
 * texel for a colour, which is composed from stripes, cells and layered noise; the noise comes
 * from an integer hash of lattice positions and keeps no state. Noise periods are whole numbers of
 * lattice cells, so that the noise meets itself at the texture's edges.
 */
#include "client/texture_data.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kh::client {
namespace {

constexpr int N = kTextureSize;

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

// Uses the low 16 bits, so the result runs from 0 to 1 with both ends possible.
float hash01(int x, int y, std::uint32_t seed) {
  return float(hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed) & 0xffffu) /
         65535.0f;
}

// Value noise that tiles with `period` lattice cells across the texture (`periodU` along u).
float noise(float u, float v, int period, std::uint32_t seed, int periodU = 0) {
  if (periodU <= 0) periodU = period;
  const float x = u * float(periodU), y = v * float(period);
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = x - float(x0), fy = y - float(y0);
  auto at = [&](int i, int j) {
    // Wraps the lattice so opposite edges use the same values: with a period of 8, cell 8 reads
    // cell 0. Adding the period before the second remainder brings negative cells into range, so
    // -1 reads 7.
    return hash01(((i % periodU) + periodU) % periodU, ((j % period) + period) % period, seed);
  };
  // Eases the blend so that its slope is zero at lattice points; straight blending would show the
  // grid as creases.
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
  const float b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
  return a + (b - a) * sy;
}

// Sums octaves, each with twice the cells and half the weight of the one before. Dividing by the
// total weight (0.9375 for four octaves) keeps the result in 0..1, and doubling keeps the periods
// whole, so the sum still tiles.
float fbm(float u, float v, int period, std::uint32_t seed, int octaves = 4, int periodU = 0) {
  if (periodU <= 0) periodU = period;
  float sum = 0, amplitude = 0.5f, total = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amplitude * noise(u, v, period << o, seed + std::uint32_t(o), periodU << o);
    total += amplitude;
    amplitude *= 0.5f;
  }
  return sum / total;
}

struct Rgb {
  float r, g, b;
};

Rgb texel(Pattern pattern, float u, float v, int x, int y) {
  constexpr float pi = std::numbers::pi_v<float>;
  switch (pattern) {
    case Pattern::Plain: {
      const float n = 0.92f + 0.08f * fbm(u, v, 8, 1);
      return {n, n, n};
    }
    case Pattern::Wood: {
      // Fine grain running along u, gently bent, with darker streaks.
      const float warp = fbm(u, v, 2, 2) * 1.5f;
      // v * 48 half-turns make 24 full waves across the texture, so the grain meets itself at the
      // top and bottom edges.
      const float grain = 0.5f + 0.5f * std::sin((v * 48 + warp * 4) * pi);
      // Only 4 cells along u against 32 along v, which stretches the noise into streaks along the
      // grain.
      const float streak = fbm(u, v, 32, 3, 2, 4);
      const float n = 0.74f + 0.1f * grain + 0.16f * streak;
      return {n, n * 0.93f, n * 0.86f};
    }
    case Pattern::Floorboards: {
      // Four boards across, joints staggered per board.
      const int board = int(v * 4);
      // Shifts each board by its own amount. With a shift of 0.5, along reaches 1 at u = 0.5: the
      // joint is drawn there, and int(along) goes from 0 to 1, which gives the next plank its own
      // shade.
      const float along = u + hash01(board, 0, 4) * 0.7f;
      const float joint = std::fmod(along * 1.0f, 1.0f);
      const float warp = fbm(u, v, 4, 5) * 4;
      const float grain = 0.5f + 0.5f * std::sin((v * 40 + warp) * pi);
      float n = 0.62f + 0.18f * grain + 0.2f * hash01(board, int(along), 6);
      const float inBoard = v * 4 - float(board);
      // A board is 64 texels wide, so this darkens about two texels at each side and two at the
      // joint.
      if (inBoard < 0.035f || inBoard > 0.965f || joint < 0.008f) n *= 0.35f;
      return {n, n * 0.9f, n * 0.8f};
    }
    case Pattern::Wallpaper: {
      // Faded vertical stripes with a small repeating motif and damp stains.
      const float stripe = std::fmod(u * 8, 1.0f) < 0.5f ? 1.0f : 0.9f;
      // Measures from a point in the middle of the dimmer half of each stripe. Halving mv's square
      // below makes the motif taller than it is wide.
      const float mu = std::fmod(u * 8, 1.0f) - 0.75f, mv = std::fmod(v * 8, 1.0f) - 0.5f;
      const float motif = (mu * mu + mv * mv * 0.5f) < 0.012f ? 0.85f : 1.0f;
      const float stain = 0.82f + 0.18f * fbm(u, v, 3, 7);
      const float n = stripe * motif * stain;
      return {n, n, n * 0.95f};
    }
    case Pattern::Plaster: {
      const float n = 0.8f + 0.2f * fbm(u, v, 8, 8);
      return {n, n, n};
    }
    case Pattern::Tiles: {
      const float tu = std::fmod(u * 8, 1.0f), tv = std::fmod(v * 8, 1.0f);
      // Only the two low edges of a cell are grout; the neighbouring cell's line closes the other
      // sides.
      const bool grout = tu < 0.05f || tv < 0.05f;
      const float n = grout ? 0.5f : 0.85f + 0.15f * hash01(int(u * 8), int(v * 8), 9);
      return {n, n, n};
    }
    case Pattern::Metal: {
      const float brushed = fbm(u, v, 64, 10, 2, 2);
      const float n = 0.75f + 0.2f * brushed + 0.05f * fbm(u, v, 8, 11);
      return {n, n, n};
    }
    case Pattern::Fabric: {
      // A checker of 2 by 2 texel threads. It repeats every 4 texels, which divides the texture
      // size, so it tiles.
      const bool warp = ((x / 2) + (y / 2)) % 2 == 0;
      const float n = (warp ? 0.9f : 0.78f) * (0.85f + 0.15f * fbm(u, v, 8, 12));
      return {n, n, n};
    }
    case Pattern::Carpet: {
      const float border = std::min({u, v, 1 - u, 1 - v}) < 0.06f ? 0.7f : 1.0f;
      const float n = border * (0.75f + 0.25f * fbm(u, v, 32, 13, 3));
      return {n, n, n};
    }
    case Pattern::Count:
      break;
  }
  return {1, 1, 1};
}

}  // namespace

std::vector<std::uint8_t> buildPattern(Pattern pattern) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(N * N * 4));
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // Samples at texel centres, so u and v never reach 0 or 1, and cell numbers such as int(v *
      // 4) stay within 0..3.
      const Rgb c = texel(pattern, (float(x) + 0.5f) / N, (float(y) + 0.5f) / N, x, y);
      const auto i = static_cast<std::size_t>((y * N + x) * 4);
      // Clamping comes first because converting an out-of-range float to a byte is undefined;
      // adding 0.5 rounds to nearest.
      out[i] = static_cast<std::uint8_t>(std::clamp(c.r, 0.0f, 1.0f) * 255 + 0.5f);
      out[i + 1] = static_cast<std::uint8_t>(std::clamp(c.g, 0.0f, 1.0f) * 255 + 0.5f);
      out[i + 2] = static_cast<std::uint8_t>(std::clamp(c.b, 0.0f, 1.0f) * 255 + 0.5f);
      out[i + 3] = 255;
    }
  return out;
}

}  // namespace kh::client
