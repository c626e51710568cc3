#pragma once
// Puts the HUD into the game: every player character gets its HUD driver and name tag, and every
// map scene its HUD, pause menu, hide menu, revive dialog, danger overlays and game-over summary
// as one UI model under the root object "HUD", with every text and button a person would see,
// so that the window only draws it and headless peers and tests press its buttons. The hub's
// HUD references (stone counter, weapon and stone panels, ammo label, hide menu, collected
// items, game-over panel, danger indicator) point into it.

#include "engine/core/world.h"
#include "game/net/game_content.h"

namespace kh::game {

class GameMenuHandler;

// Wraps the content's player template and map scenes, after buildGameContent; content wrapped
// already keeps one HUD.
void installHud(GameContent& content);

// The HUD of the map scene being built in `world` (its hub made already); the scene's menu
// component. For map scenes a caller builds itself.
GameMenuHandler& buildHud(engine::World& world);

// The name tag and the HUD driver on a player character.
void addHudToPlayer(engine::GameObject& player);

}  // namespace kh::game
