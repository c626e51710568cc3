#pragma once
// The game-over summary on the escaping player's peer: the coins collected in the match, the
// coin bonus (100 per level unlocked on the map, read before this win unlocks the next) and the
// respawns, and, online, one more unlocked level of the map, at most 15. The bonus and the
// level are saved the moment the summary opens, once; the coins go through the game state's
// AddCoins, which saves them even where no coin counter listens.
//
// The map is the one being played (the room's "Scene", or the map of the active scene), not
// the game state's selectedMap, which only the level menu writes: a win must raise the counter
// of the map it was won on.

#include <optional>
#include <string>

#include "engine/core/object.h"
#include "engine/ui/graphics.h"

namespace kh::game {

// What one summary showed and saved.
struct GameOverSummary {
  int map = 0;
  int coinsCollected = 0;
  int coinBonus = 0;
  int respawns = 0;
  // The counter of the map when the summary opened, and the new one if this win raised it.
  int levelsBefore = 1;
  std::optional<int> levelUnlocked;
};

class GameOverManager : public engine::Component {
 public:
  static constexpr int kBonusPerLevel = 100;

  engine::Ref<engine::Text> coinsEarned;
  engine::Ref<engine::Text> coinBonus;
  engine::Ref<engine::Text> respawnAmt;
  // Levels unlocked on the current map when the summary opened.
  int mapNO = 0;

  // Fills the summary; `coinAmt` is the saved coin total at the start of the match.
  GameOverSummary gameOverData(int coinAmt);
  const std::optional<GameOverSummary>& summary() const { return summary_; }

  // The number of the map being played (see above).
  static int currentMap(engine::World& world);

 private:
  std::optional<GameOverSummary> summary_;
};

}  // namespace kh::game
