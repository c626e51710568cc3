#pragma once
// What the screen shows: texts, images and their layout rectangles. The engine keeps only the
// model; a windowed client draws it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/core/math.h"
#include "engine/core/object.h"

namespace kh::engine {

// The material a graphic is drawn with. Graphics that share one share its properties, so a
// change to a copy made with clone() touches only the graphics given that copy.
class UiMaterial {
 public:
  explicit UiMaterial(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  std::shared_ptr<UiMaterial> clone() const;

  bool hasProperty(const std::string& property) const { return values_.count(property) != 0; }
  // 0 when the property was never set.
  float getFloat(const std::string& property) const;
  void setFloat(const std::string& property, float value) { values_[property] = value; }
  int getInt(const std::string& property) const;
  void setInt(const std::string& property, int value) { setFloat(property, float(value)); }

 private:
  std::string name_;
  std::map<std::string, float> values_;
};

// Optional layout for the client: where a UI object sits and how big it is, in canvas units.
class UiRect : public Component {
 public:
  Vec2 anchoredPosition;
  Vec2 size{100, 30};
};

// Base of everything the UI draws.
class Graphic : public Component {
 public:
  Color color() const { return color_; }
  void setColor(Color color) { color_ = color; }
  // Whether taps on this graphic reach the controls below it.
  bool raycastTarget() const { return raycastTarget_; }
  void setRaycastTarget(bool target) { raycastTarget_ = target; }
  // Null means the client's default UI material.
  const std::shared_ptr<UiMaterial>& material() const { return material_; }
  void setMaterial(std::shared_ptr<UiMaterial> material) { material_ = std::move(material); }

 private:
  Color color_ = Color::white();
  bool raycastTarget_ = true;
  std::shared_ptr<UiMaterial> material_;
};

class Text : public Graphic {
 public:
  Text() = default;
  explicit Text(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  int fontSize() const { return fontSize_; }
  void setFontSize(int size) { fontSize_ = size < 1 ? 1 : size; }
  // With rich text, tags such as <color=#FF0000>...</color> style the text instead of showing.
  bool richText() const { return richText_; }
  void setRichText(bool rich) { richText_ = rich; }
  // The characters a reader sees: the text without its style tags when rich text is on.
  std::string visibleText() const;

 private:
  std::string text_;
  int fontSize_ = 14;
  bool richText_ = true;
};

// Six upper-case hexadecimal digits RRGGBB, each channel clamped to [0, 1], times 255, rounded;
// the form rich-text colour tags take ("<color=#" + hex + ">").
std::string toHtmlRgb(Color color);

// Removes the style tags (color, b, i, size, and their closing forms) from a rich text.
std::string stripRichTextTags(const std::string& text);

class Image : public Graphic {
 public:
  enum class Type : std::uint8_t { Simple, Filled };

  const std::string& sprite() const { return sprite_; }
  void setSprite(std::string sprite) { sprite_ = std::move(sprite); }
  Type type() const { return type_; }
  void setType(Type type) { type_ = type; }
  // Share of a filled image that is drawn, in [0, 1].
  float fillAmount() const { return fillAmount_; }
  void setFillAmount(float amount);

 private:
  std::string sprite_;
  Type type_ = Type::Simple;
  float fillAmount_ = 1;
};

}  // namespace kh::engine
