#include "game/player/flash_light_manager.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_source.h"
#include "engine/core/world.h"
#include "engine/render/light.h"
#include "game/core/match_events.h"

namespace kh::game {

namespace {
// Below this much battery the light is at its weakest; from kFull up at its brightest.
constexpr float kLow = 10;
constexpr float kFull = 50;
}  // namespace

float FlashLightManager::getLightIntensity() const {
  if (batteryLife < kLow) return minIntensity;
  if (batteryLife >= kFull) return defaultIntensity_;
  return std::clamp(batteryLife / kBatteryUnits * defaultIntensity_, minIntensity, maxIntensity);
}

void FlashLightManager::init() {
  if (auto* l = light.get()) defaultIntensity_ = l->intensity();
  initialised_ = true;
}

void FlashLightManager::addBatteryLife() {
  batteryLife += kBatteryUnits;
  reportLevel();
  // A light in use whose drain had ended at an empty battery drains again.
  if (usingFlashLight_ && !draining()) updateBatteryLifeProcess();
}

void FlashLightManager::toggleFlashLight(bool state) {
  usingFlashLight_ = state;
}

void FlashLightManager::updateBatteryLifeProcess() {
  stopRoutine(drain_);
  if (usingFlashLight_ && autoReduce && isActiveAndEnabled())
    drain_ = startRoutine(updateBatteryLife());
}

engine::Routine FlashLightManager::updateBatteryLife() {
  while (batteryLife > kMinBatteryLife) {
    const auto dt = static_cast<float>(world().deltaTime());
    batteryLife = std::clamp(batteryLife - reduceSpeed * dt, kMinBatteryLife, maxBatteryLife);
    if (auto* l = light.get()) l->setIntensity(getLightIntensity());
    reportLevel();
    co_await engine::NextFrame{};
  }
}

// The level in tenths, each reached as the battery comes down to it: 0.9 from 90 units down.
int FlashLightManager::tenths() const {
  return static_cast<int>(std::ceil(getLifePercentage() * 10 - 1e-4f));
}

void FlashLightManager::reportLevel() {
  const int tenth = tenths();
  if (tenth == reportedTenth_) return;
  reportedTenth_ = tenth;
  MatchEvents::emit(world(), "battery", {{"level", tenth / 10.0}});
}

void FlashLightManager::awake() {
  if (!light) light = getComponent<engine::Light>();
  init();
  reportedTenth_ = tenths();
}

void FlashLightManager::start() {
  source_ = getComponent<engine::AudioSource>();
}

void FlashLightManager::onEnable() {
  if (!initialised_) return;
  toggleFlashLight(true);
  updateBatteryLifeProcess();
}

void FlashLightManager::onDisable() {
  toggleFlashLight(false);
  stopRoutine(drain_);
}

}  // namespace kh::game
