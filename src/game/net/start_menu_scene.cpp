/*
 * Builds the first scene, with the game state, the connection handler and its widgets, and the
 * remote configuration, and can then drive that handler as the menu's controls would.
 * addStartMenuScene() only stores a builder; the handler exists once the scene has been built, and
 * playFromStartMenu() finds it by type and calls it in order. Map scenes use
 * addMapConnectionObjects() from their own builders.
 */
#include "game/net/start_menu_scene.h"

#include <memory>
#include <stdexcept>

#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"
#include "game/core/game_manager.h"
#include "game/core/remote_config.h"
#include "game/net/connection_handler.h"
#include "game/net/disconnect_handler.h"
#include "game/net/master_client_monitor.h"

namespace kh::game {
namespace {

// The position of a label is its index in both dropdowns, so "Recommended" is 0 and "EU" is 3; the
// order has to agree with the region numbers.
constexpr const char* kRegionLabels[kRegionCount] = {"Recommended",   "Asia",   "US",   "EU",
                                                     "South America", "Russia", "Japan"};

engine::Dropdown& addRegionDropdown(engine::World& world, const char* name,
                                    engine::Transform& parent) {
  auto& dropdown = world.createObject(name, &parent).addComponent<engine::Dropdown>();
  std::vector<std::string> labels(std::begin(kRegionLabels), std::end(kRegionLabels));
  dropdown.addOptions(labels);
  return dropdown;
}

void buildStartMenu(engine::World& world, const StartMenuOptions& options) {
  engine::World::Construction construction(world);
  // Every play starts here, so the game state is made here, before anything that reads it.
  GameManager::create(world);
  auto& root = world.createObject("ConnectionHandler");
  auto& handler = root.addComponent<ConnectionHandler>();
  // These are starting values: playFromStartMenu() replaces the connection settings and the map,
  // and passes its own nickname.
  handler.connectionSettings = options.connection;
  handler.playerName = options.nickname;
  handler.mapId = options.mapId;

  auto& loading = world.createObject("Loading", &root.transform());
  loading.setActive(false);
  handler.loading = &loading;
  auto& message = world.createObject("Message", &root.transform());
  handler.messageTxt = &message.addComponent<engine::Text>();
  message.setActive(false);
  handler.createRoomNameTxt =
      &world.createObject("CreateRoomName", &root.transform()).addComponent<engine::InputField>();
  handler.joinRoomNameTxt =
      &world.createObject("JoinRoomName", &root.transform()).addComponent<engine::InputField>();
  handler.dropdown = &addRegionDropdown(world, "RegionDropdown", root.transform());
  handler.dropdownDialog = &addRegionDropdown(world, "RegionDropdownDialog", root.transform());

  world.createObject("RemoteConfig").addComponent<RemoteConfigInitializer>();
}

}  // namespace

void addStartMenuScene(engine::SceneCatalogue& scenes, StartMenuOptions options) {
  if (scenes.count() != 0)
    throw std::invalid_argument("the start menu must be the first scene of the catalogue");
  // The builder runs after this call has returned, so it shares ownership of the options. They are
  // const, so each build starts from the same values.
  auto shared = std::make_shared<const StartMenuOptions>(std::move(options));
  scenes.add(std::string(kStartMenuSceneName),
             [shared](engine::World& world) { buildStartMenu(world, *shared); });
}

ConnectionHandler* findConnectionHandler(engine::World& world) {
  return world.findObjectOfType<ConnectionHandler>();
}

bool playFromStartMenu(engine::World& world, const StartMenuOptions& choice) {
  ConnectionHandler* handler = findConnectionHandler(world);
  if (!handler) return false;
  engine::World::Scope scope(world);
  handler->connectionSettings = choice.connection;
  handler->setMap(choice.mapId);
  // Offline play uses only the connection settings, the map and the nickname; region and private
  // room name are ignored.
  if (!choice.online) {
    handler->initConnection(true, choice.nickname);
    return true;
  }
  handler->initConnection(false, choice.nickname);
  handler->onRegionChanged(choice.region);
  if (choice.privateRoomName.empty()) {
    handler->joinRandomRoom();
    return true;
  }
  // joinPrivateRoom() takes no argument, so the name is handed over through the input field, as if
  // typed.
  if (auto* field = handler->joinRoomNameTxt.get()) field->setText(choice.privateRoomName);
  handler->joinPrivateRoom();
  // True means that the handler was found and called, not that a connection or a room was reached.
  return true;
}

engine::GameObject& addMapConnectionObjects(engine::World& world) {
  engine::World::Construction construction(world);
  auto& object = world.createObject("NetworkMonitors");
  object.addComponent<DisconnectHandler>();
  object.addComponent<MasterClientMonitor>().viewId = kMasterClientMonitorViewId;
  return object;
}

}  // namespace kh::game
