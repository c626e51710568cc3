#pragma once
// A player's footsteps. A step sounds at most every 0.3 s, so a walk of any cadence gives one
// step per 0.3 s; each step is a random clip other than the one played last (the last one is
// kept at the front of the list and never picked), at a random volume. Other players' steps are
// quieter (0.1) than the local player's. The clips follow the surface underfoot: the material of
// what the character stands on picks its own list, else the default one.
//
// The character steps by itself while it walks on the ground (its locomotion moves it); a scene
// may call footStep() from an animation event instead. A list with fewer than two clips plays
// nothing: there is no clip besides the last one to pick.

#include <map>
#include <string>
#include <vector>

#include "engine/audio/audio_clip.h"
#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/random.h"
#include "engine/core/routine.h"

namespace kh::engine {
class AudioSource;
}  // namespace kh::engine

namespace kh::game {

class FootstepHandler : public engine::Component {
 public:
  static constexpr double kStepSeconds = 0.3;
  static constexpr float kRemoteVolume = 0.1f;
  // Slower than this (metres per second) is standing.
  static constexpr float kWalkingSpeed = 0.2f;

  float minVolume = 0.3f;
  float maxVolume = 0.3f;
  std::vector<engine::AudioClipPtr> footstepSounds;
  // By the material name of the surface underfoot ("Floor", "Stairs", "Wood", ...).
  std::map<std::string, std::vector<engine::AudioClipPtr>, std::less<>> surfaceSounds;
  // Steps by itself while the character walks.
  bool stepWhileWalking = true;

  bool isAudioPlaying() const { return isAudioPlaying_; }
  // The material name of what the character stands on; empty when nothing is found.
  std::string surfaceUnderfoot() const;

  void footStep();

  void awake() override;
  void start() override;
  void update() override;

 private:
  engine::Routine stepGuard();
  std::vector<engine::AudioClipPtr>& clipsFor(const std::string& surface);

  engine::Ref<engine::AudioSource> audioSrc_;
  bool isAudioPlaying_ = false;
  engine::Vec3 lastPosition_;
  // Its own draws, so that steps leave the World's random source to the game's rules.
  engine::Random random_;
};

}  // namespace kh::game
