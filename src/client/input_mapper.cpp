#include "client/input_mapper.h"

#include <algorithm>
#include <cmath>

#include "engine/render/camera.h"
#include "kit/camera_controller.h"
#include "kit/character_input.h"

namespace kh::client {

using engine::Key;
using engine::MouseButton;

// Works by offset inside runs, so the engine's enum must keep its letters, digits 1 to 9 and F
// keys in SDL's order: C is 2 after A in both. Scancodes name places on the keyboard, not letters,
// so W/A/S/D stay together on other layouts.
engine::Key InputMapper::keyOf(SDL_Scancode sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
    return static_cast<Key>(static_cast<int>(Key::A) + (sc - SDL_SCANCODE_A));
  // SDL puts 0 after 9, so the run ends at 9 and 0 has its own case below.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
    return static_cast<Key>(static_cast<int>(Key::Digit1) + (sc - SDL_SCANCODE_1));
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
    return static_cast<Key>(static_cast<int>(Key::F1) + (sc - SDL_SCANCODE_F1));
  switch (sc) {
    case SDL_SCANCODE_0:
      return Key::Digit0;
    case SDL_SCANCODE_SPACE:
      return Key::Space;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      return Key::Enter;
    case SDL_SCANCODE_ESCAPE:
      return Key::Escape;
    case SDL_SCANCODE_BACKSPACE:
      return Key::Backspace;
    case SDL_SCANCODE_TAB:
      return Key::Tab;
    case SDL_SCANCODE_DELETE:
      return Key::Delete;
    case SDL_SCANCODE_UP:
      return Key::Up;
    case SDL_SCANCODE_DOWN:
      return Key::Down;
    case SDL_SCANCODE_LEFT:
      return Key::Left;
    case SDL_SCANCODE_RIGHT:
      return Key::Right;
    case SDL_SCANCODE_LSHIFT:
      return Key::LeftShift;
    case SDL_SCANCODE_RSHIFT:
      return Key::RightShift;
    case SDL_SCANCODE_LCTRL:
      return Key::LeftControl;
    case SDL_SCANCODE_RCTRL:
      return Key::RightControl;
    case SDL_SCANCODE_LALT:
      return Key::LeftAlt;
    case SDL_SCANCODE_RALT:
      return Key::RightAlt;
    default:
      return Key::Count;
  }
}

// Looked up again on every call, so no pointer outlives the camera or the character. Null when
// there is no main camera, controller, target or CharacterInput on it; callers must test for it.
kit::CharacterInput* InputMapper::localCharacter(engine::World& world) {
  engine::Camera* camera = engine::Camera::main(world);
  if (!camera) return nullptr;
  auto* controller = camera->gameObject().getComponent<kit::CameraController>();
  engine::Transform* target = controller ? controller->target() : nullptr;
  return target ? target->gameObject().getComponent<kit::CharacterInput>() : nullptr;
}

// With a 1280 wide window and 2560 drawable pixels, x = 100 becomes 200. A window size of zero
// gives factor 1 instead of a division by zero.
Vec2 InputMapper::toPixels(float x, float y, const ScreenGeometry& s) const {
  const float sx = s.windowWidth > 0 ? float(s.drawableWidth) / float(s.windowWidth) : 1;
  const float sy = s.windowHeight > 0 ? float(s.drawableHeight) / float(s.windowHeight) : 1;
  return {x * sx, y * sy};
}

void InputMapper::setCapture(bool captured) {
  if (captured == captured_) return;
  captured_ = captured;
  // Without a real mouse (a test, a phone) this may fail; the state still follows.
  SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE);
}

void InputMapper::releasePointer(engine::World& world) {
  (void)world;
  setCapture(false);
}

// The sets are emptied as well as released, so a key-up that arrives later finds no entry and is
// not sent twice.
void InputMapper::releaseAll(engine::World& world) {
  auto& input = world.requireSystem<engine::InputSystem>();
  for (Key key : heldKeys_) input.releaseKey(key);
  heldKeys_.clear();
  for (int button : heldButtons_) input.releaseMouse(static_cast<MouseButton>(button));
  heldButtons_.clear();
  for (const auto& [id, finger] : fingers_) input.cancelTouch(finger);
  fingers_.clear();
  uiFingers_.clear();
  stickFinger_ = -1;
  stickActive_ = false;
  padMove_ = padLook_ = {};
  // Clearing the fields above tells the character nothing, so its stick is centred explicitly.
  if (auto* character = localCharacter(world)) character->setStick({});
  releasePointer(world);
}

