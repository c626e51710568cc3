#pragma once
// Turns a parsed map into scene objects in a World: static colliders and the render model of
// slabs, walls, ceilings, stairs and furniture; doors with their leaf, collider and occlusion
// portal; drawers, hiding spots with their hide positions, the generator, the fuse box with its
// inactive fuse, the card scanner, the wooden planks and "Teacher_Desk"; the points, volumes and
// positions of the scene hub; and the navigation mesh.
//
// Objects whose behaviour belongs to the game get their name, tag, layer, collider and render
// model here; the game attaches its components through the placed-object callback, which runs
// while the scene is still under construction (before any component wakes).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/world.h"
#include "engine/nav/nav_mesh.h"
#include "engine/physics/collider.h"
#include "game/world/map/map_checker.h"
#include "game/world/map/map_data.h"

namespace kh::game::map {

// The portal that a room door opens and closes; a client skips what lies behind a closed one.
class OcclusionPortal : public engine::Component {
 public:
  bool open() const { return open_; }
  void setOpen(bool open) { open_ = open; }
  Vec3 size() const { return size_; }
  void setSize(Vec3 size) { size_ = size; }

 private:
  bool open_ = false;
  Vec3 size_{1, kDoorHeight, 0.1f};
};

enum class PlacedKind : std::uint8_t {
  Door,  // any of the five kinds; see PlacedObject::door
  WoodenPlanks,
  Drawer,  // the sliding part; its chest is the parent
  HideSpot,
  Generator,
  FuseBox,
  CardScanner,
  TeacherDesk,
  Furniture
};

struct PlacedObject {
  PlacedKind kind;
  engine::GameObject& object;
  const MapDoor* door = nullptr;            // doors and planks
  const MapFurniture* furniture = nullptr;  // everything else
};

// The hub's lists as scene objects: points are transforms, volumes box colliders (disabled, so
// that they take no part in physics; their bounds and closest points still work).
using MapSceneReferences = BasicMapReferences<engine::Transform*, engine::BoxCollider*>;

struct LoadedMap {
  engine::GameObject* root = nullptr;
  MapSceneReferences references;
  std::vector<engine::GameObject*> doors;    // every door, in map order
  std::vector<engine::GameObject*> drawers;  // every drawer, in map order
  engine::GameObject* fuse = nullptr;        // the fuse inside the fuse box, inactive
  std::shared_ptr<const engine::NavMesh> navMesh;
};

struct MapLoadResult {
  std::optional<LoadedMap> map;
  std::string error;
  explicit operator bool() const { return map.has_value(); }
};

class MapLoader {
 public:
  using PlacedCallback = std::function<void(const PlacedObject&)>;
  using LoadedCallback = std::function<void(engine::World&, const MapData&, LoadedMap&)>;

  void setOnPlaced(PlacedCallback callback) { onPlaced_ = std::move(callback); }
  void setOnLoaded(LoadedCallback callback) { onLoaded_ = std::move(callback); }

  // Builds the map into the World's active scene and gives its NavigationSystem the mesh:
  // `navMesh` when given (a cached bake), otherwise a fresh bake.
  MapLoadResult load(engine::World& world, const MapData& map,
                     std::shared_ptr<const engine::NavMesh> navMesh = nullptr) const;

  // A scene builder that reads the file on its first use, proves the map playable (the map
  // checker's counts, reachability, winning order and navigation) and keeps the parsed map and
  // its mesh for later loads. A bad file is logged in the World with its line, an unplayable one
  // with its failed checks; the scene stays empty.
  engine::SceneBuilder sceneBuilder(std::string path) const;

 private:
  PlacedCallback onPlaced_;
  LoadedCallback onLoaded_;
};

// The *.map files of `dir`, sorted by name; `error` is set when the folder cannot be read.
std::vector<std::string> listMapFiles(const std::string& dir, std::error_code& error);

// "<file>: not playable: <check>: <detail>; ..." of the checks a report failed.
std::string notPlayable(const MapCheckReport& report);

// Adds every map file of `dir` (*.map) to the catalogue under its scene name, in file name
// order. Returns the errors of files that do not parse or fail the map checker's logical checks
// (counts, reachability, winning order); those are left out.
std::vector<std::string> addMapScenes(engine::SceneCatalogue& scenes, const std::string& dir,
                                      const MapLoader& loader);

}  // namespace kh::game::map
