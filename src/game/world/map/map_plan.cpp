/*
 * Draws a map as a picture seen from above, writes it as a PNG, and finds the map file that a user
 * names. layoutOf places the floor panels side by side with the legend below, and Plan paints each
 * panel in layers onto a Canvas. The layers share marks_, which collects the places of symbols so
 * that the room names, painted last, can avoid them. runRenderMap ties it together: find the file,
 * parse it, draw the plan and save it.
 */
#include "game/world/map/map_plan.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

#include "game/world/map/map_geometry.h"
#include "game/world/map/map_loader.h"
#include "game/world/map/map_parser.h"

namespace kh::game::map {

namespace {

// Pixels along one side of a cell; every grid coordinate below is a multiple of it. It has nothing
// to do with the character 'S', which marks stairs in a grid.
constexpr int S = kPlanCellPixels;
constexpr int kMargin = 16;
constexpr int kHeader = 40;      // the map's title
constexpr int kFloorTitle = 26;  // each floor's title above its grid
constexpr int kPanelGap = 44;    // between floors; holds the row numbers
constexpr int kLegendRow = 22;
constexpr int kLegendColumn = 250;

using Rgb = std::uint32_t;  // 0xRRGGBB

constexpr Rgb kPaper = 0xF2F0EB, kWall = 0x33302C, kFloor = 0xE4DED2, kText = 0x202020;
constexpr Rgb kStairs = 0xC9B58E, kStep = 0x7A6A4A, kHatch = 0xA09684;
// Picked by room index modulo 8, so rooms 0 and 8 look alike.
constexpr std::array<Rgb, 8> kRoomTints = {0xF6E7C1, 0xDCEBD3, 0xD6E4F0, 0xF3D9D9,
                                           0xE8DDF0, 0xF0EBD0, 0xD8EEEA, 0xF5E0CC};
constexpr Rgb kDoorOpen = 0x8B5A2B, kDoorRed = 0xD62828, kDoorBlue = 0x1F5FD6,
              kDoorGreen = 0x2A9D3A, kDoorIron = 0x5E6A74, kPlanks = 0xC8A060,
              kPlankMark = 0x6B4A20;
constexpr Rgb kHide = 0x8E44AD, kDrawers = 0xD98E04, kDesk = 0x9C6B3C, kCupboard = 0x5B3A1A,
              kMachine = 0x455A64, kGenerator = 0xE0B000;
constexpr Rgb kKey = 0xFFC400, kWeapon = 0x222222, kFuse = 0xE91E63, kCard = 0x00BCD4,
              kFuel = 0xFF6F00, kCrowBar = 0x795548, kJunk = 0x8A8A8A, kWaypoint = 0x3F51B5;
constexpr Rgb kStart = 0x2E7D32, kWaiting = 0x1565C0, kRespawn = 0xC62828, kEnemy = 0xC62828;

// A 5×7 font: seven rows of five bits, the high bit on the left.
struct Glyph {
  char c;
  std::array<std::uint8_t, 7> rows;
};
// In 'T' the first row 0x1F lights all five pixels and the following 0x04 just the middle one.
// Capitals are enough, because glyphOf folds small letters.
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {';', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

// A null result means an empty space, not an error; Canvas::text still moves on by one character.
const Glyph* glyphOf(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;  // blank: spaces, underscores and anything the font lacks
}

// A character takes 5 columns and a gap of 1, and the gap after the last one is taken off: three
// characters at scale 2 need 3 * 12 - 2 = 34 pixels. Characters without a glyph count as well.
int textWidth(const std::string& text, int scale) {
  return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * scale - scale;
}

// An RGBA image with simple drawing calls. They all end in blend(), which drops pixels outside the
// image, so callers may draw across its edges.
class Canvas {
 public:
  Canvas(int width, int height) {
    image_.width = width;
    image_.height = height;
    // Filling with 255 makes the image opaque. blend() changes red, green and blue alone, so the
    // alpha bytes stay as set here.
    image_.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 255);
    fill(0, 0, width, height, kPaper);
  }

  // Moves the pixels out, so this must be the last call on the canvas.
  PlanImage take() { return std::move(image_); }

  // Moves each channel towards c by the share alpha: from 200 to 100 with 0.25 gives 175. alpha
  // must lie between 0 and 1, or the result may not fit the byte.
  void blend(int x, int y, Rgb c, float alpha = 1) {
    if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
    std::uint8_t* p =
        &image_.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.width) +
                      static_cast<std::size_t>(x)) *
                     4];
    for (int k = 0; k < 3; ++k) {
      float to = static_cast<float>((c >> (16 - 8 * k)) & 0xFF);
      p[k] = static_cast<std::uint8_t>(std::lround(p[k] + (to - p[k]) * alpha));
    }
  }

  // The ranges are clipped before the loops, so a box that lies mostly outside costs nothing
  // extra.
  void fill(int x, int y, int w, int h, Rgb c, float alpha = 1) {
    for (int j = std::max(0, y); j < std::min(image_.height, y + h); ++j)
      for (int i = std::max(0, x); i < std::min(image_.width, x + w); ++i) blend(i, j, c, alpha);
  }

  // Diagonal lines, 5 px apart, kept inside the box.
  void hatch(int x, int y, int w, int h, Rgb c) {
    // The test uses image coordinates and not the box's own, so the lines run on unbroken through
    // neighbouring cells.
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i)
        if ((i + j) % 5 == 0) blend(i, j, c);
  }

  // The border grows inwards from the given box. A dashed one draws 4 pixels and skips 4, counted
  // from the left or top edge.
  void frame(int x, int y, int w, int h, int thickness, Rgb c, bool dashed = false) {
    for (int t = 0; t < thickness; ++t)
      for (int i = x; i < x + w; ++i)
        if (!dashed || (i - x) / 4 % 2 == 0) {
          blend(i, y + t, c);
          blend(i, y + h - 1 - t, c);
        }
    for (int t = 0; t < thickness; ++t)
      for (int j = y; j < y + h; ++j)
        if (!dashed || (j - y) / 4 % 2 == 0) {
          blend(x + t, j, c);
          blend(x + w - 1 - t, j, c);
        }
  }

  void line(float x0, float y0, float x1, float y1, float width, Rgb c) {
    float dx = x1 - x0, dy = y1 - y0;
    int steps = static_cast<int>(std::ceil(std::max(std::fabs(dx), std::fabs(dy)))) * 2 + 1;
    float r = width * 0.5f;
    for (int s = 0; s <= steps; ++s) {
      float t = static_cast<float>(s) / static_cast<float>(steps);
      disc(x0 + dx * t, y0 + dy * t, r, c);
    }
  }

  void disc(float cx, float cy, float r, Rgb c) {
    for (int j = static_cast<int>(std::floor(cy - r)); j <= static_cast<int>(std::ceil(cy + r));
         ++j)
      for (int i = static_cast<int>(std::floor(cx - r)); i <= static_cast<int>(std::ceil(cx + r));
           ++i) {
        // Measures from the pixel's centre, hence the half; the test is inclusive at the rim.
        float ddx = static_cast<float>(i) + 0.5f - cx, ddy = static_cast<float>(j) + 0.5f - cy;
        if (ddx * ddx + ddy * ddy <= r * r) blend(i, j, c);
      }
  }

  void ring(float cx, float cy, float r, float width, Rgb c) {
    for (int j = static_cast<int>(std::floor(cy - r)); j <= static_cast<int>(std::ceil(cy + r));
         ++j)
      for (int i = static_cast<int>(std::floor(cx - r)); i <= static_cast<int>(std::ceil(cx + r));
           ++i) {
        float ddx = static_cast<float>(i) + 0.5f - cx, ddy = static_cast<float>(j) + 0.5f - cy;
        float d = std::sqrt(ddx * ddx + ddy * ddy);
        // Keeps the band between r - width and r, so the width is taken from the inside and r
        // remains the outer radius.
        if (d <= r && d >= r - width) blend(i, j, c);
      }
  }

  // A filled convex polygon, by testing pixel centres against its edges.
  void polygon(const std::vector<std::pair<float, float>>& pts, Rgb c) {
    // Starts the bounding box from the first corner, so the list must not be empty.
    float x0 = pts[0].first, x1 = x0, y0 = pts[0].second, y1 = y0;
    for (auto [x, y] : pts) {
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
    for (int j = static_cast<int>(std::floor(y0)); j <= static_cast<int>(std::ceil(y1)); ++j)
      for (int i = static_cast<int>(std::floor(x0)); i <= static_cast<int>(std::ceil(x1)); ++i) {
        float px = static_cast<float>(i) + 0.5f, py = static_cast<float>(j) + 0.5f;
        // Inside a convex shape the cross products with all edges have the same sign. Recording
        // both signs lets the corners run either way round, and a centre exactly on an edge counts
        // as inside.
        bool pos = false, neg = false;
        for (std::size_t k = 0; k < pts.size(); ++k) {
          auto [ax, ay] = pts[k];
          auto [bx, by] = pts[(k + 1) % pts.size()];
          float cross = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
          pos = pos || cross > 0;
          neg = neg || cross < 0;
        }
        if (!(pos && neg)) blend(i, j, c);
      }
  }

  // (x, y) is the top left corner. The position comes from n, so characters without a glyph leave
  // a gap and the text is as wide as textWidth says.
  void text(int x, int y, const std::string& s, Rgb c, int scale = 1) {
    for (std::size_t n = 0; n < s.size(); ++n) {
      const Glyph* g = glyphOf(s[n]);
      if (!g) continue;
      int gx = x + static_cast<int>(n) * 6 * scale;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (g->rows[static_cast<std::size_t>(row)] & (0x10 >> col))
            fill(gx + col * scale, y + row * scale, scale, scale, c);
    }
  }

  // Text on a light box, centred on (cx, cy).
  void label(int cx, int cy, const std::vector<std::string>& lines, Rgb c) {
    // The box fits the widest line. Lines are 9 pixels apart, 7 for the glyph and 2 between, with
    // the last gap removed: two lines are 16 high.
    int w = 0;
    for (const auto& l : lines) w = std::max(w, textWidth(l, 1));
    int h = static_cast<int>(lines.size()) * 9 - 2;
    int x = cx - w / 2, y = cy - h / 2;
    fill(x - 2, y - 2, w + 4, h + 4, 0xFFFFFF, 0.8f);
    for (std::size_t i = 0; i < lines.size(); ++i)
      text(cx - textWidth(lines[i], 1) / 2, y + static_cast<int>(i) * 9, lines[i], c);
  }

 private:
  PlanImage image_;
};

