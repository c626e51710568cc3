/*
 * Turns triangle soup into a navigation mesh for one Detour tile and converts that mesh to and
 * from a checksummed byte form. Baking checks the settings and input, runs the Recast stages from
 * voxels to polygons, has Detour pack the result into a tile and writes it behind a header. The
 * finished bytes then go through the same loader that handles outside data, so a baked mesh and a
 * loaded one pass identical checks. The loader verifies header, checksum, settings and tile in
 * that order, and only then gives Detour its own copy of the tile. Failures come back as a null
 * mesh with a message, and an empty message means success.
 */
#include "engine/nav/nav_mesh.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <Recast.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace kh::engine {

namespace {

// Byte form: header, build settings, then the Detour tile exactly as Detour lays it out.
constexpr char kMagic[8] = {'K', 'H', 'N', 'A', 'V', 'M', 'S', 'H'};
// Raise this when the settings order or the layout changes, because the loader accepts exactly
// this number.
constexpr std::uint32_t kFormatVersion = 1;
// 32 bytes: magic at 0, version at 8, reserved at 12, payload size at 16 and checksum at 24. Both
// bake and load use these offsets as literal numbers, so a change here must be repeated there.
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8 + 8;  // magic, version, reserved, size, checksum
constexpr std::size_t kSettingsFloats = 12;
constexpr std::size_t kSettingsSize = kSettingsFloats * sizeof(float);
// Recast keeps voxel coordinates in 16 bits; stay well inside.
constexpr int kMaxGridCells = 8192;

// Recast reserves area 0 for "not walkable", so our area a is Recast area a + 1.
constexpr unsigned char toRecastArea(int area) {
  // Area 0 becomes 1, area 1 becomes 2. Callers must filter out kNavNotWalkable first, since it
  // has no place in this mapping.
  return static_cast<unsigned char>(area + 1);
}

// Mixes one byte at a time by xor and multiply, wrapping modulo 2^64. The writer and the loader
// share it, so changing either constant makes previously saved data fail the checksum. It detects
// accidental damage and is no proof of origin.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

// Appends the raw memory of the value in the machine's own byte order, so T must be trivially
// copyable and the data is only readable on machines with the same order.
template <class T>
void put(std::vector<std::uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// Copies instead of casting the pointer, because the bytes may not be aligned for T. The caller
// must already know that sizeof(T) bytes are available.
template <class T>
T get(const std::uint8_t* data) {
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

bool finite(float v) {
  return std::isfinite(v);
}
bool finite(Vec3 v) {
  return finite(v.x) && finite(v.y) && finite(v.z);
}

// The order of these values is the file format, and readSettings picks them up by position. The
// two must change together, along with kSettingsFloats.
void writeSettings(std::vector<std::uint8_t>& out, const NavMeshBuildSettings& s) {
  const float values[kSettingsFloats] = {
      s.agentRadius,   s.agentHeight,  s.agentMaxClimb,        s.agentMaxSlope,
      s.cellSize,      s.cellHeight,   s.minRegionArea,        s.mergeRegionArea,
      s.maxEdgeLength, s.maxEdgeError, s.detailSampleDistance, s.detailSampleMaxError};
  for (float v : values) put(out, v);
}

NavMeshBuildSettings readSettings(const std::uint8_t* data) {
  float v[kSettingsFloats];
  std::memcpy(v, data, sizeof(v));
  NavMeshBuildSettings s;
  s.agentRadius = v[0];
  s.agentHeight = v[1];
  s.agentMaxClimb = v[2];
  s.agentMaxSlope = v[3];
  s.cellSize = v[4];
  s.cellHeight = v[5];
  s.minRegionArea = v[6];
  s.mergeRegionArea = v[7];
  s.maxEdgeLength = v[8];
  s.maxEdgeError = v[9];
  s.detailSampleDistance = v[10];
  s.detailSampleMaxError = v[11];
  return s;
}

// Returns an empty string when the settings are usable. Both bake and load call it, so stored
// settings obey the same limits as fresh ones.
std::string checkSettings(const NavMeshBuildSettings& s) {
  const float positive[] = {s.agentHeight,          s.cellSize,
                            s.cellHeight,           s.maxEdgeError,
                            s.detailSampleDistance, s.detailSampleMaxError};
  // The finite test is needed as well as the comparison: NaN <= 0 is false, so NaN would otherwise
  // pass.
  for (float v : positive)
    if (!finite(v) || v <= 0) return "navigation settings: sizes must be positive";
  const float nonNegative[] = {s.agentRadius, s.agentMaxClimb, s.minRegionArea, s.mergeRegionArea,
                               s.maxEdgeLength};
  for (float v : nonNegative)
    if (!finite(v) || v < 0) return "navigation settings: values must not be negative";
  // At 90 degrees the cosine used by bake drops to about zero and nearly vertical walls would
  // count as floor.
  if (!finite(s.agentMaxSlope) || s.agentMaxSlope < 0 || s.agentMaxSlope >= 90)
    return "navigation settings: maximum slope must be in [0, 90) degrees";
  // The lower limit also keeps the divisions by cell size and by its square in bake within reason.
  if (s.cellSize < 0.01f || s.cellHeight < 0.01f)
    return "navigation settings: cells smaller than 1 cm are not supported";
  return {};
}

// Rejects input that would make later code read outside its arrays or overflow Recast's int
// counts. Once it passes there is at least one vertex, because the index list is not empty and
// each index is in range.
std::string checkInput(const NavMeshBuildInput& input) {
  if (input.indices.empty()) return "navigation bake: no triangles";
  if (input.indices.size() % 3 != 0) return "navigation bake: index count is not a multiple of 3";
  // Recast addresses vertices as a flat float array with int offsets, so three times the vertex
  // count has to fit in an int.
  if (input.vertices.size() > static_cast<std::size_t>(INT_MAX / 3))
    return "navigation bake: too many vertices";
  if (input.indices.size() > static_cast<std::size_t>(INT_MAX))
    return "navigation bake: too many triangles";
  for (Vec3 v : input.vertices)
    if (!finite(v)) return "navigation bake: vertex is not a finite number";
  for (std::uint32_t i : input.indices)
    if (i >= input.vertices.size()) return "navigation bake: triangle index out of range";
  std::size_t triangles = input.indices.size() / 3;
  // An empty area list is valid and means that all triangles are kNavWalkableArea.
  if (!input.triangleAreas.empty() && input.triangleAreas.size() != triangles)
    return "navigation bake: one area per triangle expected";
  // Triangles may be kNavNotWalkable, while the volumes below must name a real area.
  for (std::uint8_t area : input.triangleAreas)
    if (area != kNavNotWalkable && area >= kNavAreaCount)
      return "navigation bake: triangle area out of range";
  for (const auto& volume : input.volumes) {
    if (volume.points.size() < 3) return "navigation bake: a volume needs at least 3 points";
    if (volume.area < 0 || volume.area >= kNavAreaCount)
      return "navigation bake: volume area out of range";
    if (!finite(volume.minY) || !finite(volume.maxY) || volume.minY > volume.maxY)
      return "navigation bake: volume heights are invalid";
    for (Vec3 p : volume.points)
      if (!finite(p)) return "navigation bake: volume point is not a finite number";
  }
  return {};
}

// Owns the intermediate Recast data of one bake.
struct RecastBuild {
  rcContext context{false};
  rcHeightfield* solid = nullptr;
  rcCompactHeightfield* compact = nullptr;
  rcContourSet* contours = nullptr;
  rcPolyMesh* polyMesh = nullptr;
  rcPolyMeshDetail* detail = nullptr;
  // Runs on each early return of bake. The Recast free functions accept null, so stages that were
  // never reached need no special case.
  ~RecastBuild() {
    rcFreeHeightField(solid);
    rcFreeCompactHeightfield(compact);
    rcFreeContourSet(contours);
    rcFreePolyMesh(polyMesh);
    rcFreePolyMeshDetail(detail);
  }
};

// Rounds up to a multiple of 4, as Detour does for each section of a tile: 5 becomes 8, and 8
// stays 8.
std::size_t align4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// Walks along a ray or a corridor only end when polygons are convex and neighbours share their
// edges both ways; a tile that breaks this could make Detour loop forever.
std::string validateTopology(const std::uint8_t* verts, const std::uint8_t* polyData,
                             int polyCount) {
  auto vertex = [&](int index) {
    float xyz[3];
    std::memcpy(xyz, verts + sizeof(float) * 3 * static_cast<std::size_t>(index), sizeof(xyz));
    return Vec3{xyz[0], xyz[1], xyz[2]};
  };
  // Copied into a real dtPoly array so that polygons can be indexed without caring about the
  // alignment of the source. Vertex and neighbour indices must have been range-checked by
  // validateTile before this call.
  std::vector<dtPoly> polys(static_cast<std::size_t>(polyCount));
  std::memcpy(polys.data(), polyData, sizeof(dtPoly) * polys.size());
  // Taken from the first corner that is not straight, then required of all later corners in all
  // polygons, so the whole tile must share one winding.
  int winding = 0;
  for (int i = 0; i < polyCount; ++i) {
    const dtPoly& poly = polys[i];
    const int count = poly.vertCount;
    for (int j = 0; j < count; ++j) {
      Vec3 a = vertex(poly.verts[j]), b = vertex(poly.verts[(j + 1) % count]),
           c = vertex(poly.verts[(j + 2) % count]);
      // Twice the signed area of the corner seen from above; height is ignored. For (x, z) corners
      // (0,0), (0,1), (1,1) it is 0*1 - 1*1 = -1. Zero means three points in line, which says
      // nothing about the winding and is skipped.
      float cross = (b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z);
      if (cross == 0) continue;
      int sign = cross > 0 ? 1 : -1;
      if (winding == 0) winding = sign;
      if (sign != winding) return "navigation data: polygon is not convex";
    }
    for (int j = 0; j < count; ++j) {
      unsigned short nei = poly.neis[j];
      // Zero marks an edge without a neighbour, and DT_EXT_LINK marks one leading to another tile;
      // neither has a polygon here to compare with.
      if (nei == 0 || (nei & DT_EXT_LINK)) continue;
      // Neighbour numbers are stored plus one. If polygon 0 has edge 5 to 7 with neighbour value
      // 3, then polygon 2 must have edge 7 to 5 with neighbour value 1. The direction is reversed
      // because both polygons wind the same way.
      const dtPoly& other = polys[nei - 1];
      unsigned short va = poly.verts[j], vb = poly.verts[(j + 1) % count];
      bool shared = false;
      for (int k = 0; k < other.vertCount && !shared; ++k)
        shared = other.verts[k] == vb && other.verts[(k + 1) % other.vertCount] == va &&
                 other.neis[k] == i + 1;
      if (!shared) return "navigation data: polygon neighbours do not match";
    }
  }
  // No corner ever turned, so all polygons are flat lines when seen from above.
  if (winding == 0) return "navigation data: degenerate polygons";
  return {};
}

// Detour trusts its tile data completely, so every count and index is checked here first.
std::string validateTile(const std::uint8_t* data, std::size_t size) {
  // Must come first: the header is read straight after it.
  if (size < sizeof(dtMeshHeader)) return "navigation data: tile is truncated";
  auto header = get<dtMeshHeader>(data);
  if (header.magic != DT_NAVMESH_MAGIC || header.version != DT_NAVMESH_VERSION)
    return "navigation data: unknown tile format";
  if (header.x != 0 || header.y != 0 || header.layer != 0)
    return "navigation data: not a single-tile mesh";
  const int counts[] = {header.polyCount,       header.vertCount,       header.maxLinkCount,
                        header.detailMeshCount, header.detailVertCount, header.detailTriCount,
                        header.bvNodeCount,     header.offMeshConCount};
  // Limiting each count to the byte size, and refusing negatives, keeps the size_t products below
  // from overflowing on a 64-bit build. The exact fit is tested later.
  for (int c : counts)
    if (c < 0 || static_cast<std::size_t>(c) > size) return "navigation data: count out of range";
  if (header.polyCount < 1 || header.vertCount < 3) return "navigation data: empty tile";
  if (header.detailMeshCount != header.polyCount) return "navigation data: detail mesh mismatch";
  // Detour numbers off-mesh polygons after the ground polygons, so with none of them the base
  // equals the polygon count.
  if (header.offMeshConCount != 0 || header.offMeshBase != header.polyCount)
    return "navigation data: off-mesh links are not supported";
  if (header.maxLinkCount < 1) return "navigation data: no link storage";
  const float floats[] = {header.walkableHeight, header.walkableRadius, header.walkableClimb,
                          header.bmin[0],        header.bmin[1],        header.bmin[2],
                          header.bmax[0],        header.bmax[1],        header.bmax[2],
                          header.bvQuantFactor};
  for (float f : floats)
    if (!finite(f)) return "navigation data: header holds an invalid number";
  for (int i = 0; i < 3; ++i)
    if (header.bmin[i] > header.bmax[i]) return "navigation data: invalid bounds";
  if (header.bvQuantFactor <= 0) return "navigation data: invalid bounding volume scale";

  auto n = [](int count) { return static_cast<std::size_t>(count); };
  // Section sizes in the order Detour stores them. Their sum must equal the tile size exactly,
  // which proves that the pointers derived below stay inside the data.
  const std::size_t headerSize = align4(sizeof(dtMeshHeader));
  const std::size_t vertsSize = align4(sizeof(float) * 3 * n(header.vertCount));
  const std::size_t polysSize = align4(sizeof(dtPoly) * n(header.polyCount));
  const std::size_t linksSize = align4(sizeof(dtLink) * n(header.maxLinkCount));
  const std::size_t detailMeshesSize = align4(sizeof(dtPolyDetail) * n(header.detailMeshCount));
  const std::size_t detailVertsSize = align4(sizeof(float) * 3 * n(header.detailVertCount));
  const std::size_t detailTrisSize = align4(4 * n(header.detailTriCount));
  const std::size_t bvTreeSize = align4(sizeof(dtBVNode) * n(header.bvNodeCount));
  if (headerSize + vertsSize + polysSize + linksSize + detailMeshesSize + detailVertsSize +
          detailTrisSize + bvTreeSize !=
      size)
    return "navigation data: tile size does not match its counts";

  const std::uint8_t* verts = data + headerSize;
  const std::uint8_t* polys = verts + vertsSize;
  // The link section is stepped over without checks, because Detour rebuilds the link list when it
  // adds the tile.
  const std::uint8_t* detailMeshes = polys + polysSize + linksSize;
  const std::uint8_t* detailVerts = detailMeshes + detailMeshesSize;
  const std::uint8_t* detailTris = detailVerts + detailVertsSize;
  const std::uint8_t* bvTree = detailTris + detailTrisSize;

  for (int i = 0; i < header.vertCount * 3; ++i)
    if (!finite(get<float>(verts + sizeof(float) * i))) return "navigation data: invalid vertex";
  for (int i = 0; i < header.detailVertCount * 3; ++i)
    if (!finite(get<float>(detailVerts + sizeof(float) * i)))
      return "navigation data: invalid detail vertex";

  // Counts directed edges, so two polygons sharing one edge add 2. Detour takes one link from the
  // tile's storage for each of them.
  std::size_t internalEdges = 0;
  for (int i = 0; i < header.polyCount; ++i) {
    auto poly = get<dtPoly>(polys + sizeof(dtPoly) * i);
    if (poly.vertCount < 3 || poly.vertCount > DT_VERTS_PER_POLYGON)
      return "navigation data: polygon vertex count out of range";
    // The area is later used as an area id and flag bit, so it has to stay below kNavAreaCount.
    if (poly.getType() != DT_POLYTYPE_GROUND || poly.getArea() >= kNavAreaCount)
      return "navigation data: invalid polygon kind or area";
    for (int j = 0; j < poly.vertCount; ++j) {
      if (poly.verts[j] >= header.vertCount) return "navigation data: polygon vertex out of range";
      unsigned short nei = poly.neis[j];
      if (nei == 0 || (nei & DT_EXT_LINK)) continue;
      if (nei - 1 >= header.polyCount) return "navigation data: polygon neighbour out of range";
      ++internalEdges;
    }
    auto detail = get<dtPolyDetail>(detailMeshes + sizeof(dtPolyDetail) * i);
    // Widening to size_t before adding stops a huge base from wrapping around to a small sum. A
    // base equal to the total is fine when the count is 0, as for a polygon without extra detail
    // vertices.
    if (detail.triCount < 1 ||
        std::size_t{detail.vertBase} + detail.vertCount > n(header.detailVertCount) ||
        std::size_t{detail.triBase} + detail.triCount > n(header.detailTriCount))
      return "navigation data: detail mesh out of range";
    // Closest-point queries need distinct corners and at least one edge on the boundary.
    bool boundary = false;
    for (int t = 0; t < detail.triCount; ++t) {
      // Four bytes per triangle: three corner indices and a byte of edge flags. Indices below
      // poly.vertCount mean polygon corners and the rest mean detail vertices. With 5 corners and
      // 2 detail vertices, 0 to 4 and 5 to 6 are valid and 7 is rejected.
      const std::uint8_t* tri = detailTris + 4 * (std::size_t{detail.triBase} + t);
      for (int k = 0; k < 3; ++k)
        if (tri[k] >= poly.vertCount + detail.vertCount)
          return "navigation data: detail triangle out of range";
      if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2])
        return "navigation data: degenerate detail triangle";
      for (int edge = 0; edge < 3; ++edge)
        boundary |= (dtGetDetailTriEdgeFlags(tri[3], edge) & DT_DETAIL_EDGE_BOUNDARY) != 0;
    }
    if (!boundary) return "navigation data: detail mesh without a boundary";
  }
  if (internalEdges > n(header.maxLinkCount)) return "navigation data: too little link storage";
  // Runs after the loop because it follows vertex and neighbour indices without checking them
  // itself.
  if (auto error = validateTopology(verts, polys, header.polyCount); !error.empty()) return error;

  for (int i = 0; i < header.bvNodeCount; ++i) {
    auto node = get<dtBVNode>(bvTree + sizeof(dtBVNode) * i);
    // A value of zero or more is a leaf holding a polygon index. A negative one is the number of
    // nodes to jump ahead when the box is missed. In a tree of 7 nodes, node 2 may jump at most 5,
    // which lands exactly on the end.
    if (node.i >= 0) {
      if (node.i >= header.polyCount) return "navigation data: bounding volume out of range";
    } else if (node.i == INT_MIN || -node.i > header.bvNodeCount - i) {
      return "navigation data: bounding volume escape out of range";
    }
  }
  return {};
}

}  // namespace

