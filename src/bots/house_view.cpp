#include "bots/house_view.h"

#include <algorithm>
#include <cmath>

#include "engine/physics/collider.h"
#include "game/actors/enemy_ai.h"
#include "game/actors/spawn_manager.h"
#include "game/core/game_manager.h"
#include "game/world/door_handler.h"
#include "kit/network_link.h"
#include "relay/client/client.h"

namespace kh::bots {

using engine::Vec3;

namespace {

constexpr std::string_view kScannerTag = "Scanner";
constexpr std::string_view kHideTag = "Hide";
constexpr std::string_view kEnemyTag = "EnemyAI";
// Keys, the escape items and the machinery carry these.
constexpr std::string_view kThingTags[] = {"Key", "Collectable", "Interactable"};
// Things within this height of a walk are on its floor.
constexpr float kFloorBand = 1.6f;

// Distance across the floor from `p` to the segment a-b, and how far along it the nearest point
// lies (0 to 1).
float flatDistanceToSegment(Vec3 p, Vec3 a, Vec3 b, float& along) {
  // Works in x and z only. For a = (0, 0), b = (4, 0) and p = (1, 3), `along` is 4 / 16 = 0.25 and
  // the distance 3. A segment with next to no floor length, such as a vertical one, would divide
  // by about zero, so it counts as the point a.
  const float abx = b.x - a.x, abz = b.z - a.z;
  const float lengthSq = abx * abx + abz * abz;
  along = lengthSq > 1e-8f
              ? std::clamp(((p.x - a.x) * abx + (p.z - a.z) * abz) / lengthSq, 0.0f, 1.0f)
              : 0.0f;
  const float dx = p.x - (a.x + abx * along), dz = p.z - (a.z + abz * along);
  return std::sqrt(dx * dx + dz * dz);
}

}  // namespace

bool wanted(ItemKind kind) {
  switch (kind) {
    case ItemKind::RedKey:
    case ItemKind::BlueKey:
    case ItemKind::GreenKey:
    case ItemKind::IronKey:
    case ItemKind::Fuse:
    case ItemKind::IdCard:
    case ItemKind::Fuel:
    case ItemKind::CrowBar:
      return true;
    default:
      return isMachine(kind);
  }
}

bool isArms(ItemKind kind) {
  return weaponNumberOf(kind) != 0;
}

int weaponNumberOf(ItemKind kind) {
  switch (kind) {
    case ItemKind::AssaultRifle:
    case ItemKind::AssaultRifleAmmo:
      return 1;
    case ItemKind::Pistol:
    case ItemKind::PistolAmmo:
      return 2;
    case ItemKind::Shotgun:
    case ItemKind::ShotgunAmmo:
      return 3;
    default:
      return 0;
  }
}

bool isMachine(ItemKind kind) {
  return kind == ItemKind::Generator || kind == ItemKind::FuseBox || kind == ItemKind::WoodenPlanks;
}

std::optional<ItemKind> needs(ItemKind machine) {
  switch (machine) {
    case ItemKind::Generator:
      return ItemKind::Fuel;
    case ItemKind::FuseBox:
      return ItemKind::Fuse;
    case ItemKind::WoodenPlanks:
      return ItemKind::CrowBar;
    default:
      return std::nullopt;
  }
}

std::optional<engine::Bounds> colliderBounds(engine::GameObject& object) {
  // Both boxes grow side by side, so one pass is enough: triggers count only when no solid
  // collider is enabled, and a wide trigger cannot swell the box of a solid object.
  std::optional<engine::Bounds> solid, any;
  for (auto* collider : object.getComponentsInChildren<engine::Collider>()) {
    if (!collider->enabled()) continue;
    const engine::Bounds b = collider->bounds();
    auto grow = [&](std::optional<engine::Bounds>& into) {
      if (!into) {
        into = b;
      } else {
        into->encapsulate(b.min());
        into->encapsulate(b.max());
      }
    };
    grow(any);
    if (!collider->isTrigger()) grow(solid);
  }
  return solid ? solid : any;
}

void HouseView::refresh() {
  // Doors and drawers stay for the scene's life; only what lies about comes and goes.
  const bool doorGone =
      std::any_of(doors_.begin(), doors_.end(), [](const DoorSight& d) { return !d.door; });
  const bool drawerGone =
      std::any_of(drawers_.begin(), drawers_.end(), [](const DrawerSight& d) { return !d.drawer; });
  if (scene_ != world_.activeSceneHandle() || doorGone || drawerGone || !spawner_) readFurniture();

  things_.clear();
  arms_.clear();
  // By their tags: cheaper than asking every component of the scene for its type.
  for (std::string_view tag : kThingTags)
    for (auto* object : world_.findObjectsWithTag(tag))
      if (auto* item = object->getComponent<game::PickUpItem>(); item && item->enabled())
        see(*item);
  enemies_.clear();
  for (auto* object : world_.findObjectsWithTag(kEnemyTag))
    if (auto* enemy = object->getComponent<game::AICharacterControl>()) enemies_.push_back(enemy);
  for (auto* scanner : world_.findObjectsWithTag(kScannerTag)) {
    auto bounds = colliderBounds(*scanner);
    if (bounds) things_.push_back({scanner, ItemKind::Generator, true, 0, *bounds});
  }
}

void HouseView::see(game::PickUpItem& item) {
  const ItemKind kind = item.getItemType();
  if (isArms(kind)) {
    if (auto bounds = colliderBounds(item.gameObject()))
      arms_.push_back({&item.gameObject(), kind, false, item.viewId(), *bounds});
    return;
  }
  if (!wanted(kind)) return;
  // Taken already: the item is going, and another of its kind (a spare key) is no use.
  if (!isMachine(kind) && flag(kind)) return;
  auto bounds = colliderBounds(item.gameObject());
  if (!bounds) return;
  things_.push_back({&item.gameObject(), kind, false, item.viewId(), *bounds});
}

void HouseView::readFurniture() {
  scene_ = world_.activeSceneHandle();
  spawner_ = world_.findObjectOfType<game::SpawnManager>();
  doors_.clear();
  drawers_.clear();
  hidingSpots_.clear();
  for (auto* spot : world_.findObjectsWithTag(kHideTag))
    if (auto bounds = colliderBounds(*spot)) hidingSpots_.push_back({spot, *bounds});
  for (auto* door : world_.findObjectsOfType<game::DoorHandler>()) {
    // The doorway is where the leaf stands while shut; an open door is turned about its hinge
    // by the swing, so it is turned back to find it.
    engine::Transform& t = door->transform();
    engine::Quat shut = t.rotation();
    if (door->isOpen() || door->isDoorOperating())
      shut = shut * engine::Quat::euler(0, -door->targetRotation, 0);
    Vec3 local{};
    for (auto* collider : door->gameObject().getComponents<engine::Collider>())
      if (!collider->isTrigger()) {
        local = collider->center();
        break;
      }
    Vec3 through = shut * Vec3::forward();
    through.y = 0;
    doors_.push_back({door, t.position() + shut * local, through.normalized()});
  }
  for (auto* drawer : world_.findObjectsOfType<game::DrawerHandler>()) {
    engine::Transform* chest = drawer->transform().parent();
    std::optional<engine::Bounds> bounds;
    if (chest)
      for (auto* collider : chest->gameObject().getComponents<engine::Collider>())
        if (!collider->isTrigger()) bounds = collider->bounds();
    if (!bounds) bounds = colliderBounds(drawer->gameObject());
    if (bounds) drawers_.push_back({drawer, *bounds});
  }
}

bool HouseView::flag(ItemKind kind) const {
  // Kinds that have no flag read as unset.
  auto key = game::itemFlag(kind);
  return key && flag(*key);
}

bool HouseView::flag(std::string_view key) const {
  auto* gm = game::GameManager::existing(world_);
  return gm && gm->getRoomPropertyBool(key);
}

const DoorSight* HouseView::shutDoorOn(const std::vector<Vec3>& points, float width) const {
  // target() is the state the door is heading for, so one that is still closing already counts as
  // shut.
  return doorOn(points, width, [](const game::DoorHandler& door) { return !door.target(); });
}

const DoorSight* HouseView::doorOn(
    const std::vector<Vec3>& points, float width,
    const std::function<bool(const game::DoorHandler&)>& which) const {
  const DoorSight* best = nullptr;
  float bestWay = 0;
  float walked = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Vec3 a = points[i - 1], b = points[i];
    const float length = Vec3::distance(a, b);
    for (const DoorSight& sight : doors_) {
      auto* door = sight.door.get();
      if (!door || !which(*door)) continue;
      float along = 0;
      if (flatDistanceToSegment(sight.doorway, a, b, along) > width) continue;
      // The height of the walk beside the door, so that a door on another storey is not taken. On
      // a segment climbing from 0 to 3, halfway is 1.5: a doorway at 3.2 is 1.7 off and is
      // skipped.
      const float y = a.y + (b.y - a.y) * along;
      if (std::fabs(sight.doorway.y - y) > kFloorBand) continue;
      const float way = walked + length * along;
      if (!best || way < bestWay) {
        best = &sight;
        bestWay = way;
      }
    }
    // Later segments start where this one ends, so no door on them can come sooner. Within a
    // segment all doors must be compared, as the list is in no walking order.
    if (best) return best;
    walked += length;
  }
  return best;
}

