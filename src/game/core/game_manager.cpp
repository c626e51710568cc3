#include "game/core/game_manager.h"

#include <stdexcept>

#include "game/core/match_events.h"
#include "game/core/network.h"
#include "game/core/saved_data.h"
#include "relay/client/client.h"

namespace kh::game {
namespace {

constexpr int kTargetFrameRate = 60;
constexpr int kLowMemoryMb = 2000;
constexpr int kLowestQualityLevel = 0;

// The result points into the room's own map, so callers convert it at once and do not keep it
// across a property change or a departure from the room.
const relay::Value* roomProperty(engine::World& world, std::string_view key) {
  relay::Client* client = networkClient(world);
  const relay::Room* room = client ? client->currentRoom() : nullptr;
  if (!room) return nullptr;
  auto it = room->properties.find(key);
  return it == room->properties.end() ? nullptr : &it->second;
}

void setRoomProperty(engine::World& world, std::string_view key, relay::Value value) {
  relay::Client* client = networkClient(world);
  if (!client || !client->inRoom()) return;
  client->setRoomProperties({{std::string(key), std::move(value)}});
}

void setPlayerProperty(engine::World& world, std::string_view key, relay::Value value) {
  relay::Client* client = networkClient(world);
  if (!client || !client->inRoom()) return;
  client->setLocalPlayerProperties({{std::string(key), std::move(value)}});
}

}  // namespace

void GameManager::onEnable() {
  // A duplicate must not touch the settings. The once-flag keeps a later re-enable from clearing
  // remoteConfigApplied, which would let another configuration flow overwrite the tuning.
  if (isDuplicate() || enabledOnce_) return;
  enabledOnce_ = true;
  remoteConfigApplied = false;
  engine::ApplicationSettings& settings = world().settings();
  settings.targetFrameRate = kTargetFrameRate;
  settings.loggingEnabled = false;
  // The comparison is strict: 1999 MB drops to the lowest level, 2000 MB keeps the level it has.
  if (settings.systemMemoryMb < kLowMemoryMb) settings.qualityLevel = kLowestQualityLevel;
  settings.neverSleep = true;
}

// Holds the World's coin-collected list; systems go after every object of their World.
struct CoinCollectedEvent : engine::WorldSystem {
  using WorldSystem::WorldSystem;
  AtomicEvent<int> event;
};

AtomicEvent<int>& GameManager::onCoinCollected() {
  engine::World* world = engine::World::current();
  // There is no list to fall back on without a World, and a reference cannot be null, hence the
  // exception.
  if (!world) throw std::logic_error("GameManager::OnCoinCollected outside a World");
  return onCoinCollected(*world);
}

AtomicEvent<int>& GameManager::onCoinCollected(engine::World& world) {
  return world.requireSystem<CoinCollectedEvent>().event;
}

void GameManager::addCoins(int amt) {
  AtomicEvent<int>& event = onCoinCollected(world());
  // A coin counter saves what it is told; where none listens (a map scene's counter is on the
  // hidden summary) the coins are saved here, so that nothing earned is lost.
  if (event.hasSubscribers()) {
    event.invoke(amt);
    return;
  }
  const int total = SavedData::of(world()).addCoins(amt);
  MatchEvents::emit(world(), "coins", {{"total", total}, {"added", amt}});
}

float GameManager::getRoomPropertyFloat(std::string_view key) const {
  const relay::Value* v = roomProperty(world(), key);
  return v ? v->asFloat() : 0.0f;
}

bool GameManager::getRoomPropertyBool(std::string_view key) const {
  const relay::Value* v = roomProperty(world(), key);
  return v ? v->asBool() : false;
}

int GameManager::getRoomPropertyInt(std::string_view key) const {
  // The stored type must match the getter: NoOfEnemies is kept as a float, so reading it here
  // gives 0.
  const relay::Value* v = roomProperty(world(), key);
  return v ? v->asInt() : 0;
}

double GameManager::getRoomPropertyDouble(std::string_view key) const {
  const relay::Value* v = roomProperty(world(), key);
  return v ? v->asDouble() : 0.0;
}

void GameManager::setPropertyInt(int val, std::string_view key) {
  // The braces refuse a narrowing conversion, so a platform with a wider int fails to build
  // instead of cutting the value.
  setRoomProperty(world(), key, relay::Value(std::int32_t{val}));
}

void GameManager::setPropertyBool(bool val, std::string_view key) {
  setRoomProperty(world(), key, relay::Value(val));
}

void GameManager::setPlayerPropertyInt(int val, std::string_view key) {
  setPlayerProperty(world(), key, relay::Value(std::int32_t{val}));
}

void GameManager::setPlayerPropertyBool(bool val, std::string_view key) {
  setPlayerProperty(world(), key, relay::Value(val));
}

}  // namespace kh::game
