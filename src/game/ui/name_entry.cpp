#include "game/ui/name_entry.h"

#include <cctype>
#include <cstdint>

#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"

namespace kh::game {
namespace {

// Decodes one code point at `i`; false for a malformed or overlong sequence or a surrogate.
bool nextCodePoint(std::string_view text, std::size_t& i, std::uint32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  int extra = 0;
  if (lead < 0x80) {
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    cp = lead & 0x1F;
    extra = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    cp = lead & 0x0F;
    extra = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    cp = lead & 0x07;
    extra = 3;
  } else {
    return false;
  }
  if (i + static_cast<std::size_t>(extra) >= text.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char c = byte(i + static_cast<std::size_t>(k));
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr std::uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += static_cast<std::size_t>(extra) + 1;
  return true;
}

bool allBlank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t') return false;
  return true;
}

}  // namespace

bool isPrintableUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = 0;
    if (!nextCodePoint(text, i, cp)) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) return false;
  }
  return true;
}

bool holdsMarkup(std::string_view text) {
  // Any tag form, not only the ones this window styles today: "<x", "</x" with a '>' after it.
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::size_t k = at + 1;
    if (k < text.size() && text[k] == '/') ++k;
    const bool letter = k < text.size() && std::isalpha(static_cast<unsigned char>(text[k]));
    if (letter && text.find('>', k) != std::string_view::npos) return true;
  }
  return false;
}

NameCheck checkName(std::string_view typed, const device::WordFilter* filter) {
  NameCheck check;
  const std::string text(typed);
  if (!isPrintableUtf8(text)) {
    check.message = name_messages::BadCharacters;
    return check;
  }
  if (allBlank(text) || engine::utf8Length(text) < kMinNameCharacters) {
    check.message = name_messages::TooShort;
    return check;
  }
  if (holdsMarkup(text)) {
    check.message = name_messages::Markup;
    return check;
  }
  const std::string cut = engine::utf8Length(text) >= kMaxNameCharacters
                              ? engine::utf8Prefix(text, kMaxNameCharacters)
                              : text;
  // The cut can end a word early ("... badge" -> "... bad"): both forms must pass.
  if (filter && (filter->containsBadWord(text) || filter->containsBadWord(cut))) {
    check.message = name_messages::Obscene;
    return check;
  }
  check.ok = true;
  check.name = cut;
  return check;
}

}  // namespace kh::game
