#include "game/world/reference_holder.h"

#include "engine/core/world.h"
#include "game/core/game_manager.h"

namespace kh::game {

using engine::Vec3;

void ReferenceHolder::assignReferences(const map::MapSceneReferences& references) {
  static_cast<map::MapSceneReferences&>(*this) = references;
}

Vec3 ReferenceHolder::GetSpawnPoint(const engine::Collider& volume) {
  const engine::Bounds bounds = volume.bounds();
  const Vec3 lo = bounds.min();
  const Vec3 hi = bounds.max();
  engine::Random& random = world().random();
  Vec3 drawn;
  for (int draw = 0; draw < kMaxSpawnPointDraws; ++draw) {
    drawn = {random.floatInclusive(lo.x, hi.x), random.floatInclusive(lo.y, hi.y),
             random.floatInclusive(lo.z, hi.z)};
    const Vec3 closest = volume.closestPoint(drawn);
    if ((closest - drawn).sqrLength() < 1e-10f) return drawn;
    world().log(engine::Log::Level::Info, "Out of the collider! Looking for other point...");
  }
  // No inside to be found (a flat or degenerate volume): the nearest point of its surface.
  return volume.closestPoint(drawn);
}

Vec3 ReferenceHolder::GetInitialPlayerSpawnPoint() {
  if (SpawnAreas.empty() || !SpawnAreas.front()) return transform().position();
  return GetSpawnPoint(*SpawnAreas.front());
}

Vec3 ReferenceHolder::GetWaitingAreaSpawnPoint() {
  if (!WaitingArea) return GetInitialPlayerSpawnPoint();
  return GetSpawnPoint(*WaitingArea);
}

Vec3 ReferenceHolder::GetAIRespawnSpawnPoint() {
  if (EnemyRespawnArea.empty()) {
    return groundFloorEnemyPos ? groundFloorEnemyPos->position() : transform().position();
  }
  const int index = world().random().intExclusive(0, static_cast<int>(EnemyRespawnArea.size()));
  engine::BoxCollider* area = EnemyRespawnArea[static_cast<std::size_t>(index)];
  return area ? GetSpawnPoint(*area) : transform().position();
}

void ReferenceHolder::setLineShown(bool shown) {
  if (engine::Text* text = NotiText.get()) text->gameObject().setActive(shown);
}

void ReferenceHolder::ShowNoti(const std::string& text) {
  if (canEscape) return;
  engine::Text* line = NotiText.get();
  if (!line) return;
  setLineShown(true);
  line->setText(text);
  stopRoutine(_hideRoutine);
  _hideRoutine = startRoutine(hideNotificationLater());
}

engine::Routine ReferenceHolder::hideNotificationLater() {
  co_await engine::WaitSeconds{kNotificationSeconds};
  setLineShown(false);
  _hideRoutine.reset();
}

void ReferenceHolder::ShowEscapeNoti(const std::string& text) {
  canEscape = true;
  stopRoutine(_hideRoutine);
  _hideRoutine.reset();
  engine::Text* line = NotiText.get();
  if (!line) return;
  setLineShown(true);
  line->setText(text);
}

void ReferenceHolder::SendDeathMsg(const std::string& text) {
  if (auto* chat = dynamic_cast<DeathMessageReceiver*>(RoomChat.get())) chat->SendDeathMsg(text);
}

void ReferenceHolder::SendHitToTutorialManager(const engine::RaycastHit& hit) {
  if (auto* tutorial = dynamic_cast<TutorialInteractionReceiver*>(_tutorialManager.get()))
    tutorial->HandleInteraction(hit);
}

void ReferenceHolder::awake() {
  GameManager::Instance(world()).ReferenceHolder = this;
}

void ReferenceHolder::onDestroy() {
  GameManager* state = GameManager::Existing(world());
  if (state && state->ReferenceHolder.get() == this) state->ReferenceHolder.reset();
}

}  // namespace kh::game
