#include "bots/gear.h"

#include <algorithm>
#include <cmath>

#include "engine/core/layers.h"
#include "engine/physics/physics_world.h"
#include "engine/render/light.h"
#include "engine/render/render_registry.h"
#include "game/player/flash_light_manager.h"
#include "game/player/inventory_manager.h"

namespace kh::bots {

using engine::Vec3;

namespace {

// What light does not pass: the house, not its people or loose things.
constexpr engine::LayerMask kOpaque =
    engine::kAllLayers &
    ~(engine::layerBit(engine::layers::kIgnoreRaycast) | engine::layerBit(engine::layers::kUi) |
      engine::layerBit(engine::layers::kOverlay) | engine::layerBit(engine::layers::kCharacter) |
      engine::layerBit(engine::layers::kSubCharacter) | engine::layerBit(engine::layers::kEnemy) |
      engine::layerBit(engine::layers::kItem) | engine::layerBit(engine::layers::kNavigationOnly));

bool within(const engine::GameObject& object, const engine::GameObject* root) {
  for (const engine::Transform* t = &object.transform(); t; t = t->parent())
    if (&t->gameObject() == root) return true;
  return false;
}

}  // namespace

game::InventoryManager* Gear::inventory() const {
  engine::GameObject* character = controls_.character();
  return character ? character->getComponent<game::InventoryManager>() : nullptr;
}

int Gear::heldWeapon() const {
  const game::InventoryManager* inv = inventory();
  return inv ? inv->heldWeapon() : 0;
}

int Gear::carried() const {
  const game::InventoryManager* inv = inventory();
  return inv && inv->heldWeapon() != 0 ? inv->carried() : 0;
}

int Gear::loaded() const {
  const game::InventoryManager* inv = inventory();
  return inv && inv->heldWeapon() != 0 ? inv->loaded() : 0;
}

bool Gear::armed() const {
  const game::InventoryManager* inv = inventory();
  return inv && inv->heldWeapon() != 0 && inv->loaded() > 0 && !inv->reloading();
}

std::optional<double> Gear::secondsToKill(float health, float distance) const {
  const game::InventoryManager* inv = inventory();
  const kit::ItemType* firearm =
      inv ? game::equipment::firearmOfNumber(inv->heldWeapon()) : nullptr;
  if (!firearm) return std::nullopt;
  const kit::FirearmStats stats = game::equipment::statsOf(*firearm);
  if (stats.damage <= 0 || distance > stats.range) return std::nullopt;
  const int shots = static_cast<int>(std::ceil(health / stats.damage));
  double seconds = stats.fireInterval * std::max(0, shots - 1);
  // A clip that runs dry on the way is reloaded in the middle of it.
  if (inv->reloading() || inv->loaded() < shots) {
    if (inv->loaded() + inv->carried() < shots) return std::nullopt;
    seconds += stats.reloadSeconds;
  }
  return seconds;
}

bool Gear::torchOn() const {
  const game::InventoryManager* inv = inventory();
  const game::FlashLightManager* torch = inv ? inv->flashLight() : nullptr;
  return torch && torch->gameObject().activeInHierarchy();
}

float Gear::lightHere() const {
  const auto* registry = engine::RenderRegistry::of(world_);
  auto* physics = world_.system<engine::PhysicsWorld>();
  if (!registry) return 0;
  const Vec3 eye = controls_.eye();
  const engine::GameObject* me = controls_.character();
  float light = 0;
  for (const engine::Light* source : registry->lights()) {
    if (within(source->gameObject(), me)) continue;
    if (source->kind() == engine::Light::Kind::Directional) {
      light += source->intensity();
      continue;
    }
    const Vec3 at = source->transform().position();
    const float distance = Vec3::distance(eye, at);
    if (distance >= source->range()) continue;
    const float reaching = source->intensity() * (1 - distance / source->range());
    if (reaching < 0.02f) continue;
    // A lamp behind a wall lights the other room.
    if (physics && distance > 0.1f &&
        physics->raycast(eye, (at - eye) * (1 / distance), distance - 0.1f, kOpaque,
                         engine::TriggerQuery::Ignore))
      continue;
    light += reaching;
  }
  return light;
}

void Gear::update() {
  game::InventoryManager* inv = inventory();
  if (!inv) return;
  // Out of rounds with some carried: reload, as the label "0 / 11" asks.
  if (inv->heldWeapon() != 0 && inv->loaded() == 0 && inv->carried() > 0 && !inv->reloading())
    controls_.press(engine::Key::R);
  const double now = world_.timeSeconds();
  if (now < nextLook_) return;
  nextLook_ = now + kLookEvery;
  if (!inv->flashLight()) return;
  const float light = lightHere();
  const bool on = torchOn();
  if (light < kDarkBelow) {
    litSince_ = -1;
    if (!on && controls_.press(engine::Key::L)) ++switches_;
  } else if (light > kLitAbove) {
    if (litSince_ < 0) litSince_ = now;
    if (on && now - litSince_ >= kLitFor && controls_.press(engine::Key::L)) ++switches_;
  } else {
    litSince_ = -1;
  }
}

bool Gear::shootAt(Vec3 point, double dt) {
  if (!armed()) return false;
  controls_.steer({});
  if (controls_.lookAt(point, dt) >= kOnTarget) return false;
  // The firearm keeps its own pace; a press between two shots is refused there.
  if (!controls_.press(engine::Key::F)) return false;
  ++shots_;
  return true;
}

}  // namespace kh::bots