// Scales the three channels one by one: 0xC8 times 0.6 is 120. f must not exceed 1, because a
// channel above 255 would run into its neighbour.
Rgb shade(Rgb c, float f) {
  auto ch = [&](int shift) {
    return static_cast<Rgb>(std::lround(static_cast<float>((c >> shift) & 0xFF) * f)) << shift;
  };
  return ch(16) | ch(8) | ch(0);
}

// Besides the capitals, underscores become spaces, which gives roomLabels places to break a long
// name: "science_lab" turns into "SCIENCE LAB".
std::string upper(std::string s) {
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch == '_') ch = ' ';
  }
  return s;
}

// Planks are tested first because the parser gives a boarded doorway the type Open, and it would
// otherwise look like a plain door.
Rgb doorColour(const MapDoor& d) {
  if (d.planks) return kPlanks;
  switch (d.type) {
    case DoorType::RedDoor:
      return kDoorRed;
    case DoorType::BlueDoor:
      return kDoorBlue;
    case DoorType::GreenDoor:
      return kDoorGreen;
    case DoorType::IronDoor:
      return kDoorIron;
    case DoorType::Open:
      break;
  }
  return kDoorOpen;
}

// The floors in the order the plan shows them.
std::vector<int> floorOrder(const MapData& map) {
  // The order is fixed by kind and does not follow the file; kinds the map lacks are left out.
  std::vector<int> out;
  for (FloorKind kind : {FloorKind::Ground, FloorKind::Upper, FloorKind::Basement})
    if (int f = map.floorIndex(kind); f >= 0) out.push_back(f);
  return out;
}

