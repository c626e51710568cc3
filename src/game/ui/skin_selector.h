#pragma once
// The skin screen: a preview model per skin, a button per skin that shows its model, and the
// select button that makes the shown skin the player's. The chosen name goes into the game state
// (the player spawner publishes it as the "Skin" player property when a map starts) and into the
// save store. Every skin can be chosen.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/ui/controls.h"

namespace kh::game {

// In the order of the screen; the index is the position.
enum class Skins : int { Default, ColeMan, Magnate, Daisy, Secretary, Patroller, OfficerBob };
inline constexpr std::array<std::string_view, 7> kSkinNames{
    "Default", "ColeMan", "Magnate", "Daisy", "Secretary", "Patroller", "OfficerBob"};

// "" for an index that is not a skin.
std::string_view skinNameAt(int index);
std::optional<int> skinIndexOf(std::string_view name);

class ButtonValueHolder : public engine::Component {
 public:
  int btnIndex = 0;
};

class SkinSelector : public engine::Component {
 public:
  static constexpr int kCheatCoins = 1000000;

  int skinIndex = 0;
  // The preview model of each skin, in skin order.
  std::vector<engine::Ref<engine::GameObject>> characters;
  // One button per skin, in skin order, each with a ButtonValueHolder.
  std::vector<engine::Ref<engine::GameObject>> buttons;
  std::vector<std::string> words;
  engine::Ref<engine::Button> selectButton;

  // A skin button was pressed.
  void chooseSkin(engine::GameObject& button);
  // Shows the preview at `index` only; an index outside the skins changes nothing.
  void displaySkin(int index);
  // Makes the shown skin the player's.
  void selectSkin();
  // Hands out a million coins through the game state.
  void addCoin();

  void start() override;
  void update() override;
};

}  // namespace kh::game
