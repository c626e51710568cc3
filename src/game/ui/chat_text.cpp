#include "game/ui/chat_text.h"

#include <cstdint>

#include "device/atomic_file.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"
#include "game/core/rich_text_escape.h"

namespace kh::game {
namespace {

bool isControl(std::uint32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
}

bool isBlank(std::uint32_t cp) {
  return cp == ' ' || cp == 0xA0 || (cp >= 0x2000 && cp <= 0x200B) || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// Something a reader would see.
bool hasVisibleText(std::string_view visible) {
  for (std::size_t i = 0; i < visible.size();) {
    std::size_t length = 0;
    const std::uint32_t cp = device::decodeUtf8(visible, i, length);
    if (length == 0) return true;
    if (!isBlank(cp) && !isControl(cp)) return true;
    i += length;
  }
  return false;
}

bool hasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const std::uint32_t cp = device::decodeUtf8(text, i, length);
    if (length == 0 || isControl(cp)) return true;
    i += length;
  }
  return false;
}

}  // namespace

std::string_view chatRefusalName(ChatRefusal refusal) {
  switch (refusal) {
    case ChatRefusal::None:
      return "none";
    case ChatRefusal::Blank:
      return "blank";
    case ChatRefusal::OnlyMarkup:
      return "markup";
    case ChatRefusal::TooLong:
      return "too_long";
    case ChatRefusal::InvalidText:
      return "invalid_text";
    case ChatRefusal::Obscenity:
      return "obscenity";
    case ChatRefusal::QueueFull:
      return "queue_full";
  }
  return "none";
}

ChatRefusal checkChatMessage(std::string_view text, std::size_t maxChars) {
  if (!device::isValidUtf8(text) || hasControl(text)) return ChatRefusal::InvalidText;
  if (!hasVisibleText(text)) return ChatRefusal::Blank;
  if (!hasVisibleText(engine::stripRichTextTags(std::string(text)))) return ChatRefusal::OnlyMarkup;
  if (engine::utf8Length(std::string(text)) > maxChars) return ChatRefusal::TooLong;
  return ChatRefusal::None;
}

std::string escapeChatText(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    device::decodeUtf8(text, i, length);
    if (length == 0) {
      utf8.push_back('?');
      ++i;
      continue;
    }
    utf8.append(text.substr(i, length));
    i += length;
  }
  return escapeRichText(utf8);
}

std::vector<std::string> receivedChatLines(std::string_view text, std::size_t maxLines) {
  std::vector<std::string> lines;
  if (!device::isValidUtf8(text)) return {};
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (lines.size() == maxLines || checkChatMessage(line) != ChatRefusal::None) return {};
    lines.push_back(escapeChatText(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace kh::game
