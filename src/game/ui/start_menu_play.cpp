#include "game/ui/start_menu_play.h"

#include "game/core/network_catalogue.h"
#include "game/net/connection_handler.h"
#include "game/net/start_menu_scene.h"
#include "game/ui/ad_manager.h"
#include "game/ui/start_menu_screen.h"
#include "game/ui/start_menu_ui.h"

namespace kh::game {
namespace {

// Clears the field and types `text` into it, as a person with the field focused.
void typeInto(engine::InputField* field, const std::string& text) {
  if (!field || !field->activate()) return;
  while (field->backspace()) {
  }
  field->typeText(text);
  field->deactivate();
}

std::string sceneName(int mapId) {
  return std::string(scenes::mapScene(mapId));
}

}  // namespace

MenuPlay playThroughMenus(engine::World& world, const MenuChoice& choice) {
  MenuPlay play;
  StartMenuScreen* screen = readyStartMenu(world);
  ConnectionHandler* handler = findConnectionHandler(world);
  if (!screen || !handler) return play;
  play.menuLoaded = true;
  engine::World::Scope scope(world);
  handler->connectionSettings = choice.connection;
  closeAdvertisement(world);
  if (StartMenuScreen::shown(screen->tos)) screen->press("AcceptTerms");

  if (!choice.skin.empty()) {
    screen->press("Skins");
    if (!screen->press("Skin_" + choice.skin)) {
      play.refusal = "no skin named '" + choice.skin + "'";
      return play;
    }
    screen->press("SelectSkin");
    screen->press("SkinsBack");
  }

  if (!choice.online) {
    if (choice.mode) screen->press("Mode_" + std::string(gameModeName(*choice.mode)));
    screen->press("Map_" + sceneName(choice.mapId));
    if (StartMenuScreen::shown(screen->levelMenu)) {
      const int level = choice.level.value_or(1);
      if (level > 8) screen->press("NextPanel");
      if (!screen->press("Level_" + std::to_string(level)) ||
          !StartMenuScreen::shown(screen->tipsPanel)) {
        play.refusal = "level " + std::to_string(level) + " is locked";
        return play;
      }
    }
    play.started = screen->press("PlayOffline");
    return play;
  }

  screen->press("Multiplayer");
  if (StartMenuScreen::shown(screen->tutorialDialog)) {
    play.started = screen->press("PlayTutorial");
    return play;
  }
  const std::optional<std::string>& wanted = choice.typedName;
  const bool asked = StartMenuScreen::shown(screen->enterName);
  const auto* shownName = screen->displayName.get();
  if (!asked && wanted && shownName && shownName->text() != *wanted) screen->press("ChangeName");
  if (StartMenuScreen::shown(screen->enterName)) {
    typeInto(screen->nameInput.get(), wanted ? *wanted : choice.defaultName);
    screen->press("EnterName");
    if (StartMenuScreen::shown(screen->enterName)) {
      const auto* warning = screen->nameWarning.get();
      play.refusal = warning ? warning->text() : "the name was refused";
      return play;
    }
  }
  if (!StartMenuScreen::shown(screen->mpPanel)) {
    play.refusal = "the multiplayer panel did not open";
    return play;
  }
  if (auto* dropdown = handler->dropdown.get()) dropdown->userSelect(choice.region);
  screen->press("MPMap_" + sceneName(choice.mapId));
  if (choice.privateRoomName.empty()) {
    play.started = screen->press("PlayOnline");
    return play;
  }
  typeInto(handler->joinRoomNameTxt.get(), choice.privateRoomName);
  play.started = screen->press("JoinPrivateRoom");
  return play;
}

bool closeAdvertisement(engine::World& world) {
  AdManager* ads = AdManager::existing(world);
  if (!ads || !ads->showingFormat()) return false;
  engine::Button* close = ads->closeButton();
  return close && close->click();
}

std::optional<double> advertisementShownFor(engine::World& world) {
  AdManager* ads = AdManager::existing(world);
  if (!ads || !ads->showingFormat()) return std::nullopt;
  return world.unscaledTime() - ads->shownAt();
}

}  // namespace kh::game
