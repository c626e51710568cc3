#include "game/player/light_effects.h"

#include <algorithm>
#include <cstdint>

#include "engine/core/world.h"
#include "engine/render/color_space.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"

namespace kh::game {

engine::Random effectRandom(const engine::GameObject& object) {
  // FNV-1a over the World's name, the object's name and where it stands.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      h ^= bytes[i];
      h *= 1099511628211ull;
    }
  };
  mix(object.world().name().data(), object.world().name().size());
  mix(object.name().data(), object.name().size());
  const engine::Vec3 p = object.transform().position();
  const float xyz[3] = {p.x, p.y, p.z};
  mix(xyz, sizeof xyz);
  return engine::Random(h);
}

void LightAnimation::awake() {
  light_ = getComponent<engine::Light>();
  random_ = effectRandom(gameObject());
  objectsAdded_ = !emissiveObjects.empty() && emissiveObjects.front();
  if (objectsAdded_)
    if (auto material = emissiveObjects.front()->sharedMaterial())
      startColor_ = material->getColor(kEmissionColor, engine::Color::black());
}

void LightAnimation::start() {
  startRoutine(flicker());
}

engine::Routine LightAnimation::flicker() {
  if (engine::Light* light = light_.get()) startIntensity_ = light->intensity();
  for (;;) {
    engine::Light* light = light_.get();
    if (!light) co_return;
    const float from = light->intensity();
    target_ = startIntensity_ - random_.floatInclusive(0, randomIntensity);
    float t = 0;
    while (t < 1) {
      light = light_.get();
      if (!light) co_return;
      const float i = from + std::clamp(t, 0.0f, 1.0f) * (target_ - from);
      light->setIntensity(i);
      if (objectsAdded_) {
        const float g = engine::linearToGammaSpace(i * intensityMultiplier);
        const engine::Color c{startColor_.r * g, startColor_.g * g, startColor_.b * g,
                              startColor_.a * g};
        for (auto& shade : emissiveObjects)
          if (auto* renderer = shade.get())
            if (auto material = renderer->material()) material->setColor(kEmissionColor, c);
      }
      t += static_cast<float>(world().deltaTime()) * speed;
      co_await engine::NextFrame{};
    }
    co_await engine::NextFrame{};
  }
}

namespace {
engine::Light* sunLight(engine::World& world, const std::string& tag) {
  engine::GameObject* sun = world.findWithTag(tag);
  return sun ? sun->getComponent<engine::Light>() : nullptr;
}
}  // namespace

void LightRays::start() {
  auto* renderer = getComponent<engine::MeshRenderer>();
  auto material = renderer ? renderer->material() : nullptr;
  if (alignWithSunDirection)
    if (engine::Light* light = sunLight(world(), sunTag)) {
      sun = light;
      transform().setRotation(light->transform().rotation());
      if (getColorFromSun && material) material->setColor(light->color());
    }
  // Neighbouring shafts must not look alike.
  engine::Random random = effectRandom(gameObject());
  const float u = random.floatInclusive(0, 1);
  const float v = random.floatInclusive(0, 1);
  if (material) material->setTextureOffset(kNoise, {u, v});
}

void ParticlesAutoColor::awake() {
  if (!useSunColor) return;
  engine::Light* light = sunLight(world(), "Sun");
  if (!light) return;
  auto* system = getComponent<engine::ParticleSystem>();
  if (!system) return;
  particleSys = system;
  const float alpha = system->startColor().a;
  system->setEmissionEnabled(false);
  system->stop();
  sun = light;
  const engine::Color c = light->color();
  system->setStartColor({c.r, c.g, c.b, alpha});
  system->setEmissionEnabled(true);
  system->play();
}

void addLampFlicker(engine::GameObject& mapRoot) {
  engine::Transform* lights = mapRoot.transform().find("Lights");
  if (!lights) return;
  for (engine::Transform* lamp : lights->children())
    if (lamp->gameObject().getComponent<engine::Light>() &&
        !lamp->gameObject().getComponent<LightAnimation>())
      lamp->gameObject().addComponent<LightAnimation>();
}

}  // namespace kh::game
