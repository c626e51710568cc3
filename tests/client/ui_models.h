#pragma once
// Stand-ins for screens the game builds elsewhere, made of the engine's UI model exactly as a
// screen of the game is: a menu with buttons and a game-over summary.

#include <string>

#include "engine/core/world.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"

namespace kh::client::testing {

struct StandInMenu {
  engine::Button* play = nullptr;
  engine::Button* modes = nullptr;
  engine::Button* quit = nullptr;
  engine::Slider* sensitivity = nullptr;
  int clicks = 0;  // presses of play
};

inline engine::GameObject& uiObject(engine::World& world, const std::string& name,
                                    engine::Transform* parent, engine::Vec2 at, engine::Vec2 size) {
  auto& o = world.createObject(name, parent);
  auto& rect = o.addComponent<engine::UiRect>();
  rect.anchoredPosition = at;
  rect.size = size;
  return o;
}

inline engine::Text& label(engine::World& world, engine::Transform& parent, const std::string& text,
                           int fontSize = 28) {
  auto& t = world.createObject("Label", &parent).addComponent<engine::Text>(text);
  t.setFontSize(fontSize);
  return t;
}

inline engine::Button& button(engine::World& world, engine::Transform& parent,
                              const std::string& name, engine::Vec2 at) {
  auto& o = uiObject(world, name, &parent, at, {360, 70});
  auto& b = o.addComponent<engine::Button>();
  label(world, o.transform(), name);
  return b;
}

inline void buildMenu(engine::World& world, StandInMenu& menu) {
  engine::World::Construction construction(world);
  auto& root = uiObject(world, "Menu", nullptr, {0, 0}, {1280, 720});
  root.addComponent<engine::Panel>();
  root.addComponent<engine::Image>().setColor({0.05f, 0.02f, 0.02f, 1});
  auto& title = uiObject(world, "Title", &root.transform(), {0, 250}, {900, 100});
  label(world, title.transform(), "<color=#FF3030>KEY</color>HOUSE", 64);
  menu.play = &button(world, root.transform(), "Play", {0, 80});
  menu.modes = &button(world, root.transform(), "Modes", {0, -20});
  menu.quit = &button(world, root.transform(), "Quit", {0, -120});
  auto& slider = uiObject(world, "Sensitivity", &root.transform(), {0, -230}, {500, 40});
  menu.sensitivity = &slider.addComponent<engine::Slider>();
  menu.sensitivity->setValueWithoutNotify(0.5f);
  menu.play->onClick().add([&menu] { ++menu.clicks; });
}

// The summary of an escaped match: a dark panel, the title, the coins and one button.
inline engine::Button& buildGameOver(engine::World& world) {
  engine::World::Construction construction(world);
  auto& root = uiObject(world, "GameOver", nullptr, {0, 0}, {700, 520});
  root.addComponent<engine::Image>().setColor({0.08f, 0.08f, 0.1f, 0.95f});
  auto& title = uiObject(world, "Title", &root.transform(), {0, 190}, {600, 80});
  label(world, title.transform(), "<color=#03FF00>You escaped!</color>", 48);
  auto& coins = uiObject(world, "Coins", &root.transform(), {0, 60}, {600, 60});
  label(world, coins.transform(), "Coins collected: 12   Bonus: 5", 30);
  return button(world, root.transform(), "Main menu", {0, -170});
}

}  // namespace kh::client::testing
