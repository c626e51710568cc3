/*
 * Drives the UI controls the way a player and game code would and checks the resulting values and
 * the notices sent to listeners. Two kinds of change are kept apart throughout: user actions,
 * which are refused while a control is not interactable, and setters called from code. Most tests
 * collect the notices in a vector and compare the whole sequence at the end, so a missing, extra
 * or misplaced notice fails. The remaining tests cover alpha, image fill, rich text, material
 * copies and colour digits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/world.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"

using namespace kh::engine;

namespace {

// A menu panel holding a button, the way scenes lay them out.
struct MenuFixture {
  // The references below are initialised from this member and from each other, so the declaration
  // order has to stay as it is.
  World world;
  GameObject& panelObject = world.createObject("panel");
  Panel& panel = panelObject.addComponent<Panel>();
  GameObject& buttonObject = world.createObject("button", &panelObject.transform());
  Button& button = buttonObject.addComponent<Button>();
  int clicks = 0;
  MenuFixture() {
    // The listener captures this, so a fixture must stay where it was built: a copy or a move
    // would leave the counter at the old address.
    button.onClick().add([this] { ++clicks; });
  }
};

}  // namespace

// Each case names one way of blocking the button, on the button itself, on its object or on a
// parent. click() must then return false and leave the counter alone.
TEST(Button, ClickReachesListenersOnlyWhileInteractable) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing and get the
    // fixture as an argument.
    void (*blockClick)(MenuFixture&);
  };
  const std::vector<Case> cases = {
      {"not interactable", [](MenuFixture& f) { f.button.setInteractable(false); }},
      {"panel hidden", [](MenuFixture& f) { f.panel.hide(); }},
      {"own object inactive", [](MenuFixture& f) { f.buttonObject.setActive(false); }},
      {"component disabled", [](MenuFixture& f) { f.button.setEnabled(false); }},
      {"canvas group locked",
       [](MenuFixture& f) { f.panelObject.addComponent<CanvasGroup>().setInteractable(false); }},
      {"canvas group lets taps through",
       [](MenuFixture& f) { f.panelObject.addComponent<CanvasGroup>().setBlocksRaycasts(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew per case, so one kind of block cannot hide whether the next one works.
    MenuFixture f;
    // The click before the block proves that the button works, so the refusal below comes from the
    // block alone.
    EXPECT_TRUE(f.button.click());
    EXPECT_EQ(f.clicks, 1);
    c.blockClick(f);
    EXPECT_FALSE(f.button.click());
    EXPECT_EQ(f.clicks, 1);
  }
}

TEST(Button, ShowingThePanelAgainMakesItClickable) {
  MenuFixture f;
  f.panel.hide();
  EXPECT_FALSE(f.panel.visible());
  f.panel.show();
  EXPECT_TRUE(f.panel.visible());
  EXPECT_TRUE(f.button.click());
  EXPECT_EQ(f.clicks, 1);
}

// A toggle starts off, so setIsOn(false) changes nothing and stays silent. The click turns it on
// and sends the one notice, the silent setter turns it off again, and the last click is refused.
TEST(Toggle, ClickFlipsAndNotifiesOnlyOnChange) {
  World world;
  auto& toggle = world.createObject("t").addComponent<Toggle>();
  std::vector<bool> seen;
  toggle.onValueChanged().add([&](bool on) { seen.push_back(on); });
  toggle.setIsOn(false);
  EXPECT_TRUE(toggle.click());
  toggle.setIsOnWithoutNotify(false);
  toggle.setInteractable(false);
  EXPECT_FALSE(toggle.click());
  EXPECT_EQ(seen, std::vector<bool>{true});
  EXPECT_FALSE(toggle.isOn());
}

TEST(Slider, ClampsRoundsAndNotifiesOnlyRealChanges) {
  World world;
  auto& slider = world.createObject("s").addComponent<Slider>();
  std::vector<float> seen;
  slider.onValueChanged().add([&](float v) { seen.push_back(v); });
  // The starting value 0 lies inside the new range, so this sends no notice and the recorded list
  // begins with 10.
  slider.setRange(0, 10);

  slider.setValue(15);  // clamped to 10
  slider.setValue(12);  // still 10: no notice
  slider.setValue(-3);  // 0
  // Moves the value without a notice, which is why 4 is missing from the recorded list.
  slider.setValueWithoutNotify(4);
  EXPECT_EQ(slider.value(), 4);
  // A NaN fails every comparison, so a clamp by comparison alone could let it through. The old
  // value has to survive.
  slider.setValue(std::nanf(""));  // ignored
  EXPECT_EQ(slider.value(), 4);
  slider.setWholeNumbers(true);
  slider.setValue(6.6f);  // 7
  // Narrowing the range moves 7 down to 5, which counts as a real change and is reported. The
  // normalized value is then 5 / 5 = 1.
  slider.setRange(0, 5);  // value moves inside the new range: 5
  EXPECT_EQ(slider.normalizedValue(), 1);
  EXPECT_EQ(seen, (std::vector<float>{10, 0, 7, 5}));
}

// userSetValue() is the path for player input and respects the interactable flag, while setValue()
// is the path for code and ignores it.
TEST(Slider, UserDragIgnoredWhileNotInteractable) {
  World world;
  auto& slider = world.createObject("s").addComponent<Slider>();
  slider.setInteractable(false);
  EXPECT_FALSE(slider.userSetValue(0.8f));
  EXPECT_EQ(slider.value(), 0);
  slider.setValue(0.8f);  // code may still set it
  EXPECT_FLOAT_EQ(slider.value(), 0.8f);
}

// The value is an index into the options and is clamped to them. The caption must follow silent
// changes as well, since it shows the state and is not one of the listeners.
TEST(Dropdown, ValueStaysInsideOptionsAndNotifiesOnChange) {
  World world;
  GameObject& object = world.createObject("d");
  auto& dropdown = object.addComponent<Dropdown>();
  auto& caption = object.addComponent<Text>();
  dropdown.setCaption(&caption);
  // With no options the index is still 0, so captionText() must cope with an index that points at
  // nothing.
  EXPECT_EQ(dropdown.value(), 0);
  EXPECT_EQ(dropdown.captionText(), "");

  std::vector<int> seen;
  dropdown.onValueChanged().add([&](int v) { seen.push_back(v); });
  dropdown.addOptions({"Europe", "Asia", "America"});
  EXPECT_EQ(caption.text(), "Europe");
  // Three options make 2 the last index, so 7 ends there and the following call with 2 changes
  // nothing.
  dropdown.setValue(7);   // 2
  dropdown.setValue(2);   // unchanged: no notice
  dropdown.setValue(-4);  // 0
  dropdown.setValueWithoutNotify(1);
  EXPECT_EQ(caption.text(), "Asia");
  // The index was 1 and one option remains, so it drops to 0 and the caption is refreshed, with no
  // entry added to the recorded list.
  dropdown.setOptions({{"Only", ""}});  // clamps without notice
  EXPECT_EQ(dropdown.value(), 0);
  EXPECT_EQ(caption.text(), "Only");
  dropdown.clearOptions();
  EXPECT_EQ(dropdown.value(), 0);
  EXPECT_EQ(caption.text(), "");
  EXPECT_EQ(seen, (std::vector<int>{2, 0}));
}

// The limit counts characters and not bytes, and a cut must not split a UTF-8 sequence. Lowering
// the limit also shortens text that is already in the field.
TEST(InputField, CharacterLimitCutsWholeCharacters) {
  World world;
  auto& field = world.createObject("f").addComponent<InputField>();
  field.setCharacterLimit(12);
  field.setText("ThirteenChars");
  EXPECT_EQ(field.text(), "ThirteenChar");
  field.setCharacterLimit(4);
  EXPECT_EQ(field.text(), "Thir");
  field.setText("h\xC3\xA9llo");  // "héllo": five characters, six bytes
  // Four characters remain, h, é, l and l, in five bytes. A limit counted in bytes would have
  // dropped the last l.
  EXPECT_EQ(field.text(), "h\xC3\xA9ll");
  field.setCharacterLimit(2);
  EXPECT_EQ(field.text(), "h\xC3\xA9");
}

// Follows one editing session through its events: typing reports each change, leaving the field
// reports the end of the edit, and submitting reports both a submit and an end.
TEST(InputField, TypingNeedsFocusAndEndingEditReportsTheText) {
  World world;
  auto& field = world.createObject("f").addComponent<InputField>();
  field.setCharacterLimit(5);
  std::vector<std::string> changes, ends, submits;
  field.onValueChanged().add([&](const std::string& t) { changes.push_back(t); });
  field.onEndEdit().add([&](const std::string& t) { ends.push_back(t); });
  field.onSubmit().add([&](const std::string& t) { submits.push_back(t); });

  EXPECT_FALSE(field.typeText("x"));  // no focus yet
  ASSERT_TRUE(field.activate());
  EXPECT_EQ(InputField::focused(world), &field);
  field.typeText("Hel");
  // "Hel" plus "lo!!" would be seven characters. The part that fits is taken, and the change is
  // reported once, with the text after the cut.
  field.typeText("lo!!");  // cut at five characters
  field.backspace();
  field.deactivate();
  EXPECT_EQ(field.text(), "Hell");
  EXPECT_EQ(changes, (std::vector<std::string>{"Hel", "Hello", "Hell"}));
  EXPECT_EQ(ends, std::vector<std::string>{"Hell"});
  EXPECT_TRUE(submits.empty());

  ASSERT_TRUE(field.activate());
  EXPECT_TRUE(field.submit());
  EXPECT_FALSE(field.isFocused());
  EXPECT_EQ(submits, std::vector<std::string>{"Hell"});
  // submit() also ends the edit, so the second session adds its own entry even though deactivate()
  // is not called.
  EXPECT_EQ(ends.size(), 2u);
}

// Focus is held per world: activating one field takes it from the other, which gets its
// end-of-edit notice just as if it had been left normally.
TEST(InputField, OneFocusPerWorldAndNoneWhileNotInteractable) {
  World world;
  auto& first = world.createObject("a").addComponent<InputField>();
  auto& second = world.createObject("b").addComponent<InputField>();
  int firstEnds = 0;
  first.onEndEdit().add([&](const std::string&) { ++firstEnds; });
  first.activate();
  second.activate();
  EXPECT_FALSE(first.isFocused());
  EXPECT_EQ(firstEnds, 1);
  EXPECT_EQ(InputField::focused(world), &second);

  second.gameObject().setActive(false);  // hiding drops the focus
  EXPECT_EQ(InputField::focused(world), nullptr);
  first.setInteractable(false);
  EXPECT_FALSE(first.activate());
}

TEST(CanvasGroup, AlphaIsClampedAndMultipliesDownTheTree) {
  World world;
  GameObject& outer = world.createObject("outer");
  GameObject& inner = world.createObject("inner", &outer.transform());
  auto& outerGroup = outer.addComponent<CanvasGroup>();
  auto& innerGroup = inner.addComponent<CanvasGroup>();
  struct Case {
    float set, expect;
  };
  // The order matters: the last case leaves the alpha at 0.25, which the NaN check and the product
  // below rely on.
  for (Case c : {Case{-0.5f, 0}, Case{1.7f, 1}, Case{0.25f, 0.25f}}) {
    innerGroup.setAlpha(c.set);
    EXPECT_FLOAT_EQ(innerGroup.alpha(), c.expect) << c.set;
  }
  innerGroup.setAlpha(std::nanf(""));
  EXPECT_FLOAT_EQ(innerGroup.alpha(), 0.25f);
  outerGroup.setAlpha(0.5f);
  // The group's own alpha is multiplied by its parent's: 0.25 * 0.5 = 0.125.
  EXPECT_FLOAT_EQ(CanvasGroup::effectiveAlpha(inner), 0.125f);
}

TEST(Graphics, ImageFillIsClampedAndTextShowsWithoutStyleTags) {
  World world;
  GameObject& object = world.createObject("hud");
  auto& image = object.addComponent<Image>();
  image.setFillAmount(1.5f);
  EXPECT_EQ(image.fillAmount(), 1);
  image.setFillAmount(-0.1f);
  EXPECT_EQ(image.fillAmount(), 0);

  auto& text = object.addComponent<Text>("<color=#03FF00>Bob</color> took the <b>Red Key</b>");
  EXPECT_EQ(text.visibleText(), "Bob took the Red Key");
  // An unknown tag and a colour tag without its closing bracket are both shown literally, so text
  // a player typed does not vanish.
  text.setText("a < b <unknown> <color=#FF0000");  // not style tags: kept as typed
  EXPECT_EQ(text.visibleText(), "a < b <unknown> <color=#FF0000");
  text.setText("<b>x</b>");
  // With rich text off even a valid tag is shown as it stands.
  text.setRichText(false);
  EXPECT_EQ(text.visibleText(), "<b>x</b>");
}

// Values written to a clone must not reach the material it came from, so the two may not share
// their property storage.
TEST(Graphics, CloneOfAUiMaterialIsIndependent) {
  auto shared = std::make_shared<UiMaterial>("ui");
  shared->setInt("_DepthTest", 4);
  auto copy = shared->clone();
  copy->setInt("_DepthTest", 8);
  EXPECT_EQ(shared->getInt("_DepthTest"), 4);
  EXPECT_EQ(copy->getInt("_DepthTest"), 8);
}

// Channels are clamped to 0..1, scaled to 255 and rounded: 0.2 gives 51 or 33 in hex, 0.5 gives
// 127.5 and so 128 or 80. 1.5 becomes FF and -0.2 becomes 00.
TEST(Graphics, HtmlColourDigits) {
  struct Case {
    Color color;
    const char* hex;
  };
  for (Case c : {Case{Color(1, 0, 0), "FF0000"}, Case{Color(0, 0, 1), "0000FF"},
                 Case{Color(0.2f, 0.8f, 1.0f), "33CCFF"}, Case{Color(1.5f, -0.2f, 0.5f), "FF0080"}})
    EXPECT_EQ(toHtmlRgb(c.color), c.hex);
}
