#include "bots/survival.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/layers.h"
#include "engine/nav/navigation_system.h"
#include "engine/physics/physics_world.h"
#include "engine/ui/controls.h"
#include "game/actors/danger_watch.h"
#include "game/actors/enemy_ai.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/player/inventory_manager.h"
#include "game/world/reference_holder.h"

namespace kh::bots {

using engine::Vec2;
using engine::Vec3;

namespace {

// What the eye cannot see through: everything but bodies, loose things and helper volumes.
constexpr engine::LayerMask kSightMask =
    engine::kAllLayers &
    ~(engine::layerBit(engine::layers::kIgnoreRaycast) | engine::layerBit(engine::layers::kUi) |
      engine::layerBit(engine::layers::kOverlay) | engine::layerBit(engine::layers::kCharacter) |
      engine::layerBit(engine::layers::kSubCharacter) | engine::layerBit(engine::layers::kEnemy) |
      engine::layerBit(engine::layers::kItem) | engine::layerBit(engine::layers::kNavigationOnly));
// Where on an enemy the eye looks, and where a stone is aimed.
constexpr float kChestHeight = 1.3f;
// A stone leaves at about this speed and falls: aim above the chest by the drop on the way.
constexpr float kStoneSpeed = 10;
constexpr float kGravity = 9.81f;
// Degrees off the aim at which the throw goes.
constexpr float kThrowAimed = 3;
// A tap on a hiding spot shows by then, or the spot is left alone for a while.
constexpr double kHideAnswerSeconds = 1.5;
constexpr double kSpotAsideSeconds = 20;
// The enemy runs about this much faster than the player walks, and the tap takes a moment.
constexpr float kEnemyPace = 1.2f;
constexpr float kTapLead = 2;
// Hiding spots are weighed this often while a threat lasts.
constexpr double kHideLookEvery = 0.5;
// The HUD's button that ends a stay in a hiding spot.
constexpr std::string_view kStopHidingButton = "StopHidingButton";
// Points to run to: this far at least and at most, this much farther from the enemy than the
// player is, and the walk there not leading past the enemy's reach.
constexpr float kRunMin = 4, kRunMax = 35;
constexpr float kRunGain = 2;
constexpr float kPastEnemy = 2;
constexpr int kRunCandidates = 5;
constexpr float kRunArrival = 1.0f;
constexpr double kRunRetry = 0.5;

float flatDistance(Vec3 a, Vec3 b) {
  return std::hypot(a.x - b.x, a.z - b.z);
}

Vec3 flatDirection(Vec3 from, Vec3 to) {
  Vec3 d{to.x - from.x, 0, to.z - from.z};
  const float length = d.length();
  return length > 1e-4f ? d * (1 / length) : Vec3{};
}

// Where the walk along `corners` is `distance` metres on.
Vec3 along(const std::vector<Vec3>& corners, float distance) {
  for (std::size_t i = 1; i < corners.size(); ++i) {
    const float leg = Vec3::distance(corners[i - 1], corners[i]);
    if (leg >= distance && leg > 1e-4f)
      return corners[i - 1] + (corners[i] - corners[i - 1]) * (distance / leg);
    distance -= leg;
  }
  return corners.empty() ? Vec3{} : corners.back();
}

}  // namespace

Survival::Survival(engine::World& world, PlayerControls& controls, const HouseView& house,
                   Gear& gear)
    : world_(world),
      controls_(controls),
      house_(house),
      gear_(gear),
      traveller_(world, controls, house),
      tapper_(world, controls),
      spots_(world, tapper_.ray()) {}

bool Survival::hiding() const {
  auto* character = controls_.character();
  auto* sync = character ? character->getComponent<game::SyncPlayer>() : nullptr;
  return sync && sync->isHiding();
}

int Survival::stones() const {
  auto* game = game::GameManager::existing(world_);
  return game ? game->junkNo : 0;
}

void Survival::setActivity(std::string what) {
  activity_ = std::move(what);
}

bool Survival::sees(const game::AICharacterControl& enemy) const {
  auto* physics = world_.system<engine::PhysicsWorld>();
  if (!physics) return false;
  const Vec3 eye = controls_.eye();
  const Vec3 chest = enemy.transform().position() + Vec3{0, kChestHeight, 0};
  const Vec3 toChest = chest - eye;
  const float distance = toChest.length();
  if (distance > kSightRange) return false;
  if (distance < 0.5f) return true;
  // Within the camera's view...
  if (!controls_.screenPoint(chest)) return false;
  // ...and nothing in between.
  return !physics->raycast(eye, toChest * (1 / distance), distance - 0.4f, kSightMask,
                           engine::TriggerQuery::Ignore);
}

std::optional<Survival::Threat> Survival::perceive() const {
  const Vec3 feet = controls_.feet();
  auto* watch = world_.system<game::DangerWatch>();
  // The overlay and the heartbeat say that one is after the player, its steps say where.
  const bool chased = watch && watch->chased() && watch->threat();
  std::optional<Threat> best;
  for (const auto& ref : house_.enemies()) {
    game::AICharacterControl* enemy = ref.get();
    if (!enemy || !enemy->gameObject().activeInHierarchy()) continue;
    const Vec3 at = enemy->transform().position();
    const float distance = Vec3::distance(feet, at);
    // A patrol that has not turned on the player is left to walk by; one at arm's length is not.
    // A stunned one looks round for the player when it wakes: it is kept away from until then.
    const bool stunned = enemy->isHurt() && !enemy->isDead();
    const float near = std::max(chased ? personality_.alarmRange : personality_.closeRange,
                                stunned ? kStunnedRange : 0.0f);
    if (distance > near || !sees(*enemy)) continue;
    // One lying dead in view is no threat.
    if (enemy->isDead()) continue;
    if (!best || distance < best->distance)
      best = Threat{enemy, at, distance, true, !enemy->isHurt(), chased};
  }
  if (best || !chased) return best;
  const auto& heard = *watch->threat();
  if (heard.distance > personality_.alarmRange) return std::nullopt;
  auto* enemy = heard.enemy ? heard.enemy->getComponent<game::AICharacterControl>() : nullptr;
  return Threat{enemy, heard.position, heard.distance, false, true, true};
}

void Survival::calm() {
  traveller_.stop();
  tapper_.cancel();
  mode_ = Mode::Calm;
  spot_ = nullptr;
  tappedAt_ = -1;
  last_.reset();
  activity_.clear();
}

void Survival::reset() {
  if (mode_ != Mode::Calm && controls_.attached()) controls_.steer({});
  calm();
  wasHiding_ = false;
  threatAt_ = -1;
}

bool Survival::update(double dt) {
  if (!controls_.attached()) {
    reset();
    return false;
  }
  // Nothing threatens a ghost.
  if (auto* game = game::GameManager::existing(world_); game && game->ghostMode) {
    if (mode_ != Mode::Calm) reset();
    return false;
  }
  const double now = world_.timeSeconds();
  if (hiding()) {
    if (!wasHiding_) {
      ++hides_;
      hiddenAt_ = now;
      threatAt_ = now;
    }
    wasHiding_ = true;
    traveller_.stop();
    tapper_.cancel();
    spot_ = nullptr;
    tappedAt_ = -1;
    mode_ = Mode::Hidden;
    setActivity("hiding");
    controls_.steer({});
    if (perceive()) threatAt_ = now;
    // Out again as soon as it is safe: the errands wait.
    if (now - threatAt_ > personality_.leaveHidingAfter || now - hiddenAt_ > kLongestStay)
      leaveHidingSpot();
    return true;
  }
  if (wasHiding_) {
    // Out again (the game ends a stay): no hiding again for a while.
    wasHiding_ = false;
    hideAgainAt_ = now + kHideAgainAfter;
    mode_ = Mode::Running;
    replanAt_ = 0;
  }

  // One that fell is whole again when it comes back.
  for (auto& [ref, amount] : dealt_)
    if (ref && ref->isDead()) amount = 0;
  const std::optional<Threat> threat = perceive();
  if (threat) {
    threatAt_ = now;
    last_ = threat;
  }
  if (mode_ == Mode::Calm && !threat) return false;
  if (!threat && now - threatAt_ > personality_.calmAfter) {
    calm();
    controls_.steer({});
    return false;
  }
  if (mode_ == Mode::GoingToHide) {
    updateHiding(dt);
    if (mode_ == Mode::GoingToHide) return true;
  }
  if (!threat) {
    // Gone from sight and hearing: on away from where it was last.
    return last_ && run(*last_, dt);
  }
  const bool canHit = gear_.armed() || (stones() > 0 && threat->distance >= kThrowFrom);
  if (!threat->seen && canHit && threat->distance <= kShootRange &&
      (mode_ == Mode::Turning ? now < turnUntil_ : now >= nextTurn_)) {
    // Heard behind: round to look, as a person would.
    if (mode_ != Mode::Turning) {
      traveller_.stop();
      mode_ = Mode::Turning;
      turnUntil_ = now + kTurnFor;
      nextTurn_ = now + kTurnEvery;
      setActivity("looking round");
    }
    controls_.steer({});
    controls_.lookAt(threat->position + Vec3{0, kChestHeight, 0}, dt);
    return true;
  }
  if (mode_ == Mode::Turning) {
    mode_ = Mode::Running;
    replanAt_ = 0;
  }
  // Chased, a hiding spot it gets to first beats a fight: standing to shoot or throw, it is
  // struck by one that does not fall in time, and running, it is caught by a faster one.
  if (threat->chasing && now >= hideAgainAt_ && now >= nextHideLook_) {
    nextHideLook_ = now + kHideLookEvery;
    if (tryHide(*threat)) return true;
  }
  // Shots at a patrol that do not put it down before it is here only turn it on the player:
  // a stone within reach stuns it at once.
  const bool stoneServes =
      stones() > 0 && threat->distance >= kThrowFrom && threat->distance <= kThrowTo + kThrowWait;
  if (threat->seen && threat->awake && threat->enemy &&
      threat->distance <= personality_.shootRange && gear_.armed() &&
      (threat->chasing || !stoneServes || killsInTime(*threat)))
    return shoot(*threat, dt);
  if (mode_ == Mode::Shooting) {
    mode_ = Mode::Running;
    replanAt_ = 0;
  }
  if (tryThrow(*threat, dt)) return true;
  // Weighing the hiding spots walks paths: not every frame.
  if (now >= hideAgainAt_ && now >= nextHideLook_) {
    nextHideLook_ = now + kHideLookEvery;
    if (tryHide(*threat)) return true;
  }
  return run(*threat, dt);
}

float& Survival::dealt(game::AICharacterControl& enemy) {
  for (auto& [ref, amount] : dealt_)
    if (ref.get() == &enemy) return amount;
  std::erase_if(dealt_, [](const auto& entry) { return !entry.first; });
  return dealt_.emplace_back(&enemy, 0.0f).second;
}

bool Survival::killsInTime(const Threat& threat) const {
  game::AICharacterControl* enemy = threat.enemy.get();
  if (!enemy || !threat.seen || !threat.awake || !gear_.armed()) return false;
  // What gunfire takes its health from; an enemy without it cannot be shot down.
  const auto* damage = enemy->gameObject().getComponentInChildren<game::EnemyDamage>();
  if (!damage) return false;
  float health = damage->healthAmt;
  for (const auto& [ref, amount] : dealt_)
    if (ref.get() == enemy) health -= amount;
  const auto seconds = gear_.secondsToKill(std::max(health, 1.0f), threat.distance);
  if (!seconds) return false;
  const float speed = std::max(enemy->chaseSpeed(), 0.5f);
  return (*seconds + kAimSeconds) * kKillMargin < (threat.distance - kStrikeReach) / speed;
}

bool Survival::shoot(const Threat& threat, double dt) {
  game::AICharacterControl* enemy = threat.enemy.get();
  if (mode_ != Mode::Shooting) {
    traveller_.stop();
    mode_ = Mode::Shooting;
    setActivity("shooting at " + enemy->gameObject().name());
  }
  // The rounds that left the clip since the last frame went its way.
  const int loaded = gear_.loaded();
  if (enemy == engaged_.get() && loaded < engagedLoaded_)
    if (const kit::ItemType* firearm = game::equipment::firearmOfNumber(gear_.heldWeapon()))
      dealt(*enemy) +=
          static_cast<float>(engagedLoaded_ - loaded) * game::equipment::statsOf(*firearm).damage;
  engaged_ = enemy;
  engagedLoaded_ = loaded;
  gear_.shootAt(threat.position + Vec3{0, kChestHeight, 0}, dt);
  return true;
}

bool Survival::tryThrow(const Threat& threat, double dt) {
  const double now = world_.timeSeconds();
  game::AICharacterControl* enemy = threat.enemy.get();
  // Out of sight, down, too near or too far for a stone: something else.
  if (!enemy || !threat.seen || !threat.awake || stones() <= 0 || threat.distance < kThrowFrom ||
      threat.distance > kThrowTo + kThrowWait) {
    if (mode_ == Mode::Throwing) {
      mode_ = Mode::Running;
      replanAt_ = 0;
    }
    return false;
  }
  if (mode_ != Mode::Throwing) {
    traveller_.stop();
    mode_ = Mode::Throwing;
    setActivity("throwing a stone at " + enemy->gameObject().name());
  }
  controls_.steer({});
  // The stone drops on its way: aim above the chest by as much.
  const float flight = threat.distance / kStoneSpeed;
  const Vec3 aim = threat.position + Vec3{0, kChestHeight + 0.5f * kGravity * flight * flight, 0};
  const float error = controls_.lookAt(aim, dt);
  // Aimed, near enough for the stone to carry, and the last throw over: throw; between throws
  // it keeps the enemy in its sights.
  if (error < kThrowAimed && threat.distance <= kThrowTo && now >= nextThrow_ &&
      controls_.press(engine::Key::M)) {
    ++stonesThrown_;
    nextThrow_ = now + kThrowEvery;
  }
  return true;
}

bool Survival::leaveHidingSpot() {
  engine::GameObject* object = world_.find(kStopHidingButton);
  auto* button = object ? object->getComponent<engine::Button>() : nullptr;
  return button && button->click();
}

bool Survival::tryHide(const Threat& threat) {
  const double now = world_.timeSeconds();
  const Vec3 feet = controls_.feet();
  std::vector<const HideSight*> near;
  for (const HideSight& sight : house_.hidingSpots()) {
    engine::GameObject* spot = sight.spot.get();
    if (!spot || !spot->activeInHierarchy()) continue;
    if (spot == failedSpot_.get() && now < failedSpotUntil_) continue;
    if (Vec3::distance(feet, sight.bounds.center) <= personality_.hideWithin)
      near.push_back(&sight);
  }
  std::sort(near.begin(), near.end(), [&](const HideSight* a, const HideSight* b) {
    return Vec3::distance(feet, a->bounds.center) < Vec3::distance(feet, b->bounds.center);
  });
  if (near.size() > 3) near.resize(3);
  for (const HideSight* sight : near) {
    // The middle of the top of the bed.
    const Vec3 aim = sight->bounds.center + Vec3{0, sight->bounds.extents.y - 0.02f, 0};
    auto stand = spots_.standFor(*sight->spot, aim, sight->bounds, feet, traveller_.walker());
    if (!stand || stand->length > personality_.hideWithin) continue;
    // Not where the enemy gets first.
    if (Vec3::distance(threat.position, stand->at) < stand->length * kEnemyPace + kTapLead)
      continue;
    if (traveller_.goTo(stand->at, 0.1f) != Traveller::Status::Travelling) continue;
    spot_ = sight->spot.get();
    hideAim_ = aim;
    tappedAt_ = -1;
    mode_ = Mode::GoingToHide;
    setActivity("going to hide");
    return true;
  }
  return false;
}

void Survival::updateHiding(double dt) {
  const double now = world_.timeSeconds();
  engine::GameObject* spot = spot_.get();
  auto giveUp = [&] {
    failedSpot_ = spot;
    failedSpotUntil_ = now + kSpotAsideSeconds;
    spot_ = nullptr;
    tappedAt_ = -1;
    traveller_.stop();
    tapper_.cancel();
    mode_ = Mode::Running;
    replanAt_ = 0;
  };
  if (!spot) {
    giveUp();
    return;
  }
  if (tappedAt_ >= 0) {
    controls_.steer({});
    if (now - tappedAt_ > kHideAnswerSeconds) giveUp();
    return;
  }
  if (tapper_.status() == Tapper::Status::Aiming) {
    switch (tapper_.update(dt)) {
      case Tapper::Status::Tapped:
        tappedAt_ = now;
        break;
      case Tapper::Status::Aiming:
        break;
      default:
        giveUp();
        break;
    }
    return;
  }
  switch (traveller_.update(dt)) {
    case Traveller::Status::Arrived:
      tapper_.aim(*spot, hideAim_);
      break;
    case Traveller::Status::Travelling:
      break;
    default:
      giveUp();
      break;
  }
}

std::optional<Vec3> Survival::runPoint(const Threat& threat, bool strict) const {
  auto* game = game::GameManager::existing(world_);
  game::ReferenceHolder* hub = game ? game->referenceHolder.get() : nullptr;
  auto* nav = world_.system<engine::NavigationSystem>();
  if (!hub || !nav) return std::nullopt;
  const Vec3 feet = controls_.feet();
  const float fromEnemy = Vec3::distance(feet, threat.position);
  struct Candidate {
    Vec3 point;
    float first;
  };
  std::vector<Candidate> candidates;
  for (const auto* list :
       {&hub->wayPointsGroundFloorTransforms, &hub->wayPointsUpperFloorTransforms,
        &hub->wayPointsBasementFloorTransforms})
    for (engine::Transform* t : *list) {
      if (!t) continue;
      const Vec3 p = t->position();
      const float straight = Vec3::distance(feet, p);
      const float gain = Vec3::distance(p, threat.position) - fromEnemy;
      const float heading = flatDirection(feet, p).dot(away_);
      if (straight < kRunMin || straight > kRunMax) continue;
      if (strict ? (gain < kRunGain || heading < -0.2f) : gain < 0) continue;
      candidates.push_back({p, gain + 4 * heading});
    }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.first > b.first; });
  if (candidates.size() > kRunCandidates) candidates.resize(kRunCandidates);
  std::optional<Vec3> best;
  float bestScore = 0;
  for (const Candidate& c : candidates) {
    const engine::NavPath path = nav->calculatePath(feet, c.point);
    if (path.status != engine::NavPathStatus::Complete || path.corners.size() < 2) continue;
    const float firstLeg = flatDirection(feet, along(path.corners, 2)).dot(away_);
    if (strict) {
      // Not along a way that passes the enemy.
      const bool past = std::any_of(path.corners.begin() + 1, path.corners.end(), [&](Vec3 p) {
        return flatDistance(p, threat.position) < kPastEnemy && std::fabs(p.y - feet.y) < 2;
      });
      if (past || firstLeg < -0.3f) continue;
    }
    const float score =
        Vec3::distance(c.point, threat.position) - 0.5f * path.length() + 3 * firstLeg;
    if (!best || score > bestScore) {
      best = c.point;
      bestScore = score;
    }
  }
  return best;
}

