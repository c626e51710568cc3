#include "game/ui/ui_components.h"

#include "engine/core/world.h"
#include "engine/physics/collider.h"
#include "kit/network_link.h"
#include "kit/network_object_spawner.h"

namespace kh::game {

// ================================================================ ComponentEnabler

void ComponentEnabler::start() {
  onNetworkInstantiate();
  setComponentStatus();
}

void ComponentEnabler::setComponentStatus() {
  const bool mine = kit::hasAuthority(gameObject());
  if (mine) {
    for (auto& object : objectsToEnableIfNotMine)
      if (object) object->setActive(false);
    for (auto& object : objectsToDisableIfNotMine)
      if (object) object->setActive(true);
    for (auto& component : components)
      if (component) component->setEnabled(true);
    return;
  }
  // Another player's copy is moved by the network, never pushed by this peer's physics.
  for (auto* collider : gameObject().getComponentsInChildren<engine::Collider>(true))
    collider->setTrigger(true);
  for (auto& object : objectsToEnableIfNotMine)
    if (object) object->setActive(true);
  for (auto& component : components)
    if (component) component->setEnabled(false);
  for (auto& object : objectsToDisableIfNotMine)
    if (object) object->setActive(false);
}

void ComponentEnabler::onNetworkInstantiate() {
  auto* info = getComponent<kit::NetworkObjectInfo>();
  if (!info) return;
  const relay::Value* first = &info->data;
  if (const auto* array = info->data.get<relay::ValueArray>()) {
    if (array->empty()) return;
    first = &array->front();
  }
  if (const auto* v = first->get<relay::Vector3>()) transform().setPosition({v->x, v->y, v->z});
}

// ================================================================ WorldSpaceOverlayUI

void WorldSpaceOverlayUI::start() {
  std::vector<engine::Graphic*> graphics;
  if (uiElementsToApplyTo.empty()) {
    graphics = gameObject().getComponentsInChildren<engine::Graphic>(true);
  } else {
    for (auto& ref : uiElementsToApplyTo)
      if (ref) graphics.push_back(ref.get());
  }
  for (engine::Graphic* graphic : graphics) {
    const std::shared_ptr<engine::UiMaterial>& material = graphic->material();
    if (!material) {
      world().log(engine::Log::Level::Error,
                  "WorldSpaceOverlayUI: " + graphic->gameObject().name() + " (" +
                      (dynamic_cast<engine::Text*>(graphic) ? "Text" : "Graphic") +
                      ") has no material");
      continue;
    }
    auto& copy = materialMappings[material];
    if (!copy) {
      copy = material->clone();
      copy->setInt(shaderTestMode, static_cast<int>(desiredUIComparison));
    }
    graphic->setMaterial(copy);
  }
}

// ================================================================ LoadingCircle, RemoveParent

void LoadingCircle::update() {
  transform().rotate({0, 0, rotateSpeed * static_cast<float>(world().deltaTime())});
}

void RemoveParent::awake() {
  transform().setParent(nullptr);
}

}  // namespace kh::game
