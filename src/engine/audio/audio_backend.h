#pragma once
// Where voices go: the AudioSystem decides what plays and for how long, a backend turns that
// into sound. The silent backend is the default; tests use the recording one.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/math.h"

namespace kh::engine {

using VoiceId = std::uint64_t;

struct VoiceStart {
  VoiceId id = 0;
  std::string clipName;
  double clipLength = 0;
  double offset = 0;  // seconds into the clip to start from
  double time = 0;    // unscaled World time of the start
  Vec3 position;
  float volume = 1;
  float pitch = 1;
  float spatialBlend = 0;  // 0: flat, 1: fully positioned in the world
  bool loop = false;
  bool oneShot = false;
  bool startsPaused = false;
  std::string sourceName;  // object of the playing source; "" for a sound at a point
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual void startVoice(const VoiceStart& voice) = 0;
  // Called when a voice is stopped or has played to its end.
  virtual void stopVoice(VoiceId id) = 0;
  virtual void pauseVoice(VoiceId id, bool paused) = 0;
  virtual void updateVoice(VoiceId id, Vec3 position, float volume, float pitch) {
    (void)id, (void)position, (void)volume, (void)pitch;
  }
  virtual void setMasterVolume(float volume) { (void)volume; }
};

class SilentAudioBackend : public AudioBackend {
 public:
  void startVoice(const VoiceStart&) override {}
  void stopVoice(VoiceId) override {}
  void pauseVoice(VoiceId, bool) override {}
};

struct PlayedSound {
  VoiceId voice = 0;
  double time = 0;
  std::string clip;
  Vec3 position;
  float volume = 1;
  float spatialBlend = 0;
  std::string source;
  bool loop = false;
  bool oneShot = false;
  bool startedPaused = false;
};

// Keeps a list of everything played and the state of every voice.
class RecordingAudioBackend : public AudioBackend {
 public:
  void startVoice(const VoiceStart& voice) override;
  void stopVoice(VoiceId id) override;
  void pauseVoice(VoiceId id, bool paused) override;
  void updateVoice(VoiceId id, Vec3 position, float volume, float pitch) override;
  void setMasterVolume(float volume) override { masterVolume_ = volume; }

  const std::vector<PlayedSound>& played() const { return played_; }
  const std::vector<VoiceId>& stopped() const { return stopped_; }
  bool isActive(VoiceId id) const { return voices_.count(id) != 0; }
  bool isPaused(VoiceId id) const;
  std::size_t activeCount() const { return voices_.size(); }
  // Last known position of an active voice.
  Vec3 position(VoiceId id) const;
  float masterVolume() const { return masterVolume_; }
  void clear();

 private:
  struct Live {
    bool paused = false;
    Vec3 position;
  };
  std::vector<PlayedSound> played_;
  std::vector<VoiceId> stopped_;
  std::unordered_map<VoiceId, Live> voices_;
  float masterVolume_ = 1;
};

}  // namespace kh::engine
