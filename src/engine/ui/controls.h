#pragma once
// Controls the player works with: buttons, toggles, sliders, dropdowns and text fields, plus the
// canvas groups and panels that show, hide, fade and lock parts of the interface. Controls take
// user actions only while they are interactable: enabled, on an active object, and not inside a
// canvas group that locks interaction.

#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/ui/graphics.h"

namespace kh::engine {

class World;

// Fades and locks a subtree of the interface.
class CanvasGroup : public Component {
 public:
  float alpha() const { return alpha_; }
  void setAlpha(float alpha);
  bool interactable() const { return interactable_; }
  void setInteractable(bool interactable) { interactable_ = interactable; }
  bool blocksRaycasts() const { return blocksRaycasts_; }
  void setBlocksRaycasts(bool blocks) { blocksRaycasts_ = blocks; }

  // Product of the alphas of this object's groups and its ancestors' (1 without any).
  static float effectiveAlpha(const GameObject& object);
  // False when a group on the object or an ancestor locks interaction or blocks no raycasts.
  static bool allowsInteraction(const GameObject& object);

 private:
  float alpha_ = 1;
  bool interactable_ = true;
  bool blocksRaycasts_ = true;
};

// A part of the interface that is shown by making its object active.
class Panel : public Component {
 public:
  void show() { gameObject().setActive(true); }
  void hide() { gameObject().setActive(false); }
  void setVisible(bool visible) { gameObject().setActive(visible); }
  bool visible() const { return gameObject().activeInHierarchy(); }
};

// Base of the controls: the interactable switch and the rule that combines it with the object's
// state and the canvas groups above it.
class Selectable : public Component {
 public:
  bool interactable() const { return interactable_; }
  void setInteractable(bool interactable) { interactable_ = interactable; }
  // Whether a user action reaches the control now.
  bool isInteractable() const;

 private:
  bool interactable_ = true;
};

class Button : public Selectable {
 public:
  // The user pressed the button; raises onClick only when the button is interactable.
  bool click();
  Signal<>& onClick() { return onClick_; }

 private:
  Signal<> onClick_;
};

class Toggle : public Selectable {
 public:
  bool isOn() const { return isOn_; }
  // Raises onValueChanged when the state changes.
  void setIsOn(bool on);
  void setIsOnWithoutNotify(bool on) { isOn_ = on; }
  // The user tapped the toggle.
  bool click();
  Signal<bool>& onValueChanged() { return onValueChanged_; }

 private:
  bool isOn_ = false;
  Signal<bool> onValueChanged_;
};

class Slider : public Selectable {
 public:
  float minValue() const { return minValue_; }
  float maxValue() const { return maxValue_; }
  // Keeps the value inside the new range, raising onValueChanged if that moves it.
  void setRange(float minValue, float maxValue);
  bool wholeNumbers() const { return wholeNumbers_; }
  void setWholeNumbers(bool whole);

  float value() const { return value_; }
  // Clamps (and rounds with whole numbers); raises onValueChanged only when the value changes.
  void setValue(float value);
  void setValueWithoutNotify(float value) { value_ = constrain(value); }
  // The value as a share of the range, in [0, 1].
  float normalizedValue() const;
  void setNormalizedValue(float share);
  // The user moved the handle; ignored unless interactable.
  bool userSetValue(float value);
  Signal<float>& onValueChanged() { return onValueChanged_; }

 private:
  float constrain(float value) const;

  float minValue_ = 0;
  float maxValue_ = 1;
  bool wholeNumbers_ = false;
  float value_ = 0;
  Signal<float> onValueChanged_;
};

class Dropdown : public Selectable {
 public:
  struct Option {
    std::string text;
    std::string sprite;
  };

  const std::vector<Option>& options() const { return options_; }
  // Changing the options keeps the chosen index inside them without notifying.
  void setOptions(std::vector<Option> options);
  void addOptions(const std::vector<std::string>& texts);
  void clearOptions();

  // Index of the chosen option; 0 when there are none.
  int value() const { return value_; }
  // Clamps to the options; raises onValueChanged only when the index changes.
  void setValue(int index);
  void setValueWithoutNotify(int index);
  // The user picked an option; ignored unless interactable.
  bool userSelect(int index);
  Signal<int>& onValueChanged() { return onValueChanged_; }

  // Text of the chosen option, "" without options.
  std::string captionText() const;
  // Writes the caption into the caption text, if one is set.
  void refreshShownValue();
  void setCaption(Text* caption) {
    caption_ = caption;
    refreshShownValue();
  }

 private:
  int clampIndex(int index) const;

  std::vector<Option> options_;
  int value_ = 0;
  Ref<Text> caption_;
  Signal<int> onValueChanged_;
};

// A one-line text entry. The user types only while it has the focus; one field per World has the
// focus at a time. The character limit counts characters (UTF-8 code points), not bytes, so a
// cut never splits a character.
class InputField : public Selectable {
 public:
  const std::string& text() const { return text_; }
  // Cuts to the character limit; raises onValueChanged only when the text changes.
  void setText(std::string text);
  void setTextWithoutNotify(std::string text) { text_ = limited(std::move(text)); }
  // 0 means no limit.
  int characterLimit() const { return characterLimit_; }
  void setCharacterLimit(int limit);

  // Takes the focus (dropping it from any other field of the World) if interactable.
  bool activate();
  // Drops the focus, raising onEndEdit with the text.
  void deactivate();
  bool isFocused() const { return focused_; }
  // The focused field of the World, or null.
  static InputField* focused(World& world);

  // User typing, honoured only while focused and interactable.
  bool typeText(const std::string& typed);
  bool backspace();
  // The user pressed enter: onSubmit, then the focus ends (onEndEdit).
  bool submit();

  Signal<const std::string&>& onValueChanged() { return onValueChanged_; }
  Signal<const std::string&>& onEndEdit() { return onEndEdit_; }
  Signal<const std::string&>& onSubmit() { return onSubmit_; }

  void onDisable() override { focused_ = false; }

 private:
  std::string limited(std::string text) const;
  bool canEdit() const { return focused_ && isInteractable(); }

  std::string text_;
  int characterLimit_ = 0;
  bool focused_ = false;
  Signal<const std::string&> onValueChanged_;
  Signal<const std::string&> onEndEdit_;
  Signal<const std::string&> onSubmit_;
};

// Number of characters (UTF-8 code points) in a text.
std::size_t utf8Length(const std::string& text);
// The first `count` characters of a UTF-8 text.
std::string utf8Prefix(const std::string& text, std::size_t count);

}  // namespace kh::engine