bool Survival::run(const Threat& threat, double dt) {
  const double now = world_.timeSeconds();
  if (mode_ != Mode::Running || now >= replanAt_) {
    mode_ = Mode::Running;
    replanAt_ = now + kRunReplanEvery;
    setActivity(threat.enemy ? "running from " + threat.enemy->gameObject().name() : "running");
    away_ = flatDirection(threat.position, controls_.feet());
    if (away_.sqrLength() < 0.5f)  // on top of it: backwards
      away_ = flatDirection(controls_.character()->transform().forward(), Vec3{});
    // A way that leads away from it, else any place farther from it.
    std::optional<Vec3> to = runPoint(threat, true);
    if (!to) to = runPoint(threat, false);
    if (!to || traveller_.goTo(*to, kRunArrival) != Traveller::Status::Travelling)
      traveller_.stop();
  }
  if (traveller_.status() != Traveller::Status::Travelling) {
    // Nowhere to run to: better on with the errands than pressed into a corner.
    replanAt_ = std::min(replanAt_, now + kRunRetry);
    return false;
  }
  // Arrived, or no way on: a new run soon, from wherever the enemy is then.
  if (traveller_.update(dt) != Traveller::Status::Travelling)
    replanAt_ = std::min(replanAt_, now + kRunRetry);
  return true;
}

}  // namespace kh::bots
