#include "client/look.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/core/layers.h"

namespace kh::client {
namespace {

using Shape = engine::MeshRenderer::Shape;

// Ignores case and matches inside longer words, so "key" is found in "RedKey_2". Callers that try
// several words therefore depend on their order.
bool contains(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, which bytes above 127 can
    // be.
    bool same = true;
    for (std::size_t j = 0; j < word.size() && same; ++j)
      same = std::tolower(static_cast<unsigned char>(text[i + j])) ==
             std::tolower(static_cast<unsigned char>(word[j]));
    if (same) return true;
  }
  return false;
}

Surface surface(Color albedo, Pattern pattern = Pattern::Plain, float scale = 1,
                float specular = 0.1f) {
  Surface s;
  s.albedo = albedo;
  s.pattern = pattern;
  s.patternScale = scale;
  s.specular = specular;
  return s;
}

// Emission is what makes a part visible in the dark; surface() leaves it at the Surface's own
// default.
Surface glowing(Color albedo, Color emission) {
  Surface s = surface(albedo);
  s.emission = emission;
  return s;
}

// After the colour come the pattern, its scale and the specular strength. kPaper and kRubber take
// the defaults: plain, 1 and 0.1.
const Surface kWood = surface({0.42f, 0.27f, 0.16f, 1}, Pattern::Wood, 1.2f, 0.15f);
const Surface kDarkWood = surface({0.26f, 0.16f, 0.1f, 1}, Pattern::Wood, 1.2f, 0.15f);
const Surface kMetal = surface({0.45f, 0.46f, 0.48f, 1}, Pattern::Metal, 2, 0.6f);
const Surface kDarkMetal = surface({0.16f, 0.16f, 0.17f, 1}, Pattern::Metal, 2, 0.5f);
const Surface kBrass = surface({0.78f, 0.6f, 0.28f, 1}, Pattern::Metal, 4, 0.8f);
const Surface kCloth = surface({0.38f, 0.1f, 0.1f, 1}, Pattern::Fabric, 6, 0.05f);
const Surface kPaper = surface({0.86f, 0.84f, 0.78f, 1});
const Surface kRubber = surface({0.08f, 0.08f, 0.08f, 1});

// Serves for one model: fill it, call finish() once, then drop it.
struct ModelBuilder {
  Model model;
  // The reference points into model.parts and is good only until the next add, which may move the
  // list. Change the part at once, as limb() does.
  Part& add(MeshKind mesh, Vec3 offset, Vec3 size, const Surface& s, bool takesMaterial = false,
            Quat rotation = {}) {
    Part p;
    p.mesh = mesh;
    p.offset = offset;
    p.size = size;
    p.surface = s;
    p.takesMaterial = takesMaterial;
    p.rotation = rotation;
    model.parts.push_back(p);
    return model.parts.back();
  }
  Part& box(Vec3 offset, Vec3 size, const Surface& s, bool takesMaterial = false) {
    return add(MeshKind::Cube, offset, size, s, takesMaterial);
  }
  // For a single unit cube this gives centre 0 and radius 0.87, half the cube's diagonal.
  Model finish() {
    // A sphere around every part's box corners.
    Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const Part& p : model.parts) {
      const Mat4 m = p.local();
      // The three bits of i choose the signs of x, y and z: i = 5 is the corner (0.5, -0.5, 0.5).
      // Going through local() first takes rotated parts into account.
      for (int i = 0; i < 8; ++i) {
        Vec3 c =
            m.transformPoint({i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
        lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
        hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
      }
    }
    // Without parts the limits would still be at plus and minus 1e9 and the radius enormous.
    if (model.parts.empty()) lo = hi = {};
    model.center = (lo + hi) * 0.5f;
    model.radius = (hi - lo).length() * 0.5f;
    // model is a member, so a plain return would copy the list of parts.
    return std::move(model);
  }
};

// --- furniture -----------------------------------------------------------------------------------

void chestOfDrawers(ModelBuilder& b, Vec3 s, const Surface& wood) {
  // All the furniture uses this frame: y from -h/2 to h/2, with the front at +z.
  const float h = s.y, w = s.x, d = s.z;
  // Carcass set back a little so the drawer fronts stand out; a top that overhangs; a plinth.
  b.box({0, 0, -0.02f}, {w - 0.04f, h - 0.08f, d - 0.04f}, wood, true);
  // The top starts at h/2 - 0.05 and the carcass ends at h/2 - 0.04, so they overlap and no gap
  // shows.
  b.box({0, h * 0.5f - 0.025f, 0}, {w, 0.05f, d}, kDarkWood);
  b.box({0, -h * 0.5f + 0.03f, 0}, {w - 0.02f, 0.06f, d - 0.02f}, kDarkWood);
  // The fixed lower drawer (the upper one is its own object and slides).
  b.box({0, -h * 0.22f, d * 0.5f - 0.02f}, {w - 0.1f, h * 0.26f, 0.03f}, wood, true);
  b.add(MeshKind::Sphere, {0, -h * 0.22f, d * 0.5f + 0.01f}, {0.04f, 0.04f, 0.04f}, kBrass);
}

void drawer(ModelBuilder& b, Vec3 s, const Surface& wood) {
  // The box of the drawer behind a front panel with a knob.
  b.box({0, 0, -0.02f}, {s.x - 0.04f, s.y - 0.04f, s.z - 0.04f}, kDarkWood);
  // 0.03 thick and centred 0.015 behind the face, so the panel ends flush with the object's size
  // and only the knob stands out.
  b.box({0, 0, s.z * 0.5f - 0.015f}, {s.x, s.y, 0.03f}, wood, true);
  b.add(MeshKind::Sphere, {0, 0, s.z * 0.5f + 0.015f}, {0.045f, 0.045f, 0.045f}, kBrass);
}

void desk(ModelBuilder& b, Vec3 s, const Surface& wood) {
  const float h = s.y, w = s.x, d = s.z;
  b.box({0, h * 0.5f - 0.025f, 0}, {w, 0.05f, d}, wood, true);
  // Two legs on the left, a pedestal of drawers on the right.
  for (float z : {-d * 0.5f + 0.05f, d * 0.5f - 0.05f})
    b.box({-w * 0.5f + 0.05f, -0.025f, z}, {0.05f, h - 0.05f, 0.05f}, kDarkWood);
  // The pedestal takes 38% of the width and ends flush with the right edge.
  const float pw = w * 0.38f;
  b.box({w * 0.5f - pw * 0.5f, -0.025f, 0}, {pw, h - 0.05f, d - 0.04f}, wood, true);
  for (int i = 0; i < 3; ++i) {
    // Splits the height below the top into thirds, counted from above. With h = 0.75 the centres
    // are at 0.208, -0.025 and -0.258; the fronts are 0.03 shorter than a third, which leaves a
    // gap between them.
    const float y = h * 0.5f - 0.05f - (float(i) + 0.5f) * (h - 0.05f) / 3.0f;
    b.box({w * 0.5f - pw * 0.5f, y, d * 0.5f - 0.015f},
          {pw - 0.04f, (h - 0.05f) / 3 - 0.03f, 0.02f}, kDarkWood);
    b.add(MeshKind::Sphere, {w * 0.5f - pw * 0.5f, y, d * 0.5f}, {0.035f, 0.035f, 0.035f}, kBrass);
  }
  // Papers and an ink pot on top.
  b.box({-w * 0.15f, h * 0.5f + 0.003f, 0.02f}, {0.21f, 0.006f, 0.3f}, kPaper);
  b.add(MeshKind::Cylinder, {w * 0.2f, h * 0.5f + 0.03f, -d * 0.2f}, {0.05f, 0.06f, 0.05f},
        kRubber);
}

void draped(ModelBuilder& b, Vec3 s, const Surface& cloth) {
  // A table under a cloth that falls to the floor: what a person crawls under to hide.
  const float h = s.y, w = s.x, d = s.z;
  // The cloth is drawn slightly wider than the object's size, so it hangs outside the table's
  // edge.
  b.box({0, h * 0.5f - 0.02f, 0}, {w + 0.06f, 0.04f, d + 0.06f}, cloth, true);
  b.box({0, -0.02f, 0}, {w + 0.04f, h - 0.06f, d + 0.04f}, cloth, true);
  // Folds: darker strips down each side.
  Surface fold = cloth;
  fold.albedo = cloth.albedo * 0.7f;
  // Set back to 1 so that darkening the colour cannot leave the strips partly transparent.
  fold.albedo.a = 1;
  // Three strips per side, at -0.3, 0 and 0.3 of its length. Each is centred 0.025 outside the
  // size and is 0.02 thick, so it stands 0.015 proud of the cloth, which ends at 0.02.
  for (int i = -1; i <= 1; ++i) {
    b.box({float(i) * w * 0.3f, -0.05f, d * 0.5f + 0.025f}, {0.05f, h - 0.12f, 0.02f}, fold);
    b.box({float(i) * w * 0.3f, -0.05f, -d * 0.5f - 0.025f}, {0.05f, h - 0.12f, 0.02f}, fold);
    b.box({w * 0.5f + 0.025f, -0.05f, float(i) * d * 0.3f}, {0.02f, h - 0.12f, 0.05f}, fold);
    b.box({-w * 0.5f - 0.025f, -0.05f, float(i) * d * 0.3f}, {0.02f, h - 0.12f, 0.05f}, fold);
  }
  b.add(MeshKind::Cylinder, {w * 0.2f, h * 0.5f + 0.1f, 0}, {0.1f, 0.16f, 0.1f},
        surface({0.5f, 0.52f, 0.6f, 1}, Pattern::Plain, 1, 0.5f));
}

void wardrobe(ModelBuilder& b, Vec3 s, const Surface& wood) {
  const float h = s.y, w = s.x, d = s.z;
  b.box({0, 0, 0}, {w, h, d}, wood, true);
  // This cornice lies on top of the box, so the model is 0.06 taller than the object's size.
  b.box({0, h * 0.5f + 0.03f, 0}, {w + 0.06f, 0.06f, d + 0.04f}, kDarkWood);
  // A thin dark line down the middle makes the front read as two doors, with a knob on either side
  // of it.
  b.box({0, 0, d * 0.5f + 0.005f}, {0.01f, h - 0.12f, 0.01f}, kDarkWood);
  for (float x : {-0.06f, 0.06f})
    b.add(MeshKind::Sphere, {x, 0.05f, d * 0.5f + 0.02f}, {0.04f, 0.04f, 0.04f}, kBrass);
}

void bookshelf(ModelBuilder& b, Vec3 s, const Surface& wood) {
  const float h = s.y, w = s.x, d = s.z;
  b.box({0, 0, -d * 0.5f + 0.02f}, {w, h, 0.04f}, kDarkWood);
  for (float x : {-w * 0.5f + 0.02f, w * 0.5f - 0.02f}) b.box({x, 0, 0}, {0.04f, h, d}, wood, true);
  // About one shelf per 0.4 of height, but at least two. A height of 1.8 gives 4 spaces of 0.44,
  // and the loop places 5 boards because it includes both ends.
  const int shelves = std::max(2, int(h / 0.4f));
  for (int i = 0; i <= shelves; ++i) {
    const float y = -h * 0.5f + 0.02f + float(i) * (h - 0.04f) / float(shelves);
    b.box({0, y, 0}, {w - 0.04f, 0.03f, d}, wood, true);
    // The last board is the top of the case and carries no books.
    if (i == shelves) break;
    // Books of varied height and colour, from a hash of the shelf and slot.
    float x = -w * 0.5f + 0.06f;
    // Stops 0.1 before the right edge, because a book can be up to 0.062 wide and must not run
    // past the side.
    for (int k = 0; x < w * 0.5f - 0.1f; ++k) {
      // Depends only on shelf and slot, so a rebuilt model has the same books. Width, height and
      // colour use different bits of the product, which wraps at 32 bits. The first book of the
      // lowest shelf hashes to 0: 0.03 wide, 0.2 high, first colour.
      const std::uint32_t hsh = std::uint32_t(i * 73 + k * 151) * 2654435761u;
      const float bw = 0.03f + float(hsh % 5) * 0.008f;
      const float bh = 0.2f + float((hsh >> 8) % 7) * 0.02f;
      const Color cols[4] = {{0.35f, 0.08f, 0.06f, 1},
                             {0.1f, 0.2f, 0.12f, 1},
                             {0.12f, 0.12f, 0.25f, 1},
                             {0.4f, 0.33f, 0.2f, 1}};
      // The board is 0.03 thick around y, so 0.015 more puts the book's foot on its surface.
      b.box({x + bw * 0.5f, y + 0.015f + bh * 0.5f, 0.02f}, {bw, bh, d * 0.7f},
            surface(cols[(hsh >> 16) % 4], Pattern::Fabric, 8));
      x += bw + 0.005f;
    }
  }
}

void table(ModelBuilder& b, Vec3 s, const Surface& wood) {
  const float h = s.y, w = s.x, d = s.z;
  // The top fills the highest 0.05. The legs are that much shorter and sit 0.025 lower, so with h
  // = 0.8 they run from -0.4 to 0.35, just under the top.
  b.box({0, h * 0.5f - 0.025f, 0}, {w, 0.05f, d}, wood, true);
  for (float x : {-w * 0.5f + 0.06f, w * 0.5f - 0.06f})
    for (float z : {-d * 0.5f + 0.06f, d * 0.5f - 0.06f})
      b.box({x, -0.025f, z}, {0.06f, h - 0.05f, 0.06f}, kDarkWood);
  // A candlestick and a plate.
  b.add(MeshKind::Cylinder, {0.1f, h * 0.5f + 0.1f, 0.05f}, {0.04f, 0.2f, 0.04f}, kBrass);
  b.add(MeshKind::Cylinder, {-0.15f, h * 0.5f + 0.01f, -0.1f}, {0.2f, 0.015f, 0.2f}, kPaper);
}

void generator(ModelBuilder& b, Vec3 s, const Surface& metal) {
  const float h = s.y, w = s.x, d = s.z;
  // A tube frame, the engine block, a fuel tank on top, an exhaust and a lamp on the panel.
  for (float x : {-w * 0.5f + 0.03f, w * 0.5f - 0.03f})
    for (float z : {-d * 0.5f + 0.03f, d * 0.5f - 0.03f})
      b.box({x, 0, z}, {0.05f, h, 0.05f}, kDarkMetal);
  b.box({0, -h * 0.5f + 0.04f, 0}, {w, 0.06f, d}, kDarkMetal);
  Surface engine = metal;
  // Only the colour changes; pattern and specular still come from the material's surface.
  engine.albedo = {0.55f, 0.2f, 0.1f, 1};
  b.box({0, -h * 0.12f, 0}, {w * 0.8f, h * 0.55f, d * 0.75f}, engine, true);
  // A cylinder stands along y, so a quarter turn about z lays the tank along x. Sizes apply before
  // the turn: the middle value, w * 0.8, becomes its length.
  b.add(MeshKind::Cylinder, {0, h * 0.32f, 0}, {d * 0.7f, w * 0.8f, d * 0.7f}, metal, false,
        Quat::euler(0, 0, 90));
  b.add(MeshKind::Cylinder, {w * 0.3f, h * 0.1f, -d * 0.5f}, {0.06f, h * 0.5f, 0.06f}, kDarkMetal);
  b.box({-w * 0.25f, -h * 0.05f, d * 0.38f + 0.01f}, {0.22f, 0.16f, 0.02f}, kDarkMetal);
  // The running lamp takes the material's emission: dark until the game lights it.
  b.add(MeshKind::Sphere, {-w * 0.25f, -h * 0.05f, d * 0.38f + 0.03f}, {0.05f, 0.05f, 0.05f},
        glowing({0.3f, 0.05f, 0.05f, 1}, {0.25f, 0.02f, 0.02f, 1}), true);
}

void fuseBox(ModelBuilder& b, Vec3 s, const Surface& metal) {
  const float h = s.y, w = s.x, d = s.z;
  // The body runs from the back to 0.3 of the depth, leaving the front fifth for the plate, the
  // band and the lever.
  b.box({0, 0, -d * 0.1f}, {w, h, d * 0.8f}, metal, true);
  b.box({0, 0, d * 0.32f}, {w - 0.04f, h - 0.04f, 0.02f}, kMetal);
  // Yellow and black warning band and a lever.
  b.box({0, h * 0.38f, d * 0.345f}, {w - 0.06f, 0.05f, 0.01f}, surface({0.8f, 0.65f, 0.05f, 1}));
  b.box({w * 0.3f, -h * 0.1f, d * 0.4f}, {0.03f, 0.14f, 0.05f}, kRubber);
}

// The material's surface is ignored here: the casing is dark metal whatever the material's name.
void scanner(ModelBuilder& b, Vec3 s, const Surface&) {
  const float h = s.y, w = s.x, d = s.z;
  b.box({0, 0, 0}, {w, h, d}, kDarkMetal);
  // The screen glows with the material's emission when the game lights it; a dim red at rest.
  b.box({0, h * 0.15f, d * 0.5f + 0.005f}, {w * 0.7f, h * 0.4f, 0.01f},
        glowing({0.1f, 0.02f, 0.02f, 1}, {0.35f, 0.03f, 0.03f, 1}), true);
  b.box({0, -h * 0.28f, d * 0.5f + 0.01f}, {w * 0.6f, 0.02f, 0.02f}, kRubber);
}

// Tests the same words in the same order as keyColor(), which is how a red key comes to match a
// red door. Change the two together.
Color doorPaint(std::string_view name) {
  if (contains(name, "red")) return {0.45f, 0.08f, 0.07f, 1};
  if (contains(name, "blue")) return {0.1f, 0.16f, 0.4f, 1};
  if (contains(name, "green")) return {0.1f, 0.3f, 0.12f, 1};
  return {0.38f, 0.25f, 0.15f, 1};
}

// The name is that of the leaf's parent, since the object drawn here is itself just called "Leaf".
void doorLeaf(ModelBuilder& b, Vec3 s, std::string_view doorName) {
  const float h = s.y, w = s.x, d = s.z;
  const bool iron = contains(doorName, "iron");
  Surface slab = iron ? kMetal : surface(doorPaint(doorName), Pattern::Wood, 1.2f, 0.2f);
  b.box({}, s, slab, true);
  // Four raised panels on each face (rivets on the iron door), and a knob on each side away from
  // the hinge.
  Surface panel = slab;
  panel.albedo = slab.albedo * 0.8f;
  panel.albedo.a = 1;
  // The sign flips z, so the same details appear on the front and the back.
  for (float face : {-1.0f, 1.0f}) {
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 2; ++col) {
        const float py = row == 0 ? -h * 0.22f : h * 0.22f;
        // The panels sit at a fifth of the width from the middle; the rivets multiply that by 1.8
        // to get near the edge, so 0.2 becomes 0.36 on a door 1 wide.
        const float px = (col == 0 ? -1 : 1) * w * 0.2f;
        if (iron)
          b.add(MeshKind::Sphere, {px * 1.8f, py * 1.9f, face * d * 0.5f}, {0.03f, 0.03f, 0.02f},
                kDarkMetal);
        else
          b.box({px, py, face * (d * 0.5f + 0.006f)}, {w * 0.32f, h * 0.36f, 0.012f}, panel);
      }
    // Both knobs are on the +x side, so the leaf has to be hinged on its -x side.
    b.add(MeshKind::Sphere, {w * 0.4f, -0.1f, face * (d * 0.5f + 0.04f)}, {0.06f, 0.06f, 0.06f},
          kBrass);
    // Turned about x, the shaft lies along z and reaches from the slab's face to the middle of the
    // knob, 0.04 out.
    b.add(MeshKind::Cylinder, {w * 0.4f, -0.1f, face * (d * 0.5f + 0.02f)}, {0.02f, 0.04f, 0.02f},
          kBrass, false, Quat::euler(90, 0, 0));
    // A keyhole plate on a coloured door tells which key it takes.
    if (doorName != "Door" && doorName != "Open")
      b.box({w * 0.4f, -0.22f, face * (d * 0.5f + 0.008f)}, {0.05f, 0.09f, 0.01f}, kBrass);
  }
}

void planks(ModelBuilder& b, Vec3 s) {
  // Boards nailed across the doorway at slight angles.
  const float h = s.y, w = s.x;
  const float angles[5] = {8, -6, 4, -9, 5};
  for (int i = 0; i < 5; ++i) {
    // Five boards from -0.4 to 0.4 of the height, 0.2 apart, leaving gaps to see through.
    const float y = -h * 0.4f + float(i) * h * 0.2f;
    Surface board = kWood;
    // The shade cycles through 0.85, 0.9 and 0.95, so neighbouring boards differ.
    board.albedo = Color{0.5f, 0.38f, 0.24f, 1} * (0.85f + 0.05f * float(i % 3));
    board.albedo.a = 1;
    // The extra 5% makes up for the tilt: at 9 degrees a board still covers 1.05 * 0.988 = 1.04 of
    // the width.
    b.add(MeshKind::Cube, {0, y, 0}, {w * 1.05f, 0.16f, s.z}, board, true,
          Quat::euler(0, 0, angles[i]));
    for (float x : {-w * 0.45f, w * 0.45f})
      b.add(MeshKind::Sphere, {x, y, s.z * 0.5f}, {0.02f, 0.02f, 0.01f}, kDarkMetal);
  }
}

// --- items ---------------------------------------------------------------------------------------

Color keyColor(std::string_view name) {
  if (contains(name, "red")) return {0.85f, 0.12f, 0.1f, 1};
  if (contains(name, "blue")) return {0.15f, 0.35f, 0.95f, 1};
  if (contains(name, "green")) return {0.15f, 0.8f, 0.2f, 1};
  return {0.55f, 0.55f, 0.58f, 1};
}

void key(ModelBuilder& b, Vec3 s, std::string_view name) {
  const Color c = keyColor(name);
  // A faint glint so a key can be found in a dark room.
  Surface metal = glowing(c, c * 0.25f);
  metal.specular = 0.8f;
  const float l = s.x;
  // The key lies flat with its length along x: the round bow at -x, then the shaft, and two teeth
  // pointing to -z. The bow ends at -0.14 and the shaft starts at -0.18 of the length, so they
  // join.
  b.add(MeshKind::Cylinder, {-l * 0.32f, 0, 0}, {l * 0.36f, s.y, l * 0.36f}, metal, true);
  b.box({l * 0.12f, 0, 0}, {l * 0.6f, s.y * 0.8f, s.z * 0.3f}, metal, true);
  b.box({l * 0.36f, 0, -s.z * 0.25f}, {l * 0.08f, s.y * 0.8f, s.z * 0.35f}, metal, true);
  b.box({l * 0.22f, 0, -s.z * 0.22f}, {l * 0.06f, s.y * 0.8f, s.z * 0.3f}, metal, true);
}

// The first word found decides, so the order is part of the rule: any name with "key" in it is a
// key, whatever else it says. Sizes are mostly fractions of s, so one design fits the size the
// scene gives. A name that matches nothing becomes a plain box.
void item(ModelBuilder& b, Vec3 s, std::string_view name) {
  if (contains(name, "key")) return key(b, s, name);
  if (contains(name, "medkit")) {
    b.box({}, s, surface({0.9f, 0.9f, 0.88f, 1}), true);
    const Surface red = surface({0.8f, 0.05f, 0.05f, 1});
    // Two crossed bars 0.006 thick, centred 0.003 above the lid so that they rest on it.
    b.box({0, s.y * 0.5f + 0.003f, 0}, {s.x * 0.5f, 0.006f, s.z * 0.16f}, red);
    b.box({0, s.y * 0.5f + 0.003f, 0}, {s.x * 0.16f, 0.006f, s.z * 0.6f}, red);
    b.box({0, s.y * 0.5f + 0.02f, -s.z * 0.5f + 0.02f}, {s.x * 0.3f, 0.03f, 0.02f}, kRubber);
    return;
  }
  if (contains(name, "battery")) {
    b.add(MeshKind::Cylinder, {0, -s.y * 0.05f, 0}, {s.x, s.y * 0.9f, s.z},
          surface({0.1f, 0.1f, 0.1f, 1}, Pattern::Plain, 1, 0.4f), true);
    // One percent wider than the body, because surfaces at the same depth would flicker.
    b.add(MeshKind::Cylinder, {0, s.y * 0.2f, 0}, {s.x * 1.01f, s.y * 0.3f, s.z * 1.01f},
          surface({0.85f, 0.6f, 0.1f, 1}));
    b.add(MeshKind::Cylinder, {0, s.y * 0.47f, 0}, {s.x * 0.35f, s.y * 0.06f, s.z * 0.35f}, kMetal);
    return;
  }
  if (contains(name, "coin")) {
    Surface gold = glowing({0.9f, 0.72f, 0.2f, 1}, {0.12f, 0.09f, 0.02f, 1});
    gold.specular = 0.9f;
    b.add(MeshKind::Cylinder, {}, s, gold, true);
    return;
  }
  if (contains(name, "stone")) {
    b.add(MeshKind::Sphere, {}, s, surface({0.4f, 0.39f, 0.36f, 1}, Pattern::Plaster, 8), true);
    // A smaller, shifted sphere breaks the round outline; it reaches 0.55 along x, slightly past
    // the given size.
    b.add(MeshKind::Sphere, {s.x * 0.2f, s.y * 0.15f, 0}, s * 0.7f,
          surface({0.36f, 0.35f, 0.33f, 1}, Pattern::Plaster, 8));
    return;
  }
  if (contains(name, "fuel")) {
    // A jerrycan: body, the triple handle and a spout.
    b.box({0, -s.y * 0.05f, 0}, {s.x, s.y * 0.9f, s.z},
          surface({0.7f, 0.08f, 0.05f, 1}, Pattern::Metal, 4, 0.4f), true);
    b.box({-s.x * 0.1f, s.y * 0.45f, 0}, {s.x * 0.6f, s.y * 0.08f, s.z * 0.25f},
          surface({0.6f, 0.06f, 0.04f, 1}));
    b.add(MeshKind::Cylinder, {s.x * 0.35f, s.y * 0.45f, 0}, {s.z * 0.3f, s.y * 0.15f, s.z * 0.3f},
          kDarkMetal);
    return;
  }
  if (contains(name, "idcard")) {
    b.box({}, s, surface({0.92f, 0.92f, 0.95f, 1}), true);
    // The picture and the stripe are 0.002 thick and lie on the card's upper face.
    b.box({-s.x * 0.25f, s.y * 0.5f + 0.001f, 0}, {s.x * 0.3f, 0.002f, s.z * 0.6f},
          surface({0.3f, 0.3f, 0.35f, 1}));
    b.box({s.x * 0.1f, s.y * 0.5f + 0.001f, -s.z * 0.35f}, {s.x * 0.75f, 0.002f, s.z * 0.15f},
          glowing({0.1f, 0.4f, 0.8f, 1}, {0.02f, 0.08f, 0.16f, 1}));
    return;
  }
  if (contains(name, "crowbar")) {
    const Surface paint = surface({0.6f, 0.08f, 0.06f, 1}, Pattern::Metal, 8, 0.5f);
    b.box({}, {s.x * 0.9f, s.y, s.z}, paint, true);
    // Short pieces tilted at the two ends suggest the bend and the claw; the straight bar is only
    // 0.9 of the length to leave room for them.
    b.add(MeshKind::Cube, {s.x * 0.47f, s.y * 1.2f, 0}, {s.x * 0.12f, s.y, s.z}, paint, false,
          Quat::euler(0, 0, 40));
    b.add(MeshKind::Cube, {-s.x * 0.47f, -s.y, 0}, {s.x * 0.08f, s.y, s.z}, paint, false,
          Quat::euler(0, 0, -20));
    return;
  }
  if (contains(name, "fuse")) {
    b.add(MeshKind::Cylinder, {}, {s.x * 0.8f, s.y * 0.7f, s.z * 0.8f},
          glowing({0.8f, 0.7f, 0.3f, 1}, {0.2f, 0.14f, 0.02f, 1}), true);
    // The caps are centred at 0.42 and 0.16 high, so they end exactly at the object's size and
    // overlap the body, which stops at 0.35.
    for (float y : {-s.y * 0.42f, s.y * 0.42f})
      b.add(MeshKind::Cylinder, {0, y, 0}, {s.x, s.y * 0.16f, s.z}, kMetal);
    return;
  }
  // The second test lets a name such as "ShotgunAmmo" pass on to the ammunition box below; without
  // it the box would look like the gun.
  if (contains(name, "shotgun") && !contains(name, "ammo")) {
    // The cylinder is turned to lie along x, so its length is the middle value, 0.7 of s.x,
    // reaching from -0.2 to the front end at 0.5.
    b.add(MeshKind::Cylinder, {s.x * 0.15f, s.y * 0.2f, 0}, {s.z * 0.6f, s.x * 0.7f, s.z * 0.6f},
          kDarkMetal, false, Quat::euler(0, 0, 90));
    b.box({-s.x * 0.32f, -s.y * 0.05f, 0}, {s.x * 0.36f, s.y * 0.6f, s.z}, kWood, true);
    b.box({-s.x * 0.05f, s.y * 0.0f, 0}, {s.x * 0.2f, s.y * 0.4f, s.z * 0.9f}, kDarkMetal);
    return;
  }
  if (contains(name, "pistol") && !contains(name, "ammo")) {
    b.box({s.x * 0.1f, s.y * 0.25f, 0}, {s.x * 0.8f, s.y * 0.35f, s.z}, kDarkMetal, true);
    b.add(MeshKind::Cube, {-s.x * 0.22f, -s.y * 0.15f, 0}, {s.x * 0.25f, s.y * 0.6f, s.z * 0.9f},
          kRubber, false, Quat::euler(0, 0, -12));
    return;
  }
  if (contains(name, "ammo")) {
    b.box({}, s, surface({0.3f, 0.32f, 0.18f, 1}, Pattern::Fabric, 8), true);
    b.box({0, 0, s.z * 0.5f + 0.002f}, {s.x * 0.8f, s.y * 0.4f, 0.004f},
          surface({0.85f, 0.7f, 0.2f, 1}));
    return;
  }
  // Here the mesh or material name is looked up in the palette, so an item called "Wood" is a
  // wooden box.
  b.box({}, s, surfaceOf(name), true);
}

// --- characters ----------------------------------------------------------------------------------

struct Figure {
  float height = 1.8f;      // feet to crown
  float shoulders = 0.44f;  // width
  float armLength = 0.62f;  // shoulder to hand
  float legLength = 0.85f;
  float headSize = 0.24f;
  float girth = 0.24f;  // torso depth
  float hunch = 0;      // degrees the torso leans forward
  Surface clothes, trousers, skin, eyes;
  bool glowingEyes = false;
  bool hair = false;  // a cap of hair over the crown and the back of the head
  Surface hairSurface;
};

// The limb hangs straight down from `pivot`, its joint, with its centre half a length lower: a leg
// of 0.85 from a hip at 0.85 ends at 0. The joint is kept in the part along with which limb it is.
Part& limb(ModelBuilder& b, Limb which, Vec3 pivot, float length, float thickness,
           const Surface& s) {
  Part& p = b.add(MeshKind::Capsule, pivot + Vec3{0, -length * 0.5f, 0},
                  {thickness, length, thickness}, s);
  p.limb = which;
  p.pivot = pivot;
  return p;
}

// A figure with its feet at y = `floor` of the renderer's frame.
void figure(ModelBuilder& b, const Figure& f, float floor) {
  const float hip = floor + f.legLength;
  const float torsoLength = f.height - f.legLength - f.headSize - 0.06f;
  const float shoulder = hip + torsoLength;
  const Quat lean = Quat::euler(f.hunch, 0, 0);
  const Vec3 torsoCenter = Vec3{0, hip, 0} + lean * Vec3{0, torsoLength * 0.5f, 0};
  b.add(MeshKind::Capsule, torsoCenter, {f.shoulders, torsoLength * 1.08f, f.girth}, f.clothes,
        true, lean);
  const Vec3 neck = Vec3{0, hip, 0} + lean * Vec3{0, torsoLength, 0};
  // Parts are added by value: a reference into the list would not outlive the next add.
  const Vec3 headCenter = neck + Vec3{0, f.headSize * 0.32f, f.hunch * 0.004f};
  Part& head = b.add(MeshKind::Sphere, headCenter,
                     {f.headSize * 0.85f, f.headSize, f.headSize * 0.95f}, f.skin);
  head.limb = Limb::Head;
  head.pivot = neck;
  if (f.hair) {
    Part& hair =
        b.add(MeshKind::Sphere, headCenter + Vec3{0, f.headSize * 0.12f, -f.headSize * 0.08f},
              {f.headSize * 0.9f, f.headSize * 0.82f, f.headSize * 0.95f}, f.hairSurface);
    hair.limb = Limb::Head;
    hair.pivot = neck;
  }
  for (float side : {-1.0f, 1.0f}) {
    Part& eye =
        b.add(MeshKind::Sphere,
              headCenter + Vec3{side * f.headSize * 0.18f, f.headSize * 0.08f, f.headSize * 0.42f},
              Vec3{0.035f, 0.035f, 0.02f} * (f.headSize / 0.24f), f.eyes);
    eye.limb = Limb::Head;
    eye.pivot = neck;
  }
  const float armThickness = f.shoulders * 0.26f;
  const Vec3 shoulderL = Vec3{-f.shoulders * 0.5f - armThickness * 0.3f, 0, 0} + Vec3{0, hip, 0} +
                         lean * Vec3{0, torsoLength * 0.92f, 0};
  const Vec3 shoulderR = shoulderL + Vec3{f.shoulders + armThickness * 0.6f, 0, 0};
  limb(b, Limb::LeftArm, shoulderL, f.armLength, armThickness, f.clothes);
  limb(b, Limb::RightArm, shoulderR, f.armLength, armThickness, f.clothes);
  const float legThickness = f.shoulders * 0.33f;
  limb(b, Limb::LeftLeg, {-f.shoulders * 0.22f, hip, 0}, f.legLength, legThickness, f.trousers);
  limb(b, Limb::RightLeg, {f.shoulders * 0.22f, hip, 0}, f.legLength, legThickness, f.trousers);
  (void)shoulder;
}

Figure person(int skin) {
  Figure f;
  f.clothes = surface(skinColor(skin), Pattern::Fabric, 6);
  // Hair of one of a few shades, so that players differ above the collar too.
  static const Color kHair[4] = {{0.12f, 0.08f, 0.05f, 1},
                                 {0.35f, 0.22f, 0.1f, 1},
                                 {0.05f, 0.05f, 0.05f, 1},
                                 {0.55f, 0.45f, 0.28f, 1}};
  f.hair = true;
  f.hairSurface = surface(kHair[((skin % 4) + 4) % 4], Pattern::Fabric, 12);
  f.trousers = surface({0.14f, 0.14f, 0.18f, 1}, Pattern::Fabric, 6);
  f.skin = surface({0.78f, 0.6f, 0.48f, 1});
  f.eyes = surface({0.05f, 0.05f, 0.05f, 1});
  return f;
}

// Uses its own measures and ignores the size in the key. The feet are at y = 0, unlike a player's,
// whose origin is the middle of the body.
void enemy(ModelBuilder& b, std::string_view name) {
  Figure f;
  // The emission goes above 1, so the eyes outshine an ordinary lit surface. This is the default,
  // which the second kind below keeps and the other two replace.
  f.eyes = glowing({1, 0.9f, 0.6f, 1}, {1.5f, 1.1f, 0.4f, 1});
  if (contains(name, "dedoro")) {
    // Tall and gaunt, hunched, arms hanging past the knees.
    f.height = 2.05f;
    f.shoulders = 0.36f;
    f.armLength = 0.98f;
    f.legLength = 0.98f;
    f.headSize = 0.2f;
    f.girth = 0.18f;
    f.hunch = 18;
    f.clothes = surface({0.18f, 0.17f, 0.16f, 1}, Pattern::Fabric, 3);
    f.trousers = f.clothes;
    f.skin = surface({0.62f, 0.63f, 0.6f, 1});
    f.eyes = glowing({1, 0.2f, 0.1f, 1}, {1.6f, 0.2f, 0.05f, 1});
    figure(b, f, 0);
    return;
  }
  if (contains(name, "zavezid")) {
    // Broad and heavy, a big horned head.
    f.height = 1.95f;
    f.shoulders = 0.78f;
    f.armLength = 0.7f;
    f.legLength = 0.78f;
    f.headSize = 0.36f;
    f.girth = 0.46f;
    f.hunch = 8;
    f.clothes = surface({0.32f, 0.12f, 0.08f, 1}, Pattern::Plaster, 4);
    f.trousers = surface({0.2f, 0.1f, 0.07f, 1}, Pattern::Plaster, 4);
    f.skin = surface({0.4f, 0.16f, 0.1f, 1}, Pattern::Plaster, 4);
    figure(b, f, 0);
    const float top = f.height - 0.02f;
    const Surface horn = surface({0.85f, 0.8f, 0.65f, 1});
    for (float side : {-1.0f, 1.0f}) {
      // The sign of the angle follows the side, so the two horns spread away from each other.
      Part& h = b.add(MeshKind::Cone, {side * 0.14f, top + 0.06f, 0.06f}, {0.09f, 0.26f, 0.09f},
                      horn, false, Quat::euler(0, 0, -side * 30));
      h.limb = Limb::Head;
      // Without the head's limb and a pivot at its base, 1.95 - 0.36 = 1.59, the horns would stay
      // behind when the head turns.
      h.pivot = {0, f.height - f.headSize, 0};
    }
    return;
  }
  // Rizov and any other: a long coat, a huge pale head and a lantern glow in its eyes.
  f.height = 1.75f;
  f.shoulders = 0.4f;
  f.armLength = 0.6f;
  f.legLength = 0.7f;
  f.headSize = 0.42f;
  f.girth = 0.26f;
  f.clothes = surface({0.12f, 0.2f, 0.14f, 1}, Pattern::Fabric, 3);
  f.trousers = surface({0.08f, 0.12f, 0.09f, 1}, Pattern::Fabric, 3);
  f.skin = surface({0.82f, 0.84f, 0.72f, 1});
  f.eyes = glowing({0.4f, 1, 0.5f, 1}, {0.3f, 1.4f, 0.4f, 1});
  figure(b, f, 0);
  // The coat's skirt runs from 0.1 to 1.0 above the floor and hides the hip at 0.7, leaving the
  // feet free.
  b.add(MeshKind::Cone, {0, 0.55f, 0}, {0.62f, 0.9f, 0.5f}, f.clothes, true);
}

}  // namespace

