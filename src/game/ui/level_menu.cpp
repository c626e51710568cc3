#include "game/ui/level_menu.h"

#include <algorithm>
#include <charconv>

#include "engine/core/world.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/saved_data.h"

namespace kh::game {

void LevelManager::showLevelMenu(int levelNo) {
  GameManager& game = GameManager::instance(world());
  if (!game.tuning().enableLevelManager) {
    if (auto* tips = tipsPanel.get()) tips->setActive(true);
    return;
  }
  game.selectedMap = levelNo;
  // A counter below 1 (a damaged save) still leaves the first level open.
  levelsUnlocked =
      std::clamp(SavedData::of(world()).levelsUnlocked(levelNo), 1, SavedData::kMaxLevels);
  for (LevelButton& b : buttons) {
    if (auto* l = b.label.get()) l->setText("");
    if (auto* i = b.image.get()) i->setColor(defaultColor);
    if (auto* button = b.button.get()) button->setInteractable(true);
    if (auto* lock = b.lockImage.get()) lock->setActive(true);
  }
  const int open = std::min<int>(levelsUnlocked, static_cast<int>(buttons.size()));
  for (int n = 0; n < open; ++n) {
    LevelButton& b = buttons[static_cast<std::size_t>(n)];
    if (auto* l = b.label.get()) l->setText(std::to_string(n + 1));
    if (auto* i = b.image.get()) i->setColor(engine::Color::white());
    if (auto* lock = b.lockImage.get()) lock->setActive(false);
  }
  if (auto* menu = levelMenu.get()) menu->setActive(true);
  showPanel();
}

void LevelManager::loadLevel(const engine::Text& go) {
  const std::string& label = go.text();
  int level = 0;
  auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), level);
  if (label.empty() || ec != std::errc() || end != label.data() + label.size()) return;
  SavedData::of(world()).saveLevelChosen(level);
  MatchEvents::emit(world(), "level_chosen",
                    {{"map", GameManager::instance(world()).selectedMap}, {"level", level}});
  if (auto* menu = levelMenu.get()) menu->setActive(false);
  if (auto* tips = tipsPanel.get()) tips->setActive(true);
}

void LevelManager::loadNextPanel() {
  if (panelIndex + 1 < static_cast<int>(levelPanels.size())) ++panelIndex;
  showPanel();
}

void LevelManager::loadPrevPanel() {
  if (panelIndex > 0) --panelIndex;
  showPanel();
}

void LevelManager::showPanel() {
  for (std::size_t i = 0; i < levelPanels.size(); ++i)
    if (auto* p = levelPanels[i].get()) p->setActive(static_cast<int>(i) == panelIndex);
}

}  // namespace kh::game
