#include "game/ui/start_menu_ui.h"

#include <charconv>

#include "engine/audio/audio_system.h"
#include "engine/core/world.h"
#include "game/actors/enemy_ai.h"
#include "game/actors/sync_player.h"
#include "game/core/device_services.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network.h"
#include "game/core/saved_data.h"
#include "game/net/connection_handler.h"
#include "game/net/start_menu_scene.h"
#include "game/ui/ad_manager.h"
#include "game/ui/name_entry.h"
#include "game/ui/start_menu_services.h"

namespace kh::game {
namespace {

constexpr std::string_view kModeNames[] = {"Ghost", "Easy",      "Normal",
                                           "Hard",  "NightMare", "Multiplayer"};
// The localisation terms of the single-player modes' descriptions.
constexpr std::string_view kModeTerms[] = {"GhostDesc", "EasyDesc", "NormalDesc", "HardDesc",
                                           "InsaneDesc"};

void report(engine::World& world, const char* what, const device::OpenResult& result) {
  if (!result.ok)
    world.log(engine::Log::Level::Warning, std::string(what) + " not opened: " + result.error);
}

}  // namespace

std::string_view gameModeName(int mode) {
  return mode >= 0 && mode <= static_cast<int>(GameMode::Multiplayer)
             ? kModeNames[static_cast<std::size_t>(mode)]
             : std::string_view();
}

void StartMenuUiHandler::start() {
  engine::World& w = world();
  // What a match left behind.
  for (auto* player : w.findObjectsOfType<SyncPlayer>(true)) w.destroy(player->gameObject());
  for (auto* enemy : w.findObjectsOfType<AICharacterControl>(true)) w.destroy(enemy->gameObject());
  if (relay::Client* client = networkClient(w);
      client && client->state() != relay::ClientState::Disconnected)
    client->disconnect();
  if (!DeviceServices::of(w).internetReachable()) {
    if (auto* dialog = noInternetDialog.get()) dialog->setActive(true);
    return;
  }
  // The platform has no cross-promotion component; nothing to start for it.
  AdManager::instance(w).init();
  engine::AudioSystem::of(w).setPaused(false);
  if (auto* panel = tos.get())
    panel->setActive(!SavedData::of(w).store().loadBool(save_keys::Tos, false));
}

void StartMenuUiHandler::setGameMode(int mode) {
  switchMode(mode);
}

void StartMenuUiHandler::switchMode(int mode) {
  GameManager& game = GameManager::instance(world());
  game.isOfflineMode = true;
  struct Values {
    bool ghost;
    float speed;
    int enemies;
  };
  static constexpr Values kTable[] = {{true, 2, 1},  {false, 2, 1},    {false, 2.5f, 2},
                                      {false, 3, 2}, {false, 3.5f, 3}, {false, 4, 2}};
  if (mode < 0 || mode > static_cast<int>(GameMode::Multiplayer)) return;
  const Values& v = kTable[mode];
  game.ghostMode = v.ghost;
  game.enemyAiSpeed = v.speed;
  game.enemyNos = v.enemies;
  if (mode == static_cast<int>(GameMode::Multiplayer)) {
    game.isOfflineMode = false;
    return;
  }
  shownMode_ = mode;
  refreshTexts();
  MatchEvents::emit(world(), "mode_chosen", {{"mode", gameModeName(mode)}});
}

void StartMenuUiHandler::refreshTexts() {
  if (shownMode_ < 0 || shownMode_ >= kSinglePlayerModeCount) return;
  if (auto* text = modeDetailsTxt.get())
    text->setText(MenuServices::of(world()).text(kModeTerms[shownMode_]));
}

void StartMenuUiHandler::onStartGameButtonPressed() {
  // A second press while the first waits would start a second match.
  if (offlineStart_.running()) return;
  offlineStart_ = startRoutine(offlineStart());
}

engine::Routine StartMenuUiHandler::offlineStart() {
  ConnectionHandler* handler = findConnectionHandler(world());
  co_await engine::WaitSeconds{kOfflineStartDelaySeconds};
  if (!handler) handler = findConnectionHandler(world());
  if (handler) handler->initConnection(true, std::string(kOfflineNickname));
}

void StartMenuUiHandler::acceptTos() {
  AdManager::instance(world()).init();
  SavedData::of(world()).saveTermsAccepted(true);
  if (auto* panel = tos.get()) panel->setActive(false);
}

void StartMenuUiHandler::openTosUrl() {
  report(world(), "TOS.txt", MenuServices::of(world()).openers().openDocument("TOS.txt"));
}

void StartMenuUiHandler::openPrivacyUrl() {
  report(world(), "PP.txt", MenuServices::of(world()).openers().openDocument("PP.txt"));
}

void StartMenuUiHandler::sharebtnClick() {
  MenuServices& services = MenuServices::of(world());
  const std::string text =
      services.text("PlayTogether") + "  " + services.openers().storePageAddress();
  report(world(), "share sheet", services.openers().share(kShareSubject, text));
}

void StartMenuUiHandler::rateBtnClick() {
  report(world(), "store page", MenuServices::of(world()).openers().rate());
}

void StartMenuUiHandler::quitBtnClick() {
  world().settings().quitRequested = true;
}

void StartMenuUiHandler::showUpdateDialog(float val) {
  const std::string& version = world().settings().version;
  float installed = 0;
  auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), installed);
  if (version.empty() || ec != std::errc() || end != version.data() + version.size()) return;
  if (val > installed)
    if (auto* dialog = updateDialog.get()) dialog->setActive(true);
}

