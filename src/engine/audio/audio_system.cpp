/*
 * Owns the list of sounding voices and keeps the backend in step with it. start() announces a
 * voice and appends it, onLateUpdate() follows its source, advances its clock and removes it at
 * the end of its clip, and the stop functions remove it early. Whoever removes a voice tells the
 * backend first. The system's own clock decides when a clip is over, and the backend is never
 * asked.
 */
#include "engine/audio/audio_system.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_source.h"

namespace kh::engine {

namespace {

float clampOr(float value, float lo, float hi, float fallback) {
  return std::isfinite(value) ? std::clamp(value, lo, hi) : fallback;
}

// A missing, negative or non-finite length becomes 0, which makes a voice that does not loop end
// at its first advance.
double clipLength(const AudioClip& clip) {
  return std::isfinite(clip.length) && clip.length > 0 ? clip.length : 0;
}

}  // namespace

void SoundGroupLibrary::add(std::string name, std::vector<AudioClipPtr> clips, float volume) {
  // Dropping null clips here lets playSoundGroup() use whichever entry it draws without checking
  // it.
  std::erase(clips, nullptr);
  // The name is copied because the next line moves it into the key. An existing group of that name
  // is replaced.
  SoundGroup group{name, std::move(clips), clampOr(volume, 0, 1, 1)};
  groups_[std::move(name)] = std::move(group);
}

const SoundGroup* SoundGroupLibrary::find(std::string_view name) const {
  auto it = groups_.find(name);
  return it == groups_.end() ? nullptr : &it->second;
}

AudioSystem::AudioSystem(World& world)
    : WorldSystem(world), backend_(std::make_shared<SilentAudioBackend>()) {}

AudioSystem::~AudioSystem() {
  for (auto& voice : voices_) backend_->stopVoice(voice.id);
}

// Moves running voices to another backend: they are stopped on the old one while it is still held,
// then started on the new one from their current offset and pause state. Null selects silence, so
// backend_ can be used without a check.
void AudioSystem::setBackend(std::shared_ptr<AudioBackend> backend) {
  if (!backend) backend = std::make_shared<SilentAudioBackend>();
  for (auto& voice : voices_) backend_->stopVoice(voice.id);
  backend_ = std::move(backend);
  backend_->setMasterVolume(masterVolume_);
  for (auto& voice : voices_) backend_->startVoice(describe(voice));
}

void AudioSystem::setPaused(bool paused) {
  paused_ = paused;
  for (auto& voice : voices_) refreshPause(voice);
}

void AudioSystem::onApplicationPause(bool paused) {
  // A phone app sent to the background goes quiet; coming back must not undo the game's pause.
  applicationPaused_ = paused;
  for (auto& voice : voices_) refreshPause(voice);
}

void AudioSystem::setMasterVolume(float volume) {
  // A non-finite value keeps the current master volume.
  masterVolume_ = clampOr(volume, 0, 1, masterVolume_);
  backend_->setMasterVolume(masterVolume_);
}

void AudioSystem::setSoundGroups(std::shared_ptr<const SoundGroupLibrary> library) {
  soundGroups_ = std::move(library);
}

VoiceId AudioSystem::playClipAtPoint(const AudioClipPtr& clip, Vec3 position, float volume) {
  if (!clip) return 0;
  return start(nullptr, clip, false, 1, position, clampOr(volume, 0, 1, 1));
}

AudioClipPtr AudioSystem::playSoundGroup(std::string_view groupName, Vec3 position, float volume) {
  const SoundGroup* group = soundGroups_ ? soundGroups_->find(groupName) : nullptr;
  if (!group || group->clips.empty()) {
    world().log(Log::Level::Warning,
                "audio: no sound group '" + std::string(groupName) + "' with clips");
    return nullptr;
  }
  const int count = static_cast<int>(group->clips.size());
  const AudioClipPtr& clip = group->clips[world().random().intExclusive(0, count)];
  // The caller's volume and the group's multiply: 0.5 in a group at 0.5 plays at 0.25.
  playClipAtPoint(clip, position, clampOr(volume, 0, 1, 1) * group->volume);
  return clip;
}

VoiceStart AudioSystem::describe(const Voice& voice) const {
  VoiceStart start;
  start.id = voice.id;
  start.clipName = voice.clip->name;
  start.clipLength = clipLength(*voice.clip);
  // Wraps the elapsed time into the clip, so 5.5 seconds into a 2 second clip gives 1.5. The
  // length test avoids fmod by zero, which yields NaN.
  start.offset = start.clipLength > 0 ? std::fmod(voice.elapsed, start.clipLength) : 0;
  start.time = world().unscaledTime();
  start.position = voice.position;
  start.volume = voice.volume;
  start.pitch = voice.pitch;
  start.startsPaused = voice.backendPaused;
  if (const AudioSource* source = voice.source.get()) {
    start.spatialBlend = source->spatialBlend();
    start.loop = voice.main && source->loop();
    start.sourceName = source->gameObject().name();
  } else {
    // A sound without a source exists only at its point in the world, so it is fully positioned.
    start.spatialBlend = 1;
  }
  start.oneShot = !voice.main;
  return start;
}

VoiceId AudioSystem::start(AudioSource* source, const AudioClipPtr& clip, bool main,
                           float volumeScale, Vec3 position, float volume) {
  Voice voice;
  voice.id = nextVoice_++;
  voice.source = source;
  voice.clip = clip;
  voice.main = main;
  voice.volumeScale = volumeScale;
  voice.volume = volume;
  voice.pitch = source ? source->pitch() : 1;
  voice.position = position;
  voice.startFrame = world().frameCount();
  // Set before describe(), which copies it into startsPaused; a voice started during a pause thus
  // begins held.
  voice.backendPaused = holding();
  backend_->startVoice(describe(voice));
  voices_.push_back(std::move(voice));
  // The id is read from the list because the local voice has been moved from.
  return voices_.back().id;
}

void AudioSystem::stop(VoiceId id) {
  auto it =
      std::find_if(voices_.begin(), voices_.end(), [id](const Voice& v) { return v.id == id; });
  if (it == voices_.end()) return;
  backend_->stopVoice(id);
  voices_.erase(it);
}

// Matches by source rather than by id, so one-shots end along with the main voice.
void AudioSystem::stopSource(const AudioSource& source) {
  std::erase_if(voices_, [&](const Voice& v) {
    if (v.source.get() != &source) return false;
    backend_->stopVoice(v.id);
    return true;
  });
}

void AudioSystem::setSourcePaused(VoiceId id, bool paused) {
  if (Voice* voice = findVoice(id)) {
    voice->sourcePaused = paused;
    refreshPause(*voice);
  }
}

// A voice is held by the system or by its own source, and resumes when neither holds it. Lifting
// the system's pause therefore leaves a voice silent if its source was paused too. The backend
// hears only about changes.
void AudioSystem::refreshPause(Voice& voice) {
  bool paused = holding() || voice.sourcePaused;
  if (paused == voice.backendPaused) return;
  voice.backendPaused = paused;
  backend_->pauseVoice(voice.id, paused);
}

const AudioSystem::Voice* AudioSystem::findVoice(VoiceId id) const {
  for (const auto& voice : voices_)
    if (voice.id == id) return &voice;
  return nullptr;
}

AudioSystem::Voice* AudioSystem::findVoice(VoiceId id) {
  // Casting const away is fine because this overload runs on a non-const system.
  return const_cast<Voice*>(static_cast<const AudioSystem*>(this)->findVoice(id));
}

void AudioSystem::onLateUpdate(double) {
  // Audio runs on real time: slow motion and a stopped game clock do not stretch sounds.
  const double dt = world().time().unscaledDeltaTime;
  const std::uint64_t frame = world().frameCount();
  std::erase_if(voices_, [&](Voice& voice) {
    AudioSource* source = voice.source.get();
    // Only main voices end with their source; a one-shot without one plays on at its last
    // position.
    if (!voice.source.get() && voice.main) {  // the source went away without stopping us
      backend_->stopVoice(voice.id);
      return true;
    }
    bool loop = voice.main && source && source->loop();
    if (source) {
      voice.pitch = source->pitch();
      // A one-shot keeps the volume it started with, while pitch and position follow the source
      // for both kinds.
      voice.volume = voice.main ? source->volume() : voice.volume;
      voice.position = source->transform().position();
      backend_->updateVoice(voice.id, voice.position, voice.volume, voice.pitch);
    }
    // A voice started in this frame has not played yet.
    if (voice.backendPaused || voice.startFrame == frame) return false;
    // Pitch scales the speed through the clip: 0.02 seconds at pitch 1.5 advance it by 0.03, and
    // pitch 0 leaves it where it is.
    voice.elapsed += dt * voice.pitch;
    const double length = clipLength(*voice.clip);
    // A looping voice keeps its time within the current cycle, so switching looping off lets
    // that cycle finish.
    if (loop && length > 0) voice.elapsed = std::fmod(voice.elapsed, length);
    if (loop || voice.elapsed < length) return false;
    backend_->stopVoice(voice.id);
    // Clears the id so the source no longer refers to a voice that is gone.
    if (voice.main && source) source->mainVoice_ = 0;
    return true;
  });
}

}  // namespace kh::engine
