/*
 * Turns text with color, b, i and size tags into spans of one style each. parseRichText walks the
 * text from left to right, gathers characters in a buffer and keeps a stack of complete styles,
 * whose top applies to that buffer. A tag must flush the buffer before it changes the stack, or
 * the text ahead of it would take the wrong style. An opening tag that does not parse stays in the
 * text as written.
 */
#include "client/rich_text.h"

#include <cctype>
#include <charconv>
#include <optional>

namespace kh::client {
namespace {

using engine::Color;

std::optional<Color> parseColor(std::string_view value) {
  // A lone quote is both front and back, so the size check keeps it from counting as a pair.
  if (!value.empty() && value.front() == '"' && value.back() == '"' && value.size() >= 2)
    value = value.substr(1, value.size() - 2);
  if (!value.empty() && value.front() == '#') {
    value.remove_prefix(1);
    if (value.size() != 6 && value.size() != 8) return std::nullopt;
    // Alpha starts at 255 for the six-digit form: #FF8000 gives 1, 128 / 255 (about 0.5), 0 and
    // alpha 1.
    unsigned bytes[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < value.size() / 2; ++i) {
      auto part = value.substr(i * 2, 2);
      auto [ptr, ec] = std::from_chars(part.data(), part.data() + 2, bytes[i], 16);
      if (ec != std::errc() || ptr != part.data() + 2) return std::nullopt;
    }
    return Color{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
  }
  struct Named {
    std::string_view name;
    Color color;
  };
  static const Named kNames[] = {{"red", {1, 0, 0, 1}},        {"green", {0, 0.5f, 0, 1}},
                                 {"blue", {0, 0, 1, 1}},       {"yellow", {1, 1, 0, 1}},
                                 {"white", {1, 1, 1, 1}},      {"black", {0, 0, 0, 1}},
                                 {"orange", {1, 0.65f, 0, 1}}, {"grey", {0.5f, 0.5f, 0.5f, 1}}};
  for (const auto& n : kNames)
    if (n.name == value) return n.color;
  return std::nullopt;
}

struct Style {
  Color color;
  bool bold = false;
  bool italic = false;
  float sizeScale = 1;
};

}  // namespace

std::vector<TextSpan> parseRichText(std::string_view text, Color base, bool rich,
                                    int baseFontSize) {
  std::vector<TextSpan> spans;
  std::vector<Style> stack{{base}};
  std::vector<std::string> open;  // names of the open tags, matching the stack above the base
  std::string current;
  // Text joins the last span when the style is equal, so an empty pair of b tags between two
  // letters still leaves a single span.
  auto flush = [&] {
    if (current.empty()) return;
    const Style& s = stack.back();
    if (!spans.empty() && spans.back().color == s.color && spans.back().bold == s.bold &&
        spans.back().italic == s.italic && spans.back().sizeScale == s.sizeScale)
      spans.back().text += current;
    else
      spans.push_back({current, s.color, s.bold, s.italic, s.sizeScale});
    current.clear();
  };
  if (!rich) {
    current = std::string(text);
    flush();
    return spans;
  }
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '<') {
      const std::size_t close = text.find('>', i);
      if (close != std::string_view::npos) {
        std::string_view inner = text.substr(i + 1, close - i - 1);
        const bool closing = !inner.empty() && inner.front() == '/';
        if (closing) inner.remove_prefix(1);
        const std::size_t eq = inner.find('=');
        std::string name(inner.substr(0, eq));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : inner.substr(eq + 1);
        bool handled = false;
        if (closing && (name == "color" || name == "b" || name == "i" || name == "size") &&
            eq == std::string_view::npos) {
          // Closes the innermost open tag of that name; a stray one is dropped.
          for (std::size_t k = open.size(); k-- > 0;)
            if (open[k] == name) {
              flush();
              open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
              // The base style has no entry in open, so open[k] belongs to stack[k + 1] and the
              // base is never erased. With properly nested tags this is the top entry, and the
              // style around it applies again.
              stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(k) + 1);
              break;
            }
          handled = true;
        } else if (!closing) {
          Style next = stack.back();
          if (name == "color" && eq != std::string_view::npos) {
            if (auto c = parseColor(value)) {
              next.color = *c;
              handled = true;
            }
          } else if (name == "b" && eq == std::string_view::npos) {
            next.bold = handled = true;
          } else if (name == "i" && eq == std::string_view::npos) {
            next.italic = handled = true;
          } else if (name == "size" && eq != std::string_view::npos) {
            int px = 0;
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), px);
            if (ec == std::errc() && ptr == value.data() + value.size() && px > 0 && px < 1000) {
              // The scale is taken from the base size, not from an outer size tag: 28 over a base
              // of 14 gives 2 at any depth.
              next.sizeScale = float(px) / float(baseFontSize > 0 ? baseFontSize : 14);
              handled = true;
            }
          }
          if (handled) {
            flush();
            stack.push_back(next);
            open.push_back(name);
          }
        }
        if (handled) {
          i = close + 1;
          continue;
        }
      }
    }
    // A '<' that starts no accepted tag is kept as a plain character. The scan resumes right after
    // it, so a valid tag inside the rejected stretch is still found.
    current.push_back(text[i++]);
  }
  flush();
  return spans;
}

}  // namespace kh::client
