#include "bots/tap_spots.h"

#include <algorithm>
#include <cmath>

#include "engine/nav/navigation_system.h"
#include "engine/physics/physics_world.h"
#include "game/world/interaction_handler.h"
#include "game/world/pick_up_item.h"

namespace kh::bots {

using engine::Vec3;

namespace {

// Where the camera sits above the feet when a place to stand is judged.
constexpr float kEyeHeight = 1.6f;
// Stand this much inside the tap's reach.
constexpr float kReachMargin = 0.4f;
// Candidate places round the target, and how near the player gets to one.
constexpr int kStandDirections = 12;
constexpr float kStandSlack = 0.15f;

// The item a hit belongs to, the collider's own object or one it hangs under.
engine::GameObject* itemHit(const engine::RaycastHit& hit) {
  for (engine::Transform* t = hit.gameObject ? &hit.gameObject->transform() : nullptr; t;
       t = t->parent())
    if (t->gameObject().getComponent<game::PickUpItem>()) return &t->gameObject();
  return nullptr;
}

}  // namespace

const TapSpots::Spots& TapSpots::spotsFor(engine::GameObject& target, Vec3 aim,
                                          const engine::Bounds& bounds) const {
  const double now = world_.timeSeconds();
  // A cover picked up since changes what the tap meets.
  std::erase_if(spots_, [&](const Spots& s) {
    return !s.target || now - s.at > kKeptFor ||
           std::any_of(s.covers.begin(), s.covers.end(),
                       [](const auto& c) { return !c || !c->activeInHierarchy(); });
  });
  for (Spots& s : spots_)
    if (s.target.get() == &target && Vec3::distance(s.aim, aim) < 0.01f) return s;
  spots_.push_back({&target, aim, now, {}});
  Spots& known = spots_.back();
  auto* nav = world_.system<engine::NavigationSystem>();
  auto* physics = world_.system<engine::PhysicsWorld>();
  if (!nav || !physics) return known;
  const float reach = ray_.reach - kReachMargin;
  const float across = std::max(bounds.extents.x, bounds.extents.z);
  for (float radius : {across + 0.75f, across + 1.25f}) {
    std::vector<Vec3> ring;
    for (int i = 0; i < kStandDirections; ++i) {
      const float angle = 6.2831853f * static_cast<float>(i) / kStandDirections;
      const Vec3 around{aim.x + std::sin(angle) * radius, bounds.min().y,
                        aim.z + std::cos(angle) * radius};
      const engine::NavSample sample = nav->samplePosition(around, 1.8f);
      if (!sample.hit) continue;
      const Vec3 p = sample.position;
      if (std::hypot(p.x - around.x, p.z - around.z) > 0.45f) continue;
      // The ray must land from around the spot too: the player stops near it, not on it, and a
      // ray that only grazes past an edge from the spot itself would miss from there.
      bool landsFromAll = true;
      for (const Vec3 offset : {Vec3{0, 0, 0}, Vec3{kStandSlack, 0, 0}, Vec3{-kStandSlack, 0, 0},
                                Vec3{0, 0, kStandSlack}, Vec3{0, 0, -kStandSlack}}) {
        const Vec3 eye = p + offset + Vec3{0, kEyeHeight, 0};
        const Vec3 toAim = aim - eye;
        const float distance = toAim.length();
        // Within reach, and not steeper below than the camera can look.
        if (distance > reach || distance < 0.3f ||
            std::atan2(-toAim.y, std::hypot(toAim.x, toAim.z)) > 1.35f) {
          landsFromAll = false;
          break;
        }
        // Cast as the game casts a tap.
        auto hit = game::InteractionHandler::tapTarget(
            *physics, engine::Ray{eye, toAim * (1 / distance)}, ray_.mask, distance + 0.2f);
        if (!hit || !Tapper::lands(*hit, target)) {
          if (engine::GameObject* cover = hit ? itemHit(*hit) : nullptr;
              cover && cover != &target &&
              std::none_of(known.covers.begin(), known.covers.end(),
                           [&](const auto& c) { return c.get() == cover; }))
            known.covers.emplace_back(cover);
          landsFromAll = false;
          break;
        }
      }
      if (landsFromAll) ring.push_back(p);
    }
    known.rings.push_back(std::move(ring));
  }
  return known;
}

std::vector<engine::GameObject*> TapSpots::coversOf(engine::GameObject& target, Vec3 aim,
                                                    const engine::Bounds& bounds) const {
  std::vector<engine::GameObject*> out;
  for (const auto& cover : spotsFor(target, aim, bounds).covers)
    if (cover && cover->activeInHierarchy()) out.push_back(cover.get());
  return out;
}

std::optional<TapSpots::Stand> TapSpots::standFor(engine::GameObject& target, Vec3 aim,
                                                  const engine::Bounds& bounds, Vec3 feet,
                                                  const PathWalker& walker) const {
  for (std::vector<Vec3> clear : spotsFor(target, aim, bounds).rings) {
    // Paths cost the most: the nearest spots first, and the first that can be walked to wins.
    std::stable_sort(clear.begin(), clear.end(), [&](Vec3 a, Vec3 b) {
      return Vec3::distance(a, feet) < Vec3::distance(b, feet);
    });
    for (const Vec3& p : clear) {
      float length = 0;
      if (walker.reachable(p, &length)) return Stand{p, length};
    }
  }
  return std::nullopt;
}

}  // namespace kh::bots
