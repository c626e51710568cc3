#include "game/ui/pause_menu.h"

#include <cmath>
#include <regex>

#include "engine/core/world.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"
#include "game/core/rich_text_escape.h"
#include "game/core/saved_data.h"
#include "game/player/flash_light_manager.h"
#include "game/ui/hud_player.h"
#include "game/world/pick_up_item.h"
#include "game/world/reference_holder.h"
#include "game/world/room_state.h"
#include "kit/character_input.h"
#include "relay/client/client.h"

namespace kh::game {

// ================================================================ life

void GameMenuHandler::awake() {
  registerMethod("LeaveRoom", [this] { leaveRoom(); });
  engine::World& w = world();
  w.setSingleton<PlayerHud>(this);
  w.setSingleton<PlayerReviveFlow>(this);
  w.setSingleton<HideMenuDisplay>(this);
  w.setSingleton<GameOverScreen>(this);
  w.setSingleton<ConnectionNotice>(this);
  w.setSingleton<WeaponHud>(this);
}

void GameMenuHandler::onDestroy() {
  registration_.reset();
  engine::World& w = world();
  w.clearSingleton<PlayerHud>(this);
  w.clearSingleton<PlayerReviveFlow>(this);
  w.clearSingleton<HideMenuDisplay>(this);
  w.clearSingleton<GameOverScreen>(this);
  w.clearSingleton<ConnectionNotice>(this);
  w.clearSingleton<WeaponHud>(this);
}

void GameMenuHandler::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
}

void GameMenuHandler::onDisable() {
  registration_.reset();
}

void GameMenuHandler::start() {
  hub();
  SavedData saved = SavedData::of(world());
  if (!saved.hasSensitivity()) saved.saveSensitivity(SavedData::kDefaultSensitivity);
  if (auto* s = slider.get()) s->setValueWithoutNotify(saved.sensitivity());
  GameManager::instance(world()).junkNo = kStartStones;
}

ReferenceHolder* GameMenuHandler::hub() {
  if (!referenceHolder_)
    if (GameManager* state = GameManager::existing(world()))
      referenceHolder_ = state->referenceHolder;
  return referenceHolder_.get();
}

InGameMenuHandler* GameMenuHandler::localHud() {
  ReferenceHolder* h = hub();
  engine::GameObject* me = h ? h->character.get() : nullptr;
  return me ? me->getComponent<InGameMenuHandler>() : nullptr;
}

// ================================================================ pause menu

void GameMenuHandler::onPauseBtnClicked() {
  if (auto* menu = pauseMenu.get()) menu->setActive(true);
  setPlayerText();
}

void GameMenuHandler::closePauseMenu() {
  if (auto* menu = pauseMenu.get()) menu->setActive(false);
}

void GameMenuHandler::setPlayerText() {
  std::string text;
  relay::Client* client = registration_.client();
  if (const relay::Room* room = client ? client->currentRoom() : nullptr)
    for (const auto& [actor, player] : room->players) {
      text += escapeRichText(player.nickname);
      if (player.isInactive) text += kAway;
      text += '\n';
    }
  if (auto* t = playerText.get()) t->setText(text);
}

void GameMenuHandler::refreshListIfOpen() {
  if (engine::GameObject* menu = pauseMenu.get(); menu && menu->activeInHierarchy())
    setPlayerText();
}

void GameMenuHandler::onPlayerEnteredRoom(const relay::Player&) {
  refreshListIfOpen();
}

void GameMenuHandler::onPlayerLeftRoom(const relay::Player&) {
  refreshListIfOpen();
}

void GameMenuHandler::onJoinedRoom() {
  refreshListIfOpen();
}

void GameMenuHandler::onPlayerPropertiesUpdate(const relay::Player&, const relay::Properties&) {
  // A rejoin shows as the player active again; its properties come with it.
  refreshListIfOpen();
}

void GameMenuHandler::adjustSensitivity() {
  if (auto* s = slider.get()) SavedData::of(world()).saveSensitivity(s->value());
  applySensitivity();
}

void GameMenuHandler::applySensitivity() {
  // The local player's own input: the first one of the scene may be another player's copy.
  ReferenceHolder* h = hub();
  engine::GameObject* me = h ? h->character.get() : nullptr;
  auto* input = me ? me->getComponent<kit::CharacterInput>() : nullptr;
  if (!input || !kit::hasAuthority(*me)) return;
  input->setLookSensitivityMultiplier(SavedData::of(world()).sensitivity() *
                                      InGameMenuHandler::kSensitivityScale);
}

// ================================================================ HUD buttons

std::string GameMenuHandler::addSpacesToSentence(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "";
  static const std::regex kWord("([A-Z])([a-z]*)");
  return std::regex_replace(std::string(text), kWord, " $1$2");
}

void GameMenuHandler::displayInventory() {
  ReferenceHolder* h = hub();
  engine::Text* list = h ? h->inventoryText.get() : nullptr;
  if (auto* panel = inventoryPanel.get()) panel->setActive(!panel->activeSelf());
  if (!list) return;
  std::string text;
  for (int i = 0; i < PickUpItem::kStateCount; ++i) {
    const auto kind = static_cast<PickUpItem::State>(i);
    if (kind == PickUpItem::State::Generator || kind == PickUpItem::State::FuseBox ||
        kind == PickUpItem::State::Alarm)
      continue;
    const std::string_view name = PickUpItem::stateName(kind);
    if (roomFlag(world(), name)) text += "\n" + addSpacesToSentence(name);
  }
  list->setText(text);
}

void GameMenuHandler::switchTorchLight() {
  if (ReferenceHolder* h = hub(); h && h->spotLight)
    h->spotLight->setActive(!h->spotLight->activeSelf());
}