void MP_UIHandler::start() {
  GameManager& game = GameManager::instance(world());
  game.tutorialMode = false;
  game.isOfflineMode = false;
  game.ghostMode = false;
  game.privateRoom = false;
}

std::string MP_UIHandler::savedName() const {
  SavedData saved = SavedData::of(world());
  if (!saved.hasUserName()) return {};
  const NameCheck check = checkName(saved.userName(), &MenuServices::of(world()).wordFilter());
  // A saved name is one the rules let through; anything else is asked for again.
  return check.ok && check.name == saved.userName() ? check.name : std::string();
}

void MP_UIHandler::onMPBtnClick() {
  GameManager& game = GameManager::instance(world());
  if (game.tuning().enableTutorial && !SavedData::of(world()).tutorialClosed()) {
    if (auto* dialog = tutorialDialog.get()) dialog->setActive(true);
    game.tutorialMode = true;
    game.isOfflineMode = true;
    game.ghostMode = true;
    MatchEvents::emit(world(), "tutorial", {{"step", "offered"}});
    return;
  }
  if (savedName().empty()) {
    if (auto* entry = enterNameObj.get()) entry->setActive(true);
    return;
  }
  if (auto* entry = enterNameObj.get()) entry->setActive(false);
  if (auto* panel = mpPanelObj.get()) panel->setActive(true);
  onPlayBtnClick();
}

void MP_UIHandler::onPlayBtnClick() {
  const std::string name = savedName();
  if (name.empty()) {
    if (auto* panel = mpPanelObj.get()) panel->setActive(false);
    if (auto* entry = enterNameObj.get()) entry->setActive(true);
    return;
  }
  if (auto* shown = displayNameTxt.get()) shown->setText(name);
  if (ConnectionHandler* handler = findConnectionHandler(world()))
    handler->initConnection(false, name);
}

void MP_UIHandler::onEnterNameBtnClick() {
  engine::InputField* field = playerNameInputTxt.get();
  const std::string typed = field ? field->text() : std::string();
  const NameCheck check = checkName(typed, &MenuServices::of(world()).wordFilter());
  if (!check.ok) {
    // Every message of the name rules has its translation.
    std::string message = check.message;
    if (message == name_messages::TooShort)
      message = MenuServices::of(world()).text("MinimumCharacters");
    else if (message == name_messages::Obscene)
      message = MenuServices::of(world()).text("ObscenityNotAllowed");
    else if (message == name_messages::BadCharacters)
      message = MenuServices::of(world()).text("NameBadCharacters");
    else if (message == name_messages::Markup)
      message = MenuServices::of(world()).text("NameMarkup");
    if (auto* warning = nameWarningText.get()) {
      warning->setText(message);
      warning->gameObject().setActive(true);
    }
    MatchEvents::emit(world(), "name_rejected", {{"message", message}});
    return;
  }
  if (auto* warning = nameWarningText.get()) warning->setText("");
  if (auto* entry = enterNameObj.get()) entry->setActive(false);
  if (field && check.name != typed) field->setTextWithoutNotify(check.name);
  if (!SavedData::of(world()).saveUserName(check.name)) {
    // Nothing was saved, so the play goes on under the name as typed for this run only.
    world().log(engine::Log::Level::Warning, "the name could not be saved");
  }
  if (auto* panel = mpPanelObj.get()) panel->setActive(true);
  if (auto* shown = displayNameTxt.get()) shown->setText(check.name);
  if (ConnectionHandler* handler = findConnectionHandler(world()))
    handler->initConnection(false, check.name);
}

void MP_UIHandler::playTutorial() {
  if (auto* dialog = tutorialDialog.get()) dialog->setActive(false);
  MatchEvents::emit(world(), "tutorial", {{"step", "started"}});
  if (auto* menu = world().findObjectOfType<StartMenuUiHandler>()) menu->onStartGameButtonPressed();
}

void MP_UIHandler::skipTutorial() {
  SavedData::of(world()).saveTutorialClosed(true);
  if (auto* dialog = tutorialDialog.get()) dialog->setActive(false);
  start();
  MatchEvents::emit(world(), "tutorial", {{"step", "skipped"}});
  onMPBtnClick();
}

void MP_UIHandler::changeName() {
  if (auto* panel = mpPanelObj.get()) panel->setActive(false);
  if (auto* entry = enterNameObj.get()) entry->setActive(true);
}

}  // namespace kh::game
