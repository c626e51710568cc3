// The models the look builds for what the game's renderers stand for.

#include <gtest/gtest.h>

#include "client/look.h"
#include "engine/core/layers.h"

namespace kh::client {
namespace {

using Shape = engine::MeshRenderer::Shape;
namespace layers = engine::layers;

// Builds the description of a cube renderer, with the names and layer that the game would give it.
// Fields not set here keep their defaults.
LookKey box(std::string object, Vec3 size, std::string material, int layer = 0,
            std::string parent = "") {
  LookKey key;
  key.shape = Shape::Cube;
  key.size = size;
  key.objectName = std::move(object);
  key.materialName = std::move(material);
  key.layer = layer;
  key.parentName = std::move(parent);
  return key;
}

// The corners of every part, in the renderer's frame.
void extent(const Model& m, Vec3& lo, Vec3& hi) {
  // The bounds start inside out, so the first corner replaces both. A model without parts would
  // leave them that way.
  lo = {1e9f, 1e9f, 1e9f};
  hi = {-1e9f, -1e9f, -1e9f};
  for (const Part& p : m.parts)
    for (int i = 0; i < 8; ++i) {
      // A part is a unit cube put in place by its local transform. The three bits of i choose the
      // signs: i = 5 is +x, -y, +z.
      const Vec3 c = p.local().transformPoint(
          {i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
      lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
      hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
    }
}

TEST(Look, FurnitureDoorsAndItemsAreShapesOfSeveralPartsThatFillTheirBox) {
  struct Case {
    LookKey key;
    std::size_t minParts;
  };
  // The last two cases share the object name and layer, so size and material are all that tells a
  // medkit from a key.
  const Case cases[] = {
      {box("Drawers", {0.8f, 0.9f, 0.5f}, "Wood"), 4},
      {box("Drawer", {0.7f, 0.25f, 0.45f}, "Wood", layers::kInteractable), 3},
      {box("Teacher_Desk", {0.9f, 0.75f, 0.6f}, "Wood"), 6},
      {box("HideSpot", {0.9f, 0.7f, 0.9f}, "Bed", layers::kHide), 4},
      {box("Generator", {0.9f, 1.0f, 0.7f}, "Metal", layers::kInteractable), 6},
      {box("FuseBox", {0.5f, 0.6f, 0.2f}, "Metal", layers::kInteractable), 3},
      {box("Scanner", {0.3f, 0.4f, 0.1f}, "ScannerHalo", layers::kInteractable), 2},
      {box("Leaf", {0.9f, 2.2f, 0.08f}, "RedDoor", layers::kDoor, "RedDoor"), 6},
      {box("WoodenPlanks", {0.98f, 2.0f, 0.1f}, "Wood", layers::kInteractable), 5},
      {box("Model", {0.25f, 0.1f, 0.18f}, "MedKit", layers::kItem), 3},
      {box("Model", {0.12f, 0.02f, 0.04f}, "RedKey", layers::kItem), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.objectName + " " + c.key.materialName);
    const Model m = buildModel(c.key);
    EXPECT_GE(m.parts.size(), c.minParts) << "a bare box";
    Vec3 lo, hi;
    extent(m, lo, hi);
    // Fills the box the game gave (a knob or a top may stand out by a few centimetres).
    for (float axis : {0.f, 1.f, 2.f}) {
      const float want = axis == 0 ? c.key.size.x : axis == 1 ? c.key.size.y : c.key.size.z;
      const float got = axis == 0 ? hi.x - lo.x : axis == 1 ? hi.y - lo.y : hi.z - lo.z;
      // The lower limit is a share of the size and the upper one a fixed margin. A width of 0.9
      // may come out between 0.675 and 1.15, while the leaf's 0.08 thickness may reach 0.33, which
      // leaves room for a handle.
      EXPECT_GT(got, want * 0.75f) << "axis " << axis;
      EXPECT_LT(got, want + 0.25f) << "axis " << axis;
    }
    // Half the diagonal would enclose the full box; 0.35 of it allows for models that fill less.
    // For the bed that is about 0.51.
    EXPECT_GE(m.radius, c.key.size.length() * 0.35f);
  }
}

TEST(Look, PlainGeometryStaysOneBoxInTheMaterialsPattern) {
  const Model wall = buildModel(box("Wall", {4, 3, 0.2f}, "Wall"));
  ASSERT_EQ(wall.parts.size(), 1u);
  EXPECT_EQ(wall.parts[0].surface.pattern, Pattern::Wallpaper);
  // The part must also be marked as taking the material, besides having the pattern that goes with
  // it.
  EXPECT_TRUE(wall.parts[0].takesMaterial);
  EXPECT_EQ(buildModel(box("Floor", {6, 0.2f, 6}, "Floor")).parts[0].surface.pattern,
            Pattern::Floorboards);
}

TEST(Look, TheThreeEnemiesHaveDistinctSilhouettesAndPlayersHaveLimbs) {
  // Enemies are skinned renderers described by mesh name and not by shape; the same name serves as
  // the material.
  auto enemy = [](const char* name) {
    LookKey key;
    key.kind = LookKey::Kind::Skinned;
    key.meshName = name;
    key.materialName = name;
    key.layer = layers::kEnemy;
    return buildModel(key);
  };
  const Model dedoro = enemy("Dedoro"), zavezid = enemy("Zavezid"), rizov = enemy("Rizov");
  Vec3 lo[3], hi[3];
  // Index 0 is Dedoro, 1 Zavezid and 2 Rizov. Dedoro must be over 0.15 taller than Rizov, and
  // Zavezid over 0.2 wider than Dedoro.
  extent(dedoro, lo[0], hi[0]);
  extent(zavezid, lo[1], hi[1]);
  extent(rizov, lo[2], hi[2]);
  // Tallest, widest and with its own outline: heights and widths differ clearly.
  EXPECT_GT(hi[0].y - lo[0].y, hi[2].y - lo[2].y + 0.15f);
  EXPECT_GT(hi[1].x - lo[1].x, hi[0].x - lo[0].x + 0.2f);
  EXPECT_NE(dedoro.parts.size(), zavezid.parts.size());
  for (const Model* m : {&dedoro, &zavezid, &rizov}) {
    EXPECT_TRUE(m->character);
    // Glowing eyes.
    bool eyes = false;
    // Red and green are added before the comparison, so a red, green or yellow glow passes and a
    // purely blue one would not. One such part is enough.
    for (const Part& p : m->parts) eyes |= p.surface.emission.r + p.surface.emission.g > 0.5f;
    EXPECT_TRUE(eyes);
  }

  LookKey player;
  player.shape = Shape::Capsule;
  player.size = {0.6f, 1.8f, 0.6f};
  // The digit at the end selects the clothes colour, which is compared with skinColor(3) below.
  player.objectName = "Skin3";
  player.layer = layers::kCharacter;
  const Model body = buildModel(player);
  int limbs = 0;
  // Adds 1 for each part that belongs to a limb other than the head, so the total of 4 leaves out
  // torso and head.
  for (const Part& p : body.parts) limbs += p.limb != Limb::None && p.limb != Limb::Head;
  EXPECT_EQ(limbs, 4);
  // The skin's clothes colour.
  bool clothes = false;
  for (const Part& p : body.parts) clothes |= p.surface.albedo == skinColor(3);
  EXPECT_TRUE(clothes);
}

}  // namespace
}  // namespace kh::client
