#pragma once
// What a chat line may hold, and how another player's words reach the screen. A typed message is
// checked before it leaves the peer (valid UTF-8, no control characters, something visible once
// style tags are taken out, at most kMaxChatMessageChars characters); a received one is checked
// again, because the sender is not to be trusted, and every piece of it that a player wrote (text
// and nickname) is escaped so that it shows as written instead of styling the line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kh::game {

// Characters (code points) of one typed message.
inline constexpr std::size_t kMaxChatMessageChars = 100;

enum class ChatRefusal {
  None,
  Blank,        // empty, or only blanks
  OnlyMarkup,   // nothing to read once the style tags are taken out
  TooLong,      // more than kMaxChatMessageChars characters
  InvalidText,  // not UTF-8, or holding control characters
  Obscenity,    // a word of the bad-word filter
  QueueFull,    // the queue of waiting messages was full
};

// The event name of a refusal ("blank", "too_long", ...).
std::string_view chatRefusalName(ChatRefusal refusal);

// Why a typed message (or a notice, with a larger `maxChars`) may not be sent; None when it may.
ChatRefusal checkChatMessage(std::string_view text, std::size_t maxChars = kMaxChatMessageChars);

// Player-written text as a rich-text line shows it literally: the game's one rich-text escape
// (rich_text_escape.h), after every byte that is not UTF-8 became '?', so that what a peer sent
// never breaks the line's encoding either.
std::string escapeChatText(std::string_view text);

// The lines of a received message (split at line feeds), escaped; none when the message is not
// one a peer of this game would send: not UTF-8, more than `maxLines` lines, or a line that
// checkChatMessage refuses.
std::vector<std::string> receivedChatLines(std::string_view text, std::size_t maxLines);

}  // namespace kh::game
