/*
 * Opens the default SDL output as stereo floats and lets SDL's callback fill it from the mixer,
 * which the device shares ownership of.
 */
#include "client/audio_device.h"

#include <SDL.h>

namespace kh::client {

std::unique_ptr<AudioDevice> AudioDevice::open(std::shared_ptr<AudioMixer> mixer,
                                               std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("no sound output (") + SDL_GetError() + "); playing silently";
    return nullptr;
  }
  std::unique_ptr<AudioDevice> device(new AudioDevice());
  device->mixer_ = std::move(mixer);
  SDL_AudioSpec want{}, have{};
  want.freq = SoundBank::kRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &AudioDevice::callback;
  want.userdata = device.get();
  // No format changes are allowed (the last 0), so SDL converts where needed and the callback can
  // count on float stereo.
  device->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!device->device_) {
    error = std::string("no sound output (") + SDL_GetError() + "); playing silently";
    // The destructor skips a device_ of 0, so the subsystem is released here.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  // SDL opens devices paused; sound starts only now, with mixer_ already set.
  SDL_PauseAudioDevice(device->device_, 0);
  return device;
}

AudioDevice::~AudioDevice() {
  if (device_) {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void AudioDevice::pause(bool paused) {
  if (device_) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioDevice::callback(void* self, unsigned char* stream, int bytes) {
  auto* device = static_cast<AudioDevice*>(self);
  // A stereo frame is two floats, 8 bytes: 8192 bytes ask for 1024 frames.
  device->mixer_->mix(reinterpret_cast<float*>(stream), bytes / int(2 * sizeof(float)));
}

}  // namespace kh::client
