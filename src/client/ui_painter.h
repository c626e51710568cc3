#pragma once
// Paints a laid-out UI frame with Dear ImGui's draw lists: images as tinted panels (a filled
// one as a bar), texts with their rich-text colours wrapped and centred in their boxes, and the
// controls with the state a person reads from them (hovered, pressed, off, the value of a
// slider, the open list of a dropdown, the caret of a field being typed in). It needs an ImGui
// context with its fonts but no window, so it is measured and tested on the CPU.

#include <string>
#include <string_view>
#include <vector>

#include "client/ui_layout.h"

struct ImDrawList;
struct ImFont;

namespace kh::client {

struct OverlayState {
  bool crosshair = false;  // the pointer is captured for mouse look
  bool stick = false;      // a finger drives the on-screen stick
  Vec2 stickCenter, stickKnob;
  std::vector<std::string> notices;  // short lines the client itself shows at the top
  bool backdrop = false;             // no camera draws the world: paint the night behind the UI
};

// An object's name as words for a person: "CreateRoomName" -> "Create room name",
// "Mode_Normal" -> "Mode Normal".
std::string readableName(std::string_view name);

class UiPainter {
 public:
  // Adds the game's font (DejaVu Sans when installed, else ImGui's own) to the current ImGui
  // context's atlas; `note` says which was used.
  static void loadFonts(std::string& note);

  void paint(const UiFrame& frame, const UiController& controller, const OverlayState& overlay,
             ImDrawList& drawList);

  // A house at night under the moon, behind screens that have no world to lie over (the start
  // menu): dark at the middle, where the screens' controls stand, and kept to the edges.
  static void paintBackdrop(ImDrawList& drawList, float width, float height);

  // Draws rich text wrapped to the box and centred in it.
  static void drawText(ImDrawList& drawList, const UiBox& box, const std::string& text, bool rich,
                       int fontSize, float pixels, engine::Color color, float alpha, bool shadow);
};

}  // namespace kh::client
