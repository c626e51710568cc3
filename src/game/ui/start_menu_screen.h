#pragma once
// The start menu as the player sees it: the mode panel (single-player modes and maps, the coin
// counter, multiplayer, skins, share, rate, terms, privacy, quit), the level menu, the tips
// panel with the offline play button, the name entry, the multiplayer panel (maps, region,
// random and private rooms), the tutorial offer, the skin screen, the terms, update and
// no-internet dialogs. Every control is an engine UI control wired to the menu's operations, so
// a window, a headless peer and a test all press the same buttons.

#include <map>
#include <string>
#include <string_view>

#include "engine/core/object.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"

namespace kh::game {

class StartMenuScreen : public engine::Component {
 public:
  // Every button of the menu by its object name: "Mode_Normal", "Map_Scene", "Level_1",
  // "PlayOffline", "Multiplayer", "EnterName", "MPMap_Scene", "PlayOnline", "JoinPrivateRoom",
  // "CreatePrivateRoom", "ChangeName", "PlayTutorial", "SkipTutorial", "Skins", "Skin_Secretary",
  // "SelectSkin", "SkinsBack", "AcceptTerms", ...
  std::map<std::string, engine::Ref<engine::Button>, std::less<>> buttons;
  engine::Ref<engine::InputField> nameInput;
  engine::Ref<engine::Text> nameWarning;
  engine::Ref<engine::Text> displayName;
  engine::Ref<engine::Text> coinsText;
  engine::Ref<engine::GameObject> modePanel;
  engine::Ref<engine::GameObject> levelMenu;
  engine::Ref<engine::GameObject> tipsPanel;
  engine::Ref<engine::GameObject> enterName;
  engine::Ref<engine::GameObject> mpPanel;
  engine::Ref<engine::GameObject> tutorialDialog;
  engine::Ref<engine::GameObject> skinScreen;
  engine::Ref<engine::GameObject> tos;

  engine::Button* button(std::string_view name) const;
  // Presses the button as a person would: true when it took the press (it exists, is shown and
  // is interactable).
  bool press(std::string_view name);
  static bool shown(const engine::Ref<engine::GameObject>& panel);
  // The menu has opened (its components have started), so a press now counts.
  bool ready() const { return ready_; }

  void start() override { ready_ = true; }

 private:
  bool ready_ = false;
};

// The loaded start menu's screen once it has opened; null before.
StartMenuScreen* readyStartMenu(engine::World& world);

// Builds the screen into the start-menu scene being set up (after its connection setup).
void buildStartMenuScreen(engine::World& world);

}  // namespace kh::game
