#include "game/actors/enemy_ai.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "engine/anim/animator.h"
#include "engine/anim/animator_controller.h"
#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"
#include "engine/core/layers.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/rigidbody.h"
#include "engine/render/renderer.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/world/reference_holder.h"
#include "kit/health.h"
#include "kit/transform_sync.h"
#include "relay/client/client.h"

namespace kh::game {

namespace {

using engine::Vec3;

constexpr const char* kHeartbeatTag = "kh.enemy";
// Delay before the first run and period after it, in seconds, of the watch on the master client.
// Heartbeats have to arrive more often than the period, or masterTimeoutDetect() takes the master
// for silent.
constexpr double kMasterWatchFirst = 2, kMasterWatchEvery = 1.5;
constexpr double kNavCheckFirst = 2, kNavCheckEvery = 5;
// A peer whose ping is this high or higher does not ask for the master role, since the master
// drives the enemies for the whole room.
constexpr int kMasterRequestPingMs = 300;
constexpr float kMinThinkStep = 0.7f, kMaxThinkStep = 1.5f;

// Animator parameter names the enemy templates define.
constexpr const char* kForward = "Forward";
constexpr const char* kTurn = "Turn";
constexpr const char* kOnGround = "OnGround";
constexpr const char* kAttack = "Attack";
constexpr const char* kHurt = "Hurt";
constexpr const char* kHitDamage = "Hit Damage";
constexpr const char* kTimeout = "Timeout";
constexpr const char* kThrow = "Throw";
constexpr const char* kDeath = "Death";
constexpr const char* kRevive = "Revive";
constexpr const char* kInteract = "Interact";

// These words go out in the enemy_state event, so changing one changes what readers of the match
// events see.
const char* stateName(AICharacterControl::State state) {
  switch (state) {
    case AICharacterControl::State::Patrol:
      return "patrol";
    case AICharacterControl::State::Chase:
      return "chase";
    case AICharacterControl::State::Strike:
      return "strike";
    case AICharacterControl::State::Stunned:
      return "stunned";
    case AICharacterControl::State::Dead:
      return "dead";
    case AICharacterControl::State::Revived:
      return "revived";
  }
  return "patrol";
}

void playAt(engine::World& world, const std::string& group, Vec3 position) {
  if (group.empty()) return;
  engine::AudioSystem::of(world).playSoundGroup(group, position, 1);
}

// Names a player for match events: "local" outside a room, otherwise the nickname of the actor who
// owns the view, or the actor number as text when the room does not list that actor.
std::string actorName(engine::World& world, const SyncPlayer& player) {
  relay::Client* client = kit::networkClient(world);
  if (!client || !client->inRoom()) return "local";
  const int owner = client->ownerOf(player.viewId());
  if (const relay::Player* p = client->currentRoom()->player(owner)) return p->nickname;
  return std::to_string(owner);
}

}  // namespace

// ---------------------------------------------------------------- motor

void ThirdPersonCharacter::awake() {
  animator_ = getComponent<engine::Animator>();
  // The Hit state built in enemyAnimator() raises this name as an event, so the two strings must
  // stay equal.
  registerMethod("ResetHitDamage", [this] { resetHitDamage(); });
}

void ThirdPersonCharacter::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
}

void ThirdPersonCharacter::onDisable() {
  registration_.reset();
}

// Turns the body towards a world-space direction and feeds the animator. It does not shift the
// body: the nav agent does, which is why root motion is switched off below. Lengths above 1 are
// cut to 1, while shorter ones are kept so that slow movement gives a smaller Forward value.
void ThirdPersonCharacter::move(Vec3 move, bool, bool) {
  if (move.sqrLength() > 1) move = move.normalized();
  move = transform().rotation().inverse() * move;

  // The ray starts 0.1 above the pivot so that a body standing exactly on the floor still finds
  // it; it therefore reaches groundCheckDistance minus 0.1 below the pivot.
  const Vec3 origin = transform().position() + Vec3::up() * 0.1f;
  auto* physics = world().system<engine::PhysicsWorld>();
  std::optional<engine::RaycastHit> ground;
  if (physics)
    ground = physics->raycast(origin, Vec3::down(), groundCheckDistance, engine::kAllLayers,
                              engine::TriggerQuery::Ignore);
  isGrounded_ = ground.has_value();
  groundNormal_ = ground ? ground->normal : Vec3::up();
  if (auto* a = animator_.get()) a->setApplyRootMotion(false);

  if (groundNormal_.sqrLength() >= std::numeric_limits<float>::min())
    move = Vec3::projectOnPlane(move, groundNormal_);
  // In the body's own frame z is ahead and x is sideways. Straight ahead (0, 0, 1) gives a turn of
  // 0 and a forward of 1; straight to the side (1, 0, 0) gives a turn of about 1.57 and a forward
  // of 0.
  turnAmount_ = std::atan2(move.x, move.z);
  forwardAmount_ = move.z;

  const float dt = static_cast<float>(world().deltaTime());
  // Blends between the two turn speeds by forward motion: at 0 or when moving backwards it is the
  // stationary speed, at 0.5 halfway between them, at 1 the moving speed.
  const float turnSpeed = stationaryTurnSpeed + (movingTurnSpeed - stationaryTurnSpeed) *
                                                    std::clamp(forwardAmount_, 0.0f, 1.0f);
  transform().setRotation(engine::Quat::angleAxis(turnAmount_ * turnSpeed * dt, Vec3::up()) *
                          transform().rotation());

  setParameters(dt);
}

void ThirdPersonCharacter::setParameters(float dt) {
  if (auto* a = animator_.get()) {
    a->setFloat(kForward, forwardAmount_, 0.1f, dt);
    a->setFloat(kTurn, turnAmount_, 0.1f, dt);
    a->setBool(kOnGround, isGrounded_);
  }
}

// Used on peers that do not drive the enemy. It derives the same animator values as move() from
// the measured velocity but leaves the rotation alone. There is no ground ray here; the body is
// taken to be grounded and vertical speed is dropped.
void ThirdPersonCharacter::mirror(Vec3 velocity) {
  Vec3 local = transform().rotation().inverse() * velocity;
  local.y = 0;
  if (local.sqrLength() > 1) local = local.normalized();
  // Below a speed of 0.001 the direction is mostly rounding noise, so the turn is set to 0.
  turnAmount_ = local.sqrLength() > 1e-6f ? std::atan2(local.x, local.z) : 0.0f;
  forwardAmount_ = local.z;
  isGrounded_ = true;
  setParameters(static_cast<float>(world().deltaTime()));
}

void ThirdPersonCharacter::resetAllTriggers() {
  if (auto* a = animator_.get()) a->resetAllTriggers();
}

// Older triggers are cleared first because a waiting one would fire through its any-state
// transition and cut the strike short, losing its closing AttackEvent.
void ThirdPersonCharacter::attackAnimation() {
  resetAllTriggers();
  if (auto* a = animator_.get()) a->setTrigger(kAttack);
}

void ThirdPersonCharacter::hurtAnimation() {
  resetAllTriggers();
  if (auto* a = animator_.get()) a->setTrigger(kHurt);
}

// While isHit_ is set, further hits do not restart the clip. The Hit state's event at 0.5 seconds
// calls resetHitDamage(), which is what lets the next hit show.
void ThirdPersonCharacter::hitAnimation() {
  if (isHit_) return;
  resetAllTriggers();
  if (auto* a = animator_.get()) a->setTrigger(kHitDamage);
  isHit_ = true;
}

void ThirdPersonCharacter::deathAnimation() {
  if (auto* a = animator_.get()) {
    // Revive must be off before Death goes on, or the controller could pass straight through Death
    // into Revive.
    a->setBool(kRevive, false);
    a->setBool(kDeath, true);
  }
}

