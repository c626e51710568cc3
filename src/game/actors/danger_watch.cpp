#include "game/actors/danger_watch.h"

#include <algorithm>
#include <cmath>

#include "engine/core/layers.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "game/actors/enemy_ai.h"
#include "game/actors/spawn_manager.h"
#include "game/actors/sync_player.h"

namespace kh::game {

namespace {

using engine::Vec3;

constexpr double kRefreshEvery = 1;
// A mirror's speed is judged over at least this long: the synchroniser moves it in steps.
constexpr double kSpeedWindow = 0.2;
// Mostly towards the player: the cosine of the widest heading that counts.
constexpr float kTowards = 0.5f;
// An enemy striking this near is after the player whatever this peer knows of its chase.
constexpr float kStrikeReach = 3;
// A body that moved this many times its chase speed was put there, not run there.
constexpr float kJumpShare = 2;
// Seconds for the heart to settle on a new pace.
constexpr double kHeartEase = 1.5;

float flat(Vec3 v) {
  return std::sqrt(v.x * v.x + v.z * v.z);
}

}  // namespace

bool DangerWatch::chased() const {
  return chasedUntil_ >= 0 && world().time().unscaledTime <= chasedUntil_;
}

SyncPlayer* DangerWatch::localPlayer() {
  if (SyncPlayer* me = me_.get(); me && me->pView() && me->gameObject().activeInHierarchy())
    return me;
  me_ = nullptr;
  if (auto* spawner = world().findObjectOfType<SpawnManager>())
    if (kit::NetworkIdentity* mine = spawner->myView()) me_ = mine->getComponent<SyncPlayer>();
  return me_.get();
}

void DangerWatch::refreshEnemies() {
  std::erase_if(enemies_, [](const Watched& w) { return !w.enemy; });
  for (engine::GameObject* object : world().findObjectsWithTag("EnemyAI"))
    if (auto* enemy = object->getComponent<AICharacterControl>())
      if (std::none_of(enemies_.begin(), enemies_.end(),
                       [&](const Watched& w) { return w.enemy.get() == enemy; }))
        enemies_.push_back({enemy, enemy->transform().position(), false});
}

void DangerWatch::search(const SyncPlayer& me) {
  auto* physics = world().system<engine::PhysicsWorld>();
  near_ = false;
  if (!physics) return;
  const Vec3 here = me.transform().position();
  for (engine::Collider* c :
       physics->overlapSphere(here, kSearchRadius, engine::layerBit(engine::layers::kEnemy))) {
    const float above = c->transform().up().dot(c->transform().position() - here);
    if (above > kFloorHeight || above < -kFloorHeight) {
      near_ = false;
      return;
    }
    near_ = true;
  }
}

void DangerWatch::pace(Watched& watched, double now) {
  const Vec3 at = watched.enemy->transform().position();
  if (watched.enemy->isHurt() || now - watched.fromAt > 1) {
    // Down, or not looked at for a while (a warp to a respawn point is no run).
    watched.from = at;
    watched.fromAt = now;
    watched.paced = false;
    return;
  }
  if (now - watched.fromAt < kSpeedWindow) return;
  const Vec3 velocity = (at - watched.from) * static_cast<float>(1 / (now - watched.fromAt));
  watched.from = at;
  watched.fromAt = now;
  // Faster than any enemy runs: a warp (a revival, a recovery), not a run.
  watched.paced = velocity.length() <= kJumpShare * std::max(watched.enemy->chaseSpeed(), 1.0f);
  watched.velocity = watched.paced ? velocity : Vec3{};
}

bool DangerWatch::chasesMe(const Watched& watched, const SyncPlayer& me) const {
  const AICharacterControl& enemy = *watched.enemy;
  const Vec3 toMe = me.transform().position() - enemy.transform().position();
  const float distance = flat(toMe);
  if (enemy.isHurt() || distance > kSenseRange || std::fabs(toMe.y) > kFloorHeight) return false;
  // Where it thinks, it knows.
  if (enemy.follows() && enemy.target() == &me) return true;
  if (enemy.isAttacking() && distance < kStrikeReach) return true;
  // Elsewhere: running, and towards the player.
  if (!watched.paced || distance < 1e-3f) return false;
  const float speed = flat(watched.velocity);
  if (speed <= enemy.patrolSpeed() * kRunningShare) return false;
  const float towards = (watched.velocity.x * toMe.x + watched.velocity.z * toMe.z) / distance;
  return towards > kTowards * speed;
}

void DangerWatch::onUpdate(double dt) {
  const double now = world().time().unscaledTime;
  if (now >= nextRefresh_) {
    nextRefresh_ = now + kRefreshEvery;
    refreshEnemies();
  }
  SyncPlayer* me = localPlayer();
  threat_.reset();
  if (!me) {
    near_ = false;
    chasedUntil_ = -1;
    nextSearch_ = -1;
    heartRate_ = kRestingRate;
    return;
  }
  if (nextSearch_ < 0) nextSearch_ = now + kFirstSearchAfter;
  if (now >= nextSearch_) {
    nextSearch_ = now + kSearchEvery;
    search(*me);
  }

  const Vec3 here = me->transform().position();
  float nearest = kSenseRange + 1;
  for (Watched& watched : enemies_) {
    if (!watched.enemy) continue;
    pace(watched, now);
    const AICharacterControl& enemy = *watched.enemy;
    if (enemy.isHurt() || !enemy.gameObject().activeInHierarchy()) continue;
    const Vec3 at = enemy.transform().position();
    const Vec3 toMe = here - at;
    const float distance = flat(toMe);
    if (distance > kSenseRange || std::fabs(toMe.y) > kFloorHeight) continue;
    const bool chasing = chasesMe(watched, *me);
    if (chasing) chasedUntil_ = now + kChaseHold;
    nearest = std::min(nearest, distance);
    // A chasing enemy first, then the nearest.
    if (!threat_ || (chasing && !threat_->chasing) ||
        (chasing == threat_->chasing && distance < threat_->distance))
      threat_ = Threat{&watched.enemy->gameObject(), at, distance, chasing};
  }

  // The heart races as the nearest awake enemy closes in, and a chase keeps it up.
  float target = kRestingRate;
  if (nearest <= kSenseRange)
    target += (kRacingRate - kRestingRate) *
              std::clamp((kSenseRange - nearest) / (kSenseRange - 1), 0.0f, 1.0f);
  if (chased()) target = std::max(target, kChasedRate);
  heartRate_ += (target - heartRate_) * static_cast<float>(std::min(1.0, dt / kHeartEase));
  beatPhase_ += heartRate_ / 60 * dt;
  while (beatPhase_ >= 1) {
    beatPhase_ -= 1;
    ++beats_;
  }
}

}  // namespace kh::game
