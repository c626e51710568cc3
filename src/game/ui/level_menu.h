#pragma once
// The level menu of a map: the levels unlocked so far (at most 15) as numbered buttons, the
// others locked, the choice of one (saved as "LevelChosen" for the map population) and the
// paging of the panels of level buttons.

#include <vector>

#include "engine/core/object.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"

namespace kh::game {

// A level button: its label, its image and its lock.
struct LevelButton {
  engine::Ref<engine::Button> button;
  engine::Ref<engine::Text> label;
  engine::Ref<engine::Image> image;
  engine::Ref<engine::GameObject> lockImage;
};

class LevelManager : public engine::Component {
 public:
  int levelsUnlocked = 0;
  std::vector<LevelButton> buttons;
  std::vector<engine::Ref<engine::GameObject>> levelPanels;
  int panelIndex = 0;
  engine::Ref<engine::GameObject> levelMenu;
  engine::Color defaultColor{0.35f, 0.35f, 0.35f, 1};
  engine::Ref<engine::GameObject> tipsPanel;

  void showLevelMenu(int levelNo);
  // The level whose number the pressed button's label shows; a locked (empty) label does
  // nothing.
  void loadLevel(const engine::Text& go);
  void loadNextPanel();
  void loadPrevPanel();

 private:
  void showPanel();
};

}  // namespace kh::game
