#pragma once
// Rich text as the UI model writes it: <color=#RRGGBB> (or #RRGGBBAA, or a few colour names),
// <b>, <i> and <size=N>, nested, with their closing tags. A tag that does not parse is shown
// as text, as the engine's stripRichTextTags leaves it.

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/math.h"

namespace kh::client {

struct TextSpan {
  std::string text;
  engine::Color color;
  bool bold = false;
  bool italic = false;
  float sizeScale = 1;  // against the text's own font size
};

// The spans of a text in `base` colour; without rich text, one span of the whole text.
std::vector<TextSpan> parseRichText(std::string_view text, engine::Color base, bool rich,
                                    int baseFontSize = 14);

}  // namespace kh::client
