/*
 * Stores material properties in one map per type and hands out named materials that are shared by
 * pointer. Lookups leave the maps unchanged and answer with a fallback or an empty value when a
 * property was not set.
 */
#include "engine/render/material.h"

namespace kh::engine {

std::shared_ptr<Material> Material::clone() const {
  auto copy = std::make_shared<Material>(*this);
  // Cloning a clone adds the suffix again.
  copy->name_ = name_ + " (Instance)";
  return copy;
}

Color Material::getColor(const std::string& property, Color fallback) const {
  auto it = colors_.find(property);
  return it == colors_.end() ? fallback : it->second;
}

float Material::getFloat(const std::string& property, float fallback) const {
  auto it = floats_.find(property);
  return it == floats_.end() ? fallback : it->second;
}

Vec2 Material::getTextureOffset(const std::string& property) const {
  auto it = offsets_.find(property);
  return it == offsets_.end() ? Vec2{} : it->second;
}

std::string Material::getTexture(const std::string& property) const {
  auto it = textures_.find(property);
  return it == textures_.end() ? std::string() : it->second;
}

std::shared_ptr<Material> MaterialLibrary::get(const std::string& name) {
  // Indexing inserts a null pointer for a new name, which the next line fills; find() adds no
  // entry.
  auto& slot = materials_[name];
  if (!slot) slot = Material::create(name);
  return slot;
}

std::shared_ptr<Material> MaterialLibrary::find(const std::string& name) const {
  auto it = materials_.find(name);
  return it == materials_.end() ? nullptr : it->second;
}

}  // namespace kh::engine