NavConvexVolume NavConvexVolume::box(const Bounds& bounds, int area) {
  Vec3 lo = bounds.min(), hi = bounds.max();
  NavConvexVolume volume;
  // The points carry only the outline; their height of 0 is ignored by bake, which takes the
  // vertical range from minY and maxY.
  volume.points = {{lo.x, 0, lo.z}, {hi.x, 0, lo.z}, {hi.x, 0, hi.z}, {lo.x, 0, hi.z}};
  volume.minY = lo.y;
  volume.maxY = hi.y;
  volume.area = area;
  return volume;
}

// Adds three new vertices each time and shares none with earlier triangles. Returns the triangle's
// index, which is also its index in triangleAreas once that list is in use.
std::size_t NavMeshBuildInput::addTriangle(Vec3 a, Vec3 b, Vec3 c, std::uint8_t area) {
  auto base = static_cast<std::uint32_t>(vertices.size());
  vertices.insert(vertices.end(), {a, b, c});
  indices.insert(indices.end(), {base, base + 1, base + 2});
  std::size_t triangle = indices.size() / 3 - 1;
  // Areas stay implicit (all floor) until a triangle needs another one.
  if (area != kNavWalkableArea || !triangleAreas.empty()) {
    // Fills in the areas of the earlier triangles. If the third triangle is the first with a
    // special area, the list grows to 2 default entries and then gets the third. When the list is
    // already in step, the resize changes nothing.
    triangleAreas.resize(triangle, kNavWalkableArea);
    triangleAreas.push_back(area);
  }
  return triangle;
}