// The measurements of the picture in pixels. Plan draws by them, and planCellCenter computes the
// same ones to say where a cell ended up.
struct Layout {
  std::vector<int> panelX;  // by floor index; -1 when not shown
  int gridTop = 0;
  int gridBottom = 0;
  int width = 0;
  int legendTop = 0;
  int legendColumns = 1;
  int height = 0;
};

enum class Marker : std::uint8_t { Key, Weapon, Fuse, Card, Fuel, CrowBar, Junk, Waypoint, Enemy };

// (x, y) is the centre. Most shapes are a larger black form with a smaller coloured one on top,
// which leaves an outline. They reach about 7 pixels to each side, so they fit the 16 pixel
// symbols of the legend.
void drawMarker(Canvas& c, Marker m, float x, float y) {
  switch (m) {
    case Marker::Key:
      c.polygon({{x, y - 6}, {x + 6, y}, {x, y + 6}, {x - 6, y}}, 0x000000);
      c.polygon({{x, y - 4.5f}, {x + 4.5f, y}, {x, y + 4.5f}, {x - 4.5f, y}}, kKey);
      break;
    case Marker::Weapon:
      c.line(x - 4, y, x + 4, y, 2.5f, kWeapon);
      c.line(x, y - 4, x, y + 4, 2.5f, kWeapon);
      break;
    case Marker::Fuse:
      c.polygon({{x, y - 6}, {x + 6, y + 5}, {x - 6, y + 5}}, 0x000000);
      c.polygon({{x, y - 4}, {x + 4.5f, y + 4}, {x - 4.5f, y + 4}}, kFuse);
      break;
    case Marker::Card:
      c.fill(static_cast<int>(x) - 5, static_cast<int>(y) - 4, 10, 8, 0x000000);
      c.fill(static_cast<int>(x) - 4, static_cast<int>(y) - 3, 8, 6, kCard);
      break;
    case Marker::Fuel:
      c.disc(x, y, 5.5f, 0x000000);
      c.disc(x, y, 4.2f, kFuel);
      break;
    case Marker::CrowBar:
      c.line(x - 5, y + 5, x + 5, y - 5, 4, 0x000000);
      c.line(x - 4, y + 4, x + 4, y - 4, 2, kCrowBar);
      break;
    case Marker::Junk:
      c.fill(static_cast<int>(x) - 1, static_cast<int>(y) - 1, 2, 2, kJunk);
      break;
    case Marker::Waypoint:
      c.ring(x, y, 5, 2, kWaypoint);
      break;
    case Marker::Enemy:
      c.disc(x, y, 7, kEnemy);
      // The shift of 2 and 3 centres the 5 by 7 glyph on the disc.
      c.text(static_cast<int>(x) - 2, static_cast<int>(y) - 3, "E", 0xFFFFFF);
      break;
  }
}

// The three waypoint lists share one symbol and leave the switch for the common return.
Marker markerOf(PointList list) {
  switch (list) {
    case PointList::Floor:
      return Marker::Key;
    case PointList::Weapon:
      return Marker::Weapon;
    case PointList::Fuse:
      return Marker::Fuse;
    case PointList::Card:
      return Marker::Card;
    case PointList::Fuel:
      return Marker::Fuel;
    case PointList::CrowBar:
      return Marker::CrowBar;
    case PointList::Junk:
      return Marker::Junk;
    case PointList::WayPointsGround:
    case PointList::WayPointsUpper:
    case PointList::WayPointsBasement:
      break;
  }
  return Marker::Waypoint;
}

struct LegendEntry {
  std::function<void(Canvas&, int, int)> draw;  // a 16 px symbol at (x, y), its top left
  std::string text;
};

