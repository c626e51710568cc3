#pragma once
// The rules of the player's name, as the name entry applies them before anything is saved:
// at least 3 characters that are not all blanks, no offensive word (in any language of the
// filter, also in the cut form), valid UTF-8 without control characters, and no rich-text markup
// (a name is shown on other players' screens). A name of 12 or more characters plays under its
// first 12.

#include <optional>
#include <string>
#include <string_view>

#include "device/word_filter.h"

namespace kh::game {

struct NameCheck {
  bool ok = false;
  std::string name;     // the name to save and play under (cut to kMaxNameCharacters)
  std::string message;  // the warning shown when refused
};

inline constexpr std::size_t kMinNameCharacters = 3;
inline constexpr std::size_t kMaxNameCharacters = 12;

namespace name_messages {
inline constexpr std::string_view TooShort = "*Minimum 3 Character.";
inline constexpr std::string_view Obscene = "*Obsenity Not Allowed.";
inline constexpr std::string_view BadCharacters = "*Only letters, digits and signs, please.";
inline constexpr std::string_view Markup = "*No markup tags in names.";
}  // namespace name_messages

// `filter` may be null (no word is refused then).
NameCheck checkName(std::string_view typed, const device::WordFilter* filter);

// Valid UTF-8 without control characters (C0, DEL, C1) and without line or paragraph breaks.
bool isPrintableUtf8(std::string_view text);
// Holds a rich-text tag the window would style instead of showing.
bool holdsMarkup(std::string_view text);

}  // namespace kh::game
