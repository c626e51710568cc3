/*
 * Builds a scene from map data under one root object and hands doors, planks and furniture to the
 * game's callback as they are made. Loading secures a navigation mesh first, then creates
 * geometry, doors, furniture, references and lamps inside one construction scope; references come
 * after furniture because points in drawers become children of those drawers. Scenes added from a
 * folder are parsed and checked for logic at registration, then read again, baked and checked for
 * navigation on first use. After that the scene builder reuses its cached map and mesh.
 */
#include "game/world/map/map_loader.h"

#include <algorithm>
#include <filesystem>

#include "engine/core/layers.h"
#include "engine/nav/navigation_system.h"
#include "engine/render/light.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "game/world/map/map_checker.h"
#include "game/world/map/map_geometry.h"
#include "game/world/map/map_parser.h"

namespace kh::game::map {

namespace {

using engine::BoxCollider;
using engine::GameObject;
using engine::MeshRenderer;
using engine::Quat;
namespace layers = engine::layers;

// The leaf's width also sets the hinge offset and the leaf's local centre, so all three change
// together.
constexpr float kLeafWidth = 0.9f;
constexpr float kLeafThickness = 0.08f;

// Creates the objects of one map. It holds references to the world, the map and the callback, so
// it must not outlive them; load() uses it as a temporary.
class Builder {
 public:
  Builder(engine::World& world, const MapData& map, const MapLoader::PlacedCallback& onPlaced)
      : world_(world),
        map_(map),
        onPlaced_(onPlaced),
        materials_(world.requireSystem<engine::MaterialLibrary>()) {}

  LoadedMap build() {
    LoadedMap out;
    // A map without a scene name still gets a named root.
    out.root = &world_.createObject(map_.scene.empty() ? "Map" : map_.scene);
    buildGeometry(*out.root);
    buildDoors(*out.root, out);
    // Must run before buildReferences, which looks up drawers in the table filled here.
    buildFurniture(*out.root, out);
    buildReferences(*out.root, out.references);
    buildLights(*out.root);
    return out;
  }

 private:
  GameObject& child(GameObject& parent, std::string name) {
    return world_.createObject(std::move(name), &parent.transform());
  }

  // A box with a solid collider and a cube of the same size.
  GameObject& box(GameObject& parent, std::string name, Vec3 position, Quat rotation, Vec3 size,
                  const std::string& material, int layer, bool isStatic) {
    GameObject& o = child(parent, std::move(name));
    o.transform().setPositionAndRotation(position, rotation);
    o.setLayer(layer);
    o.setStatic(isStatic);
    o.addComponent<BoxCollider>().setSize(size);
    o.addComponent<MeshRenderer>(MeshRenderer::Shape::Cube, size)
        .setSharedMaterial(materials_.get(material));
    return o;
  }

  void placed(PlacedKind kind, GameObject& o, const MapDoor* door, const MapFurniture* item) {
    // The callback is optional. The door and furniture pointers refer into the MapData, so a
    // callback that keeps them needs that map to stay alive.
    if (onPlaced_) onPlaced_(PlacedObject{kind, o, door, item});
  }

  void buildGeometry(GameObject& root) {
    GameObject& geometry = child(root, "Geometry");
    geometry.setStatic(true);
    for (const MapPiece& p : buildPieces(map_)) {
      // The defaults describe a floor slab, so the Floor case changes nothing. Steps keep the
      // ground layer as well, while walls, lintels and ceilings move to the default layer.
      const char* name = "Floor";
      const char* material = "Floor";
      int layer = layers::kGround;
      switch (p.kind) {
        case PieceKind::Floor:
          break;
        case PieceKind::Wall:
          name = material = "Wall";
          layer = layers::kDefault;
          break;
        case PieceKind::Lintel:
          name = "Lintel";
          material = "Wall";
          layer = layers::kDefault;
          break;
        case PieceKind::Ceiling:
          name = material = "Ceiling";
          layer = layers::kDefault;
          break;
        case PieceKind::Step:
          name = "Stairs";
          material = "Stairs";
          break;
      }
      // Pieces are already axis-aligned in world space, so their centre and size are used without
      // a rotation.
      box(geometry, name, p.box.center, Quat::identity(), p.box.size(), material, layer, true);
    }
  }