// The order here is the order on the plan, left to right and then down. An added entry needs no
// other change, because the layout takes the number of entries from this list.
std::vector<LegendEntry> legend() {
  // These helpers return functions that outlive the call, so they capture colours and markers by
  // value.
  auto box = [](Rgb c) { return [c](Canvas& k, int x, int y) { k.fill(x, y, 16, 16, c); }; };
  auto door = [](Rgb c) {
    return [c](Canvas& k, int x, int y) {
      k.fill(x, y, 16, 16, kFloor);
      k.fill(x, y + 6, 16, 5, c);
    };
  };
  auto marker = [](Marker m) {
    return [m](Canvas& k, int x, int y) {
      drawMarker(k, m, static_cast<float>(x) + 8, static_cast<float>(y) + 8);
    };
  };
  auto area = [](Rgb c, bool dashed) {
    return [c, dashed](Canvas& k, int x, int y) { k.frame(x, y, 16, 16, 2, c, dashed); };
  };
  return {
      {box(kWall), "wall"},
      {door(kDoorOpen), "door"},
      {door(kDoorRed), "red door"},
      {door(kDoorBlue), "blue door"},
      {door(kDoorGreen), "green door"},
      {door(kDoorIron), "iron gate"},
      {door(kPlanks), "wooden planks (crowbar)"},
      {[](Canvas& k, int x, int y) {
         k.fill(x, y, 16, 16, kStairs);
         for (int i = 3; i < 16; i += 4) k.fill(x + i, y, 1, 16, kStep);
       },
       "stairs, arrow up"},
      {[](Canvas& k, int x, int y) { k.hatch(x, y, 16, 16, kHatch); }, "open to the stairs below"},
      {box(kHide), "hiding spot"},
      {box(kDrawers), "chest of drawers"},
      {box(kDesk), "desk"},
      {box(kCupboard), "cupboard (blocks sight)"},
      {box(kGenerator), "generator"},
      {box(kMachine), "fuse box (F), card scanner (S)"},
      {marker(Marker::Key), "key point"},
      {marker(Marker::Weapon), "firearm point"},
      {marker(Marker::Fuse), "fuse point"},
      {marker(Marker::Card), "id card point"},
      {marker(Marker::Fuel), "fuel point"},
      {marker(Marker::CrowBar), "crowbar point"},
      {marker(Marker::Junk), "loose item point"},
      {marker(Marker::Waypoint), "patrol waypoint"},
      {marker(Marker::Enemy), "enemy start"},
      {area(kStart, false), "start area"},
      {area(kWaiting, true), "waiting area"},
      {area(kRespawn, false), "enemy respawn area"},
  };
}

// Places the panels from left to right, each followed by a gap; the first gap leaves room for the
// left panel's row numbers. legendEntries affects nothing but the height, so panel positions do
// not depend on it.
Layout layoutOf(const MapData& map, int legendEntries) {
  Layout l;
  l.panelX.assign(map.floors.size(), -1);
  int x = kPanelGap;
  int rows = 0;
  for (int f : floorOrder(map)) {
    l.panelX[static_cast<std::size_t>(f)] = x;
    x += map.gridWidth[static_cast<std::size_t>(f)] * S + kPanelGap;
    rows = std::max(rows, map.floors[static_cast<std::size_t>(f)].height());
  }
  // The minimum leaves room for four legend columns, 4 * 250 + 2 * 16 = 1032 pixels, however
  // narrow the map is.
  l.width = std::max(x, 4 * kLegendColumn + 2 * kMargin);
  // 16 + 40 + 26 = 82 pixels from the top, shared by all panels, so equal rows lie side by side.
  l.gridTop = kMargin + kHeader + kFloorTitle;
  l.gridBottom = l.gridTop + rows * S;
  l.legendTop = l.gridBottom + 2 * kMargin;
  l.legendColumns = std::max(1, (l.width - 2 * kMargin) / kLegendColumn);
  // Rounds up: 27 entries in 4 columns need (27 + 3) / 4 = 7 rows.
  int legendRows = (legendEntries + l.legendColumns - 1) / l.legendColumns;
  // The two extra legend rows hold the note that legendBox writes under the symbols.
  l.height = l.legendTop + legendRows * kLegendRow + 2 * kLegendRow + kMargin;
  return l;
}

// Draws one map, which it holds by reference, so the map must outlive it.
class Plan {
 public:
  // layout_ needs the size of entries_. Members are set up in the order they are declared, so
  // entries_ has to stay declared before layout_.
  explicit Plan(const MapData& map)
      : map_(map), entries_(legend()), layout_(layoutOf(map, static_cast<int>(entries_.size()))) {}

  // The legend lies below the panels and could be drawn at any time, but take() has to come last
  // since it empties the canvas. renderPlan makes a new Plan for each picture, so marks_ starts
  // out empty.
  PlanImage draw() {
    Canvas c(layout_.width, layout_.height);
    header(c);
    for (int f : floorOrder(map_)) floor(c, f);
    legendBox(c);
    return c.take();
  }

  // North is up, so a falling z gives a growing y. A point 2.5 cells east and 1.5 cells south of
  // the floor's origin lies 2.5 * S right of the panel's left edge and 1.5 * S below gridTop.
  std::pair<float, float> toPixel(int f, Vec3 p) const {
    const MapFloor& floor = map_.floors[static_cast<std::size_t>(f)];
    return {static_cast<float>(layout_.panelX[static_cast<std::size_t>(f)]) +
                (p.x - floor.originX) / kCellSize * S,
            static_cast<float>(layout_.gridTop) + (floor.originZ - p.z) / kCellSize * S};
  }
  int cellX(int f, int col) const { return layout_.panelX[static_cast<std::size_t>(f)] + col * S; }
  int cellY(int row) const { return layout_.gridTop + row * S; }

 private:
  void header(Canvas& c) {
    std::string title = map_.scene.empty() ? "(no scene name)" : map_.scene;
    // A negative id is left out of the title.
    if (map_.mapId >= 0) title += "  ID " + std::to_string(map_.mapId);
    title += "  " + std::string(variantName(map_.variant));
    c.text(kMargin, kMargin, upper(title), kText, 2);
  }