Color skinColor(int index) {
  static const Color kSkins[7] = {{0.2f, 0.3f, 0.5f, 1},   {0.6f, 0.12f, 0.1f, 1},
                                  {0.18f, 0.45f, 0.2f, 1}, {0.75f, 0.62f, 0.15f, 1},
                                  {0.4f, 0.2f, 0.5f, 1},   {0.8f, 0.8f, 0.78f, 1},
                                  {0.1f, 0.1f, 0.1f, 1}};
  // The remainder of a negative number is negative in C++, so 7 is added before the second one: -1
  // gives 6, and 7 gives 0.
  return kSkins[((index % 7) + 7) % 7];
}

// Whole names come first and must match in case; "tile" and "carpet" may stand anywhere.
// "FloorTile" is thus not "Floor" and gets tiles.
Surface surfaceOf(std::string_view name) {
  if (name == "Floor") return surface({0.34f, 0.23f, 0.15f, 1}, Pattern::Floorboards, 1, 0.2f);
  if (name == "Wall") return surface({0.45f, 0.43f, 0.35f, 1}, Pattern::Wallpaper, 0.5f, 0.05f);
  if (name == "Ceiling") return surface({0.55f, 0.53f, 0.5f, 1}, Pattern::Plaster, 0.5f, 0.02f);
  if (name == "Stairs") return surface({0.3f, 0.2f, 0.13f, 1}, Pattern::Wood, 1, 0.2f);
  if (name == "Wood") return kWood;
  if (name == "Bed") return kCloth;
  if (name == "Metal") return kMetal;
  if (contains(name, "tile")) return surface({0.7f, 0.7f, 0.68f, 1}, Pattern::Tiles, 1, 0.4f);
  if (contains(name, "carpet")) return surface({0.35f, 0.1f, 0.12f, 1}, Pattern::Carpet, 0.5f);
  // A muted colour of its own for a name the palette does not know.
  std::uint32_t h = 2166136261u;
  // Mixes in every byte and wraps at 32 bits, so a name keeps its colour from run to run.
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  // Each channel takes its own byte and stays between 0.3 and 0.6: a byte of 0 gives 0.3, 255
  // gives 0.6. No such colour is very dark or glaring.
  const float r = 0.3f + 0.3f * float(h & 255) / 255.0f;
  const float g = 0.3f + 0.3f * float((h >> 8) & 255) / 255.0f;
  const float bl = 0.3f + 0.3f * float((h >> 16) & 255) / 255.0f;
  return surface({r, g, bl, 1});
}

