/*
 * Keeps the state of the interface controls and turns changes to it into signals. User actions
 * that change a value first ask isInteractable(), which walks the canvas groups up the parents,
 * and then use the same setters as game code; a refused action returns false. The setters bring
 * the input into range, compare it with the stored value and raise onValueChanged after storing a
 * new one, so a listener reads the new state, and one that sets the same value again does not
 * loop.
 */
#include "engine/ui/controls.h"

#include <cmath>

#include "engine/core/world.h"

namespace kh::engine {

// --- canvas groups -------------------------------------------------------------------------------

void CanvasGroup::setAlpha(float alpha) {
  // A stored NaN would turn the product in effectiveAlpha() into NaN for the whole subtree.
  if (std::isnan(alpha)) return;
  alpha_ = mathf::clamp01(alpha);
}

// Groups on the object and on its parents all multiply: 0.5 inside 0.5 gives 0.25. A disabled
// group is left out, as if its alpha were 1.
float CanvasGroup::effectiveAlpha(const GameObject& object) {
  float alpha = 1;
  for (const Transform* t = &object.transform(); t; t = t->parent())
    for (auto* group : t->gameObject().getComponents<CanvasGroup>())
      if (group->enabled()) alpha *= group->alpha();
  return alpha;
}

// One locking group anywhere above is enough; an open group nested below it cannot unlock its part
// again.
bool CanvasGroup::allowsInteraction(const GameObject& object) {
  for (const Transform* t = &object.transform(); t; t = t->parent())
    for (auto* group : t->gameObject().getComponents<CanvasGroup>())
      if (group->enabled() && (!group->interactable() || !group->blocksRaycasts())) return false;
  return true;
}

// --- controls ------------------------------------------------------------------------------------

bool Selectable::isInteractable() const {
  return interactable_ && isActiveAndEnabled() && CanvasGroup::allowsInteraction(gameObject());
}

bool Button::click() {
  if (!isInteractable()) return false;
  onClick_();
  return true;
}

void Toggle::setIsOn(bool on) {
  if (on == isOn_) return;
  isOn_ = on;
  onValueChanged_(on);
}

bool Toggle::click() {
  if (!isInteractable()) return false;
  setIsOn(!isOn_);
  return true;
}

// --- slider --------------------------------------------------------------------------------------

float Slider::constrain(float value) const {
  // NaN keeps the current value, so setValue() sees no change and stays silent.
  if (std::isnan(value)) return value_;
  // The ends may be stored in reverse, such as 10 to 0, but std::clamp needs the lower bound
  // first.
  float lo = std::min(minValue_, maxValue_), hi = std::max(minValue_, maxValue_);
  value = std::clamp(value, lo, hi);
  // Rounding after the clamp stays in range because setRange() keeps whole ends: 9.6 in 0 to 10
  // gives 10.
  if (wholeNumbers_) value = std::round(value);
  return value;
}

void Slider::setRange(float minValue, float maxValue) {
  if (std::isnan(minValue) || std::isnan(maxValue)) return;
  if (wholeNumbers_) {
    minValue = std::round(minValue);
    maxValue = std::round(maxValue);
  }
  minValue_ = minValue;
  maxValue_ = maxValue;
  // Comes after the new ends are stored, since constrain() reads them: 8 becomes 5 when 0 to 10
  // shrinks to 0 to 5.
  setValue(value_);
}

void Slider::setWholeNumbers(bool whole) {
  wholeNumbers_ = whole;
  setRange(minValue_, maxValue_);
}

void Slider::setValue(float value) {
  float next = constrain(value);
  if (next == value_) return;
  value_ = next;
  onValueChanged_(next);
}

float Slider::normalizedValue() const {
  return mathf::inverseLerp(minValue_, maxValue_, value_);
}

void Slider::setNormalizedValue(float share) {
  if (std::isnan(share)) return;
  setValue(minValue_ + (maxValue_ - minValue_) * mathf::clamp01(share));
}

bool Slider::userSetValue(float value) {
  if (!isInteractable()) return false;
  setValue(value);
  return true;
}

// --- dropdown ------------------------------------------------------------------------------------

int Dropdown::clampIndex(int index) const {
  if (options_.empty()) return 0;
  // Needs at least one option: with none the upper bound would be -1, below the lower one.
  return std::clamp(index, 0, static_cast<int>(options_.size()) - 1);
}

void Dropdown::setOptions(std::vector<Option> options) {
  options_ = std::move(options);
  value_ = clampIndex(value_);
  refreshShownValue();
}

void Dropdown::addOptions(const std::vector<std::string>& texts) {
  for (const auto& text : texts) options_.push_back({text, ""});
  refreshShownValue();
}

void Dropdown::clearOptions() {
  options_.clear();
  value_ = 0;
  refreshShownValue();
}

void Dropdown::setValue(int index) {
  int next = clampIndex(index);
  if (next == value_) return;
  value_ = next;
  refreshShownValue();
  onValueChanged_(next);
}

void Dropdown::setValueWithoutNotify(int index) {
  value_ = clampIndex(index);
  refreshShownValue();
}

bool Dropdown::userSelect(int index) {
  if (!isInteractable()) return false;
  setValue(index);
  return true;
}

std::string Dropdown::captionText() const {
  return options_.empty() ? std::string() : options_[static_cast<std::size_t>(value_)].text;
}

void Dropdown::refreshShownValue() {
  if (Text* caption = caption_.get()) caption->setText(captionText());
}

// --- input field ---------------------------------------------------------------------------------

std::size_t utf8Length(const std::string& text) {
  std::size_t count = 0;
  // Bytes of the form 10xxxxxx continue a character, so counting the others counts characters: the
  // two bytes C3 A9 count once.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::string utf8Prefix(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts at the first byte of the character after the last one kept: with characters starting
      // at bytes 0, 1 and 3, a count of 2 keeps three bytes.
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::string InputField::limited(std::string text) const {
  if (characterLimit_ > 0 && utf8Length(text) > static_cast<std::size_t>(characterLimit_))
    return utf8Prefix(text, static_cast<std::size_t>(characterLimit_));
  return text;
}

void InputField::setText(std::string text) {
  std::string next = limited(std::move(text));
  if (next == text_) return;
  text_ = next;
  // Listeners get the local copy, so one that calls setText() does not change the string under the
  // others.
  onValueChanged_(next);
}

void InputField::setCharacterLimit(int limit) {
  characterLimit_ = limit < 0 ? 0 : limit;
  setText(text_);
}

bool InputField::activate() {
  if (!isInteractable()) return false;
  if (focused_) return true;
  if (InputField* other = focused(world())) other->deactivate();
  focused_ = true;
  return true;
}

void InputField::deactivate() {
  if (!focused_) return;
  focused_ = false;
  std::string text = text_;
  onEndEdit_(text);
}

InputField* InputField::focused(World& world) {
  for (auto* field : world.findObjectsOfType<InputField>())
    if (field->focused_) return field;
  return nullptr;
}

bool InputField::typeText(const std::string& typed) {
  if (!canEdit()) return false;
  setText(text_ + typed);
  return true;
}

bool InputField::backspace() {
  if (!canEdit() || text_.empty()) return false;
  setText(utf8Prefix(text_, utf8Length(text_) - 1));
  return true;
}

bool InputField::submit() {
  if (!canEdit()) return false;
  std::string text = text_;
  onSubmit_(text);
  // Does nothing when an onSubmit listener has already dropped the focus, so onEndEdit is not
  // raised twice.
  deactivate();
  return true;
}

}  // namespace kh::engine
