#pragma once
// How the render model looks: the palette of the game's material names (colour, pattern,
// emission) and the models the client builds for what a renderer stands for. The engine gives a
// renderer a shape and a size (a cube for a chest of drawers, a capsule for a player); the look
// turns that into a recognisable model of generated parts filling the same box: drawers with
// knobs, panelled doors, people with limbs, the three enemies with their own silhouettes.
// Everything here is pure data, built on the CPU and testable without a display.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/gfx_math.h"
#include "client/mesh_data.h"
#include "client/texture_data.h"
#include "engine/render/renderer.h"

namespace kh::client {

// Colours are in the sRGB values artists pick; the renderer converts them to linear light.
struct Surface {
  Color albedo = {0.6f, 0.6f, 0.6f, 1};
  Pattern pattern = Pattern::Plain;
  float patternScale = 1;  // repeats of the pattern per metre
  Color emission = {0, 0, 0, 1};
  float specular = 0.1f;
};

// Parts of a character that its walk moves.
enum class Limb : std::uint8_t { None, LeftArm, RightArm, LeftLeg, RightLeg, Head };

struct Part {
  MeshKind mesh = MeshKind::Cube;
  Vec3 offset;  // in the renderer's own frame, metres
  Quat rotation;
  Vec3 size = Vec3::one();
  Surface surface;
  // The renderer's material colour and emission, when it sets them, replace this part's.
  bool takesMaterial = false;
  Limb limb = Limb::None;
  Vec3 pivot;  // where a limb swings from, in the renderer's frame

  Mat4 local() const { return Mat4::trs(offset, rotation, size); }
};

struct Model {
  std::vector<Part> parts;
  Vec3 center;  // bounding sphere in the renderer's frame
  float radius = 0;
  bool character = false;  // has limbs to animate
};

// What the look needs to know about one renderer.
struct LookKey {
  enum class Kind : std::uint8_t { Shape, NamedMesh, Skinned };
  Kind kind = Kind::Shape;
  engine::MeshRenderer::Shape shape = engine::MeshRenderer::Shape::Cube;
  Vec3 size = Vec3::one();
  std::string meshName;
  std::string objectName;
  std::string parentName;
  std::string materialName;
  int layer = 0;

  bool operator==(const LookKey&) const = default;
};

// The key of a renderer as it is now.
LookKey lookKeyOf(const engine::Renderer& renderer);

// The palette entry of a material name; an unknown name gets a muted colour of its own.
Surface surfaceOf(std::string_view materialName);

Model buildModel(const LookKey& key);

// The fixture drawn at a point light: cord, shade and a bulb glowing in the light's colour.
Model lampModel(Color lightColor, float intensity);

// The seven player skins' clothing colours, by index (wraps).
Color skinColor(int index);

}  // namespace kh::client