void ThirdPersonCharacter::reviveAnimation() {
  if (auto* a = animator_.get()) {
    // Death is cleared as well as Revive set, since the any-state transition would otherwise pull
    // the animator back into Death.
    a->setBool(kDeath, false);
    a->setBool(kRevive, true);
  }
}

void ThirdPersonCharacter::reset() {
  resetAllTriggers();
  if (auto* a = animator_.get()) {
    // Timeout leads to Locomotion from any state, and it is the way out of Revive, which has no
    // exit transition of its own. It has to be set after resetAllTriggers(), which would clear it
    // too.
    a->setTrigger(kTimeout);
    a->setBool(kRevive, false);
    a->setBool(kDeath, false);
  }
}

void ThirdPersonCharacter::throwAnimation() {
  if (auto* a = animator_.get()) a->setTrigger(kThrow);
}

// In a room the value goes through an RPC to all peers and is applied in onRpc(); without a room
// or a view id it is written to the animator here.
void ThirdPersonCharacter::interactAnimation(bool value) {
  relay::Client* client = registration_.client();
  const int view = kit::viewIdOf(gameObject());
  if (client && client->inRoom() && view > 0) {
    client->rpc(view, rpc::Sync, relay::RpcTarget::All, {relay::Value(value)});
  } else if (auto* a = animator_.get()) {
    a->setBool(kInteract, value);
  }
}

void ThirdPersonCharacter::onRpc(const relay::RpcCall& call) {
  if (call.method != rpc::Sync || call.viewId != kit::viewIdOf(gameObject())) return;
  relay::Client* client = registration_.client();
  // A peer that does not control this view cannot change its animation. The argument is checked
  // for presence and type before it is read.
  if (!client || !kit::senderControlsView(*client, call.viewId, call.senderActor)) return;
  if (!call.args || call.args->empty() || !(*call.args)[0].is<bool>()) return;
  if (auto* a = animator_.get()) a->setBool(kInteract, (*call.args)[0].asBool());
}

// ---------------------------------------------------------------- brain

void AICharacterControl::awake() {
  // Each enemy draws its own think period between 0.7 and 1.5 seconds, so enemies created together
  // do not all search in the same frame.
  step_ = world().random().floatInclusive(kMinThinkStep, kMaxThinkStep);
  accumulator_ = step_;
  agent_ = getComponent<engine::NavMeshAgent>();
  character_ = getComponent<ThirdPersonCharacter>();
  sync_ = getComponent<kit::TransformSynchroniser>();
  // Both names are raised by animation events in enemyAnimator(): AttackEvent at the end of the
  // strike, PlayFootStepAudio twice per walk cycle.
  registerMethod("AttackEvent", [this] { attackEvent(); });
  registerMethod("PlayFootStepAudio", [this] { playFootStepAudio(); });
}

void AICharacterControl::play(const engine::AudioClipPtr& clip) {
  if (!clip) return;
  if (auto* source = getComponent<engine::AudioSource>()) source->playOneShot(clip);
}

// Clip 0 is the one just played, so the same step is never heard twice in a row.
void AICharacterControl::playFootStepAudio() {
  const int n = static_cast<int>(footstepSounds.size());
  if (n < 2) {
    if (n == 1) play(footstepSounds.front());
    return;
  }
  // With four clips k is 1, 2 or 3. The swap then puts the chosen clip in slot 0, outside the next
  // draw.
  const int k = world().random().intInclusive(1, n - 1);
  play(footstepSounds[static_cast<std::size_t>(k)]);
  std::swap(footstepSounds[static_cast<std::size_t>(k)], footstepSounds[0]);
}

void AICharacterControl::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
  // start() reads the view id, so this line serves later enables, and start() repeats the
  // registration for the first one.
  if (viewID_ > 0 && registration_.client()) registration_.client()->addSerializedView(viewID_);
}

void AICharacterControl::onDisable() {
  // The view is withdrawn before registration_ is reset, because afterwards there is no client
  // left to ask.
  if (viewID_ > 0 && registration_.client()) registration_.client()->removeSerializedView(viewID_);
  registration_.reset();
}

// Null both without a network client and outside a room. isMaster() tells these two apart: the
// first counts as master, the second does not.
relay::Client* AICharacterControl::client() const {
  relay::Client* c = registration_.client();
  return c && c->inRoom() ? c : nullptr;
}

// Without a network client this World is everybody; a peer that has lost its room thinks for
// nobody (the room hands the enemies to another peer).
bool AICharacterControl::isMaster() const {
  relay::Client* c = registration_.client();
  if (!c) return true;
  return c->inRoom() && c->isMasterClient();
}

// An enemy without a view id counts as owned by any peer in the room, since there is no view whose
// owner could be asked.
bool AICharacterControl::ownedHere() const {
  relay::Client* c = registration_.client();
  if (!c) return true;
  return c->inRoom() && (viewID_ <= 0 || c->isMine(viewID_));
}

void AICharacterControl::start() {
  viewID_ = kit::viewIdOf(gameObject());
  if (viewID_ > 0 && registration_.client()) registration_.client()->addSerializedView(viewID_);
  GameManager* game = GameManager::existing(world());
  // The agent runs only where the enemy is driven; on other peers it would pull the body away from
  // the synchronised position.
  enableAgent(isMaster());
  if (game) {
    enableAllPatrolWaypoints_ = game->tuning().enableAllPatrolWaypoints;
    patrolSpeed_ = game->tuning().patrolSpeed;
    if (game->isOfflineMode) {
      speed_ = game->enemyAiSpeed;
    } else {
      speed_ = game->getRoomPropertyFloat("EnemyAISpeed");
      // A room property of 0 or less counts as not set, and the tuning value takes its place.
      if (speed_ <= 0) speed_ = game->tuning().enemyAISpeed;
    }
  }
  assignWayPoints();
  if (auto* agent = agent_.get()) {
    // ThirdPersonCharacter::move() does the turning, so the agent must not rotate the body as
    // well. Position stays with the agent.
    agent->setUpdateRotation(false);
    agent->setUpdatePosition(true);
    agent->setAutoBraking(false);
    agent->setSpeed(speed_);
  }
  // Shuffle.
  engine::Random& random = world().random();
  const int n = static_cast<int>(wayPoints_.size());
  // Each slot swaps with a random one from itself to the end, so every order can come up. The last
  // slot has nothing left to swap with and is skipped.
  for (int i = 0; i + 1 < n; ++i)
    std::swap(wayPoints_[static_cast<std::size_t>(i)],
              wayPoints_[static_cast<std::size_t>(random.intInclusive(i, n - 1))]);

  registerMethod("MasterTimeoutDetectRoutine", [this] { masterTimeoutDetect(); });
  registerMethod("IsAgentOnNavMesh", [this] { isAgentOnNavMesh(); });
  registerMethod("SpawnTrap", [this] { spawnTrap(); });
  // One kind of enemy keeps the watch, which keeps the number of requests for the master role
  // down.
  if (thisEnemy == EnemyType::Dedoro)
    invokeRepeating("MasterTimeoutDetectRoutine", kMasterWatchFirst, kMasterWatchEvery);
  invokeRepeating("IsAgentOnNavMesh", kNavCheckFirst, kNavCheckEvery);
  // The first trap is tried after 8 to 21 seconds and again every 18 to 39. Both numbers are drawn
  // once per enemy, so the enemies follow different rhythms.
  invokeRepeating("SpawnTrap", random.intInclusive(8, 21), random.intInclusive(18, 39));
  if (isMaster()) gotoNextPoint();
}

