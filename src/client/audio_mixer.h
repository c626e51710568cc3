#pragma once
// The client's audio backend: the voices the World's AudioSystem starts, mixed to stereo in
// 3-D around a listener (the main camera). A positioned voice falls off with distance (full up
// to kNearDistance, then as kNearDistance / d, silent past kFarDistance) and pans by where it
// lies against the listener's right; music and effects have their own volumes. The World calls
// the backend on its thread and the sound device pulls mix() on its own, so every call locks.

#include <memory>
#include <mutex>
#include <unordered_map>

#include "client/sound_bank.h"
#include "engine/audio/audio_backend.h"
#include "engine/core/math.h"

namespace kh::client {

class AudioMixer : public engine::AudioBackend {
 public:
  static constexpr float kNearDistance = 1.5f;
  static constexpr float kFarDistance = 35;

  explicit AudioMixer(std::shared_ptr<SoundBank> bank, int outputRate = SoundBank::kRate);

  void startVoice(const engine::VoiceStart& voice) override;
  void stopVoice(engine::VoiceId id) override;
  void pauseVoice(engine::VoiceId id, bool paused) override;
  void updateVoice(engine::VoiceId id, engine::Vec3 position, float volume, float pitch) override;
  void setMasterVolume(float volume) override;

  void setListener(engine::Vec3 position, engine::Vec3 right);
  // The player's settings, each 0..1.
  void setVolumes(float master, float music, float effects);
  // Silences the output (a minimised window) without losing the voices' places.
  void setSuspended(bool suspended);

  // Adds `frames` stereo frames (left, right interleaved) into `out`, which it clears first.
  void mix(float* out, int frames);

  int voiceCount() const;
  // The gain of each ear for a voice at `position` of full volume (for tests).
  void earGains(engine::Vec3 position, float spatialBlend, float& left, float& right) const;

 private:
  struct Voice {
    std::shared_ptr<const Samples> samples;
    double cursor = 0;  // in samples of the clip
    engine::Vec3 position;
    float volume = 1, pitch = 1, spatialBlend = 0;
    bool loop = false, paused = false;
  };
  void gainsLocked(engine::Vec3 position, float spatialBlend, float& left, float& right) const;

  std::shared_ptr<SoundBank> bank_;
  const int rate_;
  mutable std::mutex mutex_;
  std::unordered_map<engine::VoiceId, Voice> voices_;
  engine::Vec3 listener_;
  engine::Vec3 right_ = engine::Vec3::right();
  float engineVolume_ = 1, master_ = 1, music_ = 1, effects_ = 1;
  bool suspended_ = false;
};

}  // namespace kh::client