void GameMenuHandler::stopHiding() {
  ReferenceHolder* h = hub();
  engine::GameObject* me = h ? h->character.get() : nullptr;
  if (auto* hands = me ? me->getComponent<InteractionHandler>() : nullptr) hands->stopHiding();
}

void GameMenuHandler::closeTutorial() {
  SavedData::of(world()).saveHowToPlay(true);
}

void GameMenuHandler::mainMenu() {
  engine::World& w = world();
  relay::Client* client = registration_.client();
  if (client && client->inRoom()) {
    GameManager& game = GameManager::instance(w);
    if (game.isEnemy) {
      const int enemies = game.getRoomPropertyInt(room_keys::Enemies);
      if (enemies > 0) game.setPropertyInt(enemies - 1, room_keys::Enemies);
    }
    invoke("LeaveRoom", kLeaveDelay);
    dropWeapon();
    return;
  }
  if (client && client->isConnected()) {
    client->disconnect();
    return;
  }
  w.loadSceneAsync(scenes::StartMenuIndex);
}

void GameMenuHandler::leaveRoom() {
  if (relay::Client* client = registration_.client(); client && client->inRoom())
    client->leaveRoom(false);
}

InventoryManager* GameMenuHandler::inventory() {
  ReferenceHolder* h = hub();
  engine::GameObject* me = h ? h->character.get() : nullptr;
  return me ? me->getComponent<InventoryManager>() : nullptr;
}

void GameMenuHandler::fire() {
  if (InventoryManager* bag = inventory()) bag->fire();
}

void GameMenuHandler::reload() {
  if (InventoryManager* bag = inventory()) bag->reload();
}

void GameMenuHandler::dropWeapon() {
  if (InventoryManager* bag = inventory()) bag->dropItem();
}

void GameMenuHandler::throwStone() {
  if (InventoryManager* bag = inventory()) bag->iniThrow();
}

void GameMenuHandler::update() {
  refreshBattery();
}

void GameMenuHandler::refreshBattery() {
  engine::Text* line = batteryText.get();
  if (!line) return;
  if (!flashLight_)
    if (InventoryManager* bag = inventory()) flashLight_ = bag->flashLight();
  FlashLightManager* light = flashLight_.get();
  if (!light) return;
  const int tenths = static_cast<int>(std::floor(light->getLifePercentage() * 10 + 1e-4f));
  if (tenths == batteryShown_) return;
  batteryShown_ = tenths;
  line->setText("Battery " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10));
}

// ================================================================ death and revive

void GameMenuHandler::showTryAgainDialog(SyncPlayer& player) {
  stopRoutine(revive_);
  revive_ = startRoutine(reSpawnPlayer(engine::Ref<SyncPlayer>(&player)));
}

engine::Routine GameMenuHandler::reSpawnPlayer(engine::Ref<SyncPlayer> player) {
  if (auto* dialog = reviveDialog.get()) dialog->setActive(true);
  // The dialog counts down the whole seconds of the wait.
  static_assert(kReviveDelay == static_cast<int>(kReviveDelay));
  for (int left = static_cast<int>(kReviveDelay); left > 0; --left) {
    if (auto* text = reviveText.get())
      text->setText("You were caught!\nBack at the start in " + std::to_string(left));
    co_await engine::WaitSeconds{1};
  }
  if (auto* dialog = reviveDialog.get()) dialog->setActive(false);
  // The hub's character is the local player's; the one that died is it.
  SyncPlayer* who = player.get();
  if (ReferenceHolder* h = hub(); h && h->character)
    if (auto* local = h->character->getComponent<SyncPlayer>()) who = local;
  if (!who) co_return;
  who->respawn();
  relay::Client* client = registration_.client();
  MatchEvents::emit(world(), "revived",
                    {{"actor", client ? client->localActorNumber() : 0},
                     {"respawns", GameManager::instance(world()).respawnTimes}});
}

// ================================================================ the seams

void GameMenuHandler::enableDisableName(SyncPlayer& player, bool enabled) {
  if (auto* tag = player.getComponent<InGameMenuHandler>()) tag->enableDisableName(enabled);
}

void GameMenuHandler::showOrHideBloodScreen(bool shown) {
  if (InGameMenuHandler* me = localHud()) me->showOrHideBloodScreen(shown);
}

void GameMenuHandler::displayHideMenu() {
  if (InGameMenuHandler* me = localHud())
    me->displayHideMenu();
  else if (ReferenceHolder* h = hub(); h && h->hideMenu)
    h->hideMenu->setActive(true);
}

void GameMenuHandler::hideHideMenu() {
  if (InGameMenuHandler* me = localHud())
    me->hideHideMenu();
  else if (ReferenceHolder* h = hub(); h && h->hideMenu)
    h->hideMenu->setActive(false);
}

void GameMenuHandler::gameOver() {
  if (InGameMenuHandler* me = localHud()) me->gameOver();
}

void GameMenuHandler::weaponPickedUp(bool state) {
  if (InGameMenuHandler* me = localHud()) {
    me->weaponPickedUp(state);
  } else if (ReferenceHolder* h = hub()) {
    if (h->weaponUI) h->weaponUI->setActive(state);
    if (h->stoneUI) h->stoneUI->setActive(!state);
  }
}

void GameMenuHandler::show(const std::string& text) {
  engine::Text* line = connectionText.get();
  if (!line) return;
  line->setText(text);
  line->gameObject().setActive(true);
  stopRoutine(noticeRoutine_);
  noticeRoutine_ = startRoutine(hideConnectionNoticeLater());
}

engine::Routine GameMenuHandler::hideConnectionNoticeLater() {
  co_await engine::WaitRealSeconds{kConnectionNoticeSeconds};
  if (auto* line = connectionText.get()) line->gameObject().setActive(false);
}

}  // namespace kh::game