// Gathers everything that buildModel reads, so equal keys give equal models. Of the material only
// the name goes in, so a change to its live values leaves the key as it was. A renderer of neither
// type keeps the key's default kind, shape and size.
LookKey lookKeyOf(const engine::Renderer& renderer) {
  LookKey key;
  const engine::GameObject& object = renderer.gameObject();
  if (auto* mesh = dynamic_cast<const engine::MeshRenderer*>(&renderer)) {
    key.kind = mesh->shape() == Shape::Mesh ? LookKey::Kind::NamedMesh : LookKey::Kind::Shape;
    key.shape = mesh->shape();
    key.size = mesh->size();
    key.meshName = mesh->meshName();
  } else if (auto* skinned = dynamic_cast<const engine::SkinnedMeshRenderer*>(&renderer)) {
    key.kind = LookKey::Kind::Skinned;
    key.meshName = skinned->meshName();
  }
  key.objectName = object.name();
  // An object at the root has no parent and leaves parentName at its default.
  if (const engine::Transform* parent = object.transform().parent())
    key.parentName = parent->gameObject().name();
  if (auto material = renderer.sharedMaterial()) key.materialName = material->name();
  key.layer = object.layer();
  return key;
}

// The rules are tried from special to general and the first that fits returns: skinned enemies,
// players, named meshes, cubes known by object name, items, and last the plain shape. Object names
// must match exactly, unlike the words in item().
Model buildModel(const LookKey& key) {
  namespace layers = engine::layers;
  ModelBuilder b;
  const Vec3 s = key.size;
  const std::string_view object = key.objectName, material = key.materialName;
  const Surface base = surfaceOf(material);

  if (key.kind == LookKey::Kind::Skinned) {
    // A skinned renderer without a mesh name is told apart by its material's name instead.
    enemy(b, key.meshName.empty() ? material : std::string_view(key.meshName));
    Model m = b.finish();
    m.character = true;
    return m;
  }
  if (key.layer == layers::kCharacter && key.shape == Shape::Capsule) {
    // A player: the capsule's centre is the middle of the body.
    int skin = 0;
    // "Skin3" gives 3, while "Skin" alone or letters after it give 0. atoi reads up to a
    // terminating zero, so `object` has to view a whole string, not a slice.
    if (object.rfind("Skin", 0) == 0 && object.size() > 4) skin = std::atoi(object.data() + 4);
    Figure f = person(skin);
    // The figure scales with the capsule: at 1.8 high the legs are 0.846, the arms 0.63 and the
    // head 0.234.
    f.height = s.y;
    f.legLength = s.y * 0.47f;
    f.armLength = s.y * 0.35f;
    f.headSize = s.y * 0.13f;
    f.shoulders = s.x * 0.75f;
    // Half the height down is the capsule's lowest point, so a 1.8 player has its feet at -0.9.
    figure(b, f, -s.y * 0.5f);
    Model m = b.finish();
    m.character = true;
    return m;
  }
  if (key.kind == LookKey::Kind::NamedMesh) {
    item(b, s, key.meshName);
    return b.finish();
  }
  if (key.shape == Shape::Cube) {
    if (object == "Drawers") {
      chestOfDrawers(b, s, base);
      return b.finish();
    }
    if (object == "Drawer") {
      drawer(b, s, base);
      return b.finish();
    }
    if (object == "Teacher_Desk") {
      desk(b, s, base);
      return b.finish();
    }
    if (object == "HideSpot") {
      // Height decides what a hiding place is: above 1.4 a wardrobe to stand in, otherwise a
      // covered table.
      if (s.y > 1.4f)
        wardrobe(b, s, base);
      else
        draped(b, s, base);
      return b.finish();
    }
    if (object == "Furniture") {
      // Tall and shallow, such as 2.0 by 0.4, is a bookshelf; tall and deeper is a wardrobe;
      // anything up to 1.3 is a table.
      if (s.y > 1.3f && s.z < 0.6f)
        bookshelf(b, s, base);
      else if (s.y > 1.3f)
        wardrobe(b, s, base);
      else
        table(b, s, base);
      return b.finish();
    }
    if (object == "Generator") {
      generator(b, s, base);
      return b.finish();
    }
    if (object == "FuseBox") {
      fuseBox(b, s, base);
      return b.finish();
    }
    if (object == "Scanner") {
      scanner(b, s, base);
      return b.finish();
    }
    // The layer is tested too, so a cube called "Leaf" that is not part of a door stays plain.
    if (object == "Leaf" && key.layer == layers::kDoor) {
      doorLeaf(b, s, key.parentName);
      return b.finish();
    }
    if (object == "WoodenPlanks") {
      planks(b, s);
      return b.finish();
    }
    if (object == "Model" && key.layer == layers::kItem) {
      item(b, s, material);
      return b.finish();
    }
  }
  // Cubes have returned above; this gives items of other shapes, such as a sphere, the same choice
  // by material name.
  if (key.layer == layers::kItem && object == "Model") {
    item(b, s, material);
    return b.finish();
  }
  // The cube also stands in for shapes that the switch does not list.
  MeshKind mesh = MeshKind::Cube;
  switch (key.shape) {
    case Shape::Sphere:
      mesh = MeshKind::Sphere;
      break;
    case Shape::Capsule:
      mesh = MeshKind::Capsule;
      break;
    case Shape::Cylinder:
      mesh = MeshKind::Cylinder;
      break;
    case Shape::Plane:
      mesh = MeshKind::Plane;
      break;
    case Shape::Quad:
      mesh = MeshKind::Quad;
      break;
    default:
      break;
  }
  // A plane is 10 x 10 units at size one, as scene files expect.
  const Vec3 size = key.shape == Shape::Plane ? Vec3{s.x * 10, 1, s.z * 10} : s;
  b.add(mesh, {}, size, base, true);
  return b.finish();
}

Model lampModel(Color lightColor, float intensity) {
  ModelBuilder b;
  // The origin lies just above the bulb's centre, and the cord rises from 0.1 to 0.6 above it.
  b.add(MeshKind::Cylinder, {0, 0.35f, 0}, {0.012f, 0.5f, 0.012f}, kRubber);
  b.add(MeshKind::Cone, {0, 0.08f, 0}, {0.34f, 0.2f, 0.34f},
        surface({0.32f, 0.28f, 0.2f, 1}, Pattern::Fabric, 8));
  // Intensity 1 gives an emission of 2.5 times the light's colour. Anything from 4 up gives 10,
  // and a negative value gives a dark bulb.
  const float glow = std::clamp(intensity, 0.0f, 4.0f) * 2.5f;
  Surface bulb =
      glowing(lightColor, {lightColor.r * glow, lightColor.g * glow, lightColor.b * glow, 1});
  b.add(MeshKind::Sphere, {0, -0.02f, 0}, {0.1f, 0.12f, 0.1f}, bulb);
  return b.finish();
}

}  // namespace kh::client
