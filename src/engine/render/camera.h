#pragma once
// Perspective cameras and the mapping between screen pixels and the world. Screen points are in
// pixels with the origin at the bottom-left corner of the screen.

#include <cstdint>

#include "engine/core/math.h"
#include "engine/core/object.h"

namespace kh::engine {

class RenderRegistry;
class World;

// Enabled cameras are listed by the World's RenderRegistry.
class Camera : public Component {
 public:
  static constexpr const char* kMainCameraTag = "MainCamera";

  Camera() = default;
  ~Camera() override;

  // Vertical field of view in degrees, in [1, 179].
  float fieldOfView() const { return fieldOfView_; }
  void setFieldOfView(float degrees);
  float nearClipPlane() const { return near_; }
  float farClipPlane() const { return far_; }
  // Keeps 0 < near < far.
  void setClipPlanes(float nearPlane, float farPlane);

  // Size of the screen (or target) in pixels; the client sets it from its window.
  int pixelWidth() const { return pixelWidth_; }
  int pixelHeight() const { return pixelHeight_; }
  void setPixelSize(int width, int height);
  float aspect() const { return float(pixelWidth_) / float(pixelHeight_); }

  // Cameras with a higher depth draw later, on top of lower ones.
  float depth() const { return depth_; }
  void setDepth(float depth) { depth_ = depth; }

  // The ray from the near plane through the screen point, in world space.
  Ray screenPointToRay(Vec2 screenPoint) const;
  Ray screenPointToRay(Vec3 screenPoint) const {
    return screenPointToRay({screenPoint.x, screenPoint.y});
  }
  // Viewport points run from (0, 0) bottom-left to (1, 1) top-right.
  Ray viewportPointToRay(Vec2 viewportPoint) const;
  // Pixel position of a world point, and in z its distance in front of the camera (negative
  // behind it).
  Vec3 worldToScreenPoint(Vec3 worldPoint) const;

  // The enabled camera of an active object tagged "MainCamera", else the camera enabled first;
  // null when there is none. Reads the World's RenderRegistry.
  static Camera* main(World& world);

  // Subclasses that override these call them.
  void onEnable() override;
  void onDisable() override;

 private:
  friend class RenderRegistry;

  // Its place in the World's registry while enabled.
  RenderRegistry* renderRegistry_ = nullptr;
  std::int32_t renderIndex_ = -1;
  float fieldOfView_ = 60;
  float near_ = 0.3f;
  float far_ = 1000;
  int pixelWidth_ = 1920;
  int pixelHeight_ = 1080;
  float depth_ = 0;
};

}  // namespace kh::engine