// Splits along the diagonal from a to c, so the corners must be given in order around the quad.
void NavMeshBuildInput::addQuad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, std::uint8_t area) {
  addTriangle(a, b, c, area);
  addTriangle(a, c, d, area);
}

// Adds 12 triangles. The sides and the bottom are not walkable but still matter, since bake
// voxelises them as solid matter that blocks the space they fill.
void NavMeshBuildInput::addBox(const Bounds& box, std::uint8_t topArea) {
  Vec3 lo = box.min(), hi = box.max();
  auto corner = [&](bool x, bool y, bool z) {
    return Vec3{x ? hi.x : lo.x, y ? hi.y : lo.y, z ? hi.z : lo.z};
  };
  addQuad(corner(0, 1, 0), corner(0, 1, 1), corner(1, 1, 1), corner(1, 1, 0), topArea);
  addQuad(corner(0, 0, 0), corner(1, 0, 0), corner(1, 0, 1), corner(0, 0, 1), kNavNotWalkable);
  addQuad(corner(0, 0, 0), corner(0, 1, 0), corner(1, 1, 0), corner(1, 0, 0), kNavNotWalkable);
  addQuad(corner(0, 0, 1), corner(1, 0, 1), corner(1, 1, 1), corner(0, 1, 1), kNavNotWalkable);
  addQuad(corner(0, 0, 0), corner(0, 0, 1), corner(0, 1, 1), corner(0, 1, 0), kNavNotWalkable);
  addQuad(corner(1, 0, 0), corner(1, 1, 0), corner(1, 1, 1), corner(1, 0, 1), kNavNotWalkable);
}

