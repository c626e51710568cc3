#include "game/ui/hud_player.h"

#include <cmath>

#include "engine/core/world.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "game/actors/danger_watch.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/rich_text_escape.h"
#include "game/core/saved_data.h"
#include "game/ui/hud_danger.h"
#include "game/world/reference_holder.h"
#include "kit/character_input.h"
#include "kit/network_link.h"
#include "relay/client/client.h"

namespace kh::game {

void InGameMenuHandler::awake() {
  registerMethod("SearchForEnemy", [this] { searchForEnemy(); });
}

void InGameMenuHandler::start() {
  // Whose copy this is does not change; a peer cut off from its room still knows. The owner
  // decides, not who acts for the view: the master client acts for a departed player's copy,
  // which is still not its own player.
  relay::Client* client = kit::networkClient(world());
  const int view = kit::viewIdOf(gameObject());
  mine_ = !client || view <= 0 || !client->inRoom() ||
          client->ownerOf(view) == client->localActorNumber();
  startRoutine(setUp());
}

ReferenceHolder* InGameMenuHandler::hub() {
  if (!referenceHolder_)
    if (GameManager* state = GameManager::existing(world()))
      referenceHolder_ = state->referenceHolder;
  return referenceHolder_.get();
}

DangerIndicator* InGameMenuHandler::danger() {
  if (!dangerIndicator_)
    if (ReferenceHolder* h = hub(); h && h->dangerIndicator)
      dangerIndicator_ = h->dangerIndicator->getComponent<DangerIndicator>();
  return dangerIndicator_.get();
}

engine::Routine InGameMenuHandler::setUp() {
  ReferenceHolder* h = hub();
  if (mine_) {
    coins = SavedData::of(world()).coins();
    danger();
    if (h) h->character = &gameObject();
    invokeRepeating("SearchForEnemy", kFirstSearch, kSearchEvery);
    if (auto* input = getComponent<kit::CharacterInput>())
      input->setLookSensitivityMultiplier(SavedData::of(world()).sensitivity() * kSensitivityScale);
    showNameFrame(false);
  }
  co_await engine::EndOfFrame{};
  if (mine_ || GameManager::instance(world()).isEnemy) co_return;
  relay::Client* client = kit::networkClient(world());
  const relay::Room* room = client ? client->currentRoom() : nullptr;
  const relay::Player* owner =
      room ? room->player(client->ownerOf(kit::viewIdOf(gameObject()))) : nullptr;
  if (auto* text = nameDisplayText.get())
    text->setText(escapeRichText(owner ? owner->nickname : ""));
  showNameFrame(true);
}

void InGameMenuHandler::showNameFrame(bool shown) {
  engine::Text* text = nameDisplayText.get();
  if (!text) return;
  if (engine::Transform* frame = text->transform().parent()) frame->gameObject().setActive(shown);
}

void InGameMenuHandler::update() {
  if (!mine_) return;
  followDangerWatch();
  const int stones = GameManager::instance(world()).junkNo;
  if (stones == stoneCache) return;
  ReferenceHolder* h = hub();
  engine::Text* counter = h ? h->stoneText.get() : nullptr;
  if (counter) {
    if (stones > 0) counter->setText(stones > kEndlessStones ? "\u221E" : std::to_string(stones));
    engine::Transform* badge = counter->transform().parent();
    if (engine::Transform* panel = badge ? badge->parent() : nullptr)
      panel->gameObject().setActive(stones > 0);
  }
  stoneCache = stones;
}

void InGameMenuHandler::followDangerWatch() {
  auto* watch = world().system<DangerWatch>();
  DangerIndicator* indicator = watch ? danger() : nullptr;
  if (!indicator) return;
  if (watch->danger() != indicator->dangerShown())
    indicator->enableDangerIndication(watch->danger());
  if (watch->beats() != beatsHeard_) {
    beatsHeard_ = watch->beats();
    indicator->heartbeat();
  }
}

void InGameMenuHandler::searchForEnemy() {
  // The World's danger watch runs the same search and adds the chase; the HUD follows it then.
  if (!mine_ || world().system<DangerWatch>()) return;
  DangerIndicator* indicator = danger();
  auto* physics = world().system<engine::PhysicsWorld>();
  if (!indicator || !physics) return;
  const engine::Vec3 me = transform().position();
  const auto near = physics->overlapSphere(me, kDangerRadius, enemyMask);
  if (near.empty()) {
    indicator->enableDangerIndication(false);
    return;
  }
  for (engine::Collider* collider : near) {
    const engine::Transform& t = collider->transform();
    const float along = t.up().dot(t.position() - me);
    if (along > kOtherFloor || along < -kOtherFloor) {
      indicator->enableDangerIndication(false);
      return;
    }
    indicator->enableDangerIndication(true);
  }
}

void InGameMenuHandler::weaponPickedUp(bool state) {
  if (!mine_) return;
  ReferenceHolder* h = hub();
  if (!h) return;
  if (h->weaponUI) h->weaponUI->setActive(state);
  if (h->stoneUI) h->stoneUI->setActive(!state);
}

void InGameMenuHandler::displayHideMenu() {
  if (!mine_) return;
  if (ReferenceHolder* h = hub(); h && h->hideMenu) h->hideMenu->setActive(true);
}

void InGameMenuHandler::hideHideMenu() {
  if (!mine_) return;
  if (ReferenceHolder* h = hub(); h && h->hideMenu) h->hideMenu->setActive(false);
}

void InGameMenuHandler::enableDisableName(bool shown) {
  if (auto* text = nameDisplayText.get()) text->gameObject().setActive(shown);
}

bool InGameMenuHandler::nameShown() const {
  const engine::Text* text = nameDisplayText.get();
  return text && text->gameObject().activeInHierarchy();
}

void InGameMenuHandler::showOrHideBloodScreen(bool shown) {
  if (DangerIndicator* indicator = danger()) indicator->enableDamageIndication(shown);
}

void InGameMenuHandler::gameOver() {
  if (!mine_ || summary_) return;
  ReferenceHolder* h = hub();
  engine::GameObject* panel = h ? h->gameOverUi.get() : nullptr;
  if (panel) panel->setActive(true);
  GameOverManager* manager = panel ? panel->getComponent<GameOverManager>() : nullptr;
  if (!manager) manager = &gameObject().addComponent<GameOverManager>();
  summary_ = manager->gameOverData(coins);
  relay::Client* client = kit::networkClient(world());
  MatchEvents::emit(
      world(), "game_over",
      {{"actor", client ? client->localActorNumber() : 0},
       {"escaped", true},
       {"map", summary_->map},
       {"coins_collected", summary_->coinsCollected},
       {"bonus", summary_->coinBonus},
       {"respawns", summary_->respawns},
       {"level_unlocked", summary_->levelUnlocked ? nlohmann::json(*summary_->levelUnlocked)
                                                  : nlohmann::json(nullptr)},
       {"coins_total", SavedData::of(world()).coins()}});
}

}  // namespace kh::game