// Collects the patrol positions for this kind of enemy. Dedoro and Zavezid keep to one floor each
// unless all waypoints are enabled by the tuning or the scene; Rizov gets all three floors in
// either case. Positions are copied, so a waypoint moved later has no effect.
void AICharacterControl::assignWayPoints() {
  wayPoints_.clear();
  GameManager* game = GameManager::existing(world());
  ReferenceHolder* hub = game ? game->referenceHolder.get() : nullptr;
  if (!hub) return;
  const std::string& scene = world().activeSceneName();
  if (scene == "Scene" || scene == "Map3" || scene == "Map4") enableAllPatrolWaypoints_ = true;
  auto add = [&](const std::vector<engine::Transform*>& list) {
    for (engine::Transform* t : list)
      if (t) wayPoints_.push_back(t->position());
  };
  if (thisEnemy == EnemyType::Dedoro && !enableAllPatrolWaypoints_) {
    add(hub->wayPointsGroundFloorTransforms);
  } else if (thisEnemy == EnemyType::Zavezid && !enableAllPatrolWaypoints_) {
    add(hub->wayPointsUpperFloorTransforms);
  } else {
    add(hub->wayPointsGroundFloorTransforms);
    add(hub->wayPointsUpperFloorTransforms);
    add(hub->wayPointsBasementFloorTransforms);
  }
}

void AICharacterControl::gotoNextPoint() {
  if (!isMaster() || wayPoints_.empty()) return;
  if (auto* agent = agent_.get(); agent && agent->isOnNavMesh())
    agent->setDestination(wayPoints_[static_cast<std::size_t>(destPoint_)]);
  // The index moves on even when the agent is off the mesh and took no destination, and wraps at
  // the end: with 5 points, 4 is followed by 0.
  destPoint_ = (destPoint_ + 1) % static_cast<int>(wayPoints_.size());
}

void AICharacterControl::enableAgent(bool on) {
  if (auto* agent = agent_.get()) {
    if (agent->enabled() != on) agent->setEnabled(on);
    if (on) agent->setUpdatePosition(true);
  }
}

// Delivers a call to the peers. In a room it becomes an RPC; with a client but no room, or no view
// id, it is dropped. Without a client the call is built here and handled at once, so onRpc() has
// finished by the time send() returns.
void AICharacterControl::send(std::string_view method, relay::RpcTarget target,
                              relay::ValueArray args) {
  if (relay::Client* c = registration_.client()) {
    if (c->inRoom() && viewID_ > 0) c->rpc(viewID_, method, target, args);
    return;
  }
  // Alone: this World is everybody.
  relay::RpcCall call;
  call.viewId = viewID_;
  call.method = std::string(method);
  // Points at the local argument list, which lives as long as the direct call below; a handler
  // must not keep the pointer.
  call.args = &args;
  onRpc(call);
}

// Emits the state from the master alone, so a match logs it once and not once per peer. Repeats of
// the last state are skipped until reportedOnce_ is cleared, which happens when the master
// changes.
void AICharacterControl::report(State state) {
  if (!isMaster()) return;
  if (reportedOnce_ && state == reported_) return;
  reportedOnce_ = true;
  reported_ = state;
  MatchEvents::emit(
      world(), "enemy_state",
      {{"enemy", viewID_}, {"kind", gameObject().name()}, {"state", stateName(state)}});
}

// The order decides when several flags are set: being down outranks striking, and striking
// outranks chasing. An enemy hit in mid-strike therefore counts as stunned.
AICharacterControl::State AICharacterControl::state() const {
  if (isHurt_) return dying_ ? State::Dead : State::Stunned;
  if (canNotAttack_ || isAttacking_) return State::Strike;
  return follows_ ? State::Chase : State::Patrol;
}

// Think tick: who drives the body, then (master client) speed and the search.
void AICharacterControl::onFixedUpdate(double) {
  if (auto* hold = world().system<EnemyHold>(); hold && hold->held) return;
  if (isMaster()) {
    relay::Client* c = client();
    if (c && viewID_ > 0 && !c->isMine(viewID_)) {
      // The master takes over the view before it drives the body. Until the transfer has gone
      // through, ownedHere() is false and the tick ends below without a search.
      c->transferOwnership(viewID_, c->localActorNumber());
    } else if (auto* agent = agent_.get(); agent && !agent->isActiveAndEnabled()) {
      enableAgent(true);
      // The body may stand off the mesh when its agent is switched on, so this is checked now and
      // not up to 5 seconds later.
      isAgentOnNavMesh();
    }
  } else if (auto* agent = agent_.get(); agent && agent->isActiveAndEnabled()) {
    enableAgent(false);
  }
  if (!isMaster() || !ownedHere() || isHurt_) return;
  // Full speed is for the chase; patrol has its own. Setting it on each tick also picks up a
  // change of state since the last one.
  if (auto* agent = agent_.get()) agent->setSpeed(follows_ ? speed_ : patrolSpeed_);
  if (!follows_) searchForEnemies(maxDistancePlayerCanApproach);
}

void AICharacterControl::update() {
  if (auto* hold = world().system<EnemyHold>(); hold && hold->held) {
    if (auto* agent = agent_.get(); agent && agent->isActiveAndEnabled()) agent->setStopped(true);
    return;
  }
  if (auto* agent = agent_.get(); agent && agent->isStopped()) agent->setStopped(false);
  accumulator_ -= world().deltaTime();
  while (accumulator_ < 0) {
    onFixedUpdate(step_);
    accumulator_ += step_;
  }
  engine::NavMeshAgent* agent = agent_.get();
  const Vec3 here = transform().position();
  const double dt = world().deltaTime();
  if (!isMaster() && dt > 0)
    if (auto* motor = character_.get())
      motor->mirror((here - lastPosition_) / static_cast<float>(dt));
  lastPosition_ = here;
  if (!isMaster() || !agent || !agent->isActiveAndEnabled() || !agent->isOnNavMesh() || isHurt_)
    return;
  if (!follows_) {
    if (!agent->pathPending() && agent->remainingDistance() <= kArrivedDistance) gotoNextPoint();
  } else {
    SyncPlayer* player = syncPlayer_.get();
    engine::GameObject* targetObject = curTarget_.get();
    engine::Transform* target = targetObject ? &targetObject->transform() : nullptr;
    if (!player || !target || player->outOfEnemyReach() || player->gotHit()) {
      stopFollow();
    } else {
      const Vec3 at = target->position();
      curTargetDistance_ = Vec3::distance(transform().position(), at);
      agent->setDestination(at);
      if (curTargetDistance_ < kClaimDistance && !player->hasTarget())
        player->setTarget(viewID_);
      else if (curTargetDistance_ >= kClaimDistance)
        player->setHasTarget(false);
      if (player->gotHit() || player->outOfEnemyReach()) {
        stopFollow();
      } else if (!agent->pathPending() && curTargetDistance_ <= kStrikeDistance) {
        agent->setDestination(transform().position());
        if (canNotAttack_) return;
        player->setHasTarget(false);
        attack();
      }
    }
  }
  if (auto* motor = character_.get()) {
    if (agent->remainingDistance() > agent->stoppingDistance())
      motor->move(agent->desiredVelocity(), false, false);
    else
      motor->move(Vec3::zero(), false, false);
  }
}