  // The order of the layers matters. cells() fills whole squares and must come first; doors()
  // paints over the squares of doorways; furniture, areas and points fill marks_, which roomLabels
  // reads at the end.
  void floor(Canvas& c, int f) {
    const MapFloor& fl = map_.floors[static_cast<std::size_t>(f)];
    int width = map_.gridWidth[static_cast<std::size_t>(f)];
    char elevation[32];
    // An elevation of 3.2 gives "3.2 M" after two spaces. snprintf cuts a longer text to the
    // buffer.
    std::snprintf(elevation, sizeof elevation, "  %.1f M", static_cast<double>(fl.elevation));
    c.text(cellX(f, 0), kMargin + kHeader,
           upper(std::string(floorKindName(fl.kind)) + " floor") + elevation, kText, 2);
    cells(c, f, width);
    numbers(c, f, width);
    stairs(c, f);
    doors(c, f);
    furniture(c, f);
    areas(c, f);
    points(c, f);
    roomLabels(c, f);
  }

  void cells(Canvas& c, int f, int width) {
    const MapFloor& fl = map_.floors[static_cast<std::size_t>(f)];
    // Cells above stairs that arrive on this floor. They are blank in the grid like the outside of
    // the building, so this set is what tells the opening from empty paper.
    std::set<std::pair<int, int>> shaft;
    for (const MapStairs& s : map_.stairs)
      if (s.upperFloor == f)
        for (Cell cell : s.cells()) shaft.insert({cell.col, cell.row});
    for (int row = 0; row < fl.height(); ++row)
      for (int col = 0; col < width; ++col) {
        char ch = fl.at(col, row);
        int x = cellX(f, col), y = cellY(row);
        if (ch == ' ') {
          if (shaft.count({col, row})) c.hatch(x, y, S, S, kHatch);
          continue;
        }
        if (ch == '#') {
          c.fill(x, y, S, S, kWall);
          continue;
        }
        // Doorways belong to no room and get the plain floor colour, until doors() paints them.
        int room = map_.roomAt(f, {col, row});
        Rgb tint =
            room >= 0 ? kRoomTints[static_cast<std::size_t>(room) % kRoomTints.size()] : kFloor;
        c.fill(x, y, S, S, ch == 'S' ? kStairs : tint);
        // Faint cell lines so that columns and rows can be counted.
        c.fill(x, y, S, 1, shade(ch == 'S' ? kStairs : tint, 0.92f));
        // Together with the line above it this darkens the top and left edge by 8 percent; the
        // right and bottom edges come from the neighbouring cells.
        c.fill(x, y, 1, S, shade(ch == 'S' ? kStairs : tint, 0.92f));
      }
  }

  // Labels every fifth column and row, counting from 0 as the map text does, so a cell seen on the
  // plan can be typed into a directive.
  void numbers(Canvas& c, int f, int width) {
    const MapFloor& fl = map_.floors[static_cast<std::size_t>(f)];
    for (int col = 0; col < width; col += 5) {
      std::string n = std::to_string(col);
      // Ten pixels up leaves 3 clear between the 7 pixel glyphs and the grid.
      c.text(cellX(f, col) + S / 2 - textWidth(n, 1) / 2, layout_.gridTop - 10, n, kText);
    }
    for (int row = 0; row < fl.height(); row += 5) {
      std::string n = std::to_string(row);
      // Row numbers are aligned on the right and end 4 pixels before the grid, in the gap that
      // layoutOf keeps there.
      c.text(cellX(f, 0) - 4 - textWidth(n, 1), cellY(row) + S / 2 - 3, n, kText);
    }
  }

  void stairs(Canvas& c, int f) {
    for (const MapStairs& s : map_.stairs) {
      // A flight is drawn on its lower floor; on the upper one cells() shows the hatched opening.
      if (s.lowerFloor != f) continue;
      const MapFloor& fl = map_.floors[static_cast<std::size_t>(f)];
      Vec3 along = dirVector(s.dir);
      Dir acrossDir = static_cast<Dir>((static_cast<int>(s.dir) + 1) % 4);
      Vec3 across = dirVector(acrossDir);
      // The far end of the first row of steps; with a width of 1 it is the start cell itself, and
      // mid is then that cell's centre.
      Cell last = step(s.start, acrossDir, s.width - 1);
      Vec3 mid = (cellCenter(fl, s.start) + cellCenter(fl, last)) * 0.5f;
      // Half a cell back from the middle of the first row is the edge where the flight begins.
      // Adding the full length leads from there to its upper edge.
      Vec3 foot = mid - along * (0.5f * kCellSize);
      Vec3 top = foot + along * (static_cast<float>(s.length) * kCellSize);
      float half = 0.5f * static_cast<float>(s.width) * kCellSize;
      // One line per step.
      int steps = s.length * 3;
      // Three steps to a cell: a length of 4 gives 12 steps and 11 lines. The two outer edges, i =
      // 0 and i = steps, are left out.
      for (int i = 1; i < steps; ++i) {
        Vec3 at = foot + along * (static_cast<float>(s.length) * kCellSize * static_cast<float>(i) /
                                  static_cast<float>(steps));
        auto [x0, y0] = toPixel(f, at - across * half);
        auto [x1, y1] = toPixel(f, at + across * half);
        c.line(x0, y0, x1, y1, 1, kStep);
      }
      // The arrow keeps 0.3 away from both ends, so that it stays within the flight.
      auto [fx, fy] = toPixel(f, foot + along * 0.3f);
      auto [tx, ty] = toPixel(f, top - along * 0.3f);
      c.line(fx, fy, tx, ty, 2.5f, kText);
      // The head has its tip at the end of the shaft and its base 0.45 behind, reaching 0.3 to
      // either side.
      Vec3 back = along * -0.45f;
      auto [ax, ay] = toPixel(f, top - along * 0.3f + back + across * 0.3f);
      auto [bx, by] = toPixel(f, top - along * 0.3f + back - across * 0.3f);
      c.polygon({{tx, ty}, {ax, ay}, {bx, by}}, kText);
    }
  }