NavMesh::~NavMesh() {
  // Also frees the tile memory, because load handed it over with DT_TILE_FREE_DATA.
  dtFreeNavMesh(navMesh_);
}

int NavMesh::polygonCount() const {
  // Going through a pointer to const selects Detour's public getTile; the non-const overload is
  // private. The mesh has a single tile, so index 0 is the one to ask for.
  const dtNavMesh* mesh = navMesh_;
  const dtMeshTile* tile = mesh->getTile(0);
  return tile && tile->header ? tile->header->polyCount : 0;
}

Bounds NavMesh::bounds() const {
  const dtNavMesh* mesh = navMesh_;
  const dtMeshTile* tile = mesh->getTile(0);
  if (!tile || !tile->header) return {};
  const float* lo = tile->header->bmin;
  const float* hi = tile->header->bmax;
  return Bounds::fromMinMax({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]});
}

// Runs synchronously and returns at the first stage that fails. The order of the stages is fixed,
// since each one reads what the previous one produced.
NavBakeResult NavMesh::bake(const NavMeshBuildInput& input, const NavMeshBuildSettings& settings) {
  if (auto error = checkSettings(settings); !error.empty()) return {nullptr, error};
  if (auto error = checkInput(input); !error.empty()) return {nullptr, error};

  const int vertexCount = static_cast<int>(input.vertices.size());
  const int triangleCount = static_cast<int>(input.indices.size() / 3);
  // Recast reads the vertices as packed float triples, so Vec3 must have no padding or extra
  // members.
  static_assert(sizeof(Vec3) == 3 * sizeof(float));
  const auto* verts = reinterpret_cast<const float*>(input.vertices.data());
  std::vector<int> tris(input.indices.begin(), input.indices.end());

  // Areas per triangle, with steep and degenerate triangles removed.
  const float minNormalY = std::cos(settings.agentMaxSlope * kDegToRad);
  // Everything starts as not walkable. Skipped triangles keep that value but are still rasterised
  // below, so steep walls remain obstacles.
  std::vector<unsigned char> areas(static_cast<std::size_t>(triangleCount), RC_NULL_AREA);
  for (int t = 0; t < triangleCount; ++t) {
    std::uint8_t area = input.triangleAreas.empty() ? kNavWalkableArea : input.triangleAreas[t];
    if (area == kNavNotWalkable) continue;
    Vec3 a = input.vertices[tris[3 * t]], b = input.vertices[tris[3 * t + 1]],
         c = input.vertices[tris[3 * t + 2]];
    // Either winding is floor: map files are written by hand.
    Vec3 normal = (b - a).cross(c - a).normalized();
    // With a limit of 45 degrees the threshold is about 0.707: a 30 degree ramp has 0.866 and
    // passes, a 60 degree one has 0.5 and does not.
    if (std::fabs(normal.y) > minNormalY) areas[t] = toRecastArea(area);
  }

  rcConfig config{};
  config.cs = settings.cellSize;
  config.ch = settings.cellHeight;
  config.walkableSlopeAngle = settings.agentMaxSlope;
  // Rounding goes against the agent. With cells 0.5 high, a height of 1.8 gives 3.6 and becomes 4
  // cells, while a climb of 0.9 gives 1.8 and becomes 1. The radius rounds up like the height.
  config.walkableHeight = static_cast<int>(std::ceil(settings.agentHeight / config.ch));
  config.walkableClimb = static_cast<int>(std::floor(settings.agentMaxClimb / config.ch));
  config.walkableRadius = static_cast<int>(std::ceil(settings.agentRadius / config.cs));
  config.maxEdgeLen = static_cast<int>(settings.maxEdgeLength / config.cs);
  config.maxSimplificationError = settings.maxEdgeError;
  // Areas in world units become cell counts: with a cell size of 0.5, an area of 2 is 2 / 0.25 = 8
  // cells.
  config.minRegionArea = static_cast<int>(settings.minRegionArea / (config.cs * config.cs));
  config.mergeRegionArea = static_cast<int>(settings.mergeRegionArea / (config.cs * config.cs));
  config.maxVertsPerPoly = DT_VERTS_PER_POLYGON;
  // The detail settings are given in cells, so these are multiplied up to world units where the
  // values above were divided.
  config.detailSampleDist = settings.detailSampleDistance * config.cs;
  config.detailSampleMaxError = settings.detailSampleMaxError * config.ch;
  rcCalcBounds(verts, vertexCount, config.bmin, config.bmax);
  rcCalcGridSize(config.bmin, config.bmax, config.cs, &config.width, &config.height);
  if (config.width > kMaxGridCells || config.height > kMaxGridCells)
    return {nullptr, "navigation bake: the map is too large for this cell size"};
  // Recast stores the free height above a span in 8 bits, so a larger requirement could never be
  // met.
  if (config.walkableHeight > 255 || config.walkableClimb > 255)
    return {nullptr, "navigation bake: agent too tall for this cell height"};
  // A map narrower than half a cell rounds to a width of 0, which would leave no grid at all.
  config.width = std::max(config.width, 1);
  config.height = std::max(config.height, 1);

  RecastBuild build;
  rcContext* ctx = &build.context;
  build.solid = rcAllocHeightfield();
  if (!build.solid || !rcCreateHeightfield(ctx, *build.solid, config.width, config.height,
                                           config.bmin, config.bmax, config.cs, config.ch))
    return {nullptr, "navigation bake: out of memory (height field)"};
  if (!rcRasterizeTriangles(ctx, verts, vertexCount, tris.data(), areas.data(), triangleCount,
                            *build.solid, config.walkableClimb))
    return {nullptr, "navigation bake: rasterisation failed"};
  // These filters work in sequence: the first makes low steps walkable, then the others remove
  // ledges and places without headroom, including any the first one has just added.
  rcFilterLowHangingWalkableObstacles(ctx, config.walkableClimb, *build.solid);
  rcFilterLedgeSpans(ctx, config.walkableHeight, config.walkableClimb, *build.solid);
  rcFilterWalkableLowHeightSpans(ctx, config.walkableHeight, *build.solid);

  build.compact = rcAllocCompactHeightfield();
  if (!build.compact || !rcBuildCompactHeightfield(ctx, config.walkableHeight, config.walkableClimb,
                                                   *build.solid, *build.compact))
    return {nullptr, "navigation bake: out of memory (compact height field)"};
  // Released early to lower peak memory. The pointer must be cleared, or the destructor would free
  // it a second time.
  rcFreeHeightField(build.solid);
  build.solid = nullptr;
  if (!rcErodeWalkableArea(ctx, config.walkableRadius, *build.compact))
    return {nullptr, "navigation bake: erosion failed"};
  // Volumes only repaint cells that are still walkable after erosion, so they cannot open up
  // blocked ground. Where volumes overlap, the later one wins. This has to happen before the
  // regions are built, as regions are split by area.
  for (const auto& volume : input.volumes) {
    std::vector<float> outline;
    for (Vec3 p : volume.points) outline.insert(outline.end(), {p.x, volume.minY, p.z});
    rcMarkConvexPolyArea(ctx, outline.data(), static_cast<int>(volume.points.size()), volume.minY,
                         volume.maxY, toRecastArea(volume.area), *build.compact);
  }
  // The region step reads the distance field, so the two calls cannot be swapped. The border size
  // is 0 because there are no neighbouring tiles.
  if (!rcBuildDistanceField(ctx, *build.compact) ||
      !rcBuildRegions(ctx, *build.compact, 0, config.minRegionArea, config.mergeRegionArea))
    return {nullptr, "navigation bake: region partition failed"};

  build.contours = rcAllocContourSet();
  if (!build.contours ||
      !rcBuildContours(ctx, *build.compact, config.maxSimplificationError, config.maxEdgeLen,
                       *build.contours, RC_CONTOUR_TESS_WALL_EDGES))
    return {nullptr, "navigation bake: contour tracing failed"};
  build.polyMesh = rcAllocPolyMesh();
  if (!build.polyMesh ||
      !rcBuildPolyMesh(ctx, *build.contours, config.maxVertsPerPoly, *build.polyMesh))
    return {nullptr, "navigation bake: polygon mesh failed (too many vertices?)"};
  build.detail = rcAllocPolyMeshDetail();
  if (!build.detail ||
      !rcBuildPolyMeshDetail(ctx, *build.polyMesh, *build.compact, config.detailSampleDist,
                             config.detailSampleMaxError, *build.detail))
    return {nullptr, "navigation bake: detail mesh failed"};

  rcPolyMesh& mesh = *build.polyMesh;
  if (mesh.npolys == 0) return {nullptr, "navigation bake: no walkable surface"};
  // Back to our area ids; one polygon flag bit per area lets query filters exclude areas.
  for (int i = 0; i < mesh.npolys; ++i) {
    // Recast area 3 becomes area 2 with flag 1 << 2 = 4. Polygon flags have 16 bits, so area ids
    // above 15 would have no bit of their own.
    int area = mesh.areas[i] >= 1 && mesh.areas[i] <= kNavAreaCount ? mesh.areas[i] - 1 : 0;
    mesh.areas[i] = static_cast<unsigned char>(area);
    mesh.flags[i] = static_cast<unsigned short>(1u << area);
  }

  dtNavMeshCreateParams params{};
  // These pointers refer to memory owned by build, which must stay alive until dtCreateNavMeshData
  // has copied it.
  params.verts = mesh.verts;
  params.vertCount = mesh.nverts;
  params.polys = mesh.polys;
  params.polyAreas = mesh.areas;
  params.polyFlags = mesh.flags;
  params.polyCount = mesh.npolys;
  params.nvp = mesh.nvp;
  params.detailMeshes = build.detail->meshes;
  params.detailVerts = build.detail->verts;
  params.detailVertsCount = build.detail->nverts;
  params.detailTris = build.detail->tris;
  params.detailTriCount = build.detail->ntris;
  // Detour wants the agent's size in world units here, not in the rounded cells used for Recast.
  params.walkableHeight = settings.agentHeight;
  params.walkableRadius = settings.agentRadius;
  params.walkableClimb = settings.agentMaxClimb;
  rcVcopy(params.bmin, mesh.bmin);
  rcVcopy(params.bmax, mesh.bmax);
  params.cs = config.cs;
  params.ch = config.ch;
  params.buildBvTree = true;
  unsigned char* tileData = nullptr;
  int tileSize = 0;
  if (!dtCreateNavMeshData(&params, &tileData, &tileSize))
    return {nullptr, "navigation bake: the mesh does not fit in one tile"};

  std::vector<std::uint8_t> bytes;
  bytes.reserve(kHeaderSize + kSettingsSize + 4 + static_cast<std::size_t>(tileSize));
  bytes.insert(bytes.end(), std::begin(kMagic), std::end(kMagic));
  put(bytes, kFormatVersion);
  put(bytes, std::uint32_t{0});
  put(bytes, std::uint64_t{0});  // payload size, filled below
  put(bytes, std::uint64_t{0});  // checksum, filled below
  writeSettings(bytes, settings);
  put(bytes, static_cast<std::uint32_t>(tileSize));
  bytes.insert(bytes.end(), tileData, tileData + tileSize);
  // The tile was allocated by Detour, so it goes back through dtFree once its bytes have been
  // copied.
  dtFree(tileData);
  // Size and checksum cover everything after the header, so they can be filled in without
  // affecting the hash.
  std::uint64_t payloadSize = bytes.size() - kHeaderSize;
  std::uint64_t checksum = fnv1a(bytes.data() + kHeaderSize, payloadSize);
  std::memcpy(bytes.data() + 16, &payloadSize, 8);
  std::memcpy(bytes.data() + 24, &checksum, 8);

  // Loading the fresh bytes builds the runtime mesh and applies the tile checks to Recast's own
  // output too.
  NavLoadResult loaded = load(std::move(bytes));
  return {loaded.mesh, loaded.error};
}