  void buildDoors(GameObject& root, LoadedMap& out) {
    GameObject& doors = child(root, "Doors");
    for (const MapDoor& door : map_.doors) {
      const MapFloor& floor = map_.floors[static_cast<std::size_t>(door.floor)];
      Vec3 center = cellCenter(floor, door.cell);
      // The leaf spans x when people pass along z; a quarter turn otherwise.
      Quat rotation = door.passageAlongZ ? Quat::identity() : Quat::euler(0, 90, 0);
      // Planks fill the doorway instead of a door: they get no leaf, hinge or portal and are not
      // added to out.doors.
      if (door.planks) {
        // The planks are 2.0 high, so a centre 1.0 above the floor stands them on it.
        GameObject& planks = box(doors, "WoodenPlanks", center + Vec3{0, 1.0f, 0}, rotation,
                                 {0.98f, 2.0f, 0.1f}, "Wood", layers::kInteractable, false);
        planks.setTag("Interactable");
        // A wider trigger for the outline sensor.
        auto& trigger = planks.addComponent<BoxCollider>();
        trigger.setSize({1.0f, 2.0f, 1.2f});
        trigger.setTrigger(true);
        placed(PlacedKind::WoodenPlanks, planks, &door, nullptr);
        continue;
      }
      // The door object sits on its hinge so that turning it about its up axis swings it.
      Vec3 hinge = center - (rotation * Vec3::right()) * (0.5f * kLeafWidth);
      // The name also selects the leaf's material further down, so each door type needs a material
      // of the same name.
      std::string name =
          door.type == DoorType::Open ? "Door" : std::string(doorTypeName(door.type));
      GameObject& o = child(doors, name);
      o.transform().setPositionAndRotation(hinge, rotation);
      o.setTag("Door");
      o.setLayer(layers::kDoor);
      Vec3 leafCenter{0.5f * kLeafWidth, 0.5f * kDoorHeight, 0};
      // This solid collider is added before the trigger, and both sit on the hinge object rather
      // than on the leaf, so they turn with the door.
      auto& solid = o.addComponent<BoxCollider>();
      solid.setCenter(leafCenter);
      solid.setSize({kLeafWidth, kDoorHeight, kLeafThickness});
      // Enemies and the outline sensor are noticed by this one.
      auto& trigger = o.addComponent<BoxCollider>();
      trigger.setCenter(leafCenter);
      trigger.setSize({kLeafWidth, kDoorHeight, 1.2f});
      trigger.setTrigger(true);
      GameObject& leaf = child(o, "Leaf");
      leaf.transform().setLocalPosition(leafCenter);
      leaf.setLayer(layers::kDoor);
      leaf.addComponent<MeshRenderer>(MeshRenderer::Shape::Cube,
                                      Vec3{kLeafWidth, kDoorHeight, kLeafThickness})
          .setSharedMaterial(materials_.get(name));
      // The portal spans the full cell, wider than the leaf, and stands at the doorway's centre
      // while the door is closed.
      GameObject& portal = child(o, "OcclusionPortal");
      portal.transform().setLocalPosition(leafCenter);
      portal.addComponent<OcclusionPortal>().setSize({kCellSize, kDoorHeight, 0.1f});
      out.doors.push_back(&o);
      placed(PlacedKind::Door, o, &door, nullptr);
    }
  }

