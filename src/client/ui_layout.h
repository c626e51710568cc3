#pragma once
// Where the UI model's elements are on the screen, and what a pointer or a key does to them.
//
// Layout: a canvas of 1280 x 720 units, scaled to fit the screen and centred. A UiRect places
// its object relative to the centre of its parent's rectangle (y up), in canvas units; an object
// without one shares its parent's rectangle. Controls that no UiRect places at all get slots in
// a centred column of their root, one below the other, in hierarchy order, so a screen still
// reads and works before its layout is written. A Text under a root that holds renderers and
// placed by no UiRect is a label in the 3-D world (a name tag), drawn at its position.
// Text never shrinks below kMinFontPixels, so a phone-sized screen stays readable.
//
// The controller turns pointer presses, drags and keys into the controls' user actions
// (Button::click, Slider::userSetValue, Dropdown::userSelect, InputField typing). A press that
// lands on an interactable control, or on a panel that takes presses, is the UI's; any other
// press belongs to the World.

#include <string>
#include <vector>

#include "engine/core/world.h"
#include "engine/render/camera.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"

namespace kh::client {

using engine::Vec2;

struct UiBox {
  float x = 0, y = 0, w = 0, h = 0;  // pixels, origin top-left
  bool contains(Vec2 p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
  Vec2 center() const { return {x + w * 0.5f, y + h * 0.5f}; }
};

enum class UiKind { Text, Image, Button, Toggle, Slider, Dropdown, InputField };

struct UiElement {
  UiKind kind = UiKind::Text;
  engine::Component* component = nullptr;
  const engine::GameObject* object = nullptr;
  UiBox box;
  float alpha = 1;
  bool interactable = false;  // a control that takes user actions now
  bool labelled = false;      // a control with a Text of its own below it
  bool worldLabel = false;    // a Text in the 3-D world; box centred on its screen position
  bool blocks = false;        // takes presses from what lies below (a raycast target, a control)
  float fontPixels = 14;
  int slot = -1;  // index of its fallback slot, or -1
};

struct UiFrame {
  std::vector<UiElement> elements;  // in drawing order: later ones on top
  UiBox canvas;
  float scale = 1;
  int width = 0, height = 0;
};

class UiLayout {
 public:
  static constexpr float kCanvasWidth = 1280;
  static constexpr float kCanvasHeight = 720;
  static constexpr float kMinFontPixels = 13;
  static constexpr float kSlotWidth = 460;
  static constexpr float kSlotHeight = 44;
  static constexpr float kSlotGap = 10;

  // Lays out every active UI element of `world` for a width x height screen. `camera` places the
  // world labels; without it they are left out.
  static void build(engine::World& world, int width, int height, const engine::Camera* camera,
                    UiFrame& out);
};

// What a press at a point reaches: the topmost element there that takes presses decides. A
// control, or a graphic of one (its image, its label), gives that control when it is
// interactable; any other raycast target (a panel, a dialog's backdrop, an advertisement) holds
// the press, and `blocked` says so. Null when the press goes through to the World or is held.
const UiElement* hitTest(const UiFrame& frame, Vec2 point, bool* blocked = nullptr);

// Pointer and keyboard actions on the laid-out UI. Call with the frame drawn last.
class UiController {
 public:
  // True when the press is the UI's (it landed on an interactable control, or an open list).
  bool pointerDown(const UiFrame& frame, Vec2 point);
  void pointerMove(const UiFrame& frame, Vec2 point);
  // True when the release ends a press the UI took.
  bool pointerUp(const UiFrame& frame, Vec2 point);

  // Typing goes to the focused input field of the World, if any; true when one took it.
  bool typeText(engine::World& world, const std::string& text);
  bool backspace(engine::World& world);
  bool submit(engine::World& world);

  Vec2 pointer() const { return pointer_; }
  const engine::Component* pressed() const { return pressed_.get(); }
  const engine::Dropdown* openDropdown() const { return open_.get(); }
  // The rows of the open dropdown's list, below its box.
  static UiBox optionBox(const UiElement& dropdown, int index);

 private:
  const UiElement* find(const UiFrame& frame, const engine::Component* component) const;
  void dragSlider(const UiElement& element, Vec2 point);

  Vec2 pointer_;
  engine::Ref<engine::Component> pressed_;
  engine::Ref<engine::Dropdown> open_;
  bool tookPress_ = false;
};

}  // namespace kh::client