// Makes its own copy, so the caller's buffer is not needed after the call.
NavLoadResult NavMesh::fromBytes(std::span<const std::uint8_t> bytes) {
  return load(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

NavLoadResult NavMesh::load(std::vector<std::uint8_t> bytes) {
  // At least 32 + 48 + 4 = 84 bytes, which makes all the fixed-offset reads below stay in range.
  if (bytes.size() < kHeaderSize + kSettingsSize + 4)
    return {nullptr, "navigation data: too short to be a navigation mesh"};
  if (std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0)
    return {nullptr, "navigation data: not a navigation mesh"};
  if (get<std::uint32_t>(bytes.data() + 8) != kFormatVersion)
    return {nullptr, "navigation data: unsupported format version"};
  if (get<std::uint64_t>(bytes.data() + 16) != bytes.size() - kHeaderSize)
    return {nullptr, "navigation data: size does not match (truncated?)"};
  // Done after the cheap header tests because it reads the whole payload.
  if (get<std::uint64_t>(bytes.data() + 24) !=
      fnv1a(bytes.data() + kHeaderSize, bytes.size() - kHeaderSize))
    return {nullptr, "navigation data: checksum mismatch (corrupted)"};
  const std::uint8_t* payload = bytes.data() + kHeaderSize;
  NavMeshBuildSettings settings = readSettings(payload);
  if (auto error = checkSettings(settings); !error.empty())
    return {nullptr, "navigation data: " + error};
  auto tileSize = get<std::uint32_t>(payload + kSettingsSize);
  const std::uint8_t* tile = payload + kSettingsSize + 4;
  // Safe to subtract because of the minimum length checked above. A file of exactly 84 bytes gives
  // a tile of size 0, which validateTile then rejects as truncated.
  if (tileSize != bytes.size() - kHeaderSize - kSettingsSize - 4)
    return {nullptr, "navigation data: tile size does not match"};
  if (tileSize > static_cast<std::uint32_t>(INT_MAX))
    return {nullptr, "navigation data: tile too large"};
  if (auto error = validateTile(tile, tileSize); !error.empty()) return {nullptr, error};

  // Detour writes links into its tile and later frees it with dtFree, so it gets a separate copy
  // and the bytes kept in the mesh stay as they were saved.
  auto* data = static_cast<unsigned char*>(dtAlloc(tileSize, DT_ALLOC_PERM));
  if (!data) return {nullptr, "navigation data: out of memory"};
  std::memcpy(data, tile, tileSize);
  dtNavMesh* navMesh = dtAllocNavMesh();
  if (!navMesh) {
    dtFree(data);
    return {nullptr, "navigation data: out of memory"};
  }
  // On success the flag passes ownership of data to the Detour mesh, and it must not be freed here
  // any more.
  if (dtStatusFailed(navMesh->init(data, static_cast<int>(tileSize), DT_TILE_FREE_DATA))) {
    // The mesh did not take the tile, so it is still ours to free.
    dtFreeNavMesh(navMesh);
    dtFree(data);
    return {nullptr, "navigation data: Detour rejected the tile"};
  }
  std::shared_ptr<NavMesh> mesh(new NavMesh());
  mesh->settings_ = settings;
  mesh->bytes_ = std::move(bytes);
  mesh->navMesh_ = navMesh;
  return {mesh, {}};
}

}  // namespace kh::engine
