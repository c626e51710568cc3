#pragma once
// A sound asset as the engine sees it: a name and a length. The sample data lives with the
// output backend of the windowed client.

#include <memory>
#include <string>

namespace kh::engine {

struct AudioClip {
  std::string name;
  double length = 0;  // seconds at pitch 1
};

using AudioClipPtr = std::shared_ptr<const AudioClip>;

inline AudioClipPtr makeAudioClip(std::string name, double lengthSeconds) {
  return std::make_shared<const AudioClip>(AudioClip{std::move(name), lengthSeconds});
}

}  // namespace kh::engine
