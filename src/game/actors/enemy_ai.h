#pragma once
// The computer-controlled enemies: the motor that turns the body and feeds the animator
// (ThirdPersonCharacter), the brain (AICharacterControl) and the small parts through which
// enemies and players hurt each other (EnemyDamage, AiBatManager).
//
// Only the master client thinks: it owns each enemy's view, drives the navigation agent and
// sends every decision as a call on the enemy's view; every other peer disables the agent and
// follows the transform synchroniser. Calls that only the thinking peer may send (strike, stun,
// death, destination, the late joiner's death timer) are ignored, and counted, when another
// peer sends them. Sequences (stun, death and revive) run on every peer from those calls, so
// every peer shows them in the same order.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/audio_clip.h"
#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/core/world.h"
#include "game/world/population_templates.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::engine {
class Animator;
class NavMeshAgent;
class TemplateLibrary;
class AnimatorController;
}  // namespace kh::engine

namespace kh::kit {
class TransformSynchroniser;
class Health;
struct DamageInfo;
}  // namespace kh::kit

namespace kh::game {

class SyncPlayer;
class ReferenceHolder;

// The enemy's locomotion animation: turns the body towards the move and sets the animator's
// parameters. The navigation agent moves the body; root motion stays off.
class ThirdPersonCharacter : public engine::Component, private relay::ClientListener {
 public:
  float movingTurnSpeed = 360;
  float stationaryTurnSpeed = 180;
  float groundCheckDistance = 0.1f;

  // One locomotion step; crouch and jump are accepted and ignored.
  void move(engine::Vec3 move, bool crouch, bool jump);
  // A mirror's step: the animator follows the body's own motion (world velocity), which the
  // transform synchroniser already turns and moves.
  void mirror(engine::Vec3 velocity);
  void attackAnimation();
  void hurtAnimation();
  void hitAnimation();
  void resetHitDamage() { isHit_ = false; }
  void deathAnimation();
  void reviveAnimation();
  void reset();
  void throwAnimation();
  // Sends "RPC_Sync" to every peer.
  void interactAnimation(bool value);

  bool isHit() const { return isHit_; }
  bool isGrounded() const { return isGrounded_; }
  float turnAmount() const { return turnAmount_; }
  float forwardAmount() const { return forwardAmount_; }
  engine::Animator* animator() const { return animator_.get(); }

  void awake() override;
  void onEnable() override;
  void onDisable() override;

 private:
  void onRpc(const relay::RpcCall& call) override;
  void resetAllTriggers();