  void doors(Canvas& c, int f) {
    for (const MapDoor& d : map_.doors) {
      if (d.floor != f) continue;
      int x = cellX(f, d.cell.col), y = cellY(d.cell.row);
      // Clears the whole square first, so the passage stays visible on both sides of the bar.
      c.fill(x, y, S, S, kFloor);
      Rgb colour = doorColour(d);
      // The leaf lies across the way through.
      if (d.passageAlongZ)
        c.fill(x, y + S / 2 - 3, S, 7, colour);
      else
        c.fill(x + S / 2 - 3, y, 7, S, colour);
      if (d.planks) {
        // Two crossed lines, 3 pixels in from the edges, tell planks from doors by shape as well
        // as by colour.
        c.line(static_cast<float>(x + 3), static_cast<float>(y + 3), static_cast<float>(x + S - 3),
               static_cast<float>(y + S - 3), 2, kPlankMark);
        c.line(static_cast<float>(x + S - 3), static_cast<float>(y + 3), static_cast<float>(x + 3),
               static_cast<float>(y + S - 3), 2, kPlankMark);
      }
    }
  }

  void furniture(Canvas& c, int f) {
    for (const MapFurniture& item : map_.furniture) {
      if (item.floor != f) continue;
      Bounds b = furnitureBounds(map_, item);
      // The left edge comes from the smallest x, but the top edge from the largest z, since z
      // falls down the page.
      auto [x0, y0] = toPixel(f, {b.min().x, 0, b.max().z});
      auto [x1, y1] = toPixel(f, {b.max().x, 0, b.min().z});
      int x = static_cast<int>(std::lround(x0)), y = static_cast<int>(std::lround(y0));
      int w = static_cast<int>(std::lround(x1 - x0)), h = static_cast<int>(std::lround(y1 - y0));
      // Wall-mounted boxes are thin: drawn as a square on the wall, big enough for its letter.
      if (item.kind == FurnitureKind::FuseBox || item.kind == FurnitureKind::CardScanner) {
        // The square is centred slightly in front of the box, on the side it faces, so that it
        // shows beside the wall.
        Vec3 out = dirVector(item.facing);
        auto [cx, cy] = toPixel(f, b.center + out * 0.15f);
        x = static_cast<int>(std::lround(cx)) - 6;
        y = static_cast<int>(std::lround(cy)) - 6;
        w = h = 12;
      }
      // FurnitureKind::Furniture keeps this colour; the other kinds replace it in the switch.
      Rgb colour = kCupboard;
      std::string letter;
      switch (item.kind) {
        case FurnitureKind::HideSpot:
          colour = kHide;
          break;
        case FurnitureKind::Drawers:
          colour = kDrawers;
          break;
        case FurnitureKind::TeacherDesk:
          colour = kDesk;
          break;
        case FurnitureKind::Generator:
          colour = kGenerator;
          letter = "G";
          break;
        case FurnitureKind::FuseBox:
          colour = kMachine;
          letter = "F";
          break;
        case FurnitureKind::CardScanner:
          colour = kMachine;
          letter = "S";
          break;
        case FurnitureKind::Furniture:
          break;
      }
      c.fill(x, y, w, h, colour);
      c.frame(x, y, w, h, 1, shade(colour, 0.6f));
      // Stored so that room names keep off the item.
      mark(f, static_cast<float>(x + w / 2), static_cast<float>(y + h / 2));
      // The front a person uses: the side the drawer slides out of or the spot is entered from.
      Vec3 front = dirVector(item.facing);
      // Going from the centre by the extents along the facing leads to the middle of the front
      // face. One of the two parts of front is zero, so the dot moves along a single axis.
      auto [fx, fy] = toPixel(f, b.center + Vec3{front.x * b.extents.x, 0, front.z * b.extents.z});
      c.disc(fx, fy, 2, 0xFFFFFF);
      if (!letter.empty()) c.text(x + w / 2 - 2, y + h / 2 - 3, letter, 0xFFFFFF);
    }
  }

  void areas(Canvas& c, int f) {
    // Draws one volume if it lies on this floor. The captures are references, which is fine
    // because the lambda is used just within areas().
    auto box = [&](const MapVolume& v, Rgb colour, bool dashed, const char* name) {
      if (v.floor != f) return;
      auto [x0, y0] = toPixel(f, {v.bounds.min().x, 0, v.bounds.max().z});
      auto [x1, y1] = toPixel(f, {v.bounds.max().x, 0, v.bounds.min().z});
      int x = static_cast<int>(std::lround(x0)), y = static_cast<int>(std::lround(y0));
      int w = static_cast<int>(std::lround(x1 - x0)), h = static_cast<int>(std::lround(y1 - y0));
      // Pulled in by a pixel, so that the frames of two areas side by side do not touch.
      c.frame(x + 1, y + 1, w - 2, h - 2, 3, colour, dashed);
      c.text(x + 6, y + 6, name, colour);
      // Puts a mark every half cell along the top and bottom edges, and one more at the area's own
      // caption, so that room names steer clear of both.
      for (int i = x; i <= x + w; i += S / 2) {
        mark(f, static_cast<float>(i), static_cast<float>(y));
        mark(f, static_cast<float>(i), static_cast<float>(y + h));
      }
      mark(f, static_cast<float>(x + 12), static_cast<float>(y + 9));
    };
    // The first spawn area in the map's order is captioned START and the others SPAWN.
    for (std::size_t i = 0; i < map_.spawnAreas.size(); ++i)
      box(map_.spawnAreas[i], kStart, false, i == 0 ? "START" : "SPAWN");
    if (map_.waitingArea) box(*map_.waitingArea, kWaiting, true, "WAIT");
    for (const MapVolume& v : map_.enemyRespawnAreas) box(v, kRespawn, false, "RESPAWN");
  }

