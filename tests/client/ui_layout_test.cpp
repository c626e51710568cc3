// Where the layout puts the UI model's elements, and what presses and keys do to them.

#include <gtest/gtest.h>

#include "client/ui_layout.h"
#include "client/ui_painter.h"
#include "engine/render/renderer.h"
#include "ui_models.h"

namespace kh::client {
namespace {

using testing::StandInMenu;

// Finds an element by its component's address, or nullptr if the layout left that component out.
// The result points into ui.elements, so look it up again after the frame is rebuilt.
const UiElement* elementOf(const UiFrame& ui, const engine::Component* c) {
  for (const auto& e : ui.elements)
    if (e.component == c) return &e;
  return nullptr;
}

TEST(UiLayout, RectanglesScaleWithTheScreenAndTextStaysReadable) {
  engine::World world;
  StandInMenu menu;
  testing::buildMenu(world, menu);
  world.step(1.0 / 60);
  UiFrame ui;
  UiLayout::build(world, 1280, 720, nullptr, ui);
  const UiElement* play = elementOf(ui, menu.play);
  ASSERT_NE(play, nullptr);
  EXPECT_FLOAT_EQ(play->box.x, 640 - 180);
  EXPECT_FLOAT_EQ(play->box.y, 360 - 80 - 35);
  EXPECT_FLOAT_EQ(play->box.w, 360);
  EXPECT_TRUE(play->labelled);

  // A phone: the canvas shrinks to the height and is centred across.
  UiLayout::build(world, 844, 390, nullptr, ui);
  const float s = 390.0f / 720.0f;
  play = elementOf(ui, menu.play);
  EXPECT_NEAR(play->box.w, 360 * s, 1e-3);
  EXPECT_NEAR(play->box.center().x, 422, 1e-3);
  EXPECT_NEAR(play->box.center().y, 195 - 80 * s, 1e-3);
  for (const auto& e : ui.elements) EXPECT_GE(e.fontPixels, UiLayout::kMinFontPixels);
  // The menu's backdrop, as big as the canvas, covers the phone's whole screen beside it.
  const UiElement* backdrop = nullptr;
  for (const auto& e : ui.elements)
    if (e.kind == UiKind::Image) backdrop = &e;
  ASSERT_NE(backdrop, nullptr);
  EXPECT_FLOAT_EQ(backdrop->box.x, 0);
  EXPECT_FLOAT_EQ(backdrop->box.w, 844);
  EXPECT_FLOAT_EQ(backdrop->box.h, 390);
}

TEST(UiLayout, AScreenAsBigAsTheCanvasSpreadsToTheEdgesOfAWiderScreen) {
  engine::World world;
  engine::Button* corner = nullptr;
  {
    engine::World::Construction construction(world);
    auto& hud = testing::uiObject(world, "HUD", nullptr, {0, 0}, {1280, 720});
    corner = &testing::button(world, hud.transform(), "Pause", {-560, 320});
    corner->gameObject().getComponent<engine::UiRect>()->size = {100, 40};
  }
  world.step(1.0 / 60);
  UiFrame ui;
  struct Case {
    int width, height;
    float x, y, w;  // the corner button's centre and width
  };
  const float s = 390.0f / 720.0f, spread = 844 / (1280 * s);
  for (Case c : {Case{1280, 720, 80, 40, 100},
                 Case{844, 390, 422 - 560 * s * spread, 195 - 320 * s, 100 * s}}) {
    UiLayout::build(world, c.width, c.height, nullptr, ui);
    const UiElement* e = elementOf(ui, corner);
    ASSERT_NE(e, nullptr);
    EXPECT_NEAR(e->box.center().x, c.x, 1e-2) << c.width;
    EXPECT_NEAR(e->box.center().y, c.y, 1e-2) << c.width;
    EXPECT_NEAR(e->box.w, c.w, 1e-2) << c.width;
  }
}

TEST(UiLayout, WhatIsKeptAcrossSceneLoadsLiesOverTheScenesOwnScreens) {
  engine::World world;
  engine::Button* overlay = nullptr;
  engine::Button* menu = nullptr;
  {
    engine::World::Construction construction(world);
    // The overlay is made first, as a process-wide one is, and kept.
    auto& kept = testing::uiObject(world, "Overlay", nullptr, {0, 0}, {1280, 720});
    kept.addComponent<engine::Image>();
    world.dontDestroyOnLoad(kept);
    overlay = &testing::button(world, kept.transform(), "Close", {0, 0});
    auto& scene = testing::uiObject(world, "Menu", nullptr, {0, 0}, {1280, 720});
    menu = &testing::button(world, scene.transform(), "Play", {0, -80});
  }
  world.step(1.0 / 60);
  UiFrame ui;
  UiLayout::build(world, 1280, 720, nullptr, ui);
  const UiElement* top = hitTest(ui, {640, 360});
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->component, overlay);
  // Beside its button, the overlay's full-screen picture holds the press from the menu's below.
  bool blocked = false;
  EXPECT_EQ(hitTest(ui, {640, 360 + 80}, &blocked), nullptr);
  EXPECT_TRUE(blocked);
  EXPECT_LT(elementOf(ui, menu) - ui.elements.data(), elementOf(ui, overlay) - ui.elements.data());
}

TEST(UiLayout, ControlsNoRectPlacesStackInACentredColumnInOrder) {
  engine::World world;
  engine::Button* first = nullptr;
  engine::Dropdown* second = nullptr;
  {
    engine::World::Construction construction(world);
    // None of these objects has a UiRect, unlike those made by uiObject, so the layout has to find
    // places for them itself.
    auto& root = world.createObject("Screen");
    first = &world.createObject("Start", &root.transform()).addComponent<engine::Button>();
    // A label below a button shares the button's slot.
    world.createObject("Label", &first->transform()).addComponent<engine::Text>("Start");
    second = &world.createObject("Region", &root.transform()).addComponent<engine::Dropdown>();
    second->addOptions({"EU", "US"});
  }
  world.step(1.0 / 60);
  UiFrame ui;
  UiLayout::build(world, 1280, 720, nullptr, ui);
  const UiElement* a = elementOf(ui, first);
  const UiElement* b = elementOf(ui, second);
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(a->box.center().x, 640, 1e-3);
  EXPECT_NEAR(b->box.center().x, 640, 1e-3);
  // The boxes may touch but not overlap; the small term only absorbs rounding.
  EXPECT_LT(a->box.y + a->box.h, b->box.y + 1e-3);
  // The column is centred on the screen.
  EXPECT_NEAR((a->box.y + b->box.y + b->box.h) / 2, 360, 1e-3);
  const UiElement* text = nullptr;
  for (const auto& e : ui.elements)
    if (e.kind == UiKind::Text) text = &e;
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->slot, a->slot);
  EXPECT_FLOAT_EQ(text->box.y, a->box.y);
}

