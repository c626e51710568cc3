#pragma once
// Everything a peer's World needs to play: the scenes in build order (the start menu first, then
// every map file), the spawn templates, and the per-World systems the game relies on.

#include <memory>
#include <string>
#include <vector>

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

// The systems a World needs before its first scene: networked objects become scene objects, and
// the match events have somewhere to go. Call once per World, after its network system is added.
void prepareWorld(engine::World& world);

}  // namespace kh::game