const DrawerSight* HouseView::drawerHolding(Vec3 point) const {
  for (const DrawerSight& sight : drawers_) {
    engine::Bounds grown = sight.chest;
    // Extents are half sizes, so this adds 0.05 on each side for things that stick out a little.
    // `grown` is a copy; the stored chest keeps its size.
    grown.extents = grown.extents + Vec3{0.05f, 0.05f, 0.05f};
    if (grown.contains(point)) return &sight;
  }
  return nullptr;
}

std::vector<HouseView::Player> HouseView::players() const {
  std::vector<Player> out;
  relay::Client* net = kit::networkClient(world_);
  const relay::Room* room = net && net->inRoom() ? net->currentRoom() : nullptr;
  game::SpawnManager* spawner = spawner_.get();
  if (!room || !spawner) return out;
  for (const auto& [actor, player] : room->players) {
    // Inactive players and those without a character here are left out, so the size of the result
    // can be below the room's player count.
    if (player.isInactive) continue;
    kit::NetworkIdentity* character = spawner->characterOf(actor);
    if (!character) continue;
    out.push_back({actor, character->transform().position(), actor == net->localActorNumber()});
  }
  // ObjectiveBot takes the local player's place in this list as its rank when sharing out errands,
  // so the order must be the same on every peer.
  std::sort(out.begin(), out.end(),
            [](const Player& a, const Player& b) { return a.actor < b.actor; });
  return out;
}

}  // namespace kh::bots
