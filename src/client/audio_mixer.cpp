/*
 * Keeps a table of playing voices and adds them up into interleaved stereo on demand. The backend
 * calls only change the table or the volumes under mutex_; mix() reads them under the same lock,
 * moves each sounding voice's cursor on and works out its ear gains anew for every block. A voice
 * leaves the table through stopVoice() alone, even when its clip has run out.
 */
#include "client/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kh::client {

using engine::Vec3;

AudioMixer::AudioMixer(std::shared_ptr<SoundBank> bank, int outputRate)
    : bank_(bank ? std::move(bank) : std::make_shared<SoundBank>()), rate_(outputRate) {}

void AudioMixer::startVoice(const engine::VoiceStart& start) {
  // Made outside the lock: a first use synthesises the sound.
  auto samples = bank_->get(start.clipName);
  Voice v;
  v.samples = samples;
  v.cursor = std::max(0.0, start.offset) * samples->rate;
  // A loop may start at an offset beyond its end: 2.5 clip lengths in is the same place as 0.5.
  if (start.loop && !samples->data.empty())
    v.cursor = std::fmod(v.cursor, double(samples->data.size()));
  v.position = start.position;
  v.volume = std::clamp(start.volume, 0.0f, 1.0f);
  v.pitch = std::isfinite(start.pitch) && start.pitch > 0 ? start.pitch : 1;
  v.spatialBlend = std::clamp(start.spatialBlend, 0.0f, 1.0f);
  v.loop = start.loop;
  v.paused = start.startsPaused;
  std::lock_guard lock(mutex_);
  // Starting an id that is already playing replaces the old voice.
  voices_[start.id] = std::move(v);
}

void AudioMixer::stopVoice(engine::VoiceId id) {
  std::lock_guard lock(mutex_);
  voices_.erase(id);
}

void AudioMixer::pauseVoice(engine::VoiceId id, bool paused) {
  std::lock_guard lock(mutex_);
  if (auto it = voices_.find(id); it != voices_.end()) it->second.paused = paused;
}

void AudioMixer::updateVoice(engine::VoiceId id, Vec3 position, float volume, float pitch) {
  std::lock_guard lock(mutex_);
  if (auto it = voices_.find(id); it != voices_.end()) {
    it->second.position = position;
    it->second.volume = std::clamp(volume, 0.0f, 1.0f);
    if (std::isfinite(pitch) && pitch > 0) it->second.pitch = pitch;
  }
}

void AudioMixer::setMasterVolume(float volume) {
  std::lock_guard lock(mutex_);
  engineVolume_ = std::clamp(volume, 0.0f, 1.0f);
}

void AudioMixer::setListener(Vec3 position, Vec3 right) {
  std::lock_guard lock(mutex_);
  listener_ = position;
  // A right vector near zero has no direction to normalise, so the last good one stays.
  if (right.length() > 1e-4f) right_ = right.normalized();
}

void AudioMixer::setVolumes(float master, float music, float effects) {
  std::lock_guard lock(mutex_);
  master_ = std::clamp(master, 0.0f, 1.0f);
  music_ = std::clamp(music, 0.0f, 1.0f);
  effects_ = std::clamp(effects, 0.0f, 1.0f);
}

void AudioMixer::setSuspended(bool suspended) {
  std::lock_guard lock(mutex_);
  suspended_ = suspended;
}

int AudioMixer::voiceCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(voices_.size());
}

void AudioMixer::earGains(Vec3 position, float spatialBlend, float& left, float& right) const {
  std::lock_guard lock(mutex_);
  gainsLocked(position, spatialBlend, left, right);
}

// The caller must hold mutex_. It is not recursive, so mix() calls this and not earGains(), which
// would lock it again.
void AudioMixer::gainsLocked(Vec3 position, float spatialBlend, float& left, float& right) const {
  // A flat voice plays equally in both ears at the level of a centred one.
  constexpr float kCentre = 0.70710678f;
  const Vec3 to = position - listener_;
  const float d = to.length();
  float falloff = d <= kNearDistance ? 1 : kNearDistance / d;
  // The last 5 units fade to nothing, so a voice does not cut off at the edge: at d = 32.5 the
  // falloff of about 0.046 is halved.
  if (d > kFarDistance - 5) falloff *= std::clamp((kFarDistance - d) / 5, 0.0f, 1.0f);
  const float pan = d > 1e-4f ? std::clamp((to / d).dot(right_), -1.0f, 1.0f) : 0;
  // Constant-power panning: pan -1 gives angle 0 (left 1, right 0), pan 0 gives 45 degrees (0.707
  // each), pan 1 gives 90 degrees (right only).
  const float angle = (pan + 1) * std::numbers::pi_v<float> * 0.25f;
  const float l3 = std::cos(angle) * falloff, r3 = std::sin(angle) * falloff;
  left = kCentre + (l3 - kCentre) * spatialBlend;
  right = kCentre + (r3 - kCentre) * spatialBlend;
}

void AudioMixer::mix(float* out, int frames) {
  // Cleared before the suspended check, so that a suspended mixer hands out silence and not what
  // the buffer held.
  std::fill(out, out + 2 * std::max(frames, 0), 0.0f);
  std::lock_guard lock(mutex_);
  if (suspended_) return;
  for (auto it = voices_.begin(); it != voices_.end();) {
    Voice& v = it->second;
    const auto& data = v.samples->data;
    if (v.paused || data.empty()) {
      ++it;
      continue;
    }
    float left, right;
    gainsLocked(v.position, v.spatialBlend, left, right);
    const float gain = v.volume * engineVolume_ * master_ * (v.samples->music ? music_ : effects_);
    // Clip samples per output frame: a clip at 22050 played at pitch 1 into 44100 moves on by 0.5.
    const double step = double(v.pitch) * v.samples->rate / rate_;
    const double length = double(data.size());
    bool ended = false;
    for (int f = 0; f < frames; ++f) {
      if (v.cursor >= length) {
        if (!v.loop) {
          ended = true;
          break;
        }
        // The remainder is kept rather than starting from 0, which holds the loop's timing exact
        // when the step is fractional.
        v.cursor = std::fmod(v.cursor, length);
      }
      const auto i = static_cast<std::size_t>(v.cursor);
      const float frac = float(v.cursor - double(i));
      // Past the last sample a loop blends into its first one, and a one-shot into silence, so
      // neither reads beyond the data.
      const float next = i + 1 < data.size() ? data[i + 1] : (v.loop ? data[0] : 0.0f);
      const float sample = (data[i] + (next - data[i]) * frac) * gain;
      out[2 * f] += sample * left;
      out[2 * f + 1] += sample * right;
      v.cursor += step;
    }
    // A voice that ran out waits silent for the World to stop it.
    (void)ended;
    ++it;
  }
  // Only the sum is clamped; several loud voices together may pass 1 on the way.
  for (int i = 0; i < 2 * frames; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

}  // namespace kh::client
