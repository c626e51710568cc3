#pragma once
// Turns SDL's events into the World's input, as a person expects from a desktop, a phone or a
// game controller. The World cannot tell this from a bot: everything goes through its
// InputSystem, the UI controls' user actions and the local character's stick and look.
//
// - Mouse and keys: a click into the game world captures the pointer for mouse look; then a
//   click taps the object under the crosshair (the screen centre) and Escape reaches the game,
//   frees the pointer and presses the screens' pause ("PauseButton"), or, with the pause menu
//   open, its "ResumeButton". W/A/S/D and the other keys go to the World unless a
//   text field is being typed in.
// - Touch: a press on a control is the UI's; otherwise it is a World touch (a short one a tap
//   where it began). A drag that starts on the left half drives an on-screen stick; one on the
//   right half looks (the character reads those touches itself).
// - A game controller: left stick moves, right stick looks, A taps the centre, Start is Escape.
// - Losing the focus lets go of every held key and button, so nothing stays pressed.
// - A character that arrives (spawns, respawns, is moved to the start) is turned to look into
//   the room rather than at the wall its spawn point may face, until the person looks themselves.

#include <SDL.h>

#include <map>
#include <set>

#include "client/arrival_view.h"
#include "client/ui_layout.h"
#include "client/ui_painter.h"
#include "engine/core/world.h"
#include "engine/input/input_system.h"

namespace kh::kit {
class CharacterInput;
}

namespace kh::client {

struct ScreenGeometry {
  int drawableWidth = 1280, drawableHeight = 720;  // pixels the World and the UI use
  int windowWidth = 1280, windowHeight = 720;      // units SDL reports mouse positions in
};

class InputMapper {
 public:
  // The SDL key of an engine key, and back; Key::Count for keys the game has none for.
  static engine::Key keyOf(SDL_Scancode scancode);

  // Feeds one event. `ui` is the frame drawn last (what the person saw and pressed on).
  void handle(const SDL_Event& event, engine::World& world, const UiFrame& ui,
              UiController& controller, const ScreenGeometry& screen);
  // Once per frame, before the World steps: the controller's sticks for `seconds` of frame.
  void update(engine::World& world, const ScreenGeometry& screen, double seconds);
  const ArrivalView& arrival() const { return arrival_; }

  bool pointerCaptured() const { return captured_; }
  // Frees the pointer (Escape, lost focus, a menu that needs it).
  void releasePointer(engine::World& world);
  // Lets go of everything held: keys, buttons, fingers, sticks.
  void releaseAll(engine::World& world);
  // Mouse look in captured mode is allowed only while this is true (a character to steer).
  static kit::CharacterInput* localCharacter(engine::World& world);

  void fillOverlay(OverlayState& overlay) const;

 private:
  Vec2 toPixels(float x, float y, const ScreenGeometry& s) const;
  Vec2 toWorld(Vec2 topLeftPixels, const ScreenGeometry& s) const {
    return {topLeftPixels.x, float(s.drawableHeight) - topLeftPixels.y};
  }
  void tapCentre(engine::World& world, const ScreenGeometry& s, bool down);
  void escape(engine::World& world, const UiFrame& ui);
  void setCapture(bool captured);

  bool captured_ = false;
  std::set<engine::Key> heldKeys_;
  std::set<int> heldButtons_;
  // Fingers: SDL's ids to the World's (from 1; 0 is the mouse's), and which one the UI or the
  // stick owns.
  std::map<SDL_FingerID, int> fingers_;
  std::set<int> uiFingers_;
  int stickFinger_ = -1;
  Vec2 stickCenter_, stickKnob_;
  // Game controllers by instance id, and their stick state.
  std::map<SDL_JoystickID, SDL_GameController*> pads_;
  Vec2 padMove_, padLook_;
  bool stickActive_ = false;
  ArrivalView arrival_;
};

}  // namespace kh::client
