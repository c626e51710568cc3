/*
 * Turns the component's settings into voices of the world's AudioSystem. The source remembers just
 * the id of its main voice, with 0 meaning none; one-shots are started without keeping their id
 * and are found again through their source when stop() runs. The system resets that id when the
 * main voice ends.
 */
#include "engine/audio/audio_source.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_system.h"

namespace kh::engine {

AudioSystem& AudioSource::system() {
  return AudioSystem::of(world());
}

void AudioSource::setClip(AudioClipPtr clip) {
  if (clip == clip_) return;
  if (mainVoice_) {
    system().stop(mainVoice_);
    mainVoice_ = 0;
  }
  clip_ = std::move(clip);
}

void AudioSource::play() {
  if (!isActiveAndEnabled()) return;
  AudioSystem& audio = system();
  // The old voice ends before the clip is checked, so playing without a clip still silences the
  // source.
  if (mainVoice_) audio.stop(mainVoice_);
  mainVoice_ = 0;
  paused_ = false;
  if (!clip_) return;
  mainVoice_ = audio.start(this, clip_, true, 1, transform().position(), volume_);
}

void AudioSource::playOneShot(const AudioClipPtr& clip, float volumeScale) {
  if (!clip || !isActiveAndEnabled()) return;
  // A non-finite scale counts as 1 and a negative one as 0.
  float scale = std::isfinite(volumeScale) ? std::max(0.0f, volumeScale) : 1.0f;
  // The product is capped at full volume: 0.5 with a scale of 3 gives 1, not 1.5.
  system().start(this, clip, false, scale, transform().position(), std::min(1.0f, volume_ * scale));
}

// Works without an AudioSystem in the world, in which case only the source's own state is reset.
void AudioSource::stop() {
  if (auto* audio = world().system<AudioSystem>()) audio->stopSource(*this);
  mainVoice_ = 0;
  paused_ = false;
}

// Holds the main voice only; one-shots play on.
void AudioSource::pause() {
  if (!mainVoice_) return;
  paused_ = true;
  system().setSourcePaused(mainVoice_, true);
}

void AudioSource::unPause() {
  if (!mainVoice_ || !paused_) return;
  paused_ = false;
  system().setSourcePaused(mainVoice_, false);
}

bool AudioSource::isPlaying() const {
  if (!mainVoice_ || paused_) return false;
  auto* audio = world().system<AudioSystem>();
  return audio && audio->isVoiceActive(mainVoice_);
}

double AudioSource::time() const {
  auto* audio = world().system<AudioSystem>();
  const auto* voice = audio ? audio->findVoice(mainVoice_) : nullptr;
  if (!voice) return 0;
  double length = voice->clip->length;
  if (!std::isfinite(length) || length <= 0) return 0;
  return std::min(voice->elapsed, length);
}

void AudioSource::setVolume(float volume) {
  // Non-finite input leaves the current volume as it is.
  if (std::isfinite(volume)) volume_ = std::clamp(volume, 0.0f, 1.0f);
}

void AudioSource::setPitch(float pitch) {
  // Pitch 0 holds a voice; a negative pitch (playing backwards) is not supported.
  if (std::isfinite(pitch)) pitch_ = std::clamp(pitch, 0.0f, 3.0f);
}

void AudioSource::setSpatialBlend(float blend) {
  if (std::isfinite(blend)) spatialBlend_ = std::clamp(blend, 0.0f, 1.0f);
}

void AudioSource::awake() {
  // Made now rather than at the first play, which may come from inside another system's hook.
  AudioSystem::of(world());
}

void AudioSource::onEnable() {
  if (playOnAwake_ && clip_) play();
}

void AudioSource::onDisable() {
  stop();
}

}  // namespace kh::engine
