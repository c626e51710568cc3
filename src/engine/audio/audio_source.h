#pragma once
// A component that plays clips from its object's position. Its main voice plays `clip` (play,
// stop, pause, loop); one-shots play beside it and end on their own. Playback runs on unscaled
// time and holds while the AudioSystem is paused. Disabling or destroying the source stops it.

#include "engine/audio/audio_backend.h"
#include "engine/audio/audio_clip.h"
#include "engine/core/world.h"

namespace kh::engine {

class AudioSystem;

class AudioSource : public Component {
 public:
  AudioSource() = default;
  explicit AudioSource(AudioClipPtr clip) : clip_(std::move(clip)) {}

  const AudioClipPtr& clip() const { return clip_; }
  // Changing the clip stops the main voice.
  void setClip(AudioClipPtr clip);

  // Plays `clip` from its start, replacing the main voice. Does nothing without a clip.
  void play();
  // Plays a clip once beside the main voice at volume × volumeScale.
  void playOneShot(const AudioClipPtr& clip, float volumeScale = 1);
  // Stops the main voice and the one-shots.
  void stop();
  void pause();
  void unPause();

  // The main voice is playing and not paused by pause().
  bool isPlaying() const;
  bool isPaused() const { return paused_ && mainVoice_ != 0; }
  // Seconds into the clip of the main voice; 0 when it does not play.
  double time() const;

  bool loop() const { return loop_; }
  void setLoop(bool loop) { loop_ = loop; }
  float volume() const { return volume_; }
  void setVolume(float volume);
  float pitch() const { return pitch_; }
  void setPitch(float pitch);
  float spatialBlend() const { return spatialBlend_; }
  void setSpatialBlend(float blend);
  // Starts playing `clip` each time the source is enabled.
  bool playOnAwake() const { return playOnAwake_; }
  void setPlayOnAwake(bool play) { playOnAwake_ = play; }

  void awake() override;
  void onEnable() override;
  void onDisable() override;

 private:
  friend class AudioSystem;
  AudioSystem& system();

  AudioClipPtr clip_;
  VoiceId mainVoice_ = 0;
  bool paused_ = false;
  bool loop_ = false;
  float volume_ = 1;
  float pitch_ = 1;
  float spatialBlend_ = 0;
  bool playOnAwake_ = false;
};

}  // namespace kh::engine
