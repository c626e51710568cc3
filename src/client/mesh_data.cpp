/*
 * Builds the vertex and index lists of the unit shapes on the CPU. buildMesh picks a shape
 * function, which fills a local Builder and moves its mesh out. Flat shapes add their corners
 * directly, while round ones hand lathe a profile of rings and close open ends with disc. Every
 * face passes through Builder::triangle, which settles the winding from the vertex normals, so
 * those must be right before a face is added.
 */
#include "client/mesh_data.h"

#include <cmath>
#include <numbers>

namespace kh::client {
namespace {

constexpr float kTau = 2 * std::numbers::pi_v<float>;

struct Builder {
  MeshData mesh;

  std::uint32_t add(float x, float y, float z, float nx, float ny, float nz) {
    mesh.vertices.push_back({x, y, z, nx, ny, nz});
    return static_cast<std::uint32_t>(mesh.vertices.size() - 1);
  }
  // Keeps every triangle wound counter-clockwise around its outward normal.
  void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    // Swaps two indices when the cross product of the edges points against the summed normals, so
    // callers may list corners in either direction. The first triangle in plane has the cross
    // product (0, -1, 0): with ny = 1 the dot product is -3 and it is flipped, with ny = -1 it is
    // 3 and stays.
    const Vertex &va = mesh.vertices[a], &vb = mesh.vertices[b], &vc = mesh.vertices[c];
    const float ux = vb.px - va.px, uy = vb.py - va.py, uz = vb.pz - va.pz;
    const float wx = vc.px - va.px, wy = vc.py - va.py, wz = vc.pz - va.pz;
    const float cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
    const float nx = va.nx + vb.nx + vc.nx, ny = va.ny + vb.ny + vc.ny, nz = va.nz + vb.nz + vc.nz;
    if (cx * nx + cy * ny + cz * nz < 0) std::swap(b, c);
    mesh.indices.insert(mesh.indices.end(), {a, b, c});
  }
  // Corners must follow each other around the edge, because the split runs from a to c.
  void quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    triangle(a, b, c);
    triangle(a, c, d);
  }
};

