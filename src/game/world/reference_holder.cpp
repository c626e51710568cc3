/*
 * Chooses positions for players and respawned enemies on the loaded map, and runs the one-line
 * notice. A spawn request draws random points until one lies inside the volume; for players a
 * downward ray then puts the point on the floor, and missing areas fall back to other positions.
 * Ordinary notices share one line and one hide timer, until the escape notice takes the line over
 * for the rest of this object's life.
 */
#include "game/world/reference_holder.h"

#include "engine/core/layers.h"
#include "engine/core/world.h"
#include "game/core/game_manager.h"

namespace kh::game {

using engine::Vec3;

// Assigns the base part alone, so template names, interface references and the notice state stay
// as they were.
void ReferenceHolder::assignReferences(const map::MapSceneReferences& references) {
  static_cast<map::MapSceneReferences&>(*this) = references;
}

Vec3 ReferenceHolder::getSpawnPoint(const engine::Collider& volume) {
  const engine::Bounds bounds = volume.bounds();
  const Vec3 lo = bounds.min();
  const Vec3 hi = bounds.max();
  engine::Random& random = world().random();
  Vec3 drawn;
  for (int draw = 0; draw < kMaxSpawnPointDraws; ++draw) {
    drawn = {random.floatInclusive(lo.x, hi.x), random.floatInclusive(lo.y, hi.y),
             random.floatInclusive(lo.z, hi.z)};
    const Vec3 closest = volume.closestPoint(drawn);
    // An inside point is its own closest point; the tolerance is 0.00001 units. A square box
    // turned 45 degrees about the vertical fills half its world bounds, so about every second draw
    // is rejected.
    if ((closest - drawn).sqrLength() < 1e-10f) return drawn;
    world().log(engine::Log::Level::Info, "Out of the collider! Looking for other point...");
  }
  // No inside to be found (a flat or degenerate volume): the nearest point of its surface.
  return volume.closestPoint(drawn);
}

Vec3 ReferenceHolder::playerSpawnPoint(const engine::Collider& area) {
  const Vec3 drawn = getSpawnPoint(area);
  const float bottom = area.bounds().min().y;
  // Walkable surfaces: floors and stairs, and the furniture a point may lie over.
  constexpr engine::LayerMask kFloors =
      engine::layerBit(engine::layers::kGround) | engine::layerBit(engine::layers::kDefault);
  // Lets the ray find a floor slightly beneath the area. A point at height 3.5 over a bottom at 3
  // gives a ray of 2.5, reaching down to 1.
  constexpr float kBelowBottom = 2.0f;
  if (auto* physics = world().system<engine::PhysicsWorld>())
    if (auto hit = physics->raycast(drawn, Vec3::down(), drawn.y - bottom + kBelowBottom, kFloors,
                                    engine::TriggerQuery::Ignore))
      return {drawn.x, hit->point.y, drawn.z};
  return {drawn.x, bottom, drawn.z};
}

Vec3 ReferenceHolder::getInitialPlayerSpawnPoint() {
  if (spawnAreas.empty() || !spawnAreas.front()) return transform().position();
  return playerSpawnPoint(*spawnAreas.front());
}

Vec3 ReferenceHolder::getWaitingAreaSpawnPoint() {
  if (!waitingArea) return getInitialPlayerSpawnPoint();
  return playerSpawnPoint(*waitingArea);
}

Vec3 ReferenceHolder::getAiRespawnSpawnPoint() {
  if (enemyRespawnArea.empty()) {
    return groundFloorEnemyPos ? groundFloorEnemyPos->position() : transform().position();
  }
  const int index = world().random().intExclusive(0, static_cast<int>(enemyRespawnArea.size()));
  engine::BoxCollider* area = enemyRespawnArea[static_cast<std::size_t>(index)];
  return area ? getSpawnPoint(*area) : transform().position();
}

void ReferenceHolder::setLineShown(bool shown) {
  if (engine::Text* text = notiText.get()) text->gameObject().setActive(shown);
}

void ReferenceHolder::showNoti(const std::string& text) {
  if (canEscape_) return;
  engine::Text* line = notiText.get();
  if (!line) return;
  setLineShown(true);
  line->setText(text);
  // Without this, a notice shown at 1.5 s would be hidden by the earlier timer at 2 s instead of
  // at 3.5 s.
  stopRoutine(hideRoutine_);
  hideRoutine_ = startRoutine(hideNotificationLater());
}

engine::Routine ReferenceHolder::hideNotificationLater() {
  co_await engine::WaitSeconds{kNotificationSeconds};
  setLineShown(false);
  hideRoutine_.reset();
}

void ReferenceHolder::showEscapeNoti(const std::string& text) {
  canEscape_ = true;
  // A timer still pending from an ordinary notice would otherwise hide the escape line.
  stopRoutine(hideRoutine_);
  hideRoutine_.reset();
  engine::Text* line = notiText.get();
  if (!line) return;
  setLineShown(true);
  line->setText(text);
}

void ReferenceHolder::sendDeathMsg(const std::string& text) {
  if (auto* chat = world().singleton<DeathMessageReceiver>()) chat->sendDeathMsg(text);
}

void ReferenceHolder::sendHitToTutorialManager(const engine::RaycastHit& hit) {
  if (auto* tutorial = world().singleton<TutorialInteractionReceiver>())
    tutorial->handleInteraction(hit);
}

void ReferenceHolder::awake() {
  GameManager::instance(world()).referenceHolder = this;
}

void ReferenceHolder::onDestroy() {
  GameManager* state = GameManager::existing(world());
  // Clears the entry only if it is still this hub, so one that registered later is kept.
  if (state && state->referenceHolder.get() == this) state->referenceHolder.reset();
}

}  // namespace kh::game