// Looks for a player in two passes. The nearest character within searchDistance is tested against
// the field of view and then with a ray of that full length. If that starts no chase, each
// character found gets a ray of proximityRange in whatever direction it stands, so a player close
// behind is noticed as well.
void AICharacterControl::searchForEnemies(int proximityRange) {
  auto* physics = world().system<engine::PhysicsWorld>();
  if (!physics) return;
  const Vec3 here = transform().position();
  const auto colliders = physics->overlapSphere(here, static_cast<float>(searchDistance),
                                                engine::layerBit(engine::layers::kCharacter),
                                                engine::TriggerQuery::Ignore);
  if (colliders.empty()) return;
  if (!follows_ || canSwitchTarget_) {
    engine::Collider* best = nullptr;
    float bestDistance = std::numeric_limits<float>::infinity();
    // Walks backwards with a strict comparison, so of two characters at the same distance the
    // later one in the list wins.
    for (auto it = colliders.rbegin(); it != colliders.rend(); ++it) {
      const float d = Vec3::distance(here, (*it)->transform().position());
      if (d < bestDistance) {
        bestDistance = d;
        best = *it;
      }
    }
    if (best)
      if (auto* player = best->gameObject().getComponentInParent<SyncPlayer>())
        getTarget(*player, best->transform());
  }
  if (follows_) return;
  for (engine::Collider* c : colliders) {
    const Vec3 direction = (c->transform().position() - here).normalized();
    checkAndSetTarget(direction, static_cast<float>(proximityRange));
  }
}

void AICharacterControl::getTarget(SyncPlayer&, engine::Transform& target) {
  Vec3 direction = target.position() - transform().position();
  // A target on the same spot has no direction. The zero vector passes the angle test as 0 and is
  // then refused by checkAndSetTarget().
  direction = direction.length() < 0.00001f ? Vec3::zero() : direction.normalized();
  const Vec3 forward = transform().forward();
  const float angle = direction.sqrLength() < 1e-10f || forward.sqrLength() < 1e-10f
                          ? 0.0f
                          : Vec3::angle(direction, forward);
  // Half the field lies on each side: with a field of 120, a target less than 60 away from
  // straight ahead is seen.
  if (angle < fieldOfView / 2) checkAndSetTarget(direction, static_cast<float>(searchDistance));
}

bool AICharacterControl::checkAndSetTarget(Vec3 direction, float distance) {
  auto* physics = world().system<engine::PhysicsWorld>();
  if (!physics || direction.sqrLength() < 1e-10f) return false;
  const engine::LayerMask searchMask =
      engine::kAllLayers & ~(engine::layerBit(engine::layers::kEnemy) |
                             engine::layerBit(engine::layers::kIgnoreRaycast) |
                             engine::layerBit(engine::layers::kSubCharacter) |
                             engine::layerBit(engine::layers::kOverlay));
  const auto hit = physics->raycast(transform().position() + Vec3::up(), direction, distance,
                                    searchMask, engine::TriggerQuery::Ignore);
  if (!hit || !hit->gameObject || hit->gameObject->tag() != targetTag) return false;
  SyncPlayer* player = hit->gameObject->getComponentInParent<SyncPlayer>();
  if (!player || player->gotHit() || player->outOfEnemyReach()) return false;
  if (player->hasTarget() && player->followedBy() != viewID_) return false;
  followTarget(hit->gameObject->transform(), *player);
  return true;
}

void AICharacterControl::followTarget(engine::Transform& target, SyncPlayer& player) {
  curTarget_ = &target.gameObject();
  syncPlayer_ = &player;
  follows_ = true;
  // Seeing a player again restarts the timer, so a chase lasts as long as sightings keep coming
  // and then runs out.
  stopRoutine(followTimerRoutine_);
  followTimerRoutine_ = startRoutine(followForSeconds());
  // The clip is chosen here and sent by index so that all peers play the same one. While the
  // window of the last scare is still open, no new one is sent.
  if (!scareAudioRoutine_.running() && !clips.empty())
    send(rpc::PlayScareAudio, relay::RpcTarget::All,
         {relay::Value(static_cast<std::int32_t>(
             world().random().intInclusive(0, static_cast<int>(clips.size()) - 1)))});
  report(State::Chase);
  MatchEvents::emit(world(), "enemy_target",
                    {{"enemy", viewID_}, {"actor", actorName(world(), player)}});
}

// For the first kChaseLockSeconds the enemy keeps its target, after that it may switch. The chase
// ends followForDuration later, so its full length is the sum of both waits.
engine::Routine AICharacterControl::followForSeconds() {
  canSwitchTarget_ = false;
  co_await engine::WaitRealSeconds{kChaseLockSeconds};
  canSwitchTarget_ = true;
  co_await engine::WaitRealSeconds{followForDuration};
  stopFollow();
  followTimerRoutine_.reset();
}

void AICharacterControl::stopFollow() {
  const bool was = follows_;
  follows_ = false;
  gotoNextPoint();
  // The claim is released only if this enemy holds it; otherwise losing interest would free a
  // player that another enemy has claimed.
  if (SyncPlayer* player = syncPlayer_.get();
      player && curTarget_ && player->followedBy() == viewID_)
    player->setHasTarget(false);
  curTarget_ = nullptr;
  syncPlayer_ = nullptr;
  if (was && !isHurt_ && !canNotAttack_) report(State::Patrol);
}

void AICharacterControl::attack() {
  send(rpc::Bat, relay::RpcTarget::All);
}

// Called by the event at the end of the strike clip. The flags are cleared on each peer that plays
// the clip, while the master alone sets the enemy moving and looks for the next target.
void AICharacterControl::attackEvent() {
  canNotAttack_ = false;
  isAttacking_ = false;
  if (!isMaster()) return;
  if (auto* agent = agent_.get()) {
    agent->setSpeed(speed_);
    if (agent->isOnNavMesh()) agent->setDestination(transform().position());
  }
  if (!isHurt_) {
    searchForEnemies(maxDistancePlayerCanApproach);
    if (!follows_) report(State::Patrol);
  }
}

// A stun or a death cuts the strike animation short, and its end event never comes: without
// this the enemy would stand frozen in the strike for good.
void AICharacterControl::endStrike() {
  canNotAttack_ = false;
  isAttacking_ = false;
}

// Stuns the enemy. Only the peer that drives it sends the call, so contacts seen on several peers
// lead to one stun, and an enemy already down is left alone.
void AICharacterControl::takeDamage() {
  if (!ownedHere() || !isMaster() || isHurt_) return;
  send(rpc::Damage, relay::RpcTarget::All);
}

void AICharacterControl::takeHit() {
  // Being shot makes a patrolling enemy look around: players within 20 are found in any direction,
  // provided they are also inside searchDistance.
  if (isMaster() && !isHurt_ && !follows_) searchForEnemies(20);
  if (!isHurt_)
    if (auto* motor = character_.get()) motor->hitAnimation();
}

void AICharacterControl::die() {
  if (!ownedHere() || !isMaster() || isHurt_) return;
  send(rpc::Die, relay::RpcTarget::All);
}

engine::Routine AICharacterControl::hurtSequence(double seconds) {
  play(hurtSound);
  stopFollow();
  isHurt_ = true;
  dying_ = false;
  endStrike();
  if (auto* motor = character_.get()) motor->hurtAnimation();
  report(State::Stunned);
  const bool master = isMaster();
  if (master)
    if (auto* agent = agent_.get()) {
      if (agent->isOnNavMesh()) agent->setDestination(transform().position());
      agent->setSpeed(0);
    }
  co_await engine::WaitRealSeconds{seconds};
  isHurt_ = false;
  deathRoutine_.reset();
  if (isMaster()) {
    if (auto* agent = agent_.get()) agent->setSpeed(speed_);
    report(State::Patrol);
    searchForEnemies(maxDistancePlayerCanApproach);
  }
}

