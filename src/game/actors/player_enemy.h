#pragma once
// The enemy a player steers ("VaviruDezizi"): it walks and looks like any character of the kit
// (stick, keys, look), and adds three abilities through the player's own input, keys L (strike),
// G (guard) and X (scan) or the buttons of its control canvas:
//
// - a strike, on every peer: the weapon is live from 0.3 s to 1 s after the call and strikes the
//   first player it touches on each peer (the struck player's own peer applies it);
// - a guard of 4 s, on every peer, during which stones do not stun;
// - a scan, on the steering peer only: a message that blinks for a while, with a 120 s display.
//
// A thrown stone that meets the character on its owning peer stuns it for 4 s on every peer,
// cancelling a strike or guard; not while stunned, guarding or striking. Strike, guard and stun
// are calls on the character's view that only the peer steering it may send; calls from anyone
// else, or with arguments, are dropped and counted. Cool-down displays show the time of each
// ability without gating it: a request is refused only while attacking, guarding or stunned.
//
// The character is kinematic; what a body's vertical position lock does for a rigid body is its
// gravity here: locked, it holds its height; released (its first 3 s, and in a ladder zone, a
// trigger tagged "Alarm", until 3 s after it leaves), it falls and climbs.

#include <cstdint>
#include <string>

#include "engine/audio/audio_clip.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/core/world.h"
#include "engine/ui/graphics.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::engine {
class Animator;
class AudioSource;
class Text;
}  // namespace kh::engine

namespace kh::game {

class EnemyManager : public engine::Component, private relay::ClientListener {
 public:
  static constexpr double kLiveAfterSeconds = 0.3;
  static constexpr double kLiveForSeconds = 0.7;
  static constexpr double kAttackCooldownSeconds = 1;
  static constexpr double kGuardSeconds = 4;
  static constexpr double kStunSeconds = 4;
  static constexpr double kScanCooldownSeconds = 120;
  static constexpr double kScanFadeSeconds = 0.7;
  static constexpr int kScanFadeLoops = 5;
  static constexpr double kStartUpUnlockSeconds = 3;
  static constexpr double kLadderRelockSeconds = 3;

  // What the template sets.
  engine::AudioClipPtr swingClip;
  engine::AudioClipPtr hurtClip;
  engine::Ref<engine::AudioSource> audioSource;
  engine::Ref<engine::GameObject> helpMsg;  // with a canvas group for its fade
  engine::Ref<engine::Image> attackProgressBar, guardProgressBar, scanningProgressBar;
  engine::Ref<engine::GameObject> attackProgressObj, attackObj;
  engine::Ref<engine::GameObject> guardProgressObj, guardObj;
  engine::Ref<engine::GameObject> scanProgressObj, scanObj;

  // Owning peer: requests of the player's input.
  void initAttack();
  void defend();
  void scanForPlayers();
  // A stone's contact, where the character is owned.
  void takeDamage();
  void stopAbilityRoutines();
  void setSpeed(float) {}

  bool isHurt() const { return isHurt_; }
  bool isAttacking() const { return isAttacking_; }
  void setAttacking(bool value) { isAttacking_ = value; }
  bool isGuarding() const { return isGuarding_; }
  bool isInLadder() const { return isInLadder_; }
  bool isInitialized() const { return isInitialized_; }
  int viewID() const { return viewID_; }
  // The vertical position is held (see above).
  bool verticalLocked() const { return verticalLocked_; }
  int droppedCalls() const { return droppedCalls_; }

  void awake() override;
  void onEnable() override;
  void onDisable() override;
  void update() override;
  void onCollisionEnter(const engine::Collision& collision) override;
  void onTriggerEnter(engine::Collider& other) override;
  void onTriggerExit(engine::Collider& other) override;

 private:
  bool owned() const;
  // To every peer through the character's view; applied here at once outside a room.
  void send(std::string_view method);
  void onRpc(const relay::RpcCall& call) override;
  void bat();
  void guard();
  void stoneHit();
  void setVerticalLock(bool locked);
  void play(const engine::AudioClipPtr& clip);
  void report(std::string_view action);

  engine::Routine startUp();
  engine::Routine attackTimer();
  engine::Routine guardTimer();
  engine::Routine hurtTimer();
  engine::Routine ladderRelock();
  // The cool-down display of one ability: the button hidden and a bar filling over `seconds`.
  engine::Routine timer(double seconds, engine::Ref<engine::GameObject> button,
                        engine::Ref<engine::GameObject> progress, engine::Ref<engine::Image> bar);
  engine::Routine scanFade();

  engine::Ref<engine::Animator> animator_;
  bool isHurt_ = false;
  int viewID_ = 0;
  bool isAttacking_ = false;
  bool isGuarding_ = false;
  bool isInLadder_ = false;
  bool isInitialized_ = false;
  bool ogVerticalLock_ = true;
  bool verticalLocked_ = true;
  int droppedCalls_ = 0;
  engine::RoutineHandle hurtRoutine_, guardRoutine_, attackRoutine_, ladderRoutine_;
  engine::RoutineHandle attackDisplay_, guardDisplay_, scanDisplay_, scanFade_;
  kit::ListenerRegistration registration_;
};

// Name tag, lights and controls: the other peers see the steering player's nickname over the
// character and its dim light; the steering peer gets the controls and the torch instead.
class EnemyUIHandler : public engine::Component {
 public:
  engine::Ref<engine::GameObject> spotLight;
  engine::Ref<engine::GameObject> fakeLight;
  engine::Ref<engine::Text> nameDisplayText;
  engine::Ref<engine::GameObject> canvas;
  // The steering peer's camera.
  engine::Ref<engine::GameObject> view;

  void switchTorchLight();
  void start() override;
};

// On the character's weapon: during a live strike the first player it touches on this peer is
// struck there.
class BatManager : public engine::Component {
 public:
  void start() override;
  void onTriggerEnter(engine::Collider& other) override;
  // The strike went live: a player already within reach is touched now.
  void swing();
  void strike(engine::GameObject& player);

 private:
  engine::Ref<EnemyManager> enemyManager_;
};

// Marks where the death camera of the steered enemy's template sits; it does nothing itself.
class AIDeathCamHolder : public engine::Component {};

// Adds the "VaviruDezizi" template.
void registerPlayerEnemyTemplate(engine::TemplateLibrary& templates);

}  // namespace kh::game
