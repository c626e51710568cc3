#pragma once
// A bot's hands on its peer's player: the on-screen stick, the look drag and finger taps at
// screen positions, exactly what a person at the controls has. The character moves only through
// its locomotion, the view turns only through the camera's look input, and a tap reaches the
// game as one of the input system's finger taps, which the game turns into a camera ray.
//
// It never writes a transform and never calls the game's interaction code: what a tap hits is
// the game's business. It may read the World (where the character and its camera are) to aim.

#include <cstdint>
#include <optional>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/world.h"
#include "engine/input/input_system.h"
#include "engine/physics/physics_world.h"

namespace kh::engine {
class Camera;
}  // namespace kh::engine

namespace kh::kit {
class CameraController;
class CharacterInput;
class CharacterLocomotion;
}  // namespace kh::kit

namespace kh::game {
class SpawnManager;
}  // namespace kh::game

namespace kh::bots {

// How a tap finds its target: the reach and the layers of the game's camera ray.
struct TapRay {
  float reach = 0;
  engine::LayerMask mask = 0;
  // The game's own: what its interaction dispatcher casts.
  static TapRay standard();
};

class PlayerControls {
 public:
  // The finger the bot taps with; the mouse stands in for finger 0.
  static constexpr int kTapFinger = 7;
  // Fastest turn of the view, in degrees per second: quick, but a hand's speed.
  static constexpr float kMaxTurnRate = 540;

  explicit PlayerControls(engine::World& world) : world_(world) {}

  // Finds this peer's own character, its input and camera. False (and every control a no-op)
  // while there is none: no map, not spawned yet, a mirror only.
  bool attach();
  bool attached() const { return character_.get() != nullptr; }
  engine::GameObject* character() const { return character_.get(); }
  kit::CharacterLocomotion* locomotion() const { return locomotion_.get(); }

  engine::Vec3 feet() const;
  // Where the camera looks from, and its yaw and pitch (positive pitch looks down).
  engine::Vec3 eye() const;
  float yaw() const;
  float pitch() const;

  // The on-screen stick, x right and y forward; held until changed.
  void steer(engine::Vec2 stick);
  engine::Vec2 stick() const { return stick_; }
  // Turns the view toward `point` by what the turn rate allows this frame (`dt` seconds); the
  // look input goes through the character's input. Returns the angle left to turn, in degrees.
  float lookAt(engine::Vec3 point, double dt);
  // Yaw only, toward a horizontal direction; the pitch eases back to level.
  float faceDirection(engine::Vec3 direction, double dt);

  // The screen pixel of a world point seen by the player's camera; none when it lies behind the
  // camera or off the screen.
  std::optional<engine::Vec2> screenPoint(engine::Vec3 point) const;
  // What the game's ray through that pixel would meet first, cast the way the game casts it.
  std::optional<engine::RaycastHit> rayThrough(engine::Vec2 pixel, const TapRay& ray) const;

  // A finger tap: the finger touches `pixel` now and lifts in the next frame. A tap still under
  // way refuses a new one.
  bool tap(engine::Vec2 pixel);
  bool tapping() const { return tapPhase_ != TapPhase::Idle; }
  std::uint64_t tapsSent() const { return tapsSent_; }

  // A key of the keyboard (or the HUD button that stands for it): down now, up in the next
  // frame. A key still down refuses a new press.
  bool press(engine::Key key);
  std::uint64_t pressesSent() const { return pressesSent_; }

  // Once per frame, after the per-frame work: lifts a finger put down in the frame before.
  void update();

 private:
  enum class TapPhase : std::uint8_t { Idle, Down };

  kit::CharacterInput* input() const { return input_.get(); }
  kit::CameraController* cameraController() const { return cameraController_.get(); }
  engine::Camera* camera() const { return camera_.get(); }
  // Look units for one degree: the camera's sensitivity times the input's multiplier, inverted.
  float unitsPerDegree() const;
  void turn(float yawDegrees, float pitchDegrees);

  engine::World& world_;
  // Looked up once per character: searching the scene every frame costs more than deciding.
  engine::Ref<game::SpawnManager> spawner_;
  engine::Ref<engine::GameObject> character_;
  engine::Ref<kit::CharacterInput> input_;
  engine::Ref<kit::CharacterLocomotion> locomotion_;
  engine::Ref<kit::CameraController> cameraController_;
  engine::Ref<engine::Camera> camera_;
  engine::Vec2 stick_;
  TapPhase tapPhase_ = TapPhase::Idle;
  engine::Vec2 tapPixel_;
  std::uint64_t tapFrame_ = 0;
  std::uint64_t tapsSent_ = 0;
  std::optional<engine::Key> keyDown_;
  std::uint64_t keyFrame_ = 0;
  std::uint64_t pressesSent_ = 0;
};

// Degrees of yaw that face the horizontal direction (0 is +z, 90 is +x).
float yawOf(engine::Vec3 direction);
// The signed difference a - b folded into [-180, 180).
float angleDelta(float a, float b);

}  // namespace kh::bots