engine::Routine AICharacterControl::deathSequence(double seconds, double reviveSeconds) {
  play(hurtSound);
  stopFollow();
  isHurt_ = true;
  dying_ = true;
  endStrike();
  deathEndsAt_ = world().time().unscaledTime + seconds;
  if (auto* motor = character_.get()) motor->deathAnimation();
  report(State::Dead);
  if (isMaster())
    if (auto* agent = agent_.get()) {
      if (agent->isOnNavMesh()) agent->setDestination(transform().position());
      agent->setSpeed(0);
    }
  if (seconds > 0) co_await engine::WaitRealSeconds{seconds};
  if (isMaster()) {
    GameManager* game = GameManager::existing(world());
    if (ReferenceHolder* hub = game ? game->referenceHolder.get() : nullptr) {
      const Vec3 at = hub->getAiRespawnSpawnPoint();
      if (auto* agent = agent_.get(); agent && agent->isActiveAndEnabled())
        agent->warp(at);
      else
        transform().setPosition(at);
      if (auto* s = sync_.get()) s->teleport();
    }
  }
  if (auto* motor = character_.get()) motor->reviveAnimation();
  report(State::Revived);
  co_await engine::WaitRealSeconds{reviveSeconds};
  if (auto* motor = character_.get()) motor->reset();
  isHurt_ = false;
  dying_ = false;
  deathRoutine_.reset();
  if (isMaster()) {
    if (auto* health = getComponent<kit::Health>()) health->revive();
    if (auto* agent = agent_.get()) agent->setSpeed(speed_);
    report(State::Patrol);
    searchForEnemies(maxDistancePlayerCanApproach);
  }
}

float AICharacterControl::remainingTimeA() const {
  if (!isDead()) return 0;
  return static_cast<float>(deathEndsAt_ - world().time().unscaledTime);
}

engine::Routine AICharacterControl::scareWindow(int index) {
  // The index comes from another peer, so it is checked against the local clips. A bad one plays
  // nothing, though the window still runs and holds back the next scare.
  if (index >= 0 && index < static_cast<int>(clips.size()))
    play(clips[static_cast<std::size_t>(index)]);
  co_await engine::WaitRealSeconds{kScareSeconds};
  scareAudioRoutine_.reset();
}

// Does two jobs on each period: it shares the current destination, so a new master can carry on
// from it, and it brings back a body that has left the mesh. The sharing also happens while the
// enemy is down, the recovery does not.
void AICharacterControl::isAgentOnNavMesh() {
  if (!isMaster()) return;
  engine::NavMeshAgent* agent = agent_.get();
  if (!agent) return;
  const Vec3 d = agent->destination();
  send(rpc::SetDestination, relay::RpcTarget::All, {relay::Value(relay::Vector3{d.x, d.y, d.z})});
  if (agent->isActiveAndEnabled() && !isHurt_ && !agent->isOnNavMesh()) {
    const Vec3 at = recoveryPoint();
    // A body pushed off the mesh goes back to its floor's recovery point.
    transform().setPosition(at);
    agent->warp(at);
    if (auto* s = sync_.get()) s->teleport();
    MatchEvents::emit(world(), "enemy_recovered", {{"enemy", viewID_}});
  }
}

// Each kind has its own marker. Without a reference holder or a marker the current position is
// returned, so the body stays where it is.
Vec3 AICharacterControl::recoveryPoint() const {
  GameManager* game = GameManager::existing(const_cast<engine::World&>(world()));
  ReferenceHolder* hub = game ? game->referenceHolder.get() : nullptr;
  engine::Transform* t = nullptr;
  if (hub) {
    switch (thisEnemy) {
      case EnemyType::Dedoro:
        t = hub->groundFloorEnemyPos;
        break;
      case EnemyType::Zavezid:
        t = hub->upperFloorEnemyPos;
        break;
      case EnemyType::Rizov:
        t = hub->baseFloorEnemy;
        break;
    }
  }
  return t ? t->position() : transform().position();
}

// Asks for the master role when no heartbeat came since the last run. A heartbeat at 2.5 seconds
// is noted and cleared at 3.5; if none follows, the run at 5.0 sends the request.
void AICharacterControl::masterTimeoutDetect() {
  relay::Client* c = client();
  if (!c || c->isMasterClient()) return;
  if (!isMasterSending_ && c->ping() < kMasterRequestPingMs)
    c->rpc(viewID_, rpc::RequestMasterClientAccess, relay::RpcTarget::AllViaServer,
           {relay::Value(static_cast<std::int32_t>(c->localActorNumber()))});
  isMasterSending_ = false;
}

// Traps exist only in a room, since without one client() is null. The master lays them at the
// enemy's feet, up to kMaxTraps at a time, and reports one only if the instantiate call gave a
// positive id.
void AICharacterControl::spawnTrap() {
  if (auto* hold = world().system<EnemyHold>(); !isMaster() || (hold && hold->held)) return;
  GameManager* game = GameManager::existing(world());
  relay::Client* c = client();
  if (!game || !c || game->trapCount >= kMaxTraps) return;
  if (!world().templates().contains(std::string(network_objects::Trap))) return;
  const Vec3 p = transform().position();
  if (c->instantiate(std::string(network_objects::Trap), relay::Vector3{p.x, p.y, p.z},
                     relay::Quaternion{}, {}, false) > 0)
    MatchEvents::emit(world(), "trap_laid", {{"enemy", viewID_}});
}

void AICharacterControl::onRpc(const relay::RpcCall& call) {
  if (call.viewId != viewID_) return;
  relay::Client* c = client();
  const relay::ValueArray empty;
  const relay::ValueArray& args = call.args ? *call.args : empty;
  // Everything but the master request comes from the peer that thinks for the enemy.
  if (call.method == rpc::RequestMasterClientAccess) {
    if (args.empty() || !args[0].is<std::int32_t>()) {
      ++droppedCalls_;
      return;
    }
    if (isMasterSending_ || hasClientRequestedForMaster_) return;
    if (c && args[0].asInt() == c->localActorNumber()) c->setMasterClient(c->localActorNumber());
    hasClientRequestedForMaster_ = true;
    return;
  }
  const bool known = call.method == rpc::Bat || call.method == rpc::Damage ||
                     call.method == rpc::Die || call.method == rpc::SetDestination ||
                     call.method == rpc::SyncAI || call.method == rpc::PlayScareAudio;
  if (!known) return;
  if (c && !kit::senderControlsView(*c, call.viewId, call.senderActor)) {
    ++droppedCalls_;
    return;
  }
  if (call.method == rpc::Bat) {
    play(swingSound);
    if (isMaster()) {
      canNotAttack_ = true;
      if (auto* agent = agent_.get()) agent->setSpeed(0);
      follows_ = false;
      if (engine::GameObject* t = curTarget_.get()) {
        Vec3 d = t->transform().position() - transform().position();
        d.y = 0;
        if (d.sqrLength() > 1e-8f) transform().setRotation(engine::Quat::lookRotation(d));
      }
    }
    isAttacking_ = true;
    if (auto* motor = character_.get()) motor->attackAnimation();
    report(State::Strike);
    if (auto* weapon = gameObject().getComponentInChildren<AiBatManager>()) weapon->swing();
  } else if (call.method == rpc::Damage) {
    if (deathRoutine_.running()) {
      stopRoutine(deathRoutine_);
      // A sequence cut short must not leave the enemy frozen.
      isHurt_ = dying_ = false;
      return;
    }
    // Every peer ends it at one moment, however long the call took to come.
    deathRoutine_ = startRoutine(hurtSequence(kStunSeconds - sinceSent(call, kStunSeconds)));
    if (isMaster()) MatchEvents::emit(world(), "enemy_stunned", {{"enemy", viewID_}});
  } else if (call.method == rpc::Die) {
    if (deathRoutine_.running()) {
      stopRoutine(deathRoutine_);
      isHurt_ = dying_ = false;
    } else {
      deathRoutine_ = startRoutine(deathSequence(kDeathSeconds - sinceSent(call, kDeathSeconds)));
      if (isMaster()) MatchEvents::emit(world(), "enemy_killed", {{"enemy", viewID_}});
    }
  } else if (call.method == rpc::SetDestination) {
    const auto* p = args.empty() ? nullptr : args[0].get<relay::Vector3>();
    if (!p || !std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z)) {
      ++droppedCalls_;
      return;
    }
    curDestination_ = {p->x, p->y, p->z};
  } else if (call.method == rpc::SyncAI) {
    if (args.size() < 2 || !args[0].is<float>() || !args[1].is<std::int32_t>() ||
        !std::isfinite(args[0].asFloat())) {
      ++droppedCalls_;
      return;
    }
    // Seconds until the revival when the master sent it, negative once it revives; the time
    // the call took to get here is gone from it too.
    double t = args[0].asFloat();
    if (t > kDeathSeconds + kMaxWayUpSeconds || t <= -kReviveSeconds) {
      ++droppedCalls_;
      return;
    }
    if (!c || args[1].asInt() != c->localActorNumber() || deathRoutine_.running()) return;
    t -= std::clamp(c->serverTime() - call.serverTime, 0.0, kDeathSeconds + kReviveSeconds);
    if (t > 0)
      deathRoutine_ = startRoutine(deathSequence(t));
    else if (t > -kReviveSeconds)
      deathRoutine_ = startRoutine(deathSequence(0, kReviveSeconds + t));
  } else if (call.method == rpc::PlayScareAudio) {
    if (args.empty() || !args[0].is<std::int32_t>()) {
      ++droppedCalls_;
      return;
    }
    stopRoutine(scareAudioRoutine_);
    scareAudioRoutine_ = startRoutine(scareWindow(args[0].asInt()));
  }
}

