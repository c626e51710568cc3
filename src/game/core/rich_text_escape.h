#pragma once
// Player text (a nickname, a chat line, a room name) inside a rich text of ours. The UI's rich
// text treats "<color=...>", "<b>", "<i>", "<size=N>" and their closing forms as styling, so a
// nickname such as "<size=200>Al" would restyle everything after it on every other player's
// screen, and a line feed in it would add a fake line to a list. escapeRichText makes any text
// safe to put between our own tags: it can open, close or break no tag and no line, whatever it
// holds. It refuses nothing and keeps what a reader sees as close to the original as it can:
//   '<' and '>' become the single angle quotes U+2039 and U+203A (they look alike and the UI's
//   font has them), so no tag can start or end inside the player's text;
//   control characters (line feeds, tabs, escapes...) become one blank each.
// Every screen that shows another player's text goes through this one function (the HUD, the
// chat, the shared notices of the interaction rules); it sits in the core so that all of them
// can reach it.

#include <string>
#include <string_view>

namespace kh::game {

std::string escapeRichText(std::string_view playerText);

}  // namespace kh::game
