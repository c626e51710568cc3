/*
 * Copies and reads material properties, strips style tags from rich text, writes colours as hex
 * digits and bounds the fill of images. Text::visibleText() is the path into the tag stripping,
 * which scans the text once from left to right.
 */
#include "engine/ui/graphics.h"

#include <array>
#include <cmath>
#include <string_view>

namespace kh::engine {

std::shared_ptr<UiMaterial> UiMaterial::clone() const {
  // The copy gets its own property map under the same name, so later changes to either do not
  // reach the other.
  auto copy = std::make_shared<UiMaterial>(name_);
  copy->values_ = values_;
  return copy;
}

float UiMaterial::getFloat(const std::string& property) const {
  auto it = values_.find(property);
  return it == values_.end() ? 0.0f : it->second;
}

int UiMaterial::getInt(const std::string& property) const {
  return static_cast<int>(std::lround(getFloat(property)));
}

std::string Text::visibleText() const {
  return richText_ ? stripRichTextTags(text_) : text_;
}

namespace {

// Length of the style tag starting at text[at], or 0 when there is none.
std::size_t styleTagLength(std::string_view text, std::size_t at) {
  static constexpr std::array<std::string_view, 4> kNames{"color", "size", "b", "i"};
  std::size_t close = text.find('>', at);
  if (close == std::string_view::npos) return 0;
  std::string_view inner = text.substr(at + 1, close - at - 1);
  if (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
  for (std::string_view name : kNames) {
    if (!inner.starts_with(name)) continue;
    std::string_view rest = inner.substr(name.size());
    // The name must end here or be followed by a value: "b" and "size=20" match, while "bold"
    // leaves "old" after "b" and stays visible.
    if (rest.empty() || rest.front() == '=') return close - at + 1;
  }
  return 0;
}

}  // namespace

std::string stripRichTextTags(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '<') {
      if (std::size_t length = styleTagLength(text, i)) {
        i += length;
        continue;
      }
    }
    // A '<' that opens no known tag is ordinary text.
    out.push_back(text[i++]);
  }
  return out;
}

std::string toHtmlRgb(Color color) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (float channel : {color.r, color.g, color.b}) {
    // NaN becomes 0 because converting it to int is undefined. A channel of 0.5 gives 127.5,
    // rounded to 128, written as "80".
    int byte =
        std::isnan(channel) ? 0 : static_cast<int>(std::round(mathf::clamp01(channel) * 255.0f));
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

void Image::setFillAmount(float amount) {
  if (std::isnan(amount)) return;
  fillAmount_ = mathf::clamp01(amount);
}

}  // namespace kh::engine