  void buildFurniture(GameObject& root, LoadedMap& out) {
    GameObject& furniture = child(root, "Furniture");
    // One slot per piece of furniture, null unless that piece is a chest, so a point's furniture
    // index can be used directly.
    drawerOf_.assign(map_.furniture.size(), nullptr);
    for (const MapFurniture& item : map_.furniture) {
      Vec3 size = furnitureSize(item.kind);
      Vec3 center = furnitureCenter(map_, item);
      // Turns local z towards the front, which matches furnitureSize with its width in x and depth
      // in z.
      Quat rotation = Quat::lookRotation(dirVector(item.facing));
      switch (item.kind) {
        case FurnitureKind::HideSpot: {
          GameObject& o =
              box(furniture, "HideSpot", center, rotation, size, "Bed", layers::kHide, false);
          o.setTag("Hide");
          auto& trigger = o.addComponent<BoxCollider>();
          // The trigger is larger than the solid box by 0.3 on each side and 0.2 above and below,
          // so it can be entered although the box itself blocks.
          trigger.setSize(size + Vec3{0.6f, 0.4f, 0.6f});
          trigger.setTrigger(true);
          GameObject& hidePos = child(o, "hidePos");
          // Set in world space: the middle of the cell at 0.3 above the floor, not the centre of
          // the box, which is pushed towards the wall.
          hidePos.transform().setPosition(
              cellCenter(map_.floors[static_cast<std::size_t>(item.floor)], item.cell, 0.3f));
          placed(PlacedKind::HideSpot, o, nullptr, &item);
          break;
        }
        case FurnitureKind::Drawers: {
          // The chest is static but its drawer is a separate object that is not marked so, because
          // it slides. The callback gets the drawer, and the chest is reached as its parent.
          GameObject& chest =
              box(furniture, "Drawers", center, rotation, size, "Wood", layers::kDefault, true);
          GameObject& drawer = child(chest, "Drawer");
          drawer.transform().setLocalPosition(kDrawerOffset);
          drawer.setTag("Drawer");
          drawer.setLayer(layers::kInteractable);
          // For a chest 0.8 wide and 0.5 deep this gives 0.7 by 0.25 by 0.45. With the offset of
          // 0.05 the drawer's front lies at 0.275, just proud of the chest's front at 0.25.
          Vec3 drawerSize{size.x - 0.1f, kDrawerHeight, size.z - 0.05f};
          drawer.addComponent<BoxCollider>().setSize(drawerSize);
          drawer.addComponent<MeshRenderer>(MeshRenderer::Shape::Cube, drawerSize)
              .setSharedMaterial(materials_.get("Wood"));
          out.drawers.push_back(&drawer);
          // The index comes from the item's address, so the loop must go over map_.furniture by
          // reference; a copied item would give a meaningless offset.
          drawerOf_[static_cast<std::size_t>(&item - map_.furniture.data())] = &drawer;
          placed(PlacedKind::Drawer, drawer, nullptr, &item);
          break;
        }
        case FurnitureKind::TeacherDesk: {
          GameObject& o = box(furniture, "Teacher_Desk", center, rotation, size, "Wood",
                              layers::kDefault, true);
          placed(PlacedKind::TeacherDesk, o, nullptr, &item);
          break;
        }
        case FurnitureKind::Generator: {
          GameObject& o = box(furniture, "Generator", center, rotation, size, "Metal",
                              layers::kInteractable, false);
          o.setTag("Interactable");
          placed(PlacedKind::Generator, o, nullptr, &item);
          break;
        }
        case FurnitureKind::FuseBox: {
          GameObject& o = box(furniture, "FuseBox", center, rotation, size, "Metal",
                              layers::kInteractable, false);
          o.setTag("Interactable");
          GameObject& fuse = child(o, "Fuse");
          // The box is 0.2 deep, so its front is at 0.1 and the fuse is centred 0.02 before it.
          fuse.transform().setLocalPosition({0, 0, 0.12f});
          fuse.addComponent<MeshRenderer>(MeshRenderer::Shape::Cylinder, Vec3{0.06f, 0.15f, 0.06f})
              .setSharedMaterial(materials_.get("Fuse"));
          fuse.setActive(false);
          // Handed out through LoadedMap because the fuse has no placed callback of its own, only
          // its box does.
          out.fuse = &fuse;
          placed(PlacedKind::FuseBox, o, nullptr, &item);
          break;
        }
        case FurnitureKind::CardScanner: {
          GameObject& o = box(furniture, "Scanner", center, rotation, size, "ScannerHalo",
                              layers::kInteractable, false);
          o.setTag("Scanner");
          placed(PlacedKind::CardScanner, o, nullptr, &item);
          break;
        }
        case FurnitureKind::Furniture: {
          GameObject& o =
              box(furniture, "Furniture", center, rotation, size, "Wood", layers::kDefault, true);
          placed(PlacedKind::Furniture, o, nullptr, &item);
          break;
        }
      }
    }
  }

