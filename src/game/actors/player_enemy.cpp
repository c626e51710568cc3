#include "game/actors/player_enemy.h"

#include <algorithm>
#include <memory>

#include "engine/anim/animator.h"
#include "engine/anim/animator_controller.h"
#include "engine/audio/audio_source.h"
#include "engine/core/layers.h"
#include "engine/input/input_system.h"
#include "engine/physics/collider.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "engine/tween/tween.h"
#include "engine/ui/controls.h"
#include "game/actors/enemy_ai.h"
#include "game/actors/sync_player.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "kit/camera_controller.h"
#include "kit/character_input.h"
#include "kit/locomotion.h"
#include "kit/transform_sync.h"

namespace kh::game {
namespace {

constexpr const char* kAttack = "Attack";
constexpr const char* kHurt = "Hurt";
constexpr const char* kGuard = "Guard";
constexpr float kRadius = 0.35f;
constexpr float kHeight = 1.9f;
constexpr float kAnchorHeight = 1.7f;
// Gravity of the locomotion while the vertical position is free: the physics world's.
constexpr float kWorldGravity = -1;

std::shared_ptr<const engine::AnimatorController> playerEnemyAnimator() {
  static const auto controller = [] {
    using Mode = engine::AnimatorConditionMode;
    auto c = std::make_shared<engine::AnimatorController>("VaviruDezizi");
    c->addTrigger(kAttack).addTrigger(kHurt).addBool(kGuard);
    c->addState("Locomotion", {.name = "Walk", .length = 1, .loop = true});
    c->addState("Strike", {.name = "Strike", .length = 1});
    c->addState("Hurt", {.name = "Hurt", .length = EnemyManager::kStunSeconds});
    c->addState("Guard", {.name = "Guard", .length = 1, .loop = true});
    c->addAnyStateTransition("Strike").when(kAttack, Mode::If);
    c->addAnyStateTransition("Hurt").when(kHurt, Mode::If);
    c->addAnyStateTransition("Guard").when(kGuard, Mode::If);
    c->addTransition("Guard", "Locomotion").when(kGuard, Mode::IfNot);
    c->addTransition("Strike", "Locomotion").withExitTime(1);
    c->addTransition("Hurt", "Locomotion").withExitTime(1);
    return std::shared_ptr<const engine::AnimatorController>(std::move(c));
  }();
  return controller;
}

std::string playerName(engine::World& world, const SyncPlayer& player) {
  relay::Client* client = kit::networkClient(world);
  const relay::Room* room = client && client->inRoom() ? client->currentRoom() : nullptr;
  if (!room) return "local";
  const int owner = client->ownerOf(player.viewId());
  if (const relay::Player* p = room->player(owner)) return p->nickname;
  return std::to_string(owner);
}

void setShown(const engine::Ref<engine::GameObject>& object, bool shown) {
  if (engine::GameObject* o = object.get()) o->setActive(shown);
}

}  // namespace

// ---------------------------------------------------------------- EnemyManager

void EnemyManager::awake() {
  animator_ = getComponent<engine::Animator>();
  if (!audioSource) audioSource = getComponent<engine::AudioSource>();
  startRoutine(startUp());
}

void EnemyManager::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
}

void EnemyManager::onDisable() {
  registration_.reset();
}

bool EnemyManager::owned() const {
  return kit::hasAuthority(gameObject());
}

engine::Routine EnemyManager::startUp() {
  co_await engine::EndOfFrame{};
  isInitialized_ = true;
  viewID_ = kit::viewIdOf(gameObject());
  animator_ = getComponent<engine::Animator>();
  if (!owned()) co_return;
  // The body settles on the floor beneath its spawn point before its height is held.
  ogVerticalLock_ = verticalLocked_;
  setVerticalLock(false);
  co_await engine::WaitSeconds{kStartUpUnlockSeconds};
  if (owned() && !isInLadder_) setVerticalLock(ogVerticalLock_);
}

void EnemyManager::setVerticalLock(bool locked) {
  verticalLocked_ = locked;
  if (auto* locomotion = getComponent<kit::CharacterLocomotion>())
    locomotion->setGravity(locked ? 0.0f : kWorldGravity);
}

