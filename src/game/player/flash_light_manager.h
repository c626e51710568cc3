#pragma once
// The player's flashlight: a light whose intensity fades as its battery drains. The battery
// drains while the light is in use, which is while its object is active: switching the
// flashlight on and off (the HUD's torch switch, key L) is switching the object. Each step of the
// drain is one frame; at 0 the drain ends and the light keeps its last (lowest) intensity.
// Each change of the battery level by a tenth is a match event ("battery", level) on this peer.

#include "engine/audio/audio_clip.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"

namespace kh::engine {
class AudioSource;
class Light;
}  // namespace kh::engine

namespace kh::game {

class FlashLightManager : public engine::Component {
 public:
  static constexpr float kMinBatteryLife = 0;
  // What one battery adds.
  static constexpr float kBatteryUnits = 100;

  bool autoReduce = true;
  float reduceSpeed = 1;  // battery units per second
  float maxIntensity = 7;
  float minIntensity = 1;
  float maxBatteryLife = 100000;
  engine::AudioClipPtr onSound, offSound;
  float batteryLife = 0;
  engine::Ref<engine::Light> light;

  // The battery in batteries: 1 is one full battery.
  float getLifePercentage() const { return batteryLife / kBatteryUnits; }
  float getLightIntensity() const;
  bool usingFlashLight() const { return usingFlashLight_; }
  float defaultIntensity() const { return defaultIntensity_; }
  bool draining() const { return drain_.running(); }

  void init();
  // One battery more (the next drain step clamps to maxBatteryLife).
  void addBatteryLife();
  void toggleFlashLight(bool state);
  // Stops the drain and, while the light is in use and drains, starts it again.
  void updateBatteryLifeProcess();
  // Kept for the switch of a scene that wires it: the state of the object is the switch.
  void switchLight() {}

  void awake() override;
  void start() override;
  void onEnable() override;
  void onDisable() override;

 private:
  engine::Routine updateBatteryLife();
  // The battery event when the level crossed a tenth since the last one.
  void reportLevel();
  int tenths() const;

  engine::Ref<engine::AudioSource> source_;
  bool usingFlashLight_ = false;
  bool initialised_ = false;
  engine::RoutineHandle drain_;
  float defaultIntensity_ = 0;
  int reportedTenth_ = -1;
};

}  // namespace kh::game
