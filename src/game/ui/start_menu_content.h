#pragma once
// The menus' part of the game content: the start menu scene gains its screen (start_menu_screen)
// and the advertisements, and every map scene the Ghost-mode advertisement interval and, in
// tutorial mode, the tutorial. Every World gets the menus' device services (start_menu_services)
// from the data folder given here when its first scene is built.

#include <filesystem>
#include <memory>

#include "device/openers.h"
#include "game/net/game_content.h"

namespace kh::game {

struct MenuContentOptions {
  // The game's data folder; empty: assetsBesideMaps of the content's maps folder.
  std::filesystem::path assetsFolder;
  // What opens addresses and documents; logging only when null.
  std::shared_ptr<device::Launcher> launcher;
};

// The data folder beside a maps folder (<maps>/../assets), where both are installed and where
// the source tree keeps them; empty when there is none.
std::filesystem::path assetsBesideMaps(const std::filesystem::path& mapsDir);

// Replaces `content.scenes` with the same scenes, each followed by the menus' part.
void addMenusToContent(GameContent& content, MenuContentOptions options);

// buildGameContent with the menus' part added.
GameContent buildGameContentWithMenus(const GameContentOptions& options,
                                      MenuContentOptions menus = {});

// Adds the Ghost-mode advertisement interval with its notice to the scene being set up.
void addAutoAdsToScene(engine::World& world);

}  // namespace kh::game