TEST(UiController, AButtonActsWhenThePressEndsOnItAndOnlyWhileInteractable) {
  engine::World world;
  StandInMenu menu;
  testing::buildMenu(world, menu);
  world.step(1.0 / 60);
  UiFrame ui;
  UiLayout::build(world, 1280, 720, nullptr, ui);
  UiController controller;
  const Vec2 play = elementOf(ui, menu.play)->box.center();

  EXPECT_TRUE(controller.pointerDown(ui, play));
  EXPECT_TRUE(controller.pointerUp(ui, play));
  EXPECT_EQ(menu.clicks, 1);
  // Pressed on it, let go elsewhere: a person changed their mind.
  controller.pointerDown(ui, play);
  controller.pointerUp(ui, {5, 5});
  EXPECT_EQ(menu.clicks, 1);
  // The menu's backdrop holds a press on it; one that lets presses through leaves it to the game.
  EXPECT_TRUE(controller.pointerDown(ui, {5, 5}));
  controller.pointerUp(ui, {5, 5});
  engine::Image* backdrop = nullptr;
  for (const auto& e : ui.elements)
    if (e.kind == UiKind::Image) backdrop = static_cast<engine::Image*>(e.component);
  ASSERT_NE(backdrop, nullptr);
  backdrop->setRaycastTarget(false);
  UiLayout::build(world, 1280, 720, nullptr, ui);
  EXPECT_FALSE(controller.pointerDown(ui, {5, 5}));
  controller.pointerUp(ui, {5, 5});

  // A button that takes no presses now does nothing, and passes the press to nothing.
  menu.play->setInteractable(false);
  UiLayout::build(world, 1280, 720, nullptr, ui);
  bool blocked = false;
  EXPECT_EQ(hitTest(ui, play, &blocked), nullptr);
  EXPECT_TRUE(blocked);
  controller.pointerDown(ui, play);
  controller.pointerUp(ui, play);
  EXPECT_EQ(menu.clicks, 1);
}

