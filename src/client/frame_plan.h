#pragma once
// The CPU side of drawing one frame of a World: which renderers the camera sees (a sphere per
// model against the view frustum), what every visible model part is drawn with, the lights
// that reach the view, the flashlight's shadow casters and the outlines. The result is plain
// instance data, one list per unit mesh, that the GL renderer uploads as it is; the planner
// never touches OpenGL, so it is tested and measured without a display.
//
// It reads only the World's RenderRegistry (renderers, lights, cameras), never scans objects.
// Models are built once per renderer and rebuilt when its shape, size or material changes;
// part matrices are kept while the renderer's transform does not move.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "client/gfx_math.h"
#include "client/look.h"
#include "engine/core/world.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"

namespace kh::client {

// What the GL renderer reads per instance, 40 floats.
struct Instance {
  float model[16];
  float texture[12];  // rows 0..2 of the part's own matrix: unit mesh -> renderer metres
  float albedo[4];    // rgb, specular
  float emission[4];  // rgb, pattern layer
  float params[4];    // pattern scale, unused x3
};
static_assert(sizeof(Instance) == 40 * sizeof(float));

struct InstanceLists {
  std::array<std::vector<Instance>, kMeshKindCount> byMesh;
  void clear() {
    for (auto& list : byMesh) list.clear();
  }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& list : byMesh) n += list.size();
    return n;
  }
};

struct PlannedLight {
  engine::Light::Kind kind = engine::Light::Kind::Point;
  Vec3 position;
  Vec3 direction;  // spot and directional: where the light points
  Vec3 color;      // linear, times intensity
  float range = 10;
  float cosInner = 1, cosOuter = 1;  // spot cone
  bool shadows = false;
};

struct OutlinePlan {
  Color color;
  float width = 2;
  InstanceLists parts;
};

struct FrameStats {
  int renderers = 0;  // listed in the registry
  int visible = 0;    // renderers that passed culling
  int instances = 0;  // parts drawn
  int lights = 0;     // lights used this frame
  int shadowCasters = 0;
};

struct FramePlan {
  static constexpr int kMaxPointLights = 8;
  static constexpr int kMaxSpotLights = 4;

  bool hasCamera = false;
  int width = 1280, height = 720;
  Mat4 view, projection, viewProjection;
  Vec3 eye, forward;
  float nearPlane = 0.3f, farPlane = 1000;
  InstanceLists opaque;
  std::vector<PlannedLight> pointLights;  // nearest first
  std::vector<PlannedLight> spotLights;   // the first may cast the shadow
  bool hasDirectional = false;
  PlannedLight directional;
  bool shadowed = false;  // spotLights[0] casts a shadow this frame
  Mat4 shadowViewProjection;
  InstanceLists shadowCasters;
  std::vector<OutlinePlan> outlines;
  FrameStats stats;
};

class FramePlanner {
 public:
  // Plans what `camera` of `world` sees on a target of width x height pixels; a plan without a
  // camera when it is null.
  void plan(engine::World& world, const engine::Camera* camera, int width, int height,
            FramePlan& out);
  // Models kept for renderers (for tests and figures).
  std::size_t cachedModels() const { return cache_.size(); }

 private:
  struct Signature {
    int kind = -1;
    int shape = -1;
    Vec3 size;
    const void* material = nullptr;
    std::string meshName;
    int layer = -1;
    bool operator==(const Signature&) const = default;
  };
  struct Entry {
    Signature signature;
    Model model;
    std::uint64_t poseStamp = ~0ull;
    Mat4 objectMatrix;
    Vec3 worldCenter;
    float worldRadius = 0;
    std::vector<Mat4> partWorld;  // per part, when not animated
    // Walk animation of characters, on the World's unscaled time.
    Vec3 lastPosition;
    float speed = 0;
    float phase = 0;
    bool hasLast = false;
    std::uint64_t seenFrame = 0;
    std::uint64_t posedFrame = 0;
  };

  Entry& entryFor(const engine::Renderer& renderer);
  void emitParts(Entry& entry, const engine::Renderer& renderer, InstanceLists& out, double dt);
  void planLights(engine::World& world, FramePlan& out);

  std::unordered_map<const engine::Renderer*, Entry> cache_;
  std::unordered_map<const engine::Light*, Model> lamps_;
  std::uint64_t frame_ = 0;
  double lastTime_ = -1;
};

// Writes one part into an instance.
void writeInstance(Instance& instance, const Mat4& world, const Part& part, const Surface& surface);

// Linear light from an sRGB colour value.
Vec3 toLinear(Color c);

}  // namespace kh::client