void EnemyManager::update() {
  if (!isInitialized_ || !owned()) return;
  auto* input = world().system<engine::InputSystem>();
  if (!input) return;
  if (input->getKeyDown(engine::Key::L)) initAttack();
  if (input->getKeyDown(engine::Key::G)) defend();
  if (input->getKeyDown(engine::Key::X)) scanForPlayers();
}

void EnemyManager::initAttack() {
  if (!owned() || isAttacking_ || isGuarding_ || isHurt_) return;
  send(rpc::Bat);
}

void EnemyManager::defend() {
  if (!owned() || isAttacking_ || isGuarding_ || isHurt_) return;
  send(rpc::Guard);
}

void EnemyManager::takeDamage() {
  if (!owned() || isHurt_ || isGuarding_ || isAttacking_) return;
  send(rpc::StoneHit);
}

void EnemyManager::scanForPlayers() {
  if (!owned() || isHurt_ || isGuarding_ || isAttacking_) return;
  setShown(helpMsg, true);
  stopRoutine(scanDisplay_);
  scanDisplay_ =
      startRoutine(timer(kScanCooldownSeconds, scanObj, scanProgressObj, scanningProgressBar));
  stopRoutine(scanFade_);
  scanFade_ = startRoutine(scanFade());
  report("scan");
}

engine::Routine EnemyManager::scanFade() {
  engine::GameObject* message = helpMsg.get();
  if (!message) co_return;
  auto* group = message->getComponent<engine::CanvasGroup>();
  if (!group) group = &message->addComponent<engine::CanvasGroup>();
  engine::Ref<engine::CanvasGroup> fading(group);
  bool done = false;
  engine::TweenSystem::of(world())
      .tweenFloat(1.0f, 0.0f, kScanFadeSeconds,
                  [fading](float alpha) {
                    if (auto* g = fading.get()) g->setAlpha(alpha);
                  })
      .setLoops(kScanFadeLoops, engine::LoopType::Yoyo)
      .setTarget(*message)
      .onComplete([&done] { done = true; });
  co_await engine::WaitUntil{[&done] { return done; }};
  setShown(helpMsg, false);
}

void EnemyManager::send(std::string_view method) {
  relay::Client* c = registration_.client();
  if (c && c->inRoom() && viewID_ > 0) {
    c->rpc(viewID_, method, relay::RpcTarget::All);
    return;
  }
  if (method == rpc::Bat)
    bat();
  else if (method == rpc::Guard)
    guard();
  else if (method == rpc::StoneHit)
    stoneHit();
}

void EnemyManager::onRpc(const relay::RpcCall& call) {
  // The view's own id, not the one cached at start-up: a call may come in the first frame.
  const int view = kit::viewIdOf(gameObject());
  if (call.viewId != view || view <= 0) return;
  const bool known =
      call.method == rpc::Bat || call.method == rpc::Guard || call.method == rpc::StoneHit;
  if (!known) return;
  relay::Client* c = registration_.client();
  if ((call.args && !call.args->empty()) || !c ||
      !kit::senderControlsView(*c, view, call.senderActor)) {
    ++droppedCalls_;
    return;
  }
  if (call.method == rpc::Bat)
    bat();
  else if (call.method == rpc::Guard)
    guard();
  else
    stoneHit();
}

void EnemyManager::stopAbilityRoutines() {
  isAttacking_ = false;
  isGuarding_ = false;
  isHurt_ = false;
  if (auto* a = animator_.get()) a->setBool(kGuard, false);
  stopRoutine(attackRoutine_);
  stopRoutine(guardRoutine_);
  stopRoutine(hurtRoutine_);
}

void EnemyManager::bat() {
  if (auto* a = animator_.get()) a->setTrigger(kAttack);
  play(swingClip);
  stopAbilityRoutines();
  attackRoutine_ = startRoutine(attackTimer());
  if (owned()) {
    stopRoutine(attackDisplay_);
    attackDisplay_ = startRoutine(
        timer(kAttackCooldownSeconds, attackObj, attackProgressObj, attackProgressBar));
  }
  report("strike");
}