void InputMapper::escape(engine::World& world, const UiFrame& ui) {
  releasePointer(world);
  // The screens' pause: resume where a pause menu is open, else pause where the HUD offers it.
  for (const char* name : {"ResumeButton", "PauseButton"})
    for (const UiElement& e : ui.elements)
      if (e.kind == UiKind::Button && e.interactable && e.alpha > 0.01f &&
          e.object->name() == name && !e.object->destroyed()) {
        engine::World::Scope scope(world);
        static_cast<engine::Button*>(e.component)->click();
        return;
      }
}

// Moves the mouse first so that the press happens at the centre. No toWorld is needed, as the
// middle is the same from either edge: 360 of 720.
void InputMapper::tapCentre(engine::World& world, const ScreenGeometry& s, bool down) {
  auto& input = world.requireSystem<engine::InputSystem>();
  input.moveMouse({float(s.drawableWidth) * 0.5f, float(s.drawableHeight) * 0.5f});
  if (down) {
    input.pressMouse(MouseButton::Left);
    heldButtons_.insert(0);
  } else {
    input.releaseMouse(MouseButton::Left);
    heldButtons_.erase(0);
  }
}

void InputMapper::handle(const SDL_Event& event, engine::World& world, const UiFrame& ui,
                         UiController& controller, const ScreenGeometry& screen) {
  auto& input = world.requireSystem<engine::InputSystem>();
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const bool down = event.type == SDL_KEYDOWN;
      if (down && engine::InputField::focused(world)) {
        // Typing in a field: the keys edit it and do not move the character.
        if (event.key.keysym.scancode == SDL_SCANCODE_BACKSPACE) controller.backspace(world);
        if (event.key.keysym.scancode == SDL_SCANCODE_RETURN ||
            event.key.keysym.scancode == SDL_SCANCODE_KP_ENTER)
          controller.submit(world);
        if (event.key.keysym.scancode != SDL_SCANCODE_ESCAPE) break;
      }
      const Key key = keyOf(event.key.keysym.scancode);
      if (key == Key::Count || (down && event.key.repeat)) break;
      if (down) {
        input.pressKey(key);
        heldKeys_.insert(key);
        if (key == Key::Escape) escape(world, ui);
      } else if (heldKeys_.erase(key)) {
        input.releaseKey(key);
      }
      break;
    }
    case SDL_TEXTINPUT:
      if (!controller.typeText(world, event.text.text)) input.typeText(event.text.text);
      break;
    case SDL_MOUSEMOTION: {
      if (event.motion.which == SDL_TOUCH_MOUSEID) break;
      if (captured_) {
        arrival_.lookedAround();
        // A pixel of mouse is a pixel of drag; the game's sensitivity scales both alike.
        if (auto* character = localCharacter(world))
          character->addLook({float(event.motion.xrel), -float(event.motion.yrel)});
        break;
      }
      const Vec2 p = toPixels(float(event.motion.x), float(event.motion.y), screen);
      controller.pointerMove(ui, p);
      input.moveMouse(toWorld(p, screen));
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (event.button.which == SDL_TOUCH_MOUSEID) break;
      const bool down = event.type == SDL_MOUSEBUTTONDOWN;
      int button = -1;
      if (event.button.button == SDL_BUTTON_LEFT) button = 0;
      if (event.button.button == SDL_BUTTON_RIGHT) button = 1;
      if (event.button.button == SDL_BUTTON_MIDDLE) button = 2;
      if (button < 0) break;
      if (captured_) {
        if (button == 0) tapCentre(world, screen, down);
        break;
      }
      const Vec2 p = toPixels(float(event.button.x), float(event.button.y), screen);
      if (button == 0) {
        if (down ? controller.pointerDown(ui, p) : controller.pointerUp(ui, p)) break;
        // The first click into the game world takes the pointer for looking around.
        if (down && localCharacter(world) && !engine::InputField::focused(world)) {
          setCapture(true);
          break;
        }
      }
      input.moveMouse(toWorld(p, screen));
      const auto b = static_cast<MouseButton>(button);
      if (down) {
        input.pressMouse(b);
        heldButtons_.insert(button);
      } else if (heldButtons_.erase(button)) {
        input.releaseMouse(b);
      }
      break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      const Vec2 p = {event.tfinger.x * float(screen.drawableWidth),
                      event.tfinger.y * float(screen.drawableHeight)};
      const SDL_FingerID id = event.tfinger.fingerId;
      if (event.type == SDL_FINGERDOWN) {
        int finger = 1;
        std::set<int> used;
        for (const auto& [k, f] : fingers_) used.insert(f);
        while (used.count(finger)) ++finger;
        fingers_[id] = finger;
        if (controller.pointerDown(ui, p)) {
          uiFingers_.insert(finger);
          break;
        }
        input.beginTouch(finger, toWorld(p, screen));
        if (p.x < float(screen.drawableWidth) * 0.5f && stickFinger_ < 0) {
          stickFinger_ = finger;
          stickCenter_ = stickKnob_ = p;
          stickActive_ = true;
        }
        break;
      }
      auto it = fingers_.find(id);
      if (it == fingers_.end()) break;
      const int finger = it->second;
      if (uiFingers_.count(finger)) {
        if (event.type == SDL_FINGERMOTION) {
          controller.pointerMove(ui, p);
        } else {
          controller.pointerUp(ui, p);
          uiFingers_.erase(finger);
          fingers_.erase(it);
        }
        break;
      }
      if (event.type == SDL_FINGERMOTION) {
        if (finger != stickFinger_) arrival_.lookedAround();
        input.moveTouch(finger, toWorld(p, screen));
      } else {
        input.endTouch(finger, toWorld(p, screen));
        fingers_.erase(it);
      }
      if (finger == stickFinger_) {
        if (event.type == SDL_FINGERUP) {
          stickFinger_ = -1;
          stickActive_ = false;
          if (auto* character = localCharacter(world)) character->setStick({});
        } else {
          const float radius = 70 * std::max(0.5f, ui.scale);
          Vec2 d = p - stickCenter_;
          const float len = std::sqrt(d.x * d.x + d.y * d.y);
          if (len > radius) d = d * (radius / len);
          stickKnob_ = stickCenter_ + d;
          if (auto* character = localCharacter(world))
            character->setStick({d.x / radius, -d.y / radius});
        }
      }
      break;
    }
    case SDL_CONTROLLERDEVICEADDED:
      if (SDL_GameController* pad = SDL_GameControllerOpen(event.cdevice.which))
        pads_[SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad))] = pad;
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      if (auto pad = pads_.find(event.cdevice.which); pad != pads_.end()) {
        SDL_GameControllerClose(pad->second);
        pads_.erase(pad);
        padMove_ = padLook_ = {};
        if (auto* character = localCharacter(world)) character->setStick({});
      }
      break;
    case SDL_CONTROLLERAXISMOTION: {
      auto axis = [&](int value) {
        const float v = float(value) / 32767.0f;
        return std::fabs(v) < 0.2f ? 0.0f : std::clamp(v, -1.0f, 1.0f);
      };
      switch (event.caxis.axis) {
        case SDL_CONTROLLER_AXIS_LEFTX:
          padMove_.x = axis(event.caxis.value);
          break;
        case SDL_CONTROLLER_AXIS_LEFTY:
          padMove_.y = -axis(event.caxis.value);
          break;
        case SDL_CONTROLLER_AXIS_RIGHTX:
          padLook_.x = axis(event.caxis.value);
          break;
        case SDL_CONTROLLER_AXIS_RIGHTY:
          padLook_.y = -axis(event.caxis.value);
          break;
        default:
          break;
      }
      if (!stickActive_)
        if (auto* character = localCharacter(world)) character->setStick(padMove_);
      break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
      if (event.cbutton.button == SDL_CONTROLLER_BUTTON_A) tapCentre(world, screen, down);
      if (event.cbutton.button == SDL_CONTROLLER_BUTTON_START) {
        if (down) {
          input.pressKey(Key::Escape);
          heldKeys_.insert(Key::Escape);
          escape(world, ui);
        } else if (heldKeys_.erase(Key::Escape)) {
          input.releaseKey(Key::Escape);
        }
      }
      break;
    }
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) releaseAll(world);
      break;
    default:
      break;
  }
}

void InputMapper::update(engine::World& world, const ScreenGeometry& screen, double seconds) {
  (void)screen;
  arrival_.update(world);
  if (padLook_.x == 0 && padLook_.y == 0) return;
  arrival_.lookedAround();
  // About 300 pixels of drag a second at full tilt.
  const float pixels = 300 * float(seconds);
  if (auto* character = localCharacter(world))
    character->addLook({padLook_.x * pixels, padLook_.y * pixels});
}

void InputMapper::fillOverlay(OverlayState& overlay) const {
  overlay.crosshair = captured_;
  overlay.stick = stickActive_;
  overlay.stickCenter = stickCenter_;
  overlay.stickKnob = stickKnob_;
}

}  // namespace kh::client
