#pragma once
// The player's settings of the window: volumes, look sensitivity, full screen, resolution and
// language. They live in the World's save store: the sensitivity under the game's own saved key
// ("SensVal", so the pause menu's slider and the window agree), the rest in the store file
// "ClientSettings". A value that is missing takes its default; one that is unreadable or out of
// range takes its default and is named in the notes, as is a settings file the store found
// corrupt.

#include <string>
#include <vector>

#include "device/save_store.h"

namespace kh::client {

struct ClientSettings {
  static constexpr const char* kFile = "ClientSettings";

  float masterVolume = 0.8f;   // 0..1
  float musicVolume = 0.6f;    // 0..1
  float effectsVolume = 0.9f;  // 0..1
  float sensitivity = 0.5f;    // 0..1; 0.5 is the look speed the camera is tuned for
  bool fullScreen = false;
  int width = 1280;  // of the window when not full screen
  int height = 720;
  std::string language = "en";

  bool operator==(const ClientSettings&) const = default;

  // Reads the settings; `notes` gets one line per value or file that fell back to its default.
  static ClientSettings load(device::SaveStore& store, std::vector<std::string>& notes);
  // False when the store could not write every value.
  bool save(device::SaveStore& store) const;
};

}  // namespace kh::client