  void buildReferences(GameObject& root, MapSceneReferences& refs) {
    GameObject& holder = child(root, "References");
    for (int i = 0; i < kPointListCount; ++i) {
      auto which = static_cast<PointList>(i);
      const auto& points = map_.list(which);
      // Empty lists make no group object, and the matching list in refs stays empty.
      if (points.empty()) continue;
      std::string name(pointListName(which));
      GameObject& group = child(holder, name);
      auto& list = refs.list(which);
      for (std::size_t j = 0; j < points.size(); ++j) {
        // A point in a drawer slides out with it, and so does what is put there.
        int in = points[j].furniture;
        // A point on furniture other than a chest finds null here and goes into the ordinary
        // group.
        GameObject* drawer = in >= 0 ? drawerOf_[static_cast<std::size_t>(in)] : nullptr;
        GameObject& p = child(drawer ? *drawer : group, name + " (" + std::to_string(j) + ")");
        // The position is given in world space, so the point ends up in the same place whichever
        // parent it has. It is numbered within its own list, even when it hangs on a drawer.
        p.transform().setPosition(points[j].position);
        list.push_back(&p.transform());
      }
    }
    for (int i = 0; i < kFixedPositionCount; ++i)
      if (const auto& p = map_.positions[static_cast<std::size_t>(i)]) {
        GameObject& o =
            child(holder, std::string(fixedPositionName(static_cast<FixedPosition>(i))));
        o.transform().setPosition(p->position);
        refs.position(static_cast<FixedPosition>(i)) = &o.transform();
      }
    // Makes an object at the volume's centre with a box of its full size. The returned pointer
    // belongs to that object, so refs are usable only as long as the scene's objects exist.
    auto volume = [&](const MapVolume& v, const std::string& name) {
      GameObject& o = child(holder, name);
      o.transform().setPosition(v.bounds.center);
      o.setLayer(layers::kIgnoreRaycast);
      auto& collider = o.addComponent<BoxCollider>();
      collider.setSize(v.bounds.size());
      collider.setTrigger(true);
      collider.setEnabled(false);
      return &collider;
    };
    for (const MapVolume& v : map_.spawnAreas) refs.spawnAreas.push_back(volume(v, "SpawnArea"));
    if (map_.waitingArea) refs.waitingArea = volume(*map_.waitingArea, "WaitingArea");
    for (const MapVolume& v : map_.enemyRespawnAreas)
      refs.enemyRespawnArea.push_back(volume(v, "EnemyRespawnArea"));
  }

  // One dim lamp per room under its ceiling.
  void buildLights(GameObject& root) {
    GameObject& lights = child(root, "Lights");
    for (std::size_t i = 0; i < map_.rooms.size(); ++i) {
      const MapRoom& room = map_.rooms[i];
      // Rooms of fewer than 4 cells get no lamp.
      if (room.cells.size() < 4) continue;
      const MapFloor& floor = map_.floors[static_cast<std::size_t>(room.floor)];
      GameObject& lamp = child(lights, "Lamp");
      // Takes the middle entry of the cell list, index 3 of 7, rather than an average position, so
      // the lamp hangs over a cell of the room even when the room is L-shaped.
      Vec3 at = cellCenter(floor, room.cells[room.cells.size() / 2], floor.wallHeight - 0.3f);
      lamp.transform().setPosition(at);
      auto& light = lamp.addComponent<engine::Light>(engine::Light::Kind::Point);
      light.setColor({1.0f, 0.85f, 0.6f, 1});
      light.setIntensity(0.6f);
      light.setRange(6);
    }
  }

