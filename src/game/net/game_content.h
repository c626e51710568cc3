#pragma once
// Everything a peer's World needs to play: the scenes in build order (the start menu first, then
// every map file), the spawn templates, and the per-World systems the game relies on. The start
// menu and every map scene make the game state when they are set up, if the World has none.

#include <memory>
#include <string>
#include <vector>

#include "device/remote_transport.h"
#include "engine/core/world.h"
#include "game/net/start_menu_scene.h"

namespace kh::game {

struct GameContentOptions {
  std::string mapsDir;         // folder of the *.map files
  StartMenuOptions startMenu;  // what the start menu offers before a choice is made
};

struct GameContent {
  std::shared_ptr<engine::SceneCatalogue> scenes;
  std::shared_ptr<engine::TemplateLibrary> templates;
  std::vector<std::string> errors;  // map files that did not load (left out)
};

GameContent buildGameContent(const GameContentOptions& options);

// The systems a World needs before its first scene: its device services (save store in the
// World's data folder; remote configuration and analytics through `remoteService`, or built-in
// values when it is null), networked objects as scene objects, and the match events. Call once
// per World, after its network system is added.
void prepareWorld(engine::World& world,
                  std::shared_ptr<device::RemoteServiceTransport> remoteService = nullptr);

}  // namespace kh::game
