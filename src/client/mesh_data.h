#pragma once
// Generated geometry: the unit shapes every model is built from. Each fits the box [-0.5, 0.5]
// on every axis (a capsule's caps assume it is twice as tall as it is wide), with outward
// normals and triangles wound counter-clockwise seen from outside.

#include <cstdint>
#include <vector>

namespace kh::client {

enum class MeshKind : std::uint8_t { Cube, Sphere, Capsule, Cylinder, Plane, Quad, Cone, Count };
inline constexpr int kMeshKindCount = static_cast<int>(MeshKind::Count);

struct Vertex {
  float px, py, pz;
  float nx, ny, nz;
};

struct MeshData {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
};

MeshData buildMesh(MeshKind kind);

}  // namespace kh::client