double AICharacterControl::sinceSent(const relay::RpcCall& call, double atMost) const {
  relay::Client* c = client();
  if (!c) return 0;
  // The others count from the moment the server passed the call on; the sender's own copy runs
  // at once, so it waits the way to the server (half its round trip) longer.
  if (call.senderActor == c->localActorNumber())
    return -std::min(c->ping() / 2000.0, kMaxWayUpSeconds);
  return std::clamp(c->serverTime() - call.serverTime, 0.0, atMost);
}

// Clears what belonged to the old master's thinking on all peers, then either takes over the enemy
// or makes sure the local agent is off.
void AICharacterControl::onMasterClientSwitched(const relay::Player&) {
  canSwitchTarget_ = true;
  follows_ = false;
  canNotAttack_ = false;
  hasClientRequestedForMaster_ = false;
  // Counts as a heartbeat, so the new master gets a full watch period to be heard before anyone
  // asks for the role again.
  isMasterSending_ = true;
  curTarget_ = nullptr;
  syncPlayer_ = nullptr;
  // A running stun or death goes on and clears the flags itself; resetting the animator now would
  // stand the body up too early.
  if (!deathRoutine_.running()) {
    isHurt_ = false;
    if (auto* motor = character_.get()) motor->reset();
  }
  if (auto* s = sync_.get()) s->clearBuffer();
  relay::Client* c = client();
  if (c && c->isMasterClient()) {
    if (viewID_ > 0 && !c->isMine(viewID_)) c->transferOwnership(viewID_, c->localActorNumber());
    enableAgent(true);
    if (!isHurt_)
      if (auto* agent = agent_.get()) {
        // Carries on to the point the old master last shared. A zero vector means none has arrived
        // yet.
        if (curDestination_.sqrLength() >= 1e-10f && agent->isOnNavMesh())
          agent->setDestination(curDestination_);
        agent->setSpeed(patrolSpeed_);
      }
    // Makes the new master announce the state even if it equals the last one this peer reported.
    reportedOnce_ = false;
    report(state());
    isAgentOnNavMesh();
  } else {
    enableAgent(false);
  }
}

void AICharacterControl::onOperationFailed(relay::Operation operation, relay::ErrorCode) {
  // The room refused the master role (its master had not been quiet long enough): the next
  // watch period may ask again.
  if (operation == relay::Operation::SetMasterClient) hasClientRequestedForMaster_ = false;
}

void AICharacterControl::onPlayerEnteredRoom(const relay::Player& player) {
  // Dead or reviving, however little is left: a joiner who is not told sees it walk about
  // while everybody else sees it down.
  if (!isMaster() || !isDead()) return;
  send(rpc::SyncAI, relay::RpcTarget::Others,
       {relay::Value(remainingTimeA()),
        relay::Value(static_cast<std::int32_t>(player.actorNumber))});
}

void AICharacterControl::onSerializeView(int viewId, relay::ValueArray& out) {
  if (viewId != viewID_ || viewID_ <= 0) return;
  // The heartbeat is wrapped in an array with its tag first, so it can be told apart from other
  // entries sent for the same view.
  out.push_back(relay::Value(
      relay::ValueArray{relay::Value(kHeartbeatTag), relay::Value(static_cast<std::int32_t>(0))}));
  // The sender counts itself as heard too, which makes it turn down requests for the master role.
  isMasterSending_ = true;
}

void AICharacterControl::onDeserializeView(int viewId, int senderActor,
                                           const relay::ValueArray& state, double) {
  if (viewId != viewID_ || viewID_ <= 0) return;
  relay::Client* c = client();
  if (!c || !kit::senderControlsView(*c, viewId, senderActor)) return;
  for (const auto& item : state) {
    const auto* entry = item.get<relay::ValueArray>();
    if (entry && !entry->empty() && (*entry)[0].asString() == kHeartbeatTag) {
      // The master is alive again, so requests handled earlier no longer block new ones.
      hasClientRequestedForMaster_ = false;
      isMasterSending_ = true;
      return;
    }
  }
}

// ---------------------------------------------------------------- damage and weapon

void EnemyDamage::awake() {
  control_ = gameObject().getComponentInParent<AICharacterControl>();
  health_ = gameObject().getComponentInParent<kit::Health>();
  if (auto* health = health_.get()) {
    if (health->maxHealth() > 0) healthAmt = health->maxHealth();
    // The slots are kept so that onDestroy() can remove both handlers; they hold `this` and must
    // not outlive it.
    damageSlot_ = health->damaged().add([this](float, const kit::DamageInfo&) { onDamage(); });
    deathSlot_ = health->died().add([this](const kit::DamageInfo&) { onDeath(); });
  }
}

void EnemyDamage::onDestroy() {
  if (auto* health = health_.get()) {
    health->damaged().remove(damageSlot_);
    health->died().remove(deathSlot_);
  }
}

// Gunfire comes in here and lowers the health, whose signals come back as onDamage() for a flinch
// and onDeath() for the fall. Amounts that are not finite or not above 0 are ignored.
void EnemyDamage::applyDamage(float amount) {
  AICharacterControl* control = control_.get();
  kit::Health* health = health_.get();
  if (!control || !health || !std::isfinite(amount) || amount <= 0) return;
  // Gunfire during a stun or a death changes nothing.
  if (control->isHurt()) return;
  health->damage(amount);
}

void EnemyDamage::onDamage() {
  if (auto* control = control_.get()) control->takeHit();
}

void EnemyDamage::onDeath() {
  AICharacterControl* control = control_.get();
  if (!control) return;
  relay::Client* c = kit::networkClient(world());
  const bool master = !c || !c->inRoom() || c->isMasterClient();
  // Health is refilled at once on the master; the enemy is kept down by isHurt_, not by its
  // health. Other peers skip this, and die() returns without effect there.
  if (master)
    if (auto* health = health_.get()) health->revive();
  control->die();
}

// A thrown stone stuns and takes no health. The object needs both the tag and the component, so an
// item that merely carries the tag does nothing.
void EnemyDamage::onTriggerEnter(engine::Collider& other) {
  if (other.gameObject().tag() != "Stone" || !other.gameObject().getComponent<ThrowHitManager>())
    return;
  if (auto* control = control_.get()) control->takeDamage();
}