engine::Routine EnemyManager::attackTimer() {
  co_await engine::WaitRealSeconds{kLiveAfterSeconds};
  isAttacking_ = true;
  for (BatManager* weapon : gameObject().getComponentsInChildren<BatManager>()) weapon->swing();
  co_await engine::WaitRealSeconds{kLiveForSeconds};
  isAttacking_ = false;
}

void EnemyManager::guard() {
  stopAbilityRoutines();
  guardRoutine_ = startRoutine(guardTimer());
  if (owned()) {
    stopRoutine(guardDisplay_);
    guardDisplay_ =
        startRoutine(timer(kGuardSeconds, guardObj, guardProgressObj, guardProgressBar));
  }
  report("guard");
}

engine::Routine EnemyManager::guardTimer() {
  isGuarding_ = true;
  if (auto* a = animator_.get()) a->setBool(kGuard, true);
  co_await engine::WaitRealSeconds{kGuardSeconds};
  isGuarding_ = false;
  if (auto* a = animator_.get()) a->setBool(kGuard, false);
}

void EnemyManager::stoneHit() {
  if (isHurt_) return;
  stopAbilityRoutines();
  hurtRoutine_ = startRoutine(hurtTimer());
  if (auto* a = animator_.get()) a->setTrigger(kHurt);
  play(hurtClip);
  report("stunned");
}

engine::Routine EnemyManager::hurtTimer() {
  isHurt_ = true;
  co_await engine::WaitSeconds{kStunSeconds};
  isHurt_ = false;
}

engine::Routine EnemyManager::timer(double seconds, engine::Ref<engine::GameObject> button,
                                    engine::Ref<engine::GameObject> progress,
                                    engine::Ref<engine::Image> bar) {
  setShown(button, false);
  setShown(progress, true);
  double fill = 0;
  if (auto* b = bar.get()) b->setFillAmount(0);
  while (fill < 1) {
    co_await engine::NextFrame{};
    fill += world().deltaTime() / seconds;
    if (auto* b = bar.get()) b->setFillAmount(static_cast<float>(std::min(fill, 1.0)));
  }
  setShown(progress, false);
  setShown(button, true);
}

void EnemyManager::onCollisionEnter(const engine::Collision& collision) {
  engine::GameObject* other = collision.gameObject;
  if (!isInitialized_ || !owned() || !other || other->tag() != "Stone" ||
      !other->getComponent<ThrowHitManager>())
    return;
  takeDamage();
}

void EnemyManager::onTriggerEnter(engine::Collider& other) {
  if (!isInitialized_ || !owned() || other.gameObject().tag() != "Alarm") return;
  isInLadder_ = true;
  stopRoutine(ladderRoutine_);
  setVerticalLock(false);
}

void EnemyManager::onTriggerExit(engine::Collider& other) {
  if (!isInitialized_ || !owned() || other.gameObject().tag() != "Alarm") return;
  isInLadder_ = false;
  stopRoutine(ladderRoutine_);
  ladderRoutine_ = startRoutine(ladderRelock());
}

engine::Routine EnemyManager::ladderRelock() {
  co_await engine::WaitSeconds{kLadderRelockSeconds};
  if (!isInLadder_) setVerticalLock(ogVerticalLock_);
}

void EnemyManager::play(const engine::AudioClipPtr& clip) {
  if (auto* source = audioSource.get(); source && clip) source->playOneShot(clip);
}

void EnemyManager::report(std::string_view action) {
  MatchEvents::emit(world(), "player_enemy",
                    {{"action", std::string(action)}, {"enemy", viewID_}, {"owned", owned()}});
}

// ---------------------------------------------------------------- EnemyUIHandler

void EnemyUIHandler::start() {
  if (!kit::hasAuthority(gameObject())) {
    setShown(fakeLight, true);
    if (engine::Text* tag = nameDisplayText.get()) {
      relay::Client* c = kit::networkClient(world());
      const int owner = c ? c->ownerOf(kit::viewIdOf(gameObject())) : 0;
      const relay::Room* room = c ? c->currentRoom() : nullptr;
      const relay::Player* player = room ? room->player(owner) : nullptr;
      // A nickname is shown as typed, never read as style tags.
      tag->setRichText(false);
      tag->setText(player ? player->nickname : std::string());
    }
    setShown(spotLight, false);
    return;
  }
  setShown(canvas, true);
  setShown(view, true);
  if (engine::Text* tag = nameDisplayText.get())
    if (engine::Transform* parent = tag->transform().parent())
      world().destroy(parent->gameObject());
  if (engine::GameObject* light = fakeLight.get()) world().destroy(*light);
}