  // Where a mark was drawn, so that room names keep clear of it.
  void mark(int f, float x, float y) {
    // Rounded to whole pixels, since roomLabels compares them with pixel boxes.
    marks_[static_cast<std::size_t>(f)].push_back(
        {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))});
  }

  void points(Canvas& c, int f) {
    // Loose items under everything, waypoints next, the sought items on top.
    constexpr std::array<PointList, kPointListCount> kOrder = {
        PointList::Junk,           PointList::WayPointsGround,
        PointList::WayPointsUpper, PointList::WayPointsBasement,
        PointList::Weapon,         PointList::Floor,
        PointList::Fuse,           PointList::Card,
        PointList::Fuel,           PointList::CrowBar};
    // A list missing from kOrder would not be drawn. As the array has kPointListCount places, a
    // new list also has to be written in above, or the spare place holds the value 0 and draws
    // that list a second time.
    for (PointList list : kOrder)
      for (const MapPoint& p : map_.list(list)) {
        if (p.floor != f) continue;
        auto [x, y] = toPixel(f, p.position);
        drawMarker(c, markerOf(list), x, y);
        // Loose items are many and small, so names may cover them; the other markers push names
        // away.
        if (list != PointList::Junk) mark(f, x, y);
      }
    // A position the map does not set is an empty slot and is skipped.
    for (const auto& p : map_.positions)
      if (p && p->floor == f) {
        auto [x, y] = toPixel(f, p->position);
        drawMarker(c, Marker::Enemy, x, y);
        mark(f, x, y);
      }
  }

  // Names each room on its floor. The name is split if it is too wide, then each cell of the room
  // is scored as a place for it and the lowest score wins.
  void roomLabels(Canvas& c, int f) {
    for (const MapRoom& room : map_.rooms) {
      if (room.floor != f || room.cells.empty()) continue;
      float sx = 0, sy = 0;
      int minCol = room.cells.front().col, maxCol = minCol;
      for (Cell cell : room.cells) {
        sx += static_cast<float>(cell.col);
        sy += static_cast<float>(cell.row);
        minCol = std::min(minCol, cell.col);
        maxCol = std::max(maxCol, cell.col);
      }
      sx /= static_cast<float>(room.cells.size());
      sy /= static_cast<float>(room.cells.size());
      std::string name = upper(room.name);
      std::vector<std::string> lines{name};
      // Compares the name with the span from the room's westmost to its eastmost column, less 4
      // pixels. "SCIENCE LAB" is 11 characters or 65 pixels wide; in a narrower room it goes onto
      // two lines.
      if (textWidth(name, 1) > (maxCol - minCol + 1) * S - 4) {
        lines.clear();
        std::size_t start = 0;
        // Cuts at spaces, one word to a line. The <= lets the last word through, and the test on
        // end drops the empty pieces that double spaces would leave.
        while (start <= name.size()) {
          std::size_t end = name.find(' ', start);
          if (end == std::string::npos) end = name.size();
          if (end > start) lines.push_back(name.substr(start, end - start));
          start = end + 1;
        }
      }
      int w = 0;
      for (const auto& l : lines) w = std::max(w, textWidth(l, 1));
      int h = static_cast<int>(lines.size()) * 9;
      // Near the room's middle, inside the room, and clear of the marks and frames it would hide.
      Cell best = room.cells.front();
      // Larger than any real score, so the first cell is taken at once and the later ones have to
      // beat it.
      float bestScore = 1e30f;
      for (Cell cell : room.cells) {
        int x = cellX(f, cell.col) + S / 2, y = cellY(cell.row) + S / 2;
        float dx = static_cast<float>(cell.col) - sx, dy = static_cast<float>(cell.row) - sy;
        // The base score is the squared distance in cells from the room's middle. Each mark under
        // the label adds 40 and each label corner outside the room adds 25. A clear cell 3 columns
        // away scores 9 and beats the middle cell with one mark under it, at 40. In a crowded room
        // the least bad cell still gets the name.
        float score = dx * dx + dy * dy;
        for (auto [px, py] : marks_[static_cast<std::size_t>(f)])
          if (std::abs(px - x) <= w / 2 + 8 && std::abs(py - y) <= h / 2 + 8) score += 40;
        // Tests the four corners of the label. The room's own index comes from its address within
        // map_.rooms, so the outer loop must keep room as a reference; a copy would give a
        // meaningless number.
        for (int cx : {x - w / 2, x + w / 2})
          for (int cy : {y - h / 2, y + h / 2})
            if (map_.roomAt(f, {(cx - cellX(f, 0)) / S, (cy - cellY(0)) / S}) !=
                static_cast<int>(&room - map_.rooms.data()))
              score += 25;
        // Strictly less, so of equal cells the first in the room's order wins and the plan comes
        // out the same each time.
        if (score < bestScore) {
          bestScore = score;
          best = cell;
        }
      }
      c.label(cellX(f, best.col) + S / 2, cellY(best.row) + S / 2, lines, kText);
    }
  }

  // Fills rows from left to right: with 4 columns, entry 5 stands in column 1 of row 1. The rows
  // start at legendTop, where layoutOf has kept the height for them.
  void legendBox(Canvas& c) {
    int x0 = kMargin, y0 = layout_.legendTop;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      int col = static_cast<int>(i) % layout_.legendColumns;
      int row = static_cast<int>(i) / layout_.legendColumns;
      int x = x0 + col * kLegendColumn, y = y0 + row * kLegendRow;
      entries_[i].draw(c, x, y);
      c.text(x + 24, y + 5, upper(entries_[i].text), kText);
    }
    // The same rounding up as in layoutOf. The two must agree, or the note would run into the
    // symbols or leave the image.
    int rows =
        (static_cast<int>(entries_.size()) + layout_.legendColumns - 1) / layout_.legendColumns;
    c.text(x0, y0 + rows * kLegendRow + 6,
           "A MARKER ON A CHEST LIES IN ITS DRAWER; ONE ON A HIDING SPOT LIES ON IT. THE WHITE DOT "
           "MARKS THE FRONT OF FURNITURE. ONE CELL = 1 M, NORTH UP.",
           kText);
  }

  const MapData& map_;
  std::vector<LegendEntry> entries_;
  Layout layout_;
  // One list for each floor, in pixels, sized from map_, which is declared earlier and therefore
  // already set.
  std::vector<std::vector<std::pair<int, int>>> marks_ =
      std::vector<std::vector<std::pair<int, int>>>(map_.floors.size());
};

}  // namespace

