#include "game/ui/skin_selector.h"

#include "engine/core/world.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/saved_data.h"

namespace kh::game {

std::string_view skinNameAt(int index) {
  return index >= 0 && index < static_cast<int>(kSkinNames.size())
             ? kSkinNames[static_cast<std::size_t>(index)]
             : std::string_view();
}

std::optional<int> skinIndexOf(std::string_view name) {
  for (std::size_t i = 0; i < kSkinNames.size(); ++i)
    if (kSkinNames[i] == name) return static_cast<int>(i);
  return std::nullopt;
}

void SkinSelector::start() {
  words.assign(kSkinNames.begin(), kSkinNames.end());
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (auto* button = buttons[i].get())
      if (auto* holder = button->getComponent<ButtonValueHolder>())
        holder->btnIndex = static_cast<int>(i);
  SavedData::of(world()).saveSkinUnlocked(words.front(), true);
}

void SkinSelector::chooseSkin(engine::GameObject& button) {
  if (auto* holder = button.getComponent<ButtonValueHolder>()) displaySkin(holder->btnIndex);
}

void SkinSelector::displaySkin(int index) {
  if (index < 0 || index >= static_cast<int>(kSkinNames.size())) return;
  for (auto& model : characters)
    if (auto* m = model.get()) m->setActive(false);
  if (index < static_cast<int>(characters.size()))
    if (auto* m = characters[static_cast<std::size_t>(index)].get()) m->setActive(true);
  skinIndex = index;
  if (auto* b = selectButton.get()) b->setInteractable(true);
}

void SkinSelector::selectSkin() {
  const std::string name(skinNameAt(skinIndex));
  if (name.empty()) return;
  SavedData::of(world()).saveSelectedSkin(name);
  GameManager::instance(world()).skin = name;
  MatchEvents::emit(world(), "skin_chosen", {{"skin", name}});
}

void SkinSelector::addCoin() {
  GameManager::instance(world()).addCoins(kCheatCoins);
}

void SkinSelector::update() {
  if (auto* b = selectButton.get())
    if (!b->interactable()) b->setInteractable(true);
}

}  // namespace kh::game
