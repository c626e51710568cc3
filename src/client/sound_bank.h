#pragma once
// The game's sounds, generated when first asked for (no recorded audio): footsteps by surface,
// doors, drawers, pick-ups, the generator's hum, the heartbeat, the enemies, shots, stones and
// a music drone. A clip is found by its name's words ("Footstep_Wood", "DoorOpen", "Dedoro
// growl"); a name that matches nothing gets a soft click, so a new clip is heard at once.
// Synthesis takes its noise from a hash of the sample index: the same samples on every run.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kh::client {

struct Samples {
  std::vector<float> data;  // mono, -1..1
  int rate = 44100;
  bool music = false;  // follows the music volume, else the effects volume
  double seconds() const { return double(data.size()) / double(rate); }
};

class SoundBank {
 public:
  static constexpr int kRate = 44100;

  // The samples of a clip name, made on first use. Safe from any thread.
  std::shared_ptr<const Samples> get(std::string_view clipName);
  // Which generated sound a name maps to ("footstep-wood", "door-open", ..., "click").
  static std::string soundFor(std::string_view clipName);
  // Every generated sound's name.
  static const std::vector<std::string>& soundNames();

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Samples>, std::less<>> bySound_;
};

// Makes one generated sound by its name from soundNames().
Samples synthesize(std::string_view sound);

}  // namespace kh::client