void EnemyUIHandler::switchTorchLight() {
  if (engine::GameObject* light = spotLight.get()) light->setActive(!light->activeSelf());
}

// ---------------------------------------------------------------- BatManager

void BatManager::start() {
  enemyManager_ = gameObject().getComponentInParent<EnemyManager>();
}

void BatManager::swing() {
  if (engine::Collider* nearest = nearestPlayerInReach(*this)) strike(nearest->gameObject());
}

void BatManager::onTriggerEnter(engine::Collider& other) {
  if (other.gameObject().tag() != "Player") return;
  strike(other.gameObject());
}

void BatManager::strike(engine::GameObject& object) {
  if (!enemyManager_) enemyManager_ = gameObject().getComponentInParent<EnemyManager>();
  EnemyManager* manager = enemyManager_.get();
  if (!manager || !manager->isAttacking()) return;
  // The player's collider sits on the object that carries its SyncPlayer.
  SyncPlayer* player = object.getComponent<SyncPlayer>();
  if (!player) return;
  manager->setAttacking(false);
  const bool wasHit = player->gotHit();
  player->takeDamage();
  if (!wasHit && player->gotHit())
    MatchEvents::emit(world(), "player_struck",
                      {{"actor", playerName(world(), *player)}, {"enemy", manager->viewID()}});
}

// ---------------------------------------------------------------- template

