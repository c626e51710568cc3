#pragma once
// The start-menu scene (build index 0) with the game state (made when the World has none yet),
// the connection setup and the remote configuration, and the connection objects every map scene
// carries. The menu's own controls are built
// elsewhere; StartMenuOptions holds what they would choose, so that a headless run or a test can
// play from the menu.

#include <string>
#include <string_view>

#include "engine/core/world.h"
#include "relay/client/client.h"

namespace kh::game {

class ConnectionHandler;

inline constexpr std::string_view kStartMenuSceneName = "StartMenu";

struct StartMenuOptions {
  bool online = true;
  int mapId = 2;  // Veldmoor
  std::string nickname = "player";
  int region = 0;  // Regions; 0 lets the relay pick
  // Not empty: join (or create) this private room by name instead of a random room of the map.
  std::string privateRoomName;
  // Server address ("sim:relay" for the in-process relay, HOST:PORT for a relay program) and
  // the application id and version; the region is set from `region`.
  relay::AppSettings connection;
};

// Adds the start-menu scene. It must be the catalogue's first scene; std::invalid_argument
// otherwise.
void addStartMenuScene(engine::SceneCatalogue& scenes, StartMenuOptions options);

// The connection setup of the loaded start menu; null when the start menu is not loaded.
ConnectionHandler* findConnectionHandler(engine::World& world);

// What pressing play in the menu does with `choice`: online, the multiplayer start, region, map
// and room kind; offline, the map and the offline start. False when the start menu is not
// loaded (call it once the scene has loaded, for instance from World::sceneLoaded).
bool playFromStartMenu(engine::World& world, const StartMenuOptions& choice);

// Adds the connection objects of a map scene to the World's active scene: the reconnect handler
// and the master-client monitor on its scene view. Call it from the map scene's builder.
engine::GameObject& addMapConnectionObjects(engine::World& world);

}  // namespace kh::game