  engine::Ref<engine::Animator> animator_;
  bool isGrounded_ = false;
  float turnAmount_ = 0;
  float forwardAmount_ = 0;
  engine::Vec3 groundNormal_ = engine::Vec3::up();
  void setParameters(float dt);
  bool isHit_ = false;
  kit::ListenerRegistration registration_;
};

class AICharacterControl : public engine::Component,
                           public EnemyStatus,
                           private relay::ClientListener {
 public:
  enum class EnemyType : std::uint8_t { Dedoro, Zavezid, Rizov };
  // What the enemy is doing, as the headless match reports it.
  enum class State : std::uint8_t { Patrol, Chase, Strike, Stunned, Dead, Revived };

  static constexpr double kStunSeconds = 4;
  static constexpr double kDeathSeconds = 12;
  static constexpr double kReviveSeconds = 3;
  static constexpr double kChaseLockSeconds = 2;
  static constexpr double kScareSeconds = 5;
  static constexpr float kClaimDistance = 5;
  static constexpr float kStrikeDistance = 1;
  static constexpr float kArrivedDistance = 0.5f;
  static constexpr int kMaxTraps = 10;
  // The longest a call is taken to need to reach the server.
  static constexpr double kMaxWayUpSeconds = 1;

  // What the spawn template sets.
  EnemyType thisEnemy = EnemyType::Dedoro;
  std::string targetTag = "Player";
  float fieldOfView = 200;
  int searchDistance = 90;
  int maxDistancePlayerCanApproach = 20;
  float followForDuration = 15;
  // Scare sounds, footsteps, the strike's swing and the hurt or death cry, played on the
  // enemy's audio source.
  std::vector<engine::AudioClipPtr> clips;
  std::vector<engine::AudioClipPtr> footstepSounds;
  engine::AudioClipPtr swingSound;
  engine::AudioClipPtr hurtSound;

  bool follows() const { return follows_; }
  bool isHurt() const { return isHurt_; }
  bool isDead() const { return deathRoutine_.running() && dying_; }
  bool isAttacking() const { return isAttacking_; }
  void setAttacking(bool value) { isAttacking_ = value; }
  bool canNotAttack() const { return canNotAttack_; }
  bool canSwitchTarget() const { return canSwitchTarget_; }
  int viewID() const { return viewID_; }
  SyncPlayer* target() const { return syncPlayer_.get(); }
  engine::Vec3 curDestination() const { return curDestination_; }
  // Seconds left of the running death before the revival (negative while it revives), 0 when
  // it is not dead.
  float remainingTimeA() const;
  double thinkStep() const { return step_; }
  // Metres per second while chasing and while patrolling (every peer reads them at start).
  float chaseSpeed() const { return speed_; }
  float patrolSpeed() const { return patrolSpeed_; }
  const std::vector<engine::Vec3>& wayPoints() const { return wayPoints_; }
  // Calls from a peer that may not send them, and calls with bad arguments, dropped.
  int droppedCalls() const { return droppedCalls_; }
  State state() const;

  // A stone's contact: a 4-second stun for every peer, decided where the enemy is owned.
  void takeDamage();
  // A gunshot: the enemy turns on nearby players and plays the hit reaction.
  void takeHit();
  // Health exhausted: the 12-second death for every peer, decided where the enemy is owned.
  void die();
  // The end of the strike animation (an animation event on every peer).
  void attackEvent();

  // Ticks the thinking (tests and benchmarks step it directly too).
  void onFixedUpdate(double step);

  bool enemyDead() const override { return isDead(); }

  void awake() override;
  void start() override;
  void onEnable() override;
  void onDisable() override;
  void update() override;

 private:
  bool isMaster() const;
  bool ownedHere() const;
  relay::Client* client() const;
  void send(std::string_view method, relay::RpcTarget target, relay::ValueArray args = {});
  void assignWayPoints();
  void gotoNextPoint();
  void searchForEnemies(int proximityRange);
  void getTarget(SyncPlayer& player, engine::Transform& target);
  bool checkAndSetTarget(engine::Vec3 direction, float distance);
  void followTarget(engine::Transform& target, SyncPlayer& player);
  void stopFollow();
  void chaseFrame();
  void attack();
  void endStrike();
  void isAgentOnNavMesh();
  void masterTimeoutDetect();
  void spawnTrap();
  void enableAgent(bool on);
  engine::Vec3 recoveryPoint() const;
  void report(State state);
  void play(const engine::AudioClipPtr& clip);
  void playFootStepAudio();

  engine::Routine followForSeconds();
  engine::Routine scareWindow(int index);
  engine::Routine hurtSequence(double seconds);
  // Dead for `seconds`, then `reviveSeconds` of revival; a late joiner may come in part-way.
  engine::Routine deathSequence(double seconds, double reviveSeconds = kReviveSeconds);

  // Seconds since the server passed the call on (at most `atMost`); negative on the peer that
  // sent it, by the time the call takes to reach the server.
  double sinceSent(const relay::RpcCall& call, double atMost) const;
  void onRpc(const relay::RpcCall& call) override;
  void onMasterClientSwitched(const relay::Player& newMaster) override;
  void onPlayerEnteredRoom(const relay::Player& player) override;
  void onOperationFailed(relay::Operation operation, relay::ErrorCode code) override;
  void onSerializeView(int viewId, relay::ValueArray& out) override;
  void onDeserializeView(int viewId, int senderActor, const relay::ValueArray& state,
                         double serverTime) override;

  double step_ = 1;
  double accumulator_ = 0;
  engine::Vec3 curDestination_;
  bool hasClientRequestedForMaster_ = false;
  bool isMasterSending_ = false;
  bool isAttacking_ = false;
  int viewID_ = 0;
  std::vector<engine::Vec3> wayPoints_;
  int destPoint_ = 0;
  engine::Ref<engine::NavMeshAgent> agent_;
  engine::Ref<ThirdPersonCharacter> character_;
  engine::Ref<kit::TransformSynchroniser> sync_;
  engine::Ref<engine::GameObject> curTarget_;
  engine::Ref<SyncPlayer> syncPlayer_;
  bool follows_ = false;
  float curTargetDistance_ = 0;
  bool canNotAttack_ = false;
  bool canSwitchTarget_ = false;
  bool isHurt_ = false;
  bool dying_ = false;
  float speed_ = 3.5f;
  float patrolSpeed_ = 1.5f;
  bool enableAllPatrolWaypoints_ = false;
  // When the running death gives way to the revival (unscaled World seconds): a late joiner is
  // told the remaining time of the sequence itself, on whichever peer is master by then.
  double deathEndsAt_ = 0;
  int droppedCalls_ = 0;
  State reported_ = State::Patrol;
  bool reportedOnce_ = false;
  engine::RoutineHandle followTimerRoutine_;
  engine::RoutineHandle scareAudioRoutine_;
  engine::RoutineHandle deathRoutine_;
  engine::Vec3 lastPosition_;
  kit::ListenerRegistration registration_;
};

// On each enemy: a stone in its hit box stuns it, damage to its health turns it on nearby
// players, exhausted health kills it (healed back at once on the master client).
class EnemyDamage : public engine::Component {
 public:
  float healthAmt = 120;

