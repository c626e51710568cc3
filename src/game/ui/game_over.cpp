#include "game/ui/game_over.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/core/world.h"
#include "game/core/game_manager.h"
#include "game/core/network.h"
#include "game/core/network_catalogue.h"
#include "game/core/saved_data.h"
#include "relay/client/client.h"

namespace kh::game {

int GameOverManager::currentMap(engine::World& world) {
  if (relay::Client* client = networkClient(world))
    if (const relay::Room* room = client->currentRoom()) {
      auto it = room->properties.find(room_keys::Scene);
      if (it != room->properties.end() && it->second.is<std::int32_t>()) return it->second.asInt();
    }
  const std::string& scene = world.activeSceneName();
  for (std::size_t i = 0; i < scenes::kMapScenes.size(); ++i)
    if (scenes::kMapScenes[i] == scene) return static_cast<int>(i);
  return GameManager::instance(world).selectedMap;
}

GameOverSummary GameOverManager::gameOverData(int coinAmt) {
  engine::World& w = world();
  GameManager& game = GameManager::instance(w);
  SavedData saved = SavedData::of(w);
  GameOverSummary s;
  s.map = currentMap(w);
  game.selectedMap = s.map;
  mapNO = saved.levelsEarned(s.map);
  s.levelsBefore = mapNO;
  relay::Client* client = networkClient(w);
  const bool offline = game.isOfflineMode || (client && client->offlineMode());
  if (!offline && mapNO < SavedData::kMaxLevels) {
    saved.unlockNextLevel(s.map);
    s.levelUnlocked = saved.levelsUnlocked(s.map);
  }
  s.coinsCollected = std::max(saved.coins() - coinAmt, 0);
  if (auto* t = coinsEarned.get())
    t->setText("Coins Collected: " + std::to_string(s.coinsCollected));
  const std::int64_t bonus = std::int64_t{mapNO} * kBonusPerLevel;
  s.coinBonus = static_cast<int>(std::min<std::int64_t>(bonus, std::numeric_limits<int>::max()));
  if (auto* t = coinBonus.get()) t->setText("Coin Bonus: " + std::to_string(s.coinBonus));
  // After the summary has read the total: the bonus is not "collected".
  game.addCoins(s.coinBonus);
  s.respawns = game.respawnTimes;
  if (auto* t = respawnAmt.get()) t->setText("Respawns: " + std::to_string(s.respawns));
  summary_ = s;
  return s;
}

}  // namespace kh::game
