#include "client/ui_painter.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "client/look.h"
#include "client/rich_text.h"

namespace kh::client {
namespace {

// Does not set the size of text on screen: drawText passes its own size with each draw call.
constexpr float kFontBasePixels = 32;

// The element's alpha multiplies the colour's own, so 0.9 at alpha 0.5 gives 0.45, which becomes
// byte 115. Adding 0.5 rounds to the nearest step. The clamp matters because IM_COL32 shifts the
// values into place, and one above 255 would spill into the neighbouring channel.
ImU32 rgba(engine::Color c, float alpha) {
  auto byte = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
  return IM_COL32(byte(c.r), byte(c.g), byte(c.b), byte(c.a * alpha));
}

ImVec2 v(float x, float y) {
  return ImVec2(x, y);
}

// One unbreakable piece of a span: visible characters, a run of spaces or a single line break.
// `span` points into the span vector of drawText, so that vector must neither be resized nor die
// while words exist. A line break keeps width 0.
struct Word {
  std::string text;
  const TextSpan* span;
  float width;
  bool space;    // a run of spaces
  bool newline;  // a line break
};

// The pictures the game names by sprite, drawn from shapes: a player in a skin's clothes
// ("Skin0" to "Skin6") and a padlock ("lock"). False for a name without a picture.
bool paintSprite(ImDrawList& dl, const UiBox& b, const std::string& sprite, engine::Color tint,
                 float alpha) {
  if (sprite == "lock") {
    const float size = std::min(b.w, b.h) * 0.8f;
    const ImVec2 c = v(b.x + b.w * 0.5f, b.y + b.h * 0.5f);
    const ImU32 col = rgba(tint, alpha);
    const float bodyTop = c.y - size * 0.05f;
    dl.PathArcTo(v(c.x, bodyTop), size * 0.24f, 3.14159f, 2 * 3.14159f, 16);
    dl.PathStroke(col, 0, size * 0.1f);
    dl.AddRectFilled(v(c.x - size * 0.36f, bodyTop), v(c.x + size * 0.36f, c.y + size * 0.45f), col,
                     size * 0.08f);
    dl.AddCircleFilled(v(c.x, c.y + size * 0.16f), size * 0.07f, rgba({0, 0, 0, 0.7f}, alpha));
    return true;
  }
  if (sprite.size() == 5 && sprite.starts_with("Skin") && sprite[4] >= '0' && sprite[4] <= '9') {
    // A portrait on a dim card: the figure the house shows for that skin.
    dl.AddRectFilled(v(b.x, b.y), v(b.x + b.w, b.y + b.h), rgba({0.1f, 0.09f, 0.11f, 1}, alpha), 8);
    dl.AddRectFilledMultiColor(v(b.x, b.y + b.h * 0.55f), v(b.x + b.w, b.y + b.h),
                               rgba({0, 0, 0, 0}, alpha), rgba({0, 0, 0, 0}, alpha),
                               rgba({0.3f, 0.22f, 0.12f, 0.5f}, alpha),
                               rgba({0.3f, 0.22f, 0.12f, 0.5f}, alpha));
    const engine::Color clothes = [&] {
      const Color k = skinColor(sprite[4] - '0');
      return engine::Color{k.r, k.g, k.b, 1};
    }();
    const engine::Color shade{clothes.r * 0.7f, clothes.g * 0.7f, clothes.b * 0.7f, 1};
    const engine::Color trousers{0.14f, 0.14f, 0.18f, 1}, skin{0.78f, 0.6f, 0.48f, 1};
    const float u = std::min(b.w / 0.6f, b.h) / 1.1f;  // one unit: the figure's height
    const float cx = b.x + b.w * 0.5f, feet = b.y + b.h * 0.5f + u * 0.5f;
    auto at = [&](float x, float y) { return v(cx + x * u, feet - y * u); };
    dl.AddRectFilled(at(-0.22f, 0.025f), at(0.22f, -0.025f), rgba({0, 0, 0, 0.5f}, alpha),
                     u * 0.025f);
    for (float side : {-1.0f, 1.0f}) {
      dl.AddRectFilled(at(side * 0.03f - (side < 0 ? 0.085f : 0), 0.47f),
                       at(side * 0.03f + (side > 0 ? 0.085f : 0), 0.01f), rgba(trousers, alpha),
                       u * 0.03f);
      dl.AddRectFilled(at(side * 0.145f - (side < 0 ? 0.06f : 0), 0.8f),
                       at(side * 0.145f + (side > 0 ? 0.06f : 0), 0.45f), rgba(shade, alpha),
                       u * 0.03f);
      dl.AddCircleFilled(at(side * 0.175f, 0.44f), u * 0.033f, rgba(skin, alpha));
    }
    dl.AddRectFilled(at(-0.14f, 0.83f), at(0.14f, 0.45f), rgba(clothes, alpha), u * 0.05f);
    dl.AddRectFilled(at(-0.035f, 0.87f), at(0.035f, 0.82f), rgba(skin, alpha));
    dl.AddCircleFilled(at(0, 0.93f), u * 0.075f, rgba(skin, alpha), 32);
    for (float side : {-1.0f, 1.0f})
      dl.AddCircleFilled(at(side * 0.025f, 0.94f), u * 0.009f,
                         rgba({0.05f, 0.05f, 0.05f, 1}, alpha));
    return true;
  }
  return false;
}

}  // namespace

std::string readableName(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_' || c == '-') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    const bool upper = c >= 'A' && c <= 'Z';
    const bool prevLower = i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z';
    if (upper && prevLower && !out.empty()) {
      out += ' ';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

void UiPainter::loadFonts(std::string& note) {
  ImGuiIO& io = ImGui::GetIO();
  // Latin, Cyrillic, punctuation, the mathematical signs (the endless stone counter's "∞") and
  // the geometric shapes.
  static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x0400, 0x04FF, 0x2010,
                                    0x205E, 0x2200, 0x22FF, 0x25A0, 0x25FF, 0};
  const char* kPaths[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                          "/usr/share/fonts/dejavu/DejaVuSans.ttf"};
  for (const char* path : kPaths) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    ImFontConfig config;
    config.OversampleH = 2;
    if (io.Fonts->AddFontFromFileTTF(path, kFontBasePixels, &config, kRanges)) {
      note = std::string("font ") + path;
      return;
    }
  }
  ImFontConfig config;
  config.SizePixels = kFontBasePixels / 2;
  io.Fonts->AddFontDefault(&config);
  note = "DejaVu Sans is not installed (fonts-dejavu-core); using ImGui's own font";
}

// `fontSize` only goes to the parser, as the reference for the spans' size scales; `pixels` is the
// size drawn at scale 1. Nothing is clipped: text too tall for the box runs out below it.
void UiPainter::drawText(ImDrawList& dl, const UiBox& box, const std::string& text, bool rich,
                         int fontSize, float pixels, engine::Color color, float alpha,
                         bool shadow) {
  ImFont* font = ImGui::GetFont();
  // 0.003 is less than one step of a 255-level alpha, so nothing visible is lost.
  if (!font || text.empty() || alpha <= 0.003f) return;
  const std::vector<TextSpan> spans = parseRichText(text, color, rich, fontSize);
  // Words with the span they belong to.
  std::vector<Word> words;
  // Iterates by reference because each word keeps the address of its span.
  for (const TextSpan& span : spans) {
    const float size = pixels * span.sizeScale;
    std::size_t i = 0;
    // Each pass takes one piece and moves at least one character on, so the loop ends. "ab  c\nd"
    // gives "ab", two spaces as one piece, "c", the break and "d". A span's end also ends a word,
    // so a line may wrap where the colour or weight changes in mid-word.
    while (i < span.text.size()) {
      const char c = span.text[i];
      std::size_t j = i;
      Word w{};
      w.span = &span;
      if (c == '\n') {
        j = i + 1;
        w.newline = true;
      } else if (c == ' ') {
        while (j < span.text.size() && span.text[j] == ' ') ++j;
        w.space = true;
      } else {
        while (j < span.text.size() && span.text[j] != ' ' && span.text[j] != '\n') ++j;
      }
      w.text = span.text.substr(i, j - i);
      if (!w.newline) {
        // The huge maximum width and a wrap width of 0 keep ImGui from cutting or wrapping; lines
        // are formed below.
        const char* b = w.text.c_str();
        w.width = font->CalcTextSizeA(size, 1e9f, 0, b, b + w.text.size()).x;
      }
      words.push_back(std::move(w));
      i = j;
    }
  }
  // Greedy lines within the box width (a word wider than the box stands on its own line).
  struct Line {
    // Half-open range of indices into `words`; equal values mean an empty line.
    std::size_t begin, end;
    float width = 0, height = 0;
  };
  std::vector<Line> lines;
  // Leaves 2 pixels free on each side; the floor of 8 keeps the limit positive for a very narrow
  // box.
  const float maxWidth = std::max(box.w - 4, 8.0f);
  Line line{0, 0};
  // With a limit of 96 and pieces of 50, 5 (space) and 45 pixels, the sum of 100 is too wide, so
  // the last word starts a new line. The space stays at the end of the first line, where it is
  // trimmed later.
  for (std::size_t k = 0; k < words.size(); ++k) {
    const Word& w = words[k];
    const float h = pixels * w.span->sizeScale * 1.15f;
    // The line is stored even when empty, with the height of the break's span, so two breaks in a
    // row leave a blank line. A break at the very end adds no extra line, because the empty line
    // after it is not stored.
    if (w.newline) {
      line.end = k;
      line.height = std::max(line.height, h);
      lines.push_back(line);
      line = {k + 1, k + 1};
      continue;
    }
    // Spaces never cause a wrap; they may hang over the edge. Asking for a non-empty line stops an
    // overlong word from first storing an empty one.
    if (!w.space && line.width + w.width > maxWidth && line.end > line.begin) {
      lines.push_back(line);
      line = {k, k};
    }
    // Spaces at the start of a line are dropped by moving the empty range past them, so they
    // neither shift nor widen the line.
    if (w.space && line.end == line.begin) {
      line.begin = line.end = k + 1;
      continue;
    }
    line.width += w.width;
    line.height = std::max(line.height, h);
    line.end = k + 1;
  }
  if (line.end > line.begin) lines.push_back(line);
  float total = 0;
  for (Line& l : lines) {
    // Trailing spaces do not count for centring.
    std::size_t e = l.end;
    while (e > l.begin && words[e - 1].space) l.width -= words[--e].width;
    total += l.height;
  }
  // Centres the block, but never starts above the box: 60 pixels of text in a box of 40 begin at
  // its top edge.
  float y = box.y + std::max(0.0f, (box.h - total) * 0.5f);
  for (const Line& l : lines) {
    float x = box.x + (box.w - l.width) * 0.5f;
    for (std::size_t k = l.begin; k < l.end; ++k) {
      const Word& w = words[k];
      if (!w.space) {
        const float size = pixels * w.span->sizeScale;
        const float top = y + (l.height - size * 1.15f);
        const char* b = w.text.c_str();
        const char* e = b + w.text.size();
        if (shadow)
          dl.AddText(font, size, v(x + 1.5f, top + 1.5f), rgba({0, 0, 0, 0.8f}, alpha), b, e);
        const ImU32 col = rgba(w.span->color, alpha);
        dl.AddText(font, size, v(x, top), col, b, e);
        // Bold is the same glyphs drawn again one pixel to the right. The measured width ignores
        // that pixel, so bold does not change the wrapping.
        if (w.span->bold) dl.AddText(font, size, v(x + 1, top), col, b, e);
      }
      x += w.width;
    }
    y += l.height;
  }
}

void UiPainter::paintBackdrop(ImDrawList& dl, float w, float h) {
  const float u = std::min(w, h);  // one unit of the drawing: the screen's short side
  const float horizon = h * 0.72f;
  // Sky, darkest at the top; the ground below the horizon.
  dl.AddRectFilledMultiColor(v(0, 0), v(w, horizon), IM_COL32(8, 9, 16, 255),
                             IM_COL32(8, 9, 16, 255), IM_COL32(30, 28, 38, 255),
                             IM_COL32(30, 28, 38, 255));
  dl.AddRectFilledMultiColor(v(0, horizon), v(w, h), IM_COL32(14, 13, 16, 255),
                             IM_COL32(14, 13, 16, 255), IM_COL32(5, 5, 6, 255),
                             IM_COL32(5, 5, 6, 255));
  // The moon, high up between where screens put a title and their corner controls.
  const ImVec2 moon = v(w * 0.74f, h * 0.085f);
  const float r = u * 0.04f;
  for (int i = 4; i >= 1; --i)
    dl.AddCircleFilled(moon, r * (1 + 0.2f * float(i)), IM_COL32(150, 160, 190, 9), 48);
  dl.AddCircleFilled(moon, r, IM_COL32(206, 208, 196, 255), 48);
  dl.AddCircleFilled(v(moon.x - r * 0.3f, moon.y - r * 0.2f), r * 0.22f,
                     IM_COL32(180, 182, 170, 255));
  dl.AddCircleFilled(v(moon.x + r * 0.35f, moon.y + r * 0.3f), r * 0.15f,
                     IM_COL32(184, 186, 174, 255));
  // A thin cloud across it.
  dl.AddRectFilled(v(moon.x - r * 2.6f, moon.y + r * 0.35f),
                   v(moon.x + r * 1.8f, moon.y + r * 0.6f), IM_COL32(14, 15, 24, 200), r * 0.2f);

  // The house, low on the left: a body, a pitched roof, a tower with its spire, a chimney.
  const ImU32 black = IM_COL32(3, 3, 5, 255);
  const float base = h * 0.9f;
  const float left = w * 0.04f, right = left + u * 0.62f;
  const float eaves = base - u * 0.3f;
  dl.AddRectFilled(v(left, eaves), v(right, base), black);
  dl.AddTriangleFilled(v(left - u * 0.03f, eaves), v(right + u * 0.03f, eaves),
                       v((left + right) * 0.5f, eaves - u * 0.16f), black);
  const float towerL = right - u * 0.16f, towerR = right - u * 0.04f;
  dl.AddRectFilled(v(towerL, eaves - u * 0.2f), v(towerR, eaves), black);
  dl.AddTriangleFilled(v(towerL - u * 0.02f, eaves - u * 0.2f),
                       v(towerR + u * 0.02f, eaves - u * 0.2f),
                       v((towerL + towerR) * 0.5f, eaves - u * 0.36f), black);
  dl.AddRectFilled(v(left + u * 0.12f, eaves - u * 0.16f), v(left + u * 0.16f, eaves - u * 0.04f),
                   black);
  // Windows: most dark, two lit warm with a glow, one door.
  auto window = [&](float x, float y, bool lit) {
    const ImVec2 lo = v(x, y), hi = v(x + u * 0.045f, y + u * 0.065f);
    if (lit) {
      for (int i = 3; i >= 1; --i) {
        const float g = u * 0.012f * float(i);
        dl.AddRectFilled(v(lo.x - g, lo.y - g), v(hi.x + g, hi.y + g), IM_COL32(230, 160, 70, 12));
      }
      dl.AddRectFilled(lo, hi, IM_COL32(214, 150, 72, 255));
      dl.AddLine(v((lo.x + hi.x) * 0.5f, lo.y), v((lo.x + hi.x) * 0.5f, hi.y), black, u * 0.005f);
      dl.AddLine(v(lo.x, (lo.y + hi.y) * 0.5f), v(hi.x, (lo.y + hi.y) * 0.5f), black, u * 0.005f);
    } else {
      dl.AddRectFilled(lo, hi, IM_COL32(16, 17, 24, 255));
    }
  };
  const float row1 = eaves + u * 0.04f, row2 = eaves + u * 0.16f;
  for (int i = 0; i < 4; ++i) {
    const float x = left + u * 0.05f + float(i) * u * 0.1f;
    window(x, row1, i == 2);
    if (i != 1) window(x, row2, false);
  }
  window(towerL + u * 0.037f, eaves - u * 0.15f, true);
  dl.AddRectFilled(v(left + u * 0.15f, base - u * 0.1f), v(left + u * 0.2f, base),
                   IM_COL32(12, 10, 10, 255));

  // Two bare trees on the right.
  auto tree = [&](float x, float height, float lean) {
    const float t = u * 0.012f;
    const ImVec2 foot = v(x, base), top = v(x + lean * u, base - height);
    dl.AddLine(foot, top, black, t * 1.6f);
    for (int i = 1; i <= 4; ++i) {
      const float k = 0.35f + 0.15f * float(i);
      const ImVec2 at = v(foot.x + (top.x - foot.x) * k, foot.y + (top.y - foot.y) * k);
      const float side = (i % 2 ? 1.0f : -1.0f) * height * 0.28f * (1.1f - k);
      dl.AddLine(at, v(at.x + side, at.y - height * 0.16f), black, t * (1.2f - k * 0.6f));
    }
  };
  tree(w - u * 0.12f, u * 0.5f, -0.03f);
  tree(w - u * 0.3f, u * 0.36f, 0.02f);

  // Mist along the ground, and the corners falling into the dark.
  dl.AddRectFilledMultiColor(v(0, base - u * 0.08f), v(w, base + u * 0.02f),
                             IM_COL32(60, 60, 72, 0), IM_COL32(60, 60, 72, 0),
                             IM_COL32(60, 60, 72, 70), IM_COL32(60, 60, 72, 70));
  dl.AddRectFilled(v(0, base + u * 0.02f), v(w, h), IM_COL32(10, 10, 12, 200));
  const ImU32 none = IM_COL32(0, 0, 0, 0), shade = IM_COL32(0, 0, 0, 150);
  const float edge = u * 0.25f;
  dl.AddRectFilledMultiColor(v(0, 0), v(edge, h), shade, none, none, shade);
  dl.AddRectFilledMultiColor(v(w - edge, 0), v(w, h), none, shade, shade, none);
  dl.AddRectFilledMultiColor(v(0, 0), v(w, edge * 0.6f), shade, shade, none, none);
}

void UiPainter::paint(const UiFrame& frame, const UiController& controller,
                      const OverlayState& overlay, ImDrawList& dl) {
  const float s = std::max(frame.scale, 0.5f);
  if (overlay.backdrop) paintBackdrop(dl, float(frame.width), float(frame.height));
  const Vec2 pointer = controller.pointer();
  const UiElement* openList = nullptr;
  for (const UiElement& e : frame.elements) {
    const UiBox& b = e.box;
    const float a = e.alpha;
    if (a <= 0.003f) continue;
    const ImVec2 lo = v(b.x, b.y), hi = v(b.x + b.w, b.y + b.h);
    const bool hovered = e.interactable && b.contains(pointer);
    const bool pressed = e.component == controller.pressed();
    const float round = 6 * s;
    switch (e.kind) {
      case UiKind::Image: {
        auto* image = static_cast<const engine::Image*>(e.component);
        const engine::Color c = image->color();
        if (image->type() == engine::Image::Type::Filled) {
          dl.AddRectFilled(lo, hi, rgba({0.05f, 0.05f, 0.06f, 0.7f}, a), round);
          const float fill = std::clamp(image->fillAmount(), 0.0f, 1.0f);
          if (fill > 0) dl.AddRectFilled(lo, v(b.x + b.w * fill, b.y + b.h), rgba(c, a), round);
        } else if (!paintSprite(dl, b, image->sprite(), c, a)) {
          dl.AddRectFilled(lo, hi, rgba(c, a), round);
        }
        break;
      }
      case UiKind::Text: {
        auto* text = static_cast<const engine::Text*>(e.component);
        UiBox box = b;
        drawText(dl, box, text->text(), text->richText(), text->fontSize(), e.fontPixels,
                 text->color(), a, true);
        break;
      }
      case UiKind::Button:
      case UiKind::Toggle: {
        const bool on =
            e.kind == UiKind::Toggle && static_cast<const engine::Toggle*>(e.component)->isOn();
        engine::Color face = {0.22f, 0.19f, 0.17f, 0.94f};
        if (hovered) face = {0.32f, 0.27f, 0.22f, 0.96f};
        if (pressed && hovered) face = {0.4f, 0.12f, 0.1f, 0.95f};
        if (!e.interactable) face = {0.1f, 0.1f, 0.1f, 0.6f};
        if (e.kind == UiKind::Button) {
          dl.AddRectFilled(lo, hi, rgba(face, a), round);
          dl.AddRect(lo, hi, rgba({0.7f, 0.55f, 0.4f, e.interactable ? 0.9f : 0.3f}, a), round, 0,
                     1.5f * s);
        } else {
          const float box = std::min(b.h * 0.6f, 28 * s);
          const ImVec2 blo = v(b.x + 8 * s, b.y + (b.h - box) * 0.5f);
          const ImVec2 bhi = v(blo.x + box, blo.y + box);
          dl.AddRectFilled(blo, bhi, rgba(face, a), 3 * s);
          dl.AddRect(blo, bhi, rgba({0.8f, 0.7f, 0.55f, 1}, a), 3 * s, 0, 1.5f * s);
          if (on)
            dl.AddRectFilled(v(blo.x + box * 0.22f, blo.y + box * 0.22f),
                             v(bhi.x - box * 0.22f, bhi.y - box * 0.22f),
                             rgba({0.85f, 0.3f, 0.2f, 1}, a), 2 * s);
        }
        if (!e.labelled) {
          UiBox label = b;
          if (e.kind == UiKind::Toggle) label.x += b.h, label.w -= b.h;
          drawText(dl, label, readableName(e.object->name()), false, 16, e.fontPixels,
                   {0.92f, 0.88f, 0.8f, e.interactable ? 1.0f : 0.5f}, a, false);
        }
        break;
      }
      case UiKind::Slider: {
        auto* slider = static_cast<const engine::Slider*>(e.component);
        const float share = std::clamp(slider->normalizedValue(), 0.0f, 1.0f);
        const float cy = b.y + b.h * 0.5f, th = std::max(4.0f, b.h * 0.18f);
        dl.AddRectFilled(v(b.x, cy - th * 0.5f), v(b.x + b.w, cy + th * 0.5f),
                         rgba({0.1f, 0.1f, 0.1f, 0.9f}, a), th * 0.5f);
        dl.AddRectFilled(v(b.x, cy - th * 0.5f), v(b.x + b.w * share, cy + th * 0.5f),
                         rgba({0.75f, 0.25f, 0.18f, 1}, a), th * 0.5f);
        dl.AddCircleFilled(v(b.x + b.w * share, cy), std::max(8.0f, b.h * 0.3f),
                           rgba(hovered || pressed ? engine::Color{1, 0.9f, 0.8f, 1}
                                                   : engine::Color{0.85f, 0.8f, 0.72f, 1},
                                a));
        // A slider's caption is a text of its screen's own (its object's name would be noise).
        break;
      }
      case UiKind::Dropdown: {
        auto* dropdown = static_cast<const engine::Dropdown*>(e.component);
        dl.AddRectFilled(lo, hi, rgba({0.24f, 0.21f, 0.19f, 0.95f}, a), round);
        dl.AddRect(lo, hi, rgba({0.6f, 0.5f, 0.4f, hovered ? 1.0f : 0.7f}, a), round, 0, 1.5f * s);
        drawText(dl, {b.x, b.y, b.w - b.h, b.h}, dropdown->captionText(), false, 16, e.fontPixels,
                 {0.92f, 0.9f, 0.85f, 1}, a, false);
        const float t = b.h * 0.18f;
        const ImVec2 c = v(b.x + b.w - b.h * 0.5f, b.y + b.h * 0.5f);
        dl.AddTriangleFilled(v(c.x - t, c.y - t * 0.5f), v(c.x + t, c.y - t * 0.5f),
                             v(c.x, c.y + t * 0.7f), rgba({0.85f, 0.75f, 0.6f, 1}, a));
        if (dropdown == controller.openDropdown()) openList = &e;
        break;
      }
      case UiKind::InputField: {
        auto* field = static_cast<const engine::InputField*>(e.component);
        dl.AddRectFilled(lo, hi, rgba({0.04f, 0.04f, 0.05f, 0.95f}, a), round);
        dl.AddRect(lo, hi,
                   rgba(field->isFocused() ? engine::Color{0.9f, 0.4f, 0.3f, 1}
                                           : engine::Color{0.5f, 0.45f, 0.4f, 0.8f},
                        a),
                   round, 0, (field->isFocused() ? 2.0f : 1.5f) * s);
        const bool empty = field->text().empty();
        // An empty field shows its placeholder text if it holds one, else its name in words.
        std::string shown = field->text();
        if (empty) {
          const auto* placeholder = e.object->getComponentInChildren<engine::Text>();
          shown = placeholder ? placeholder->text() : readableName(e.object->name());
        }
        if (field->isFocused()) shown += "|";
        drawText(dl, b, shown, false, 16, e.fontPixels,
                 empty && !field->isFocused() ? engine::Color{0.55f, 0.53f, 0.5f, 1}
                                              : engine::Color{0.95f, 0.93f, 0.9f, 1},
                 a, false);
        break;
      }
    }
  }
  // The open list on top of everything.
  if (openList) {
    auto* dropdown = static_cast<const engine::Dropdown*>(openList->component);
    const int count = static_cast<int>(dropdown->options().size());
    for (int i = 0; i < count; ++i) {
      const UiBox row = UiController::optionBox(*openList, i);
      const bool hot = row.contains(pointer) || i == dropdown->value();
      dl.AddRectFilled(v(row.x, row.y), v(row.x + row.w, row.y + row.h),
                       rgba(hot ? engine::Color{0.3f, 0.14f, 0.12f, 0.98f}
                                : engine::Color{0.1f, 0.1f, 0.11f, 0.98f},
                            1));
      drawText(dl, row, dropdown->options()[static_cast<std::size_t>(i)].text, false, 16,
               openList->fontPixels, {0.92f, 0.9f, 0.85f, 1}, 1, false);
    }
  }
  if (overlay.crosshair) {
    const ImVec2 c = v(float(frame.width) * 0.5f, float(frame.height) * 0.5f);
    dl.AddCircleFilled(c, 3.5f * s, IM_COL32(0, 0, 0, 160));
    dl.AddCircleFilled(c, 2.2f * s, IM_COL32(235, 230, 220, 220));
  }
  if (overlay.stick) {
    const float r = 70 * s;
    dl.AddCircleFilled(v(overlay.stickCenter.x, overlay.stickCenter.y), r,
                       IM_COL32(20, 20, 20, 90));
    dl.AddCircle(v(overlay.stickCenter.x, overlay.stickCenter.y), r, IM_COL32(230, 220, 200, 120),
                 0, 2 * s);
    dl.AddCircleFilled(v(overlay.stickKnob.x, overlay.stickKnob.y), r * 0.4f,
                       IM_COL32(230, 220, 200, 140));
  }
  float y = 8;
  for (const std::string& notice : overlay.notices) {
    const float px = std::max(UiLayout::kMinFontPixels, 16 * frame.scale);
    UiBox box{0, y, float(frame.width), px * 1.5f};
    dl.AddRectFilled(v(box.x, box.y), v(box.x + box.w, box.y + box.h), IM_COL32(0, 0, 0, 150));
    drawText(dl, box, notice, false, 16, px, {1, 0.85f, 0.5f, 1}, 1, false);
    y += box.h + 2;
  }
}

}  // namespace kh::client
