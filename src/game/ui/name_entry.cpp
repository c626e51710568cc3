#include "game/ui/name_entry.h"

#include <cctype>
#include <cstdint>

#include "device/atomic_file.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"

namespace kh::game {
namespace {

bool allBlank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t') return false;
  return true;
}

}  // namespace

bool isPrintableUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    const char32_t cp = device::decodeUtf8(text, i, length);
    if (length == 0) return false;
    i += length;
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
