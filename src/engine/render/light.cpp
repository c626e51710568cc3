#include "engine/render/light.h"

#include <cmath>

namespace kh::engine {

void Light::setIntensity(float intensity) {
  if (std::isnan(intensity)) return;
  intensity_ = std::max(0.0f, intensity);
}

void Light::setRange(float range) {
  if (std::isnan(range)) return;
  range_ = std::max(0.0f, range);
}

void Light::setSpotAngle(float degrees) {
  if (std::isnan(degrees)) return;
  spotAngle_ = std::clamp(degrees, 1.0f, 179.0f);
}

}  // namespace kh::engine
