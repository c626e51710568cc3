#include "game/net/game_content.h"

#include "game/actors/danger_watch.h"
#include "game/actors/enemy_ai.h"
#include "game/actors/player_enemy.h"
#include "game/actors/player_template.h"
#include "game/actors/spawn_manager.h"
#include "game/core/device_services.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/net/queue_manager.h"
#include "game/net/quick_start.h"
#include "game/player/equipment_install.h"
#include "game/player/light_effects.h"
#include "game/world/interactables_install.h"
#include "game/world/population_templates.h"
#include "game/world/reference_holder_install.h"
#include "kit/network_object_spawner.h"

namespace kh::game {
namespace {

// After the hub and the population are in: the connection monitors, the start queue beside the
// population (it finds it on its own object), and the player spawner with the local player's
// entry.
void addMatchObjects(engine::World& world, const map::MapData& data, map::LoadedMap& loaded) {
  engine::World::Construction construction(world);
  // Played on its own: no queue, no players' characters, only the steered enemy.
  if (data.scene == kQuickStartSceneName) {
    addQuickStartObjects(world);
    return;
  }
  addMapConnectionObjects(world);

  engine::GameObject* queueObject = nullptr;
  if (loaded.root)
    if (auto* t = loaded.root->transform().find("InstantiationManager"))
      queueObject = &t->gameObject();
  if (!queueObject) queueObject = &world.createObject("QueueManager");
  queueObject->addComponent<QueueManager>();

  if (loaded.root) addLampFlicker(*loaded.root);

  auto& spawner = world.createObject("SpawnManager");
  spawner.addComponent<SpawnManager>();
  spawner.addComponent<PlayerEntry>();
  // What the local player senses of the enemies, for the HUD.
  world.requireSystem<DangerWatch>();
}

}  // namespace

GameContent buildGameContent(const GameContentOptions& options) {
  GameContent content;
  content.scenes = std::make_shared<engine::SceneCatalogue>();
  content.templates = std::make_shared<engine::TemplateLibrary>();

  addStartMenuScene(*content.scenes, options.startMenu);

  map::MapLoader loader;
  installReferenceHolder(loader, populationOnLoaded(addMatchObjects));
  installInteractables(loader);
  engine::SceneCatalogue maps;
  content.errors = map::addMapScenes(maps, options.mapsDir, loader);
  // A map scene may be the first one a World loads (a test, a map played on its own): it makes
  // the game state before its hub and population read it.
  for (int i = 0; i < maps.count(); ++i) {
    content.scenes->add(maps.name(i), [build = maps.builder(i)](engine::World& world) {
      GameManager::create(world);
      build(world);
    });
  }

  registerPlayerTemplates(*content.templates);
  addInteractionToTemplate(*content.templates, kPlayerTemplate);
  addEquipmentToTemplate(*content.templates, kPlayerTemplate);
  registerPopulationTemplates(*content.templates);
  registerEquipmentTemplates(*content.templates);
  addEnemiesToTemplates(*content.templates);
  registerPlayerEnemyTemplate(*content.templates);
  return content;
}

void prepareWorld(engine::World& world,
                  std::shared_ptr<device::RemoteServiceTransport> remoteService) {
  if (!world.system<DeviceServices>()) {
    DeviceServices::Options device;
    device.remoteService = std::move(remoteService);
    device.analyticsClientId = world.name();
    world.addSystem<DeviceServices>(std::move(device));
  }
  world.requireSystem<kit::NetworkObjectSpawner>();
  world.requireSystem<MatchEvents>();
}

}  // namespace kh::game
