#pragma once
// Light sources of the scene.

#include <cstdint>

#include "engine/core/math.h"
#include "engine/core/object.h"

namespace kh::engine {

class RenderRegistry;

// Enabled lights are listed by the World's RenderRegistry.
class Light : public Component {
 public:
  enum class Kind : std::uint8_t { Directional, Point, Spot };
  enum class Shadows : std::uint8_t { None, Hard, Soft };

  Light() = default;
  explicit Light(Kind kind) : kind_(kind) {}
  ~Light() override;

  Kind kind() const { return kind_; }
  void setKind(Kind kind) { kind_ = kind; }
  Color color() const { return color_; }
  void setColor(Color color) { color_ = color; }
  // Brightness multiplier; never negative.
  float intensity() const { return intensity_; }
  void setIntensity(float intensity);
  // Reach of point and spot lights in world units; never negative.
  float range() const { return range_; }
  void setRange(float range);
  // Full cone angle of a spot light in degrees, in [1, 179].
  float spotAngle() const { return spotAngle_; }
  void setSpotAngle(float degrees);
  Shadows shadows() const { return shadows_; }
  void setShadows(Shadows shadows) { shadows_ = shadows; }

  // Subclasses that override these call them.
  void onEnable() override;
  void onDisable() override;

 private:
  friend class RenderRegistry;

  // Its place in the World's registry while enabled.
  RenderRegistry* renderRegistry_ = nullptr;
  std::int32_t renderIndex_ = -1;
  Kind kind_ = Kind::Point;
  Color color_ = Color::white();
  float intensity_ = 1;
  float range_ = 10;
  float spotAngle_ = 30;
  Shadows shadows_ = Shadows::None;
};

}  // namespace kh::engine
