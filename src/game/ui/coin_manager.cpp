#include "game/ui/coin_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/world.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/saved_data.h"

namespace kh::game {

int addCoinsSaturating(int old, int value) {
  const long long sum = static_cast<long long>(old) + value;
  if (sum > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (sum < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(sum);
}

void CoinManager::awake() {
  // Loaded before the counter listens, so that coins handed out before its start count too.
  coins = SavedData::of(world()).coins();
}

void CoinManager::onEnable() {
  if (subscription_ == 0)
    subscription_ =
        GameManager::onCoinCollected(world()).subscribe([this](int amount) { addCoins(amount); });
}

void CoinManager::onDisable() {
  GameManager::onCoinCollected(world()).unsubscribe(subscription_);
  subscription_ = 0;
}

void CoinManager::start() {
  showNumber(coins);
}

void CoinManager::showNumber(int value) {
  if (auto* text = textUi.get()) text->setText(std::to_string(value));
}

void CoinManager::addCoins(int value) {
  const int old = coins;
  coins = addCoinsSaturating(old, value);
  SavedData::of(world()).saveCoins(coins);
  MatchEvents::emit(world(), "coins", {{"total", coins}, {"added", value}});
  engine::Ref<CoinManager> self(this);
  const int total = coins;
  // A float loses whole coins past 2^24: each step is held between the two totals, and the
  // last shows the exact one.
  const double low = std::min(old, total);
  const double high = std::max(old, total);
  engine::TweenSystem::of(world())
      .tweenFloat(static_cast<float>(old), static_cast<float>(total), animationTime,
                  [self, low, high](float shown) {
                    if (CoinManager* counter = self.get())
                      counter->showNumber(static_cast<int>(
                          std::clamp(std::floor(static_cast<double>(shown)), low, high)));
                  })
      .setTarget(gameObject())
      .onComplete([self, total] {
        if (CoinManager* counter = self.get()) counter->showNumber(total);
      });
}

}  // namespace kh::game
