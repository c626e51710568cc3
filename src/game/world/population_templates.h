#pragma once
// Spawn templates of everything map population places: the loose items each peer places for
// itself (ammunition, batteries, medical kits, stones, coins), the networked room objects (keys,
// escape items, firearms) and the three enemies. Each template carries its name, tag, layer,
// collider and render model; the item and enemy behaviour is attached by later work, which can
// wrap these recipes.

#include <span>
#include <string_view>

#include "engine/core/math.h"
#include "engine/core/world.h"
#include "game/world/map/map_loader.h"

namespace kh::game {

// Template names of the loose items. Keys, escape items and enemies use the networked object
// names of the catalogue; the firearms are named like their item kinds.
namespace population_templates {
inline constexpr std::string_view ShotgunAmmo = "ShotgunAmmo";
inline constexpr std::string_view PistolAmmo = "PistolAmmo";
inline constexpr std::string_view Battery = "Battery";
inline constexpr std::string_view MedKit = "MedKit";
inline constexpr std::string_view Stone = "Stone";
inline constexpr std::string_view Coin = "Coin";
inline constexpr std::string_view Pistol = "Pistol";
inline constexpr std::string_view Shotgun = "Shotgun";
}  // namespace population_templates

enum class PopulationTemplateKind : std::uint8_t { LooseItem, RoomItem, Enemy };

// What the enemy behaviour (a layer above) tells the world about an enemy object.
class EnemyStatus {
 public:
  virtual ~EnemyStatus() = default;
  // Dead and not yet revived, as this peer shows it.
  virtual bool enemyDead() const = 0;
};

struct PopulationTemplate {
  std::string_view name;
  PopulationTemplateKind kind;
  // The item kind it stands for ("Stone" and "Coin" for the two kinds without one).
  std::string_view itemKind;
  std::string_view tag;
  int layer;
  // The rotation placements "with the template's rotation" use, in degrees.
  engine::Vec3 eulerRotation;
};

// Every template that registerPopulationTemplates adds, loose items first in placement order.
std::span<const PopulationTemplate> populationTemplates();
// Null for a name that is not one of them.
const PopulationTemplate* findPopulationTemplate(std::string_view name);
// The template's own rotation; identity for an unknown name.
engine::Quat populationTemplateRotation(std::string_view name);

void registerPopulationTemplates(engine::TemplateLibrary& templates);

class InstantiationManagerBase;

// The variant's population component on `object`; null for Variant::None. The start queue
// looks for the population on its own object, so a scene that has a queue adds it there.
InstantiationManagerBase* addPopulation(engine::GameObject& object, map::Variant variant);
// The same on a new "InstantiationManager" object under `parent` (no object for Variant::None).
InstantiationManagerBase* addPopulation(engine::World& world, map::Variant variant,
                                        engine::Transform* parent);

// A loaded-map callback that gives the map its variant's population component (from the map
// file's `variant` line) on a new "InstantiationManager" object under the map's root, then runs
// `next` (which can find it there, to put the start queue beside it). The loader holds a single
// callback, so chain: with the scene hub,
//   installReferenceHolder(loader, populationOnLoaded());
// The population finds the hub in the game state when it starts, so the order within the chain
// does not matter.
map::MapLoader::LoadedCallback populationOnLoaded(map::MapLoader::LoadedCallback next = {});
// Sets populationOnLoaded(next) as the loader's callback (replacing any set before).
void installPopulation(map::MapLoader& loader, map::MapLoader::LoadedCallback next = {});

}  // namespace kh::game