MeshData cube() {
  Builder b;
  // One face per axis and sign, with its own normals for flat shading.
  for (int axis = 0; axis < 3; ++axis)
    for (float sign : {-1.0f, 1.0f}) {
      float n[3] = {0, 0, 0};
      n[axis] = sign;
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      std::uint32_t corners[4];
      const float us[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, vs[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
      for (int i = 0; i < 4; ++i) {
        float p[3];
        p[axis] = 0.5f * sign;
        p[u] = us[i];
        p[v] = vs[i];
        corners[i] = b.add(p[0], p[1], p[2], n[0], n[1], n[2]);
      }
      b.quad(corners[0], corners[1], corners[2], corners[3]);
    }
  // A member of a local is not moved implicitly on return; without std::move the vectors would be
  // copied.
  return std::move(b.mesh);
}

MeshData plane(bool twoSided) {
  Builder b;
  auto face = [&](float ny) {
    std::uint32_t c[4] = {b.add(-0.5f, 0, -0.5f, 0, ny, 0), b.add(0.5f, 0, -0.5f, 0, ny, 0),
                          b.add(0.5f, 0, 0.5f, 0, ny, 0), b.add(-0.5f, 0, 0.5f, 0, ny, 0)};
    b.quad(c[0], c[1], c[2], c[3]);
  };
  face(1);
  if (twoSided) face(-1);
  return std::move(b.mesh);
}

MeshData quadMesh() {
  // Faces -z, as a screen or a label does towards a viewer in front of it.
  Builder b;
  std::uint32_t c[4] = {b.add(-0.5f, -0.5f, 0, 0, 0, -1), b.add(0.5f, -0.5f, 0, 0, 0, -1),
                        b.add(0.5f, 0.5f, 0, 0, 0, -1), b.add(-0.5f, 0.5f, 0, 0, 0, -1)};
  b.quad(c[0], c[1], c[2], c[3]);
  return std::move(b.mesh);
}

// A surface of revolution about y: rings of (radius, height, normal radial part, normal y part).
struct Ring {
  float radius, y, nr, ny;
};

void lathe(Builder& b, const std::vector<Ring>& rings, int segments) {
  std::vector<std::uint32_t> previous;
  for (const Ring& ring : rings) {
    std::vector<std::uint32_t> current;
    // Goes one step past the last segment to repeat the first point at the seam, so i + 1 below
    // needs no wrap-around.
    for (int s = 0; s <= segments; ++s) {
      const float a = kTau * float(s) / float(segments);
      const float c = std::cos(a), sn = std::sin(a);
      current.push_back(
          b.add(ring.radius * c, ring.y, ring.radius * sn, ring.nr * c, ring.ny, ring.nr * sn));
    }
    if (!previous.empty())
      for (int s = 0; s < segments; ++s) {
        const auto i = static_cast<std::size_t>(s);
        const Vertex& p0 = b.mesh.vertices[previous[i]];
        const Vertex& c0 = b.mesh.vertices[current[i]];
        // Rings that coincide (a cap's centre) give no area.
        if (std::fabs(p0.py - c0.py) < 1e-6f && std::fabs(p0.px - c0.px) < 1e-6f &&
            std::fabs(p0.pz - c0.pz) < 1e-6f)
          continue;
        // Where one ring has radius 0, as at a cone's tip, half of the quad has no area and the
        // other half is the visible triangle.
        b.quad(previous[i], previous[i + 1], current[i + 1], current[i]);
      }
    previous = std::move(current);
  }
}

void disc(Builder& b, float y, float radius, float ny, int segments) {
  const std::uint32_t center = b.add(0, y, 0, 0, ny, 0);
  std::vector<std::uint32_t> rim;
  for (int s = 0; s <= segments; ++s) {
    const float a = kTau * float(s) / float(segments);
    rim.push_back(b.add(radius * std::cos(a), y, radius * std::sin(a), 0, ny, 0));
  }
  for (int s = 0; s < segments; ++s)
    b.triangle(center, rim[static_cast<std::size_t>(s)], rim[static_cast<std::size_t>(s) + 1]);
}

MeshData cylinder(int segments) {
  Builder b;
  lathe(b, {{0.5f, -0.5f, 1, 0}, {0.5f, 0.5f, 1, 0}}, segments);
  disc(b, 0.5f, 0.5f, 1, segments);
  disc(b, -0.5f, 0.5f, -1, segments);
  return std::move(b.mesh);
}

MeshData cone(int segments) {
  Builder b;
  // Slant normal of a cone of radius 0.5 and height 1.
  const float len = std::sqrt(1.0f + 0.25f);
  // The slope runs (-0.5, 1) in radius and height, and (1, 0.5) is at right angles to it; divided
  // by len, about 1.118, that is (0.894, 0.447).
  lathe(b, {{0.5f, -0.5f, 1 / len, 0.5f / len}, {0.0f, 0.5f, 1 / len, 0.5f / len}}, segments);
  disc(b, -0.5f, 0.5f, -1, segments);
  return std::move(b.mesh);
}

// A sphere of radius 0.5 whose middle is stretched by `stretch` (0 for a sphere).
MeshData roundShape(float capRadiusY, float stretch, int rings, int segments) {
  Builder b;
  std::vector<Ring> profile;
  for (int i = 0; i <= rings; ++i) {
    const float t = float(i) / float(rings);  // bottom to top
    const float phi = std::numbers::pi_v<float> * (t - 0.5f);
    const float c = std::cos(phi), s = std::sin(phi);
    const float offset = s < 0 ? -stretch : stretch;
    profile.push_back({0.5f * c, capRadiusY * s + (i == rings / 2 ? 0 : offset), c, s});
    // A stretched shape gets its middle ring twice, which makes the straight side. For a capsule
    // the bottom is at -0.25 - 0.25 = -0.5, the side runs from -0.25 to 0.25 and the top is at
    // 0.5. rings has to be even, so that rings / 2 falls on phi = 0, the widest point.
    if (stretch > 0 && i == rings / 2) {
      profile.back().y = -stretch;
      profile.push_back({0.5f * c, stretch, c, s});
    }
  }
  lathe(b, profile, segments);
  return std::move(b.mesh);
}

}  // namespace

MeshData buildMesh(MeshKind kind) {
  switch (kind) {
    case MeshKind::Cube:
      return cube();
    case MeshKind::Sphere:
      return roundShape(0.5f, 0, 12, 18);
    case MeshKind::Capsule:
      return roundShape(0.25f, 0.25f, 12, 18);
    case MeshKind::Cylinder:
      return cylinder(18);
    case MeshKind::Plane:
      return plane(false);
    case MeshKind::Quad:
      return quadMesh();
    case MeshKind::Cone:
      return cone(18);
    case MeshKind::Count:
      break;
  }
  // Count and values outside the enum end up here, so the caller still gets a drawable mesh.
  return cube();
}

}  // namespace kh::client