// Gives 0xRRGGBBAA, and 0 outside the image. In a rendered plan the alpha is 255 throughout, so 0
// cannot be mistaken for a drawn pixel.
std::uint32_t PlanImage::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                 static_cast<std::size_t>(x)) *
                                4];
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

PlanImage renderPlan(const MapData& map) {
  return Plan(map).draw();
}

// Computes the centre of a cell in the picture renderPlan makes, without drawing it. Passing 0
// legend entries changes just the height, which is not used here. floor must be a valid index into
// the map's floors.
void planCellCenter(const MapData& map, int floor, Cell cell, int& x, int& y) {
  Layout l = layoutOf(map, 0);
  x = l.panelX[static_cast<std::size_t>(floor)] + cell.col * S + S / 2;
  y = l.gridTop + cell.row * S + S / 2;
}

bool writePng(const PlanImage& image, const std::string& path, std::string& error) {
  // The size must match as well, because libpng is handed a bare pointer and reads width * height
  // * 4 bytes from it.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    error = "the image is empty";
    return false;
  }
  // Written beside the target and moved over it, so that a failed write leaves no torn file.
  std::string part = path + ".part";
  // Zeroed before use, as libpng's simplified interface requires; the version field then tells the
  // library which form of the struct it is given.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  // The first 0 asks for no conversion to 8 bits, the second means rows packed without padding,
  // and the null that there is no colour map.
  bool ok = png_image_write_to_file(&png, part.c_str(), 0, image.rgba.data(), 0, nullptr) != 0;
  if (!ok) error = png.message[0] ? png.message : "cannot write the file";
  png_image_free(&png);
  std::error_code ec;
  if (ok) {
    // Moves the finished file into place and replaces an older one of that name. The error_code
    // form reports a failure through ec and does not throw.
    std::filesystem::rename(part, path, ec);
    if (ec) {
      error = ec.message();
      ok = false;
    }
  }
  // Clears away the partial file after either failure. The result of this removal is ignored, so
  // error keeps the first cause.
  if (!ok) std::filesystem::remove(part, ec);
  return ok;
}

// Tries the name as a path, then inside mapsDir, then there with ".map" added: "school" with the
// directory "maps" tries school, maps/school and maps/school.map. Only then are the files of the
// directory parsed to look for a scene of that name. An empty string means nothing was found.
std::string findMapFile(const std::string& name, const std::string& mapsDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Stops an empty name from matching a file called just ".map".
  if (name.empty()) return {};
  for (const fs::path& p :
       {fs::path(name), fs::path(mapsDir) / name, fs::path(mapsDir) / (name + ".map")})
    if (fs::is_regular_file(p, ec)) return p.string();
  // Files that do not parse are passed over without a message, so one broken map does not hide the
  // others.
  for (const std::string& file : listMapFiles(mapsDir, ec))
    if (ParseResult r = parseMapFile(file); r && r.map->scene == name) return file;
  return {};
}

// Returns 0 on success, 2 if no map goes by that name, and 1 if the map does not parse or the
// picture cannot be written.
int runRenderMap(const std::string& map, const std::string& mapsDir, const std::string& outPath,
                 std::ostream& out, std::ostream& err) {
  std::string file = findMapFile(map, mapsDir);
  if (file.empty()) {
    err << "keyhouse: no map \"" << map << "\": not a file, nor a file or scene of " << mapsDir
        << "\n";
    return 2;
  }
  // findMapFile hands back a path alone, so the file is parsed here even if the search has already
  // read it; this time its errors are shown.
  ParseResult parsed = parseMapFile(file);
  if (!parsed) {
    err << parsed.errorText();
    return 1;
  }
  PlanImage image = renderPlan(*parsed.map);
  std::string error;
  if (!writePng(image, outPath, error)) {
    err << "keyhouse: " << outPath << ": " << error << "\n";
    return 1;
  }
  out << "wrote " << outPath << ": the plan of " << parsed.map->scene << " (" << file << "), "
      << image.width << " x " << image.height << " px\n";
  return 0;
}

}  // namespace kh::game::map
