/*
 * Records what a backend is told, so it can be inspected later. Starts and stops go into
 * append-only lists, while a map keyed by voice id holds the pause state and position of live
 * voices.
 */
#include "engine/audio/audio_backend.h"

namespace kh::engine {

void RecordingAudioBackend::startVoice(const VoiceStart& voice) {
  played_.push_back({voice.id, voice.time, voice.clipName, voice.position, voice.volume,
                     voice.spatialBlend, voice.sourceName, voice.loop, voice.oneShot,
                     voice.startsPaused});
  voices_[voice.id] = {voice.startsPaused, voice.position};
}

void RecordingAudioBackend::stopVoice(VoiceId id) {
  // Only a voice still in the map is logged, so a repeated stop adds no second entry.
  if (voices_.erase(id)) stopped_.push_back(id);
}

void RecordingAudioBackend::pauseVoice(VoiceId id, bool paused) {
  auto it = voices_.find(id);
  if (it != voices_.end()) it->second.paused = paused;
}

void RecordingAudioBackend::updateVoice(VoiceId id, Vec3 position, float, float) {
  auto it = voices_.find(id);
  if (it != voices_.end()) it->second.position = position;
}

bool RecordingAudioBackend::isPaused(VoiceId id) const {
  auto it = voices_.find(id);
  return it != voices_.end() && it->second.paused;
}

Vec3 RecordingAudioBackend::position(VoiceId id) const {
  auto it = voices_.find(id);
  return it == voices_.end() ? Vec3{} : it->second.position;
}

// Empties the history only; live voices and the master volume stay.
void RecordingAudioBackend::clear() {
  played_.clear();
  stopped_.clear();
}

}  // namespace kh::engine