  engine::World& world_;
  const MapData& map_;
  const MapLoader::PlacedCallback& onPlaced_;
  engine::MaterialLibrary& materials_;
  std::vector<GameObject*> drawerOf_;  // by furniture index
};

}  // namespace

MapLoadResult MapLoader::load(engine::World& world, const MapData& map,
                              std::shared_ptr<const engine::NavMesh> navMesh) const {
  MapLoadResult result;
  // The bake comes before any object is created, so a failed one returns its error and leaves the
  // scene as it was.
  if (!navMesh) {
    engine::NavBakeResult baked = bakeNavMesh(map);
    if (!baked) {
      result.error = map.file + ": the navigation mesh did not bake: " + baked.error;
      return result;
    }
    navMesh = baked.mesh;
  }
  LoadedMap loaded;
  {
    // Everything up to the end of this block happens under construction, so components added by
    // either callback wake with the scene complete and the mesh already set.
    engine::World::Construction construction(world);
    loaded = Builder(world, map, onPlaced_).build();
    loaded.navMesh = navMesh;
    world.requireSystem<engine::NavigationSystem>().setMesh(navMesh);
    // Runs after the mesh is set, and gets `loaded` by reference, so changes made by the callback
    // reach the caller's result.
    if (onLoaded_) onLoaded_(world, map, loaded);
  }
  result.map = std::move(loaded);
  return result;
}

engine::SceneBuilder MapLoader::sceneBuilder(std::string path) const {
  struct Cache {
    std::optional<MapData> map;
    std::shared_ptr<const engine::NavMesh> mesh;
  };
  // Shared, so copies of the returned builder use one parsed map and one mesh. It also keeps the
  // map alive for pointers that placed objects hold into it.
  auto cache = std::make_shared<Cache>();
  // A copy, so callbacks set on this loader later do not affect builders already made.
  MapLoader loader = *this;
  return [loader, path = std::move(path), cache](engine::World& world) {
    // The cache is filled only after every check has passed. A failure leaves it empty, and the
    // next use reads the file again, so a corrected map can load without a new builder.
    if (!cache->map) {
      ParseResult parsed = parseMapFile(path);
      if (!parsed) {
        world.log(engine::Log::Level::Error, parsed.errorText());
        return;
      }
      // Only a map proved playable is built; the bake it needs is kept for later loads.
      MapCheckReport report = checkMapLogic(*parsed.map);
      if (!report.ok()) {
        world.log(engine::Log::Level::Error, notPlayable(report));
        return;
      }
      engine::NavBakeResult baked = bakeNavMesh(*parsed.map);
      if (!baked) {
        world.log(engine::Log::Level::Error,
                  path + ": the navigation mesh did not bake: " + baked.error);
        return;
      }
      // Adds its findings to the same report, so the second ok() covers both the logic and the
      // navigation checks.
      checkMapNavigation(*parsed.map, baked.mesh, report);
      if (!report.ok()) {
        world.log(engine::Log::Level::Error, notPlayable(report));
        return;
      }
      // Moved last, since the bake and both checks still read the parsed map.
      cache->map = std::move(parsed.map);
      cache->mesh = baked.mesh;
    }
    // With the cached mesh passed in, load() skips its own bake.
    MapLoadResult loaded = loader.load(world, *cache->map, cache->mesh);
    if (!loaded) world.log(engine::Log::Level::Error, loaded.error);
  };
}

std::string notPlayable(const MapCheckReport& report) {
  // Failed rows are joined with "; " between them, without one at the start or end; passed rows
  // are left out.
  std::string failed;
  for (const CheckRow& row : report.rows)
    if (!row.ok) failed += (failed.empty() ? "" : "; ") + row.check + ": " + row.detail;
  return report.file + ": not playable: " + failed;
}

std::vector<std::string> listMapFiles(const std::string& dir, std::error_code& error) {
  std::vector<std::string> files;
  // Looks only at the folder itself, not below it, and matches the extension exactly, so "a.MAP"
  // is passed over. A folder that cannot be opened sets `error` and yields an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    if (entry.is_regular_file() && entry.path().extension() == ".map")
      files.push_back(entry.path().string());
  // The order of a directory listing is unspecified; sorting makes the order of scenes repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> addMapScenes(engine::SceneCatalogue& scenes, const std::string& dir,
                                      const MapLoader& loader) {
  std::vector<std::string> errors;
  std::error_code ec;
  std::vector<std::string> files = listMapFiles(dir, ec);
  // An unreadable folder ends the whole call with one error, while a bad file below costs only its
  // own scene.
  if (ec) {
    errors.push_back(dir + ": " + ec.message());
    return errors;
  }
  for (const std::string& file : files) {
    ParseResult parsed = parseMapFile(file);
    if (!parsed) {
      errors.push_back(parsed.errorText());
      continue;
    }
    // The counts and the winning order now; the navigation when the scene is first built.
    if (MapCheckReport report = checkMapLogic(*parsed.map); !report.ok()) {
      errors.push_back(notPlayable(report));
      continue;
    }
    // The map parsed here is dropped after giving its scene name. The builder reads the file again
    // on first use, so folders with many maps do not keep them all in memory.
    scenes.add(parsed.map->scene, loader.sceneBuilder(file));
  }
  return errors;
}

}  // namespace kh::game::map
