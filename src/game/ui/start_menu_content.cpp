#include "game/ui/start_menu_content.h"

#include <system_error>

#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"
#include "game/core/game_manager.h"
#include "game/ui/ad_manager.h"
#include "game/ui/start_menu_screen.h"
#include "game/ui/start_menu_services.h"
#include "game/ui/tutorial_manager.h"

namespace kh::game {

std::filesystem::path assetsBesideMaps(const std::filesystem::path& mapsDir) {
  if (mapsDir.empty()) return {};
  std::error_code ec;
  std::filesystem::path base = std::filesystem::weakly_canonical(mapsDir, ec);
  if (ec) base = mapsDir;
  if (!base.has_filename()) base = base.parent_path();
  const std::filesystem::path assets = base.parent_path() / "assets";
  return std::filesystem::is_directory(assets, ec) ? assets : std::filesystem::path();
}

void addAutoAdsToScene(engine::World& world) {
  if (world.findObjectOfType<AutoAds>(true)) return;
  engine::World::Construction construction(world);
  auto& root = world.createObject("AutoAds");
  auto& notice = world.createObject("AdNotice", &root.transform());
  auto& rect = notice.addComponent<engine::UiRect>();
  rect.anchoredPosition = {0, 250};
  rect.size = {700, 50};
  const std::string text = MenuServices::of(world).text("AdNotice");
  auto& line = notice.addComponent<engine::Text>(text);
  line.setFontSize(24);
  line.setRaycastTarget(false);
  notice.setActive(false);
  root.addComponent<AutoAds>().text = &notice;
}

void addMenusToContent(GameContent& content, MenuContentOptions options) {
  if (!content.scenes) return;
  auto wrapped = std::make_shared<engine::SceneCatalogue>();
  auto services = std::make_shared<const MenuServices::Options>(
      MenuServices::Options{.assetsFolder = std::move(options.assetsFolder),
                            .launcher = std::move(options.launcher),
                            .advertising = nullptr});
  auto prepare = [services](engine::World& world) {
    if (!world.system<MenuServices>()) world.addSystem<MenuServices>(*services);
  };
  for (int i = 0; i < content.scenes->count(); ++i) {
    engine::SceneBuilder build = content.scenes->builder(i);
    if (i == 0) {
      wrapped->add(content.scenes->name(i), [build, prepare](engine::World& world) {
        prepare(world);
        build(world);
        buildStartMenuScreen(world);
      });
      continue;
    }
    wrapped->add(content.scenes->name(i), [build, prepare](engine::World& world) {
      prepare(world);
      build(world);
      addAutoAdsToScene(world);
      if (GameManager* game = GameManager::existing(world);
          game && game->tutorialMode && !world.findObjectOfType<TutorialManager>(true))
        addTutorialToScene(world);
    });
  }
  content.scenes = std::move(wrapped);
}

GameContent buildGameContentWithMenus(const GameContentOptions& options, MenuContentOptions menus) {
  GameContent content = buildGameContent(options);
  if (menus.assetsFolder.empty()) menus.assetsFolder = assetsBesideMaps(options.mapsDir);
  addMenusToContent(content, std::move(menus));
  return content;
}

}  // namespace kh::game
