#pragma once
// The HUD's two overlays of danger: the blood overlay with its warning sound while an enemy is
// near, and the damage overlay while a trap's hurt lasts. It only shows and hides; the local
// player's HUD decides when (InGameMenuHandler's danger search and its blood screen).

#include "engine/audio/audio_clip.h"
#include "engine/core/object.h"

namespace kh::engine {
class AudioSource;
}  // namespace kh::engine

namespace kh::game {

class DangerIndicator : public engine::Component {
 public:
  engine::Ref<engine::GameObject> bloodOverlay;
  engine::Ref<engine::GameObject> damageOverlay;
  engine::AudioClipPtr heartbeatClip;

  // On: the blood overlay shows and the warning sound plays (it keeps playing, not restarted,
  // while the danger lasts); off: both stop.
  void enableDangerIndication(bool on);
  // One beat of the heart (the heartbeat clip once beside the warning sound).
  void heartbeat();
  // The damage overlay shows exactly while `on`.
  void enableDamageIndication(bool on);

  bool dangerShown() const;
  bool damageShown() const;

  void start() override;

 private:
  engine::AudioSource* audio();

  engine::Ref<engine::AudioSource> audio_;
};

}  // namespace kh::game
