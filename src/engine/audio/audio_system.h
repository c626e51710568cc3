#pragma once
// The audio of one World: every playing voice, the global pause (the game silences a peer by
// pausing all audio), master volume, sounds at a point and sound groups, and the backend that
// produces the sound. Voices advance on unscaled time after the animation phase.

#include <memory>
#include <string_view>
#include <vector>

#include "engine/audio/audio_backend.h"
#include "engine/audio/audio_clip.h"
#include "engine/audio/sound_group.h"
#include "engine/core/world.h"

namespace kh::engine {

class AudioSource;

class AudioSystem : public WorldSystem {
 public:
  explicit AudioSystem(World& world);
  ~AudioSystem() override;

  static AudioSystem& of(World& world) { return world.requireSystem<AudioSystem>(); }

  // Voices that play move to the new backend at their current time.
  void setBackend(std::shared_ptr<AudioBackend> backend);
  AudioBackend& backend() const { return *backend_; }

  // Holds every voice where it is until unpaused; voices started meanwhile start paused.
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  void setMasterVolume(float volume);
  float masterVolume() const { return masterVolume_; }

  // A fully positioned sound that plays once at a point, owned by no source.
  VoiceId playClipAtPoint(const AudioClipPtr& clip, Vec3 position, float volume = 1);

  void setSoundGroups(std::shared_ptr<const SoundGroupLibrary> library);
  const SoundGroupLibrary* soundGroups() const { return soundGroups_.get(); }
  // Plays a clip of the named group, picked with the World's random source, once at a point.
  // Returns the clip, or null for an unknown or empty group.
  AudioClipPtr playSoundGroup(std::string_view groupName, Vec3 position, float volume = 1);

  bool isVoiceActive(VoiceId id) const { return findVoice(id) != nullptr; }
  std::size_t activeVoiceCount() const { return voices_.size(); }

  void onLateUpdate(double dt) override;
  void onApplicationPause(bool paused) override;

 private:
  friend class AudioSource;

  struct Voice {
    VoiceId id = 0;
    Ref<AudioSource> source;  // null for a sound at a point
    AudioClipPtr clip;
    bool main = false;      // the source's main voice (follows its loop, volume and pitch)
    double elapsed = 0;     // seconds into the clip (of the current loop)
    float volumeScale = 1;  // of a one-shot, against the source volume
    float volume = 1;
    float pitch = 1;
    Vec3 position;
    std::uint64_t startFrame = 0;
    bool sourcePaused = false;
    bool backendPaused = false;
  };

  VoiceId start(AudioSource* source, const AudioClipPtr& clip, bool main, float volumeScale,
                Vec3 position, float volume);
  void stop(VoiceId id);
  void stopSource(const AudioSource& source);
  void setSourcePaused(VoiceId id, bool paused);
  void refreshPause(Voice& voice);
  const Voice* findVoice(VoiceId id) const;
  Voice* findVoice(VoiceId id);
  VoiceStart describe(const Voice& voice) const;
  bool holding() const { return paused_ || applicationPaused_; }

  std::shared_ptr<AudioBackend> backend_;
  std::shared_ptr<const SoundGroupLibrary> soundGroups_;
  std::vector<Voice> voices_;
  VoiceId nextVoice_ = 1;
  bool paused_ = false;
  bool applicationPaused_ = false;
  float masterVolume_ = 1;
};

}  // namespace kh::engine