void AiBatManager::start() {
  control_ = gameObject().getComponentInParent<AICharacterControl>();
}

engine::Collider* nearestPlayerInReach(engine::Component& weapon) {
  auto* physics = weapon.world().system<engine::PhysicsWorld>();
  auto* sphere = weapon.getComponent<engine::SphereCollider>();
  if (!physics || !sphere) return nullptr;
  const Vec3 centre = weapon.transform().position();
  engine::Collider* nearest = nullptr;
  float best = std::numeric_limits<float>::infinity();
  for (engine::Collider* c : physics->overlapSphere(centre, sphere->radius(),
                                                    engine::layerBit(engine::layers::kCharacter),
                                                    engine::TriggerQuery::Ignore)) {
    if (c->gameObject().tag() != "Player") continue;
    const float d = Vec3::distance(centre, c->transform().position());
    if (d < best) {
      best = d;
      nearest = c;
    }
  }
  return nearest;
}

void AiBatManager::swing() {
  if (engine::Collider* nearest = nearestPlayerInReach(*this)) strike(nearest->gameObject());
}

// Catches a player who walks into the weapon later in the strike; strike() ignores the contact at
// other times.
void AiBatManager::onTriggerEnter(engine::Collider& other) {
  if (other.gameObject().tag() != "Player") return;
  strike(other.gameObject());
}

void AiBatManager::strike(engine::GameObject& object) {
  AICharacterControl* control = control_.get();
  if (!control || !control->isAttacking()) return;
  SyncPlayer* player = object.getComponentInParent<SyncPlayer>();
  if (!player) return;
  // Cleared before the blow so that one strike hits one player, whether swing() or a trigger
  // contact came first.
  control->setAttacking(false);
  const bool wasHit = player->gotHit();
  player->takeDamage();
  // Reports the blow only if it changed the player from not hit to hit.
  if (!wasHit && player->gotHit())
    MatchEvents::emit(world(), "player_struck",
                      {{"actor", actorName(world(), *player)}, {"enemy", control->viewID()}});
}

void ThrowHitManager::start() {
  destroyIn(kLifeSeconds);
}

void ThrowHitManager::destroyIn(double seconds) {
  const double due = world().timeSeconds() + seconds;
  // The earliest end wins: a stone due at 10 ignores a request for 12 but accepts one for 8. A
  // negative dueAt_ means nothing is planned yet.
  if (dueAt_ >= 0 && dueAt_ <= due) return;
  dueAt_ = due;
  world().destroy(gameObject(), seconds);
}

void ThrowHitManager::onTriggerEnter(engine::Collider& other) {
  const std::string& tag = other.gameObject().tag();
  if (tag == "Enemy" || tag == "EnemyAI") destroyIn(kAfterEnemySeconds);
}

// Untagged objects are taken as level geometry, so a stone that lands goes after its own delay.
void ThrowHitManager::onCollisionEnter(const engine::Collision& collision) {
  if (collision.gameObject && collision.gameObject->tag() == "Untagged")
    destroyIn(kAfterGeometrySeconds);
}

// Creates a small physical stone and reports the throw. The tag and the ThrowHitManager are what
// EnemyDamage looks for, so both are needed for a stun. The World owns the stone; the reference is
// for the caller's use while it exists.
engine::GameObject& throwStone(engine::World& world, Vec3 from, Vec3 velocity,
                               const std::string& actor) {
  engine::GameObject& stone = world.createObject("ThrownStone");
  stone.setTag("Stone");
  stone.setLayer(engine::layers::kItem);
  stone.transform().setPosition(from);
  stone.addComponent<engine::SphereCollider>().setRadius(0.06f);
  auto& body = stone.addComponent<engine::Rigidbody>();
  body.setMass(0.3f);
  body.setVelocity(velocity);
  stone.addComponent<ThrowHitManager>();
  MatchEvents::emit(world, "stone_thrown", {{"actor", actor}});
  return stone;
}

// ---------------------------------------------------------------- traps

void Trap::awake() {
  // Kept so that a trap switched off and on again starts from the pose it was built with.
  initRotation_ = transform().rotation();
}

void Trap::onEnable() {
  transform().setRotation(initRotation_);
  // Counts towards the limit in spawnTrap(); activate() takes it off again when the trap snaps.
  if (GameManager* game = GameManager::existing(world())) game->trapCount += 1;
  registration_.attach(kit::networkClient(world()), this);
}

void Trap::onDisable() {
  transform().setRotation(initRotation_);
  registration_.reset();
}

// The trap drops as a solid body and arms on its first contact: it becomes a trigger, so players
// walk into it, and kinematic, so it stays where it landed.
void Trap::onCollisionEnter(const engine::Collision&) {
  if (armed_) return;
  armed_ = true;
  if (auto* collider = getComponent<engine::Collider>()) collider->setTrigger(true);
  if (auto* body = getComponent<engine::Rigidbody>()) body->setKinematic(true);
}

void Trap::onTriggerEnter(engine::Collider& other) {
  if (other.gameObject().tag() != "Player") return;
  SyncPlayer* player = other.gameObject().getComponentInParent<SyncPlayer>();
  if (!player || !player->pView()) return;
  player->trapDamage();
  // In a room the snap is sent to all peers and runs through onRpc(); otherwise it runs here
  // directly.
  relay::Client* client = registration_.client();
  const int view = kit::viewIdOf(gameObject());
  if (client && client->inRoom() && view > 0)
    client->rpc(view, rpc::ActivateTrap, relay::RpcTarget::All);
  else
    activate();
}

void Trap::onRpc(const relay::RpcCall& call) {
  if (call.method != rpc::ActivateTrap || call.viewId != kit::viewIdOf(gameObject())) return;
  activate();
}

void Trap::activate() {
  if (GameManager* game = GameManager::existing(world())) game->trapCount -= 1;
  playAt(world(), trapAudio, transform().position());
  // A snap already running is stopped first so that two routines do not turn the same jaws.
  stopRoutine(snapRoutine_);
  snapRoutine_ = startRoutine(snap());
}

// Closes the two jaws over `duration` and then removes the trap. Either jaw may be missing.
engine::Routine Trap::snap() {
  snapping_ = true;
  engine::GameObject* jaws[] = {half.get(), secondHalf.get()};
  engine::Quat from[2];
  for (int i = 0; i < 2; ++i)
    if (jaws[i]) from[i] = jaws[i]->transform().localRotation();
  for (double t = 0; t < duration;) {
    co_await engine::NextFrame{};
    t += world().deltaTime();
    // Capped at 1 so that a long last frame ends exactly on the target. Each frame turns from the
    // saved start rotation, so errors do not add up.
    const float k = std::min(1.0f, static_cast<float>(t / duration));
    if (jaws[0])
      jaws[0]->transform().setLocalRotation(
          from[0] * engine::Quat::angleAxis(targetRotation * k, Vec3::left()));
    if (jaws[1])
      jaws[1]->transform().setLocalRotation(
          from[1] * engine::Quat::angleAxis(targetRotation * k, Vec3::right()));
  }
  snapping_ = false;
  snapRoutine_.reset();
  relay::Client* client = registration_.client();
  const int view = kit::viewIdOf(gameObject());
  // The owner removes the trap for the room. Other peers in the room just hide it, and without a
  // room or a view id it is destroyed locally.
  if (client && client->inRoom() && view > 0 && client->isMine(view))
    client->destroy(view);
  else if (!client || !client->inRoom() || view <= 0)
    world().destroy(gameObject());
  else
    gameObject().setActive(false);
}

// ---------------------------------------------------------------- templates

