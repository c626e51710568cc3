#pragma once
// The HUD driver on every player character. On the local player's own copy it keeps the stone
// counter, switches between the weapon and the stone panels, shows the hide menu, looks for
// enemies near the player once a second (the danger overlay), shows the blood screen of a trap
// hit and opens the game-over summary; on the copies of the other players it shows the name tag
// with the owner's nickname, escaped so that no nickname styles anyone's screen. Where the World
// has a DangerWatch (a map scene makes one) the overlay and the heartbeat follow it every frame,
// and the HUD's own once-a-second search stands aside. Operations
// that concern the local player do nothing on the other copies.

#include <cstdint>
#include <optional>

#include "engine/core/layers.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/ui/graphics.h"
#include "game/ui/game_over.h"

namespace kh::game {

class DangerIndicator;
class ReferenceHolder;

class InGameMenuHandler : public engine::Component {
 public:
  static constexpr float kDangerRadius = 10;
  // An enemy further above or below the player than this along its up axis is on another
  // floor.
  static constexpr float kOtherFloor = 3;
  static constexpr double kFirstSearch = 2;
  static constexpr double kSearchEvery = 1;
  static constexpr float kSensitivityScale = 4;
  // Above this the stone counter shows "∞".
  static constexpr int kEndlessStones = 1000;

  // The stone count last shown; the counter keeps the text laid out until the count changes.
  int stoneCache = 11;
  // The name tag above another player's character; its parent object is the tag's frame.
  engine::Ref<engine::Text> nameDisplayText;
  engine::LayerMask enemyMask = engine::layerBit(engine::layers::kEnemy);
  // The saved coin total when the match started here.
  int coins = 0;

  void weaponPickedUp(bool state);
  void displayHideMenu();
  void hideHideMenu();
  void enableDisableName(bool shown);
  void showOrHideBloodScreen(bool shown);
  void searchForEnemy();
  // Opens the summary once; later calls do nothing.
  void gameOver();

  // This copy is the local player's (known from its first frame on).
  bool mine() const { return mine_; }
  bool nameShown() const;
  const std::optional<GameOverSummary>& summary() const { return summary_; }

  void awake() override;
  void start() override;
  void update() override;

 private:
  engine::Routine setUp();
  ReferenceHolder* hub();
  DangerIndicator* danger();
  void showNameFrame(bool shown);
  void followDangerWatch();

  engine::Ref<ReferenceHolder> referenceHolder_;
  engine::Ref<DangerIndicator> dangerIndicator_;
  bool mine_ = false;
  std::uint64_t beatsHeard_ = 0;
  std::optional<GameOverSummary> summary_;
};

}  // namespace kh::game
