#pragma once
// What a bot knows of the house it plays in: the doors and drawers with their states, the keys
// and escape items still lying about, the escape machinery, the objective flags of the room and
// the other players. Read from the World (a bot may know where things are); refreshed a few
// times a second, not every frame, and what stays for the scene's life (doors, drawers, the
// player spawner) once per scene. Acting on any of it is left to the hands (PlayerControls).

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/world.h"
#include "game/world/pick_up_item.h"

namespace kh::game {
class AICharacterControl;
class DoorHandler;
class DrawerHandler;
class SpawnManager;
}  // namespace kh::game

namespace kh::bots {

using ItemKind = game::PickUpItem::State;

struct DoorSight {
  engine::Ref<game::DoorHandler> door;
  // The middle of the leaf where it stands shut (the doorway), and the way through it (across
  // the floor, either sense).
  engine::Vec3 doorway;
  engine::Vec3 passage;
};

// A hiding spot ("Hide"): the bed one taps to hide in it.
struct HideSight {
  engine::Ref<engine::GameObject> spot;
  engine::Bounds bounds;
};

struct DrawerSight {
  engine::Ref<game::DrawerHandler> drawer;
  engine::Bounds chest;  // the chest it slides out of
};

// Something to tap: an item, a machine, the scanner.
struct Thing {
  engine::Ref<engine::GameObject> object;
  ItemKind kind = ItemKind::RedKey;  // the scanner reads as Generator; see isScanner
  bool isScanner = false;
  int viewId = 0;         // networked items; 0 for fixed objects
  engine::Bounds bounds;  // of its colliders, in the world
};

class HouseView {
 public:
  explicit HouseView(engine::World& world) : world_(world) {}

  // Reads the World again: the things, doors and drawers of the active scene.
  void refresh();

  const std::vector<DoorSight>& doors() const { return doors_; }
  const std::vector<DrawerSight>& drawers() const { return drawers_; }
  const std::vector<HideSight>& hidingSpots() const { return hidingSpots_; }
  // This peer's copies of the enemies. Where they are is the World's; what the player knows of
  // them is what it sees and hears (the bot's survival judges that).
  const std::vector<engine::Ref<game::AICharacterControl>>& enemies() const { return enemies_; }
  // Keys and escape items not yet taken, the generator, fuse box, planks and the scanner.
  const std::vector<Thing>& things() const { return things_; }
  // Firearms and ammunition lying about.
  const std::vector<Thing>& arms() const { return arms_; }

  // A room flag of the item kinds ("RedKey", "Generator"...); false when unset.
  bool flag(ItemKind kind) const;
  bool flag(std::string_view key) const;

  // The first door along the walk `points` (a polyline) that stands within `width` of it, on its
  // floor, and is one of `which`.
  const DoorSight* doorOn(const std::vector<engine::Vec3>& points, float width,
                          const std::function<bool(const game::DoorHandler&)>& which) const;
  // The same for shut doors; doors that are opening count as open.
  const DoorSight* shutDoorOn(const std::vector<engine::Vec3>& points, float width) const;
  // The drawer whose chest holds `point`, if any.
  const DrawerSight* drawerHolding(engine::Vec3 point) const;

  // Players of the room (actor numbers, ascending) and where this peer sees each of them.
  struct Player {
    int actor = 0;
    engine::Vec3 position;
    bool local = false;
  };
  std::vector<Player> players() const;

 private:
  void readFurniture();
  void see(game::PickUpItem& item);

  engine::World& world_;
  int scene_ = -1;  // the scene handle the doors, drawers and spawner were read in
  engine::Ref<game::SpawnManager> spawner_;
  std::vector<DoorSight> doors_;
  std::vector<DrawerSight> drawers_;
  std::vector<HideSight> hidingSpots_;
  std::vector<engine::Ref<game::AICharacterControl>> enemies_;
  std::vector<Thing> things_;
  std::vector<Thing> arms_;
};

// The kinds a bot goes for: keys and escape items to pick up, and the objective machinery.
bool wanted(ItemKind kind);
bool isMachine(ItemKind kind);
// Firearms and their ammunition.
bool isArms(ItemKind kind);
// The weapon number (1 assault rifle, 2 pistol, 3 shotgun) of a firearm or of its ammunition.
int weaponNumberOf(ItemKind kind);
// The flag that must be set before the machine does anything ("Fuel" for the generator).
std::optional<ItemKind> needs(ItemKind machine);
// Bounds of every enabled collider of the object and its children; none when it has none.
std::optional<engine::Bounds> colliderBounds(engine::GameObject& object);

}  // namespace kh::bots
