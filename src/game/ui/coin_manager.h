#pragma once
// The coin counter of a scene that shows coins: it keeps the saved total, takes every coin the
// game state hands out while it is enabled, saves the new total at once and counts its text up
// to it over `animationTime` seconds. Totals stop at the largest int instead of wrapping round.

#include "engine/core/object.h"
#include "engine/tween/tween.h"
#include "engine/ui/graphics.h"
#include "game/core/atomic_event.h"

namespace kh::game {

class CoinManager : public engine::Component {
 public:
  static constexpr float kDefaultAnimationSeconds = 2;

  // The total as this counter knows it.
  int coins = 0;
  engine::Ref<engine::Text> textUi;
  float animationTime = kDefaultAnimationSeconds;

  void addCoins(int value);

  void awake() override;
  void onEnable() override;
  void onDisable() override;
  void start() override;

 private:
  void showNumber(int value);
  AtomicEvent<int>::Token subscription_ = 0;
};

// old + value, held to the int range.
int addCoinsSaturating(int old, int value);

}  // namespace kh::game