TEST(UiController, SliderDragsDropdownPicksAndAFieldTakesTyping) {
  engine::World world;
  StandInMenu menu;
  testing::buildMenu(world, menu);
  engine::Dropdown* dropdown = nullptr;
  engine::InputField* name = nullptr;
  {
    engine::World::Construction construction(world);
    // At 300 units to either side and 200 wide, the two controls start 200 units from the centre,
    // clear of the menu's buttons, which end at 180. A press on one cannot land on the other.
    auto& d = testing::uiObject(world, "Mode", nullptr, {300, 0}, {200, 40});
    dropdown = &d.addComponent<engine::Dropdown>();
    dropdown->addOptions({"Ghost", "Easy", "Normal"});
    auto& f = testing::uiObject(world, "Name", nullptr, {-300, 0}, {200, 40});
    name = &f.addComponent<engine::InputField>();
    name->setCharacterLimit(12);
  }
  world.step(1.0 / 60);
  UiFrame ui;
  UiLayout::build(world, 1280, 720, nullptr, ui);
  UiController controller;

  const UiBox slider = elementOf(ui, menu.sensitivity)->box;
  // The slider starts at 0.5, so a press at half its width matches the value it already has; the
  // 0.8 has to come from the drag.
  controller.pointerDown(ui, {slider.x + slider.w * 0.5f, slider.center().y});
  controller.pointerMove(ui, {slider.x + slider.w * 0.8f, slider.center().y});
  controller.pointerUp(ui, {slider.x + slider.w * 0.8f, slider.center().y});
  EXPECT_NEAR(menu.sensitivity->value(), 0.8f, 1e-3);

  const UiElement* d = elementOf(ui, dropdown);
  controller.pointerDown(ui, d->box.center());
  controller.pointerUp(ui, d->box.center());
  ASSERT_EQ(controller.openDropdown(), dropdown);
  // Option boxes are worked out from the dropdown's element, so the open list can be pressed
  // without rebuilding the frame. Indexes count from zero: 2 is "Normal".
  const Vec2 normal = UiController::optionBox(*d, 2).center();
  EXPECT_TRUE(controller.pointerDown(ui, normal));
  controller.pointerUp(ui, normal);
  EXPECT_EQ(dropdown->value(), 2);
  EXPECT_EQ(controller.openDropdown(), nullptr);

  const Vec2 field = elementOf(ui, name)->box.center();
  // No field has the focus yet, so the text is refused and must not turn up in the name later.
  EXPECT_FALSE(controller.typeText(world, "lost"));
  controller.pointerDown(ui, field);
  controller.pointerUp(ui, field);
  EXPECT_TRUE(name->isFocused());
  EXPECT_TRUE(controller.typeText(world, "Anna"));
  EXPECT_TRUE(controller.backspace(world));
  EXPECT_EQ(name->text(), "Ann");
  EXPECT_TRUE(controller.submit(world));
  EXPECT_FALSE(name->isFocused());
}

}  // namespace
}  // namespace kh::client

namespace kh::client {
namespace {

TEST(UiLayout, ATextOnACharacterIsANameTagAtItsPlaceOnTheScreen) {
  engine::World world;
  auto& eye = world.createObject("Eye");
  auto& camera = eye.addComponent<engine::Camera>();
  camera.setPixelSize(1280, 720);
  // Makes a capsule body with a Text on a child one unit above it. A body at {0, -1, 5} thus has
  // its tag at {0, 0, 5}, level with the camera at the origin. The tag has no UiRect; its place on
  // the screen comes from the camera handed to the layout.
  auto tagOn = [&](const char* name, engine::Vec3 at) -> engine::Text& {
    auto& body = world.createObject(name);
    body.transform().setPosition(at);
    body.addComponent<engine::MeshRenderer>(engine::MeshRenderer::Shape::Capsule);
    auto& tag = world.createObject("NameTag", &body.transform());
    tag.transform().setLocalPosition({0, 1, 0});
    return tag.addComponent<engine::Text>(name);
  };
  engine::Text& ahead = tagOn("Ann", {0, -1, 5});
  // The same height and distance, but behind the camera. Dividing by a negative depth would still
  // give a point on the screen, so the layout has to leave this tag out.
  engine::Text& behind = tagOn("Bob", {0, -1, -5});
  world.step(1.0 / 60);
  UiFrame ui;
  UiLayout::build(world, 1280, 720, &camera, ui);
  const UiElement* a = elementOf(ui, &ahead);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->worldLabel);
  EXPECT_FALSE(a->interactable);
  // Straight ahead at eye height: the middle of the screen.
  EXPECT_NEAR(a->box.center().x, 640, 1);
  // One font height below the box's top is the projected point, so the tag stands on that point
  // instead of being centred on it.
  EXPECT_NEAR(a->box.y + a->fontPixels, 360, 1);
  EXPECT_EQ(elementOf(ui, &behind), nullptr);
}

TEST(UiPainter, AnObjectsNameReadsAsWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"CreateRoomName", "Create room name"},  {"NameInput", "Name input"},
      {"Mode_Normal", "Mode Normal"},          {"OK", "OK"},
      {"Skin_OfficerBob", "Skin Officer bob"}, {"", ""}};
  for (auto [name, words] : cases) EXPECT_EQ(readableName(name), words) << name;
}

}  // namespace
}  // namespace kh::client
