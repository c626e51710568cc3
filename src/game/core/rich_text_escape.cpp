#include "game/core/rich_text_escape.h"

namespace kh::game {

std::string escapeRichText(std::string_view playerText) {
  static constexpr std::string_view kOpen = "\u2039";
  static constexpr std::string_view kClose = "\u203A";
  std::string out;
  out.reserve(playerText.size());
  for (char c : playerText) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '<')
      out += kOpen;
    else if (c == '>')
      out += kClose;
    else if (byte < 0x20 || byte == 0x7F)
      out += ' ';
    else
      out += c;
  }
  return out;
}

}  // namespace kh::game
