#pragma once
// Named groups of interchangeable clips ("footstep", "door slam"): playing a group picks one of
// its clips at random. A library is immutable once built and can be shared by several Worlds.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio/audio_clip.h"

namespace kh::engine {

struct SoundGroup {
  std::string name;
  std::vector<AudioClipPtr> clips;
  float volume = 1;
};

class SoundGroupLibrary {
 public:
  // Replaces a group of the same name. Empty clip entries are dropped.
  void add(std::string name, std::vector<AudioClipPtr> clips, float volume = 1);
  const SoundGroup* find(std::string_view name) const;
  std::size_t size() const { return groups_.size(); }

 private:
  std::map<std::string, SoundGroup, std::less<>> groups_;
};

}  // namespace kh::engine
