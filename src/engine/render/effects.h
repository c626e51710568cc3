#pragma once
// Small visual effects: the outline highlight of interactable things and particle emitters.

#include "engine/core/math.h"
#include "engine/core/object.h"

namespace kh::engine {

// Draws an outline around the object's renderers while enabled.
class Outline : public Component {
 public:
  Outline() = default;
  Outline(Color color, float width) : color_(color), width_(width) {}

  Color color() const { return color_; }
  void setColor(Color color) { color_ = color; }
  // Width in pixels; never negative.
  float width() const { return width_; }
  void setWidth(float width) { width_ = width > 0 ? width : 0; }
  // Switching the highlight on and off is enabling and disabling the component.
  bool shown() const { return isActiveAndEnabled(); }

 private:
  Color color_ = Color::white();
  float width_ = 2;
};

// A particle emitter. The engine keeps only its state; the client animates and draws particles.
class ParticleSystem : public Component {
 public:
  Color startColor() const { return startColor_; }
  void setStartColor(Color color) { startColor_ = color; }
  bool emissionEnabled() const { return emissionEnabled_; }
  void setEmissionEnabled(bool enabled) { emissionEnabled_ = enabled; }
  bool playOnAwake() const { return playOnAwake_; }
  void setPlayOnAwake(bool play) { playOnAwake_ = play; }

  void play() { playing_ = true; }
  void stop() { playing_ = false; }
  bool isPlaying() const { return playing_; }
  // Particles come out only while playing with emission on.
  bool isEmitting() const { return playing_ && emissionEnabled_ && isActiveAndEnabled(); }

  void awake() override {
    if (playOnAwake_) playing_ = true;
  }

 private:
  Color startColor_ = Color::white();
  bool emissionEnabled_ = true;
  bool playOnAwake_ = true;
  bool playing_ = false;
};

}  // namespace kh::engine