std::shared_ptr<const engine::AnimatorController> enemyAnimator(
    AICharacterControl::EnemyType kind) {
  using Mode = engine::AnimatorConditionMode;
  // The three kinds share states and transitions and differ in name, strike length and walk
  // length.
  auto make = [](std::string name, double strikeLength, double walkLength) {
    auto c = std::make_shared<engine::AnimatorController>(std::move(name));
    c->addFloat(kForward).addFloat(kTurn).addBool(kOnGround, true);
    c->addTrigger(kAttack).addTrigger(kHurt).addTrigger(kHitDamage).addTrigger(kTimeout);
    c->addTrigger(kThrow).addBool(kDeath).addBool(kRevive).addBool(kInteract);
    // Steps sound at a quarter and three quarters of the cycle: 0.275 and 0.825 seconds for a walk
    // of 1.1.
    c->addState("Locomotion", {.name = "Walk",
                               .length = walkLength,
                               .loop = true,
                               .events = {{walkLength * 0.25, "PlayFootStepAudio", {}},
                                          {walkLength * 0.75, "PlayFootStepAudio", {}}}});
    // AttackEvent sits at the very end of the clip and frees the enemy to move and strike again,
    // so a shorter strike also means a quicker recovery.
    c->addState(
        "Strike",
        {.name = "Strike", .length = strikeLength, .events = {{strikeLength, "AttackEvent", {}}}});
    // As long as the stun itself, so the body is back in Locomotion about when hurtSequence() lets
    // it move.
    c->addState("Hurt", {.name = "Hurt", .length = AICharacterControl::kStunSeconds});
    c->addState("Hit", {.name = "Hit", .length = 0.5, .events = {{0.5, "ResetHitDamage", {}}}});
    c->addState("Death", {.name = "Death", .length = 2});
    c->addState("Revive", {.name = "Revive", .length = AICharacterControl::kReviveSeconds});
    c->addAnyStateTransition("Strike").when(kAttack, Mode::If);
    c->addAnyStateTransition("Hurt").when(kHurt, Mode::If);
    c->addAnyStateTransition("Hit").when(kHitDamage, Mode::If);
    c->addAnyStateTransition("Death").when(kDeath, Mode::If);
    // Reached from Death alone, so setting Revive on an enemy that is not down does nothing.
    c->addTransition("Death", "Revive").when(kRevive, Mode::If);
    c->addAnyStateTransition("Locomotion").when(kTimeout, Mode::If);
    c->addTransition("Strike", "Locomotion").withExitTime(1);
    c->addTransition("Hit", "Locomotion").withExitTime(1);
    c->addTransition("Hurt", "Locomotion").withExitTime(1);
    return std::shared_ptr<const engine::AnimatorController>(std::move(c));
  };
  // Built on the first call and then shared by all enemies of the kind, so the controllers must
  // stay unchanged.
  static const auto dedoro = make("Dedoro", 1.0, 1.1);
  static const auto zavezid = make("Zavezid", 0.8, 0.9);
  static const auto rizov = make("Rizov", 1.2, 1.3);
  switch (kind) {
    case AICharacterControl::EnemyType::Dedoro:
      return dedoro;
    case AICharacterControl::EnemyType::Zavezid:
      return zavezid;
    case AICharacterControl::EnemyType::Rizov:
      return rizov;
  }
  return dedoro;
}

namespace {

constexpr float kEnemyHealth = 120;

// Adds what the enemy needs to its template root. The sibling components come before
// AICharacterControl, whose awake() looks them up; its kind is set after it is added, so awake()
// must not depend on it.
void addEnemyBehaviour(engine::GameObject& root, AICharacterControl::EnemyType kind) {
  engine::World& world = root.world();
  auto& agent = root.addComponent<engine::NavMeshAgent>();
  agent.setRadius(0.35f);
  agent.setHeight(1.9f);
  // Starts off; start() switches it on for the peer that drives the enemy.
  agent.setEnabled(false);
  root.addComponent<kit::TransformSynchroniser>();
  root.addComponent<engine::Animator>(enemyAnimator(kind));
  root.addComponent<kit::Health>().setMaxHealth(kEnemyHealth);
  root.addComponent<ThirdPersonCharacter>();
  root.addComponent<engine::AudioSource>();
  auto& control = root.addComponent<AICharacterControl>();
  control.thisEnemy = kind;
  const std::string name = root.name();
  for (int i = 0; i < 3; ++i)
    control.clips.push_back(engine::makeAudioClip(name + "Scare" + std::to_string(i), 2.5));
  for (int i = 0; i < 4; ++i)
    control.footstepSounds.push_back(engine::makeAudioClip("EnemyStep" + std::to_string(i), 0.3));
  control.swingSound = engine::makeAudioClip("EnemySwing", 0.6);
  control.hurtSound = engine::makeAudioClip(name + "Hurt", 1.2);
  // Gunfire and stones are received by this child; a template without it gives an enemy that
  // neither can hurt.
  if (engine::Transform* hitBox = root.transform().find("HitBox"))
    hitBox->gameObject().addComponent<EnemyDamage>();

  // The weapon: a trigger ahead of the chest, live only during a strike.
  engine::GameObject& weapon = world.createObject("Weapon", &root.transform());
  weapon.setLayer(engine::layers::kEnemy);
  // With the radius of 0.5 below, the weapon covers 0.1 to 1.1 ahead of the body and heights from
  // 0.7 to 1.7.
  weapon.transform().setLocalPosition({0, 1.2f, 0.6f});
  auto& trigger = weapon.addComponent<engine::SphereCollider>();
  trigger.setTrigger(true);
  trigger.setRadius(0.5f);
  weapon.addComponent<AiBatManager>();
}

}  // namespace

namespace {

void buildTrap(engine::GameObject& root) {
  engine::World& world = root.world();
  root.setLayer(engine::layers::kItem);
  auto& box = root.addComponent<engine::BoxCollider>();
  box.setSize({0.5f, 0.1f, 0.5f});
  // Half the height of 0.1 is added, so the underside of the box lies level with the pivot.
  box.setCenter({0, 0.05f, 0});
  root.addComponent<engine::Rigidbody>().setMass(2);
  auto& trap = root.addComponent<Trap>();
  for (int i = 0; i < 2; ++i) {
    engine::GameObject& jaw = world.createObject(i == 0 ? "Half" : "SecondHalf", &root.transform());
    // Each jaw is 0.24 wide and its centre lies 0.12 to the side, so the two meet at the middle of
    // the trap.
    jaw.transform().setLocalPosition({i == 0 ? -0.12f : 0.12f, 0.05f, 0});
    jaw.addComponent<engine::MeshRenderer>(engine::MeshRenderer::Shape::Cube,
                                           Vec3{0.24f, 0.04f, 0.45f});
    (i == 0 ? trap.half : trap.secondHalf) = &jaw;
  }
}

}  // namespace

// Registers the trap and extends the three enemy templates. The enemy recipes have to be in the
// library beforehand; a missing one is skipped.
void addEnemiesToTemplates(engine::TemplateLibrary& templates) {
  templates.add(std::string(network_objects::Trap), buildTrap);
  const std::pair<std::string_view, AICharacterControl::EnemyType> kinds[] = {
      {network_objects::Dedoro, AICharacterControl::EnemyType::Dedoro},
      {network_objects::Zavezid, AICharacterControl::EnemyType::Zavezid},
      {network_objects::Rizov, AICharacterControl::EnemyType::Rizov}};
  for (const auto& [name, kind] : kinds) {
    const engine::TemplateRecipe* base = templates.find(std::string(name));
    if (!base) continue;
    // The recipe is captured as a copy because `base` points into the library, whose entry of that
    // name is being set again here.
    templates.add(std::string(name), [base = *base, kind = kind](engine::GameObject& root) {
      base(root);
      addEnemyBehaviour(root, kind);
    });
  }
}

}  // namespace kh::game
