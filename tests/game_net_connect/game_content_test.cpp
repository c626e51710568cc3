/*
 * Builds the game content from the repository's maps directory and checks that a fresh World has a
 * GameManager after its first scene, be it the start menu or a map. Each pass goes through
 * prepareWorld, loadScene and one step before it looks. The content is built once and used for
 * both Worlds, while the folder for persistent data is new each time.
 */
#include "game/net/game_content.h"

#include <gtest/gtest.h>

#include "game/core/game_manager.h"
#include "game/net/connection_handler.h"
#include "game/world/reference_holder.h"
#include "relay/world/network_system.h"
#include "support/temp_folder.h"

namespace kh::game {
namespace {

// Whichever scene a World loads first, the game state is there before anything reads it.
TEST(GameContentTest, TheStartMenuAndAMapSceneLoadedFirstMakeTheGameState) {
  const GameContent content =
      buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
  ASSERT_TRUE(content.errors.empty()) << content.errors.front();
  for (const char* scene : {"StartMenu", "Veldmoor"}) {
    SCOPED_TRACE(scene);
    kh::test::TempFolder folder("content");
    engine::World world({.name = "peer",
                         .templates = content.templates,
                         .scenes = content.scenes,
                         .persistentDataPath = folder.path().string()});
    world.addSystem<relay::NetworkSystem>(nullptr);
    prepareWorld(world);
    // Has to hold before loadScene, or finding a GameManager after the step would prove nothing
    // about the scene.
    ASSERT_EQ(GameManager::existing(world), nullptr);
    ASSERT_TRUE(world.loadScene(scene));
    world.step(1.0 / 60);
    ASSERT_EQ(world.activeSceneName(), scene);
    GameManager* game = GameManager::existing(world);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->gameObject().name(), "GameManager");
    if (std::string_view(scene) == "StartMenu")
      EXPECT_NE(findConnectionHandler(world), nullptr);
    else
      EXPECT_TRUE(game->referenceHolder) << "the map's hub found the game state";
  }
}

}  // namespace
}  // namespace kh::game
