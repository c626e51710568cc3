#pragma once
// The maps' light atmosphere, on every peer by itself (nothing is shared, so two players may see
// a lamp flicker differently): lamps that flicker with the glow of their shades following the
// light, light shafts turned toward the sun with their own noise pattern, and particle effects
// tinted with the sun's colour.
//
// The effects draw from a generator of their own, seeded from the object's place in the scene,
// so that the World's random source, which the game's rules draw from, is not disturbed by how
// many lamps a map has.

#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/random.h"
#include "engine/core/routine.h"

namespace kh::engine {
class Light;
class MeshRenderer;
class Material;
class ParticleSystem;
class World;
}  // namespace kh::engine

namespace kh::game {

// A generator for one object's effect: the same for the same object in the same place.
engine::Random effectRandom(const engine::GameObject& object);

class LightAnimation : public engine::Component {
 public:
  static constexpr const char* kEmissionColor = "_EmissionColor";

  float speed = 5;
  float randomIntensity = 0.2f;
  float intensityMultiplier = 1;
  std::vector<engine::Ref<engine::MeshRenderer>> emissiveObjects;

  engine::Light* lightIntensity() const { return light_.get(); }
  float startIntensity() const { return startIntensity_; }
  // The target the light moves toward now.
  float target() const { return target_; }
  bool objectsAdded() const { return objectsAdded_; }
  engine::Color startColor() const { return startColor_; }

  void awake() override;
  void start() override;

 private:
  engine::Routine flicker();

  engine::Ref<engine::Light> light_;
  float startIntensity_ = 0;
  float target_ = 0;
  engine::Color startColor_;
  bool objectsAdded_ = true;
  engine::Random random_;
};

class LightRays : public engine::Component {
 public:
  static constexpr const char* kNoise = "_Noise";

  engine::Ref<engine::Light> sun;
  bool alignWithSunDirection = true;
  bool getColorFromSun = false;
  std::string sunTag = "Sun";

  void start() override;
};

class ParticlesAutoColor : public engine::Component {
 public:
  engine::Ref<engine::Light> sun;
  engine::Ref<engine::ParticleSystem> particleSys;
  bool useSunColor = true;

  void awake() override;
};

// Gives every lamp of a loaded map (the lights under its "Lights" object) its flicker.
void addLampFlicker(engine::GameObject& mapRoot);

}  // namespace kh::game