  // The entry point of gunfire: `amount` off the enemy's health on the peer that owns it.
  void applyDamage(float amount);
  void onDamage();
  void onDeath();

  void awake() override;
  void onDestroy() override;
  void onTriggerEnter(engine::Collider& other) override;

 private:
  engine::Ref<AICharacterControl> control_;
  engine::Ref<kit::Health> health_;
  std::uint64_t damageSlot_ = 0, deathSlot_ = 0;
};

// The collider of the player nearest the centre of the weapon's sphere collider (on the
// weapon's own object), or null: who a swing touches the moment it goes live.
engine::Collider* nearestPlayerInReach(engine::Component& weapon);

// On the enemy's weapon: the first player it touches during a swing is struck on that peer.
class AiBatManager : public engine::Component {
 public:
  void start() override;
  void onTriggerEnter(engine::Collider& other) override;
  // The swing goes live: a player already within reach of the weapon is touched now.
  void swing();
  void strike(engine::GameObject& player);

 private:
  engine::Ref<AICharacterControl> control_;
};

// On a thrown stone: it lasts 4 s at most, 0.2 s after it meets an enemy and 0.3 s after it
// meets level geometry. Only a thrown stone stuns; stones lying in the map do not.
class ThrowHitManager : public engine::Component {
 public:
  static constexpr double kLifeSeconds = 4;
  static constexpr double kAfterEnemySeconds = 0.2;
  static constexpr double kAfterGeometrySeconds = 0.3;

  void start() override;
  void onTriggerEnter(engine::Collider& other) override;
  void onCollisionEnter(const engine::Collision& collision) override;

 private:
  void destroyIn(double seconds);
  double dueAt_ = -1;
};

// A stone thrown by `actor` (the throw's call reaches every peer, and each simulates its own
// copy): a small rigid body flying from `from` with `velocity`.
engine::GameObject& throwStone(engine::World& world, engine::Vec3 from, engine::Vec3 velocity,
                               const std::string& actor);

// A floor trap an enemy lays: it falls, stays where it lands, and pins and hurts the local
// player who steps into it; the jaws snap on every peer and the trap goes.
class Trap : public engine::Component, private relay::ClientListener {
 public:
  engine::Ref<engine::GameObject> half;
  engine::Ref<engine::GameObject> secondHalf;
  float targetRotation = 60;
  float duration = 0.5f;
  std::string trapAudio = "TrapSnap";

  bool armed() const { return armed_; }
  bool snapping() const { return snapping_; }

  void awake() override;
  void onEnable() override;
  void onDisable() override;
  void onCollisionEnter(const engine::Collision& collision) override;
  void onTriggerEnter(engine::Collider& other) override;

 private:
  void onRpc(const relay::RpcCall& call) override;
  void activate();
  engine::Routine snap();

  engine::Quat initRotation_;
  bool armed_ = false;
  bool snapping_ = false;
  engine::RoutineHandle snapRoutine_;
  kit::ListenerRegistration registration_;
};

// Enemies of a World that stand still: no thinking, no moves, no traps (for scenes and tests
// about other things). Mirrors still follow the master client's bodies.
class EnemyHold final : public engine::WorldSystem {
 public:
  explicit EnemyHold(engine::World& world) : WorldSystem(world) {}
  bool held = true;
};
inline void holdEnemies(engine::World& world, bool held = true) {
  world.requireSystem<EnemyHold>().held = held;
}

// The animator of an enemy kind: locomotion, strike, hurt, hit, death and revive states driven
// by the motor's parameters, with the strike's end, footstep and hit-end events.
std::shared_ptr<const engine::AnimatorController> enemyAnimator(AICharacterControl::EnemyType kind);

// Wraps the enemy recipes of the population templates with the enemy behaviour, and adds the
// "Trap" the enemies lay.
void addEnemiesToTemplates(engine::TemplateLibrary& templates);

}  // namespace kh::game