namespace {

engine::GameObject& addButtonWithProgress(engine::World& world, engine::Transform& canvas,
                                          const char* name, engine::Vec2 at,
                                          engine::Ref<engine::GameObject>& buttonObj,
                                          engine::Ref<engine::GameObject>& progressObj,
                                          engine::Ref<engine::Image>& bar) {
  engine::GameObject& button = world.createObject(name, &canvas);
  auto& rect = button.addComponent<engine::UiRect>();
  rect.anchoredPosition = at;
  rect.size = {90, 40};
  button.addComponent<engine::Button>();
  buttonObj = &button;
  engine::GameObject& progress = world.createObject(std::string(name) + "Progress", &canvas);
  auto& progressRect = progress.addComponent<engine::UiRect>();
  progressRect.anchoredPosition = at;
  progressRect.size = {90, 12};
  auto& image = progress.addComponent<engine::Image>();
  image.setType(engine::Image::Type::Filled);
  image.setFillAmount(0);
  progress.setActive(false);
  progressObj = &progress;
  bar = &image;
  return button;
}

void buildPlayerEnemy(engine::GameObject& o) {
  engine::World& world = o.world();
  o.setTag("Enemy");
  o.setLayer(engine::layers::kEnemy);
  o.addComponent<kit::NetworkIdentity>();
  kit::addWalkingBody(o, kRadius, kHeight);
  o.addComponent<kit::TransformSynchroniser>();
  o.addComponent<kit::CharacterInput>();
  o.addComponent<engine::Animator>(playerEnemyAnimator());
  o.addComponent<engine::AudioSource>();

  auto& model = world.createObject("Model", &o.transform());
  model.setLayer(engine::layers::kEnemy);
  model.addComponent<engine::MeshRenderer>(engine::MeshRenderer::Shape::Capsule,
                                           engine::Vec3{kRadius * 2, kHeight, kRadius * 2});
  model.transform().setLocalPosition({0, kHeight / 2, 0});

  // The weapon: a trigger ahead of the chest.
  auto& weapon = world.createObject("Weapon", &o.transform());
  weapon.setLayer(engine::layers::kEnemy);
  weapon.transform().setLocalPosition({0, 1.2f, 0.6f});
  auto& trigger = weapon.addComponent<engine::SphereCollider>();
  trigger.setTrigger(true);
  trigger.setRadius(0.5f);
  weapon.addComponent<BatManager>();

  // Only the steering peer looks through the character.
  auto& anchor = world.createObject("CameraAnchor", &o.transform());
  anchor.transform().setLocalPosition({0, kAnchorHeight, 0});
  anchor.setTag(engine::Camera::kMainCameraTag);
  anchor.addComponent<engine::Camera>();
  auto& camera = anchor.addComponent<kit::CameraController>();
  camera.setTarget(&o.transform());
  camera.setAnchorOffset({0, kAnchorHeight, 0});
  anchor.setActive(false);

  auto& spot = world.createObject("SpotLight", &anchor.transform());
  spot.addComponent<engine::Light>(engine::Light::Kind::Spot).setRange(15);
  auto& fake = world.createObject("FakeLight", &o.transform());
  fake.transform().setLocalPosition({0, kHeight + 0.3f, 0});
  fake.addComponent<engine::Light>(engine::Light::Kind::Point).setRange(3);
  fake.setActive(false);

  auto& nameTag = world.createObject("NameTag", &o.transform());
  nameTag.transform().setLocalPosition({0, kHeight + 0.4f, 0});
  auto& nameText = world.createObject("Name", &nameTag.transform()).addComponent<engine::Text>();
  nameText.setRichText(false);

  auto& manager = o.addComponent<EnemyManager>();
  manager.swingClip = engine::makeAudioClip("EnemySwing", 0.6);
  manager.hurtClip = engine::makeAudioClip("VaviruDeziziHurt", 1.2);

  // The steering player's controls: two by two left of the HUD's stones, the strike nearest the
  // right thumb.
  auto& canvas = world.createObject("EnemyControls", &o.transform());
  canvas.setActive(false);
  engine::Button* attack =
      addButtonWithProgress(world, canvas.transform(), "Attack", {365, -290}, manager.attackObj,
                            manager.attackProgressObj, manager.attackProgressBar)
          .getComponent<engine::Button>();
  engine::Button* guard =
      addButtonWithProgress(world, canvas.transform(), "Guard", {265, -290}, manager.guardObj,
                            manager.guardProgressObj, manager.guardProgressBar)
          .getComponent<engine::Button>();
  engine::Button* scan =
      addButtonWithProgress(world, canvas.transform(), "Scan", {365, -230}, manager.scanObj,
                            manager.scanProgressObj, manager.scanningProgressBar)
          .getComponent<engine::Button>();
  auto& torch = world.createObject("Torch", &canvas.transform());
  auto& torchRect = torch.addComponent<engine::UiRect>();
  torchRect.anchoredPosition = {265, -230};
  torchRect.size = {90, 40};
  engine::Button& torchButton = torch.addComponent<engine::Button>();
  auto& help = world.createObject("HelpMsg", &canvas.transform());
  auto& helpRect = help.addComponent<engine::UiRect>();
  helpRect.anchoredPosition = {0, 200};
  helpRect.size = {500, 40};
  help.addComponent<engine::Text>("Scanning for players...").setRaycastTarget(false);
  help.addComponent<engine::CanvasGroup>();
  help.setActive(false);
  manager.helpMsg = &help;

  auto& ui = o.addComponent<EnemyUIHandler>();
  ui.spotLight = &spot;
  ui.fakeLight = &fake;
  ui.nameDisplayText = &nameText;
  ui.canvas = &canvas;
  ui.view = &anchor;

  engine::Ref<EnemyManager> steered(&manager);
  attack->onClick().add([steered] {
    if (auto* m = steered.get()) m->initAttack();
  });
  guard->onClick().add([steered] {
    if (auto* m = steered.get()) m->defend();
  });
  scan->onClick().add([steered] {
    if (auto* m = steered.get()) m->scanForPlayers();
  });
  engine::Ref<EnemyUIHandler> handler(&ui);
  torchButton.onClick().add([handler] {
    if (auto* h = handler.get()) h->switchTorchLight();
  });
}

}  // namespace

void registerPlayerEnemyTemplate(engine::TemplateLibrary& templates) {
  templates.add(std::string(network_objects::VaviruDezizi), buildPlayerEnemy);
}

}  // namespace kh::game
