#pragma once
// Conversions between linear light values and the gamma-encoded (sRGB) values colours are
// stored in. Values above 1 (bright lights) follow the same curve.

#include <cmath>

#include "engine/core/math.h"

namespace kh::engine {

inline float linearToGammaSpace(float linear) {
  if (linear <= 0) return 0;
  if (linear <= 0.0031308f) return linear * 12.92f;
  return 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

inline float gammaToLinearSpace(float gamma) {
  if (gamma <= 0) return 0;
  if (gamma <= 0.04045f) return gamma / 12.92f;
  return std::pow((gamma + 0.055f) / 1.055f, 2.4f);
}

}  // namespace kh::engine
