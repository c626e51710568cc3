/*
 * Builds the items and enemies a map is populated with, and attaches the component that does the
 * populating. One constant table drives the first part: registration turns each row into a
 * callback in the template library, and that callback later fills the root object it is given
 * through the item or the enemy builder, using the row's tag, layer and kind. Lookups by name read
 * the same table. The second part hooks into the map loader and picks the population component
 * from the variant of the map just loaded.
 */
#include "game/world/population_templates.h"

#include <algorithm>
#include <array>
#include <string>

#include "engine/core/layers.h"
#include "engine/physics/collider.h"
#include "engine/render/effects.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "game/core/network_catalogue.h"
#include "game/world/interactables_install.h"
#include "game/world/map3_instantiater.h"
#include "game/world/map4_instantiater.h"
#include "game/world/pick_up_item.h"
#include "game/world/veldmoor_instantiater.h"
#include "game/world/veldmoor_old_map_instantiater.h"

namespace kh::game {

namespace {

using engine::Vec3;
using Shape = engine::MeshRenderer::Shape;
namespace names = network_objects;
namespace loose = population_templates;

constexpr std::string_view kInteractable = "Interactable";
// buildItem also reads this tag: a row that carries it gets a KeyType, so it belongs on rows whose
// itemKind is one of the four key kinds.
constexpr std::string_view kKey = "Key";
constexpr std::string_view kCollectable = "Collectable";

// Static storage matters here: the registered callbacks and findPopulationTemplate hand out
// pointers to these rows. The size must match the rows, since a missing row would become a blank
// entry that is registered under an empty name. An itemKind has to be spelled as
// PickUpItem::stateFromName knows it, or the item is built without its pick-up behaviour.
constexpr std::array<PopulationTemplate, 19> kTemplates{{
    // Loose items, placed locally.
    {loose::ShotgunAmmo,
     PopulationTemplateKind::LooseItem,
     "ShotgunAmmo",
     kInteractable,
     engine::layers::kItem,
     {0, 90, 0}},
    {loose::PistolAmmo,
     PopulationTemplateKind::LooseItem,
     "PistolAmmo",
     kInteractable,
     engine::layers::kItem,
     {0, 90, 0}},
    {loose::Battery,
     PopulationTemplateKind::LooseItem,
     "Battery",
     kInteractable,
     engine::layers::kItem,
     {0, 0, 90}},
    {loose::MedKit,
     PopulationTemplateKind::LooseItem,
     "MedKit",
     kInteractable,
     engine::layers::kItem,
     {0, 0, 0}},
    {loose::Stone,
     PopulationTemplateKind::LooseItem,
     "Stone",
     "Stone",
     engine::layers::kItem,
     {0, 0, 0}},
    {loose::Coin,
     PopulationTemplateKind::LooseItem,
     "Coin",
     "Coin",
     engine::layers::kItem,
     {90, 0, 0}},
    // Networked room objects.
    {names::KeyBlue,
     PopulationTemplateKind::RoomItem,
     "BlueKey",
     kKey,
     engine::layers::kItem,
     {0, 0, 0}},
    {names::KeyRed,
     PopulationTemplateKind::RoomItem,
     "RedKey",
     kKey,
     engine::layers::kItem,
     {0, 0, 0}},
    {names::KeyIron,
     PopulationTemplateKind::RoomItem,
     "IronKey",
     kKey,
     engine::layers::kItem,
     {0, 0, 0}},
    {names::KeyGreen,
     PopulationTemplateKind::RoomItem,
     "GreenKey",
     kKey,
     engine::layers::kItem,
     {0, 0, 0}},
    {names::Fuse,
     PopulationTemplateKind::RoomItem,
     "Fuse",
     kCollectable,
     engine::layers::kItem,
     {0, 0, 0}},
    {names::IDCard,
     PopulationTemplateKind::RoomItem,
     "IdCard",
     kCollectable,
     engine::layers::kItem,
     {0, 0, 0}},
    {names::Fuel,
     PopulationTemplateKind::RoomItem,
     "Fuel",
     kCollectable,
     engine::layers::kItem,
     {0, 0, 0}},
    {names::Crowbar,
     PopulationTemplateKind::RoomItem,
     "CrowBar",
     kCollectable,
     engine::layers::kItem,
     {0, 0, 0}},
    {loose::Pistol,
     PopulationTemplateKind::RoomItem,
     "Pistol",
     kInteractable,
     engine::layers::kItem,
     {0, 0, 90}},
    {loose::Shotgun,
     PopulationTemplateKind::RoomItem,
     "Shotgun",
     kInteractable,
     engine::layers::kItem,
     {0, 0, 90}},
    // Enemies.
    {names::Dedoro,
     PopulationTemplateKind::Enemy,
     "Dedoro",
     "EnemyAI",
     engine::layers::kEnemy,
     {0, 0, 0}},
    {names::Zavezid,
     PopulationTemplateKind::Enemy,
     "Zavezid",
     "EnemyAI",
     engine::layers::kEnemy,
     {0, 0, 0}},
    {names::Rizov,
     PopulationTemplateKind::Enemy,
     "Rizov",
     "EnemyAI",
     engine::layers::kEnemy,
     {0, 0, 0}},
}};

// What an item looks like: a primitive of this size, or a named mesh.
struct ItemModel {
  Shape shape;
  Vec3 size;
  // For Shape::Mesh this also names the mesh to load.
  std::string_view material;
};

// A name without a line of its own falls through to the key shape, so a new item needs a line
// here. For keys the template name doubles as the material name, and the returned view points at
// the caller's text, which for table rows lives as long as the program.
ItemModel modelOf(std::string_view name) {
  if (name == loose::ShotgunAmmo) return {Shape::Cube, {0.12f, 0.07f, 0.08f}, "ShotgunAmmo"};
  if (name == loose::PistolAmmo) return {Shape::Cube, {0.09f, 0.05f, 0.06f}, "PistolAmmo"};
  if (name == loose::Battery) return {Shape::Cylinder, {0.04f, 0.1f, 0.04f}, "Battery"};
  if (name == loose::MedKit) return {Shape::Cube, {0.25f, 0.1f, 0.18f}, "MedKit"};
  if (name == loose::Stone) return {Shape::Sphere, {0.12f, 0.1f, 0.12f}, "Stone"};
  if (name == loose::Coin) return {Shape::Cylinder, {0.06f, 0.01f, 0.06f}, "Coin"};
  if (name == loose::Pistol) return {Shape::Mesh, {0.22f, 0.14f, 0.04f}, "Pistol"};
  if (name == loose::Shotgun) return {Shape::Mesh, {0.9f, 0.14f, 0.05f}, "Shotgun"};
  if (name == names::Fuse) return {Shape::Cylinder, {0.06f, 0.15f, 0.06f}, "Fuse"};
  if (name == names::IDCard) return {Shape::Cube, {0.085f, 0.005f, 0.055f}, "IDCard"};
  if (name == names::Fuel) return {Shape::Cube, {0.25f, 0.35f, 0.15f}, "Fuel"};
  if (name == names::Crowbar) return {Shape::Cube, {0.7f, 0.03f, 0.03f}, "Crowbar"};
  // The keys share one shape and differ by colour.
  return {Shape::Cube, {0.12f, 0.02f, 0.04f}, name};
}

// Trigger boxes are at least this wide so a finger finds small items.
constexpr float kMinTapSize = 0.2f;

// The root carries tag, trigger and behaviour, while the visible shape sits on a child, so the
// trigger can be larger than what is drawn.
void buildItem(engine::GameObject& root, const PopulationTemplate& info) {
  root.setTag(std::string(info.tag));
  root.setLayer(info.layer);
  const ItemModel model = modelOf(info.name);
  auto& material = root.world().requireSystem<engine::MaterialLibrary>();

  engine::GameObject& body = root.world().createObject("Model", &root.transform());
  body.setLayer(info.layer);
  auto& renderer = model.shape == Shape::Mesh
                       ? body.addComponent<engine::MeshRenderer>(std::string(model.material))
                       : body.addComponent<engine::MeshRenderer>(model.shape, model.size);
  // The mesh constructor takes just a name, so the size is applied separately; primitives already
  // received theirs.
  if (model.shape == Shape::Mesh) renderer.setSize(model.size);
  renderer.setSharedMaterial(material.get(std::string(model.material)));

  // The tap ray and the outline sensor both meet this trigger.
  auto& trigger = root.addComponent<engine::BoxCollider>();
  trigger.setTrigger(true);
  // Each axis is widened on its own. The pistol, 0.22 by 0.14 by 0.04, gets a box of 0.22 by 0.2
  // by 0.2, and the coin gets a cube of 0.2.
  trigger.setSize({std::max(model.size.x, kMinTapSize), std::max(model.size.y, kMinTapSize),
                   std::max(model.size.z, kMinTapSize)});

  // Stones and coins have kinds of their own, without an item kind.
  const auto kind = PickUpItem::stateFromName(info.itemKind);
  // Leaving here means stones and coins get the model and the trigger, but no outline, PickUpItem
  // or sounds.
  if (!kind) return;
  // Added before the item so that it is already on the object when the item fetches its outline.
  // It starts disabled and is shown on approach.
  root.addComponent<engine::Outline>(engine::Color{1, 0.9f, 0.4f, 1}, 2).setEnabled(false);
  auto& item = root.addComponent<PickUpItem>();
  item.item = *kind;
  item.tickingSound = interaction_clips::alarmTicking();
  item.alarmSound = interaction_clips::alarm();
  if (info.tag == kKey)
    root.addComponent<KeyType>().key = static_cast<KeyType::Keys>(static_cast<int>(*kind));
}

constexpr float kEnemyHeight = 1.9f;
constexpr float kEnemyRadius = 0.35f;

// The origin is at the feet: both capsules are centred at half height, 0.95, and so reach from 0
// to 1.9. The root and the hit trigger carry different tags, "EnemyAI" and "Enemy", so code that
// meets a collider can tell which of the two it touched.
void buildEnemy(engine::GameObject& root, const PopulationTemplate& info) {
  root.setTag(std::string(info.tag));
  root.setLayer(info.layer);
  // The body the navigation agent moves; players and doors meet it.
  auto& body = root.addComponent<engine::CapsuleCollider>();
  body.setRadius(kEnemyRadius);
  body.setHeight(kEnemyHeight);
  body.setCenter({0, kEnemyHeight / 2, 0});

  engine::World& world = root.world();
  engine::GameObject& model = world.createObject("Model", &root.transform());
  model.setLayer(info.layer);
  model.addComponent<engine::SkinnedMeshRenderer>(std::string(info.name))
      .setSharedMaterial(
          world.requireSystem<engine::MaterialLibrary>().get(std::string(info.name)));

  // Stones and gunfire are told by this trigger.
  engine::GameObject& hitBox = world.createObject("HitBox", &root.transform());
  hitBox.setTag("Enemy");
  hitBox.setLayer(info.layer);
  auto& trigger = hitBox.addComponent<engine::CapsuleCollider>();
  trigger.setTrigger(true);
  // Slightly wider than the solid body, 0.40 against 0.35, so the trigger is reached before the
  // body at the sides.
  trigger.setRadius(kEnemyRadius + 0.05f);
  trigger.setHeight(kEnemyHeight);
  trigger.setCenter({0, kEnemyHeight / 2, 0});
}

}  // namespace

std::span<const PopulationTemplate> populationTemplates() {
  return kTemplates;
}

// A linear search that returns the first match. The pointer refers to the constant table, so
// callers may keep it and must not free it.
const PopulationTemplate* findPopulationTemplate(std::string_view name) {
  for (const auto& t : kTemplates)
    if (t.name == name) return &t;
  return nullptr;
}

engine::Quat populationTemplateRotation(std::string_view name) {
  const PopulationTemplate* t = findPopulationTemplate(name);
  return t ? engine::Quat::euler(t->eulerRotation) : engine::Quat{};
}

void registerPopulationTemplates(engine::TemplateLibrary& templates) {
  for (const auto& t : kTemplates) {
    // The callbacks run long after this loop, so they capture a pointer to the table row by value
    // rather than the loop's reference.
    const PopulationTemplate* info = &t;
    if (info->kind == PopulationTemplateKind::Enemy)
      templates.add(std::string(info->name),
                    [info](engine::GameObject& root) { buildEnemy(root, *info); });
    else
      templates.add(std::string(info->name),
                    [info](engine::GameObject& root) { buildItem(root, *info); });
  }
}

// A new variant needs a case here; until then it ends at the final return and the map gets no
// population.
InstantiationManagerBase* addPopulation(engine::GameObject& object, map::Variant variant) {
  switch (variant) {
    case map::Variant::VeldmoorInstantiater:
      return &object.addComponent<VeldmoorInstantiater>();
    case map::Variant::VeldmoorOldMapInstantiater:
      return &object.addComponent<VeldmoorOldMapInstantiater>();
    case map::Variant::Map3Instantiater:
      return &object.addComponent<Map3Instantiater>();
    case map::Variant::Map4Instantiater:
      return &object.addComponent<Map4Instantiater>();
    case map::Variant::None:
      break;
  }
  return nullptr;
}

InstantiationManagerBase* addPopulation(engine::World& world, map::Variant variant,
                                        engine::Transform* parent) {
  // Tested before the object is created, so a map without population does not end up with an empty
  // manager object.
  if (variant == map::Variant::None) return nullptr;
  return addPopulation(world.createObject("InstantiationManager", parent), variant);
}

map::MapLoader::LoadedCallback populationOnLoaded(map::MapLoader::LoadedCallback next) {
  // The callback owns `next`, because it outlives this call. With Variant::None no component is
  // added but `next` still runs, and a map without a root gets its manager object without a
  // parent.
  return [next = std::move(next)](engine::World& world, const map::MapData& data,
                                  map::LoadedMap& loaded) {
    addPopulation(world, data.variant, loaded.root ? &loaded.root->transform() : nullptr);
    if (next) next(world, data, loaded);
  };
}

void installPopulation(map::MapLoader& loader, map::MapLoader::LoadedCallback next) {
  loader.setOnLoaded(populationOnLoaded(std::move(next)));
}

}  // namespace kh::game
