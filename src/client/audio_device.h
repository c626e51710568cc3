#pragma once
// The sound card: SDL's audio output pulling stereo frames from an AudioMixer on SDL's thread.
// Without an output (no sound server, a machine with no card) it says so once and the game
// plays on silently.

#include <memory>
#include <string>

#include "client/audio_mixer.h"

namespace kh::client {

class AudioDevice {
 public:
  // Null, with the reason, when no output opens.
  static std::unique_ptr<AudioDevice> open(std::shared_ptr<AudioMixer> mixer, std::string& error);
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  void pause(bool paused);

 private:
  AudioDevice() = default;
  static void callback(void* self, unsigned char* stream, int bytes);
  std::shared_ptr<AudioMixer> mixer_;
  unsigned device_ = 0;
};

}  // namespace kh::client
