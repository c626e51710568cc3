#include "game/ui/hud_danger.h"

#include "engine/audio/audio_source.h"

namespace kh::game {

void DangerIndicator::start() {
  audio();
}

engine::AudioSource* DangerIndicator::audio() {
  if (!audio_) audio_ = getComponent<engine::AudioSource>();
  return audio_.get();
}

void DangerIndicator::enableDangerIndication(bool on) {
  if (auto* overlay = bloodOverlay.get()) overlay->setActive(on);
  engine::AudioSource* source = audio();
  if (!source) return;
  if (on && !source->isPlaying())
    source->play();
  else if (!on && source->isPlaying())
    source->stop();
}

void DangerIndicator::heartbeat() {
  if (engine::AudioSource* source = audio(); source && heartbeatClip)
    source->playOneShot(heartbeatClip);
}

void DangerIndicator::enableDamageIndication(bool on) {
  if (auto* overlay = damageOverlay.get()) overlay->setActive(on);
}

bool DangerIndicator::dangerShown() const {
  const engine::GameObject* overlay = bloodOverlay.get();
  return overlay && overlay->activeSelf();
}

bool DangerIndicator::damageShown() const {
  const engine::GameObject* overlay = damageOverlay.get();
  return overlay && overlay->activeSelf();
}

}  // namespace kh::game
