#pragma once
// Materials: named colours, floats, texture offsets and shader keywords that renderers share.
// Renderers hold materials by shared pointer; a material changed through one renderer's shared
// slot changes for every renderer that uses it, which is why renderers hand out per-renderer
// instances on request.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/core/math.h"
#include "engine/core/world.h"

namespace kh::engine {

class Material {
 public:
  static constexpr const char* kMainColor = "_Color";
  static constexpr const char* kMainTexture = "_MainTex";

  explicit Material(std::string name) : name_(std::move(name)) {}
  static std::shared_ptr<Material> create(std::string name) {
    return std::make_shared<Material>(std::move(name));
  }
  // A copy with every property, named "<name> (Instance)".
  std::shared_ptr<Material> clone() const;

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  // The main colour ("_Color"); white until set.
  Color color() const { return getColor(kMainColor, Color::white()); }
  void setColor(Color color) { setColor(kMainColor, color); }

  bool hasColor(const std::string& property) const { return colors_.count(property) != 0; }
  Color getColor(const std::string& property, Color fallback = Color::black()) const;
  void setColor(const std::string& property, Color color) { colors_[property] = color; }

  bool hasFloat(const std::string& property) const { return floats_.count(property) != 0; }
  float getFloat(const std::string& property, float fallback = 0) const;
  void setFloat(const std::string& property, float value) { floats_[property] = value; }

  // Offset of a named texture's coordinates (for scrolling or varying a pattern).
  Vec2 getTextureOffset(const std::string& property) const;
  void setTextureOffset(const std::string& property, Vec2 offset) { offsets_[property] = offset; }
  std::string getTexture(const std::string& property) const;
  void setTexture(const std::string& property, std::string textureName) {
    textures_[property] = std::move(textureName);
  }

  void enableKeyword(const std::string& keyword) { keywords_.insert(keyword); }
  void disableKeyword(const std::string& keyword) { keywords_.erase(keyword); }
  bool isKeywordEnabled(const std::string& keyword) const { return keywords_.count(keyword) != 0; }
  const std::set<std::string>& keywords() const { return keywords_; }

 private:
  std::string name_;
  std::map<std::string, Color> colors_;
  std::map<std::string, float> floats_;
  std::map<std::string, Vec2> offsets_;
  std::map<std::string, std::string> textures_;
  std::set<std::string> keywords_;
};

// The shared materials of a World by name, so that scene files and templates can refer to one
// material and share it.
class MaterialLibrary : public WorldSystem {
 public:
  using WorldSystem::WorldSystem;
  // The material of that name, created on first use.
  std::shared_ptr<Material> get(const std::string& name);
  std::shared_ptr<Material> find(const std::string& name) const;

 private:
  std::map<std::string, std::shared_ptr<Material>> materials_;
};

}  // namespace kh::engine
