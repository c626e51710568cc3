#pragma once
// Draws a FramePlan with OpenGL 3.3 core: the generated unit meshes, instanced, lit per pixel
// by the nearest lamps, the spot lights (the first one shadowed through a shadow map) and the
// moon, with emission, distance fog and outlines; into the window or an off-screen target of
// its own size for screenshots. Needs the GL context current on the calling thread.

#include <array>
#include <cstdint>
#include <string>

#include "client/frame_plan.h"
#include "client/image.h"

namespace kh::client {

struct LookSettings {
  Vec3 ambient{0.012f, 0.012f, 0.016f};  // linear light everything gets
  Vec3 fogColor{0.008f, 0.009f, 0.013f};
  float fogDensity = 0.075f;  // per metre; squared exponential
  float lightScale = 3.0f;    // a light of intensity 1 at 1 m gives this much
  int shadowMapSize = 1024;
};

// An off-screen colour, depth and stencil target.
class RenderTarget {
 public:
  RenderTarget() = default;
  ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;
  bool create(int width, int height, std::string& error);
  void bind() const;
  int width() const { return width_; }
  int height() const { return height_; }
  // The target's pixels, rows from the top.
  Image read() const;

 private:
  unsigned framebuffer_ = 0, color_ = 0, depth_ = 0;
  int width_ = 0, height_ = 0;
};

class GlRenderer {
 public:
  GlRenderer() = default;
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  bool init(std::string& error);
  // Draws into the framebuffer bound now (0 for the window), of width x height pixels.
  void render(const FramePlan& plan, int width, int height);
  LookSettings& look() { return look_; }
  // Draw calls of the last frame (instanced batches and passes).
  int drawCalls() const { return drawCalls_; }

 private:
  struct MeshBuffers {
    unsigned vao = 0, vertices = 0, indices = 0, instances = 0;
    int indexCount = 0;
    std::size_t capacity = 0;  // instances the buffer holds
  };
  void drawLists(const InstanceLists& lists);
  void setCommonUniforms(const FramePlan& plan, int width, int height);

  LookSettings look_;
  unsigned program_ = 0;
  std::array<MeshBuffers, kMeshKindCount> meshes_{};
  unsigned patterns_ = 0;
  unsigned shadowFramebuffer_ = 0, shadowDepth_ = 0;
  int drawCalls_ = 0;
  struct Uniforms {
    int viewProj, shadowVP, inflate, viewport, eye, ambient, fogColor, fogDensity, lightScale;
    int pointCount, pointPos, pointColor, spotCount, spotPos, spotDir, spotColor, shadowed;
    int dirOn, dirDir, dirColor, mode, flatColor, patterns, shadowMap;
  } u_{};
};

}  // namespace kh::client
