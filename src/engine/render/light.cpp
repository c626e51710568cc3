/*
 * Lists the light in the World's registry while it is enabled and filters the numbers set on it;
 * the destructor leaves too, which does nothing if onDisable already did.
 */
#include "engine/render/light.h"

#include <cmath>

#include "engine/core/world.h"
#include "engine/render/render_registry.h"

namespace kh::engine {

Light::~Light() {
  RenderRegistry::leave(*this);
}

void Light::onEnable() {
  world().requireSystem<RenderRegistry>().join(*this);
}

void Light::onDisable() {
  RenderRegistry::leave(*this);
}

void Light::setIntensity(float intensity) {
  if (std::isnan(intensity)) return;
  intensity_ = std::max(0.0f, intensity);
}

void Light::setRange(float range) {
  if (std::isnan(range)) return;
  range_ = std::max(0.0f, range);
}

void Light::setSpotAngle(float degrees) {
  // std::clamp would let NaN through, so the old angle stays.
  if (std::isnan(degrees)) return;
  spotAngle_ = std::clamp(degrees, 1.0f, 179.0f);
}

}  // namespace kh::engine
