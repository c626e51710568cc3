/*
 * Registers enabled renderers and manages their material slots, whose instanced flag tells a
 * shared material from a private copy. Assigning shared materials clears the flag, so the next
 * request for an instance clones afresh.
 */
#include "engine/render/renderer.h"

#include "engine/core/world.h"
#include "engine/render/render_registry.h"

namespace kh::engine {

Renderer::~Renderer() {
  RenderRegistry::leave(*this);
}

void Renderer::onEnable() {
  world().requireSystem<RenderRegistry>().join(*this);
}

void Renderer::onDisable() {
  RenderRegistry::leave(*this);
}

void Renderer::setSharedMaterial(std::shared_ptr<Material> material) {
  // Replaces the first slot and leaves the others alone, unlike setSharedMaterials, which rebuilds
  // the list.
  if (slots_.empty())
    slots_.push_back({std::move(material), false});
  else
    slots_.front() = {std::move(material), false};
}

std::vector<std::shared_ptr<Material>> Renderer::sharedMaterials() const {
  std::vector<std::shared_ptr<Material>> out;
  out.reserve(slots_.size());
  for (const auto& slot : slots_) out.push_back(slot.material);
  return out;
}

void Renderer::setSharedMaterials(std::vector<std::shared_ptr<Material>> materials) {
  slots_.clear();
  for (auto& material : materials) slots_.push_back({std::move(material), false});
}

std::shared_ptr<Material> Renderer::material() {
  if (slots_.empty()) return nullptr;
  Slot& slot = slots_.front();
  // A null material stays null and unmarked. Once cloned, later calls return the same copy, so
  // earlier edits to it are kept.
  if (!slot.instanced && slot.material) {
    slot.material = slot.material->clone();
    slot.instanced = true;
  }
  return slot.material;
}

std::vector<std::shared_ptr<Material>> Renderer::materials() {
  for (auto& slot : slots_) {
    if (!slot.instanced && slot.material) {
      slot.material = slot.material->clone();
      slot.instanced = true;
    }
  }
  // The slots now hold the private copies, so this returns those.
  return sharedMaterials();
}

}  // namespace kh::engine
