/*
 * Turns the shared state of a match into text lines and folds them into one number. worldFacts
 * reads the room's flags first and then the scene's objects, inactive ones included, and
 * worldDigest hashes the lines in that order. Since order changes the hash, whatever is gathered
 * by a scene search into a list is sorted by view id before it is written. Changing a line's
 * wording or position changes the digest, so peers can be compared only when they build their
 * lines alike.
 */
#include "game/world/world_digest.h"

#include <algorithm>
#include <string_view>

#include "game/core/network.h"
#include "game/core/network_catalogue.h"
#include "game/world/door_handler.h"
#include "game/world/escape_machinery.h"
#include "game/world/pick_up_item.h"
#include "game/world/population_templates.h"
#include "game/world/reference_holder.h"
#include "kit/network_object_spawner.h"
#include "relay/client/client.h"

namespace kh::game {

namespace {

// The flag lines follow the order of this array, so adding or moving a key alters the digest of
// every world.
constexpr std::string_view kFlags[] = {
    item_flags::RedKey,    item_flags::BlueKey, item_flags::GreenKey, item_flags::IronKey,
    item_flags::Fuse,      item_flags::IdCard,  item_flags::Fuel,     item_flags::CrowBar,
    item_flags::Generator, item_flags::FuseBox};

// Takes the room itself, so worldFacts looks the client up once for all flags. A missing room or
// key reads as false and still gives a line ending in 0.
bool roomFlag(const relay::Room* room, std::string_view key) {
  if (!room) return false;
  auto it = room->properties.find(key);
  return it != room->properties.end() && it->second.asBool();
}

// FNV-1a: xor the byte in, then multiply by the 64-bit prime, wrapping modulo 2^64. Reading bytes
// as unsigned char keeps values above 127 from being sign-extended into the upper bits. The hash
// is passed in, so calls can be chained.
std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

std::vector<std::string> worldFacts(engine::World& world) {
  std::vector<std::string> facts;
  relay::Client* client = networkClient(world);
  const relay::Room* room = client ? client->currentRoom() : nullptr;
  for (std::string_view key : kFlags)
    facts.push_back("flag " + std::string(key) + (roomFlag(room, key) ? " 1" : " 0"));

  // Networked items still in the map, by view id: an item taken is deactivated at once and
  // destroyed later, and both count as gone.
  std::vector<std::pair<int, std::string>> items;
  for (auto* info : world.findObjectsOfType<kit::NetworkObjectInfo>(true)) {
    const PopulationTemplate* t = findPopulationTemplate(info->templateName);
    // Networked objects without a template entry, or of another kind, are left out here; enemies
    // get their own pass below.
    if (!t || t->kind != PopulationTemplateKind::RoomItem) continue;
    const engine::GameObject& object = info->gameObject();
    if (object.destroyed() || !object.activeInHierarchy()) continue;
    items.emplace_back(kit::viewIdOf(object), info->templateName);
  }
  // Sorts by view id and then by name, so the order in which the search found the items does not
  // matter.
  std::sort(items.begin(), items.end());
  for (const auto& [view, name] : items)
    facts.push_back("item " + std::to_string(view) + " " + name);

  // Doors and drawers by id, with the state they stand in or move towards.
  if (auto* router = world.findObjectOfType<DoorsController>(true)) {
    // Empty references are skipped. These lines keep the router's own list order and are not
    // sorted, so two peers agree only if their lists are in the same order.
    for (const auto& ref : router->doors)
      if (const DoorHandler* d = ref.get())
        facts.push_back("door " + std::to_string(d->doorID) + (d->target() ? " open" : " shut"));
    for (const auto& ref : router->drawers)
      if (const DrawerHandler* d = ref.get())
        facts.push_back("drawer " + std::to_string(d->drawerID) +
                        (d->target() ? " open" : " shut"));
  }

  // Planks by view, in map order.
  std::vector<std::pair<int, bool>> planks;
  // An inactive plank keeps its line and reads as gone, while a destroyed one gets no line.
  for (auto* item : world.findObjectsOfType<PickUpItem>(true))
    if (item->item == PickUpItem::State::WoodenPlanks && !item->gameObject().destroyed())
      planks.emplace_back(item->viewId(), item->gameObject().activeInHierarchy());
  std::sort(planks.begin(), planks.end());
  for (const auto& [view, standing] : planks)
    facts.push_back("planks " + std::to_string(view) + (standing ? " standing" : " gone"));

  // From here to the escape notice, an absent object reads like an idle one: a map without a
  // generator still gives "generator off", so these four lines are present in every result.
  const auto* generator = world.findObjectOfType<GeneratorHandler>(true);
  facts.push_back(std::string("generator ") +
                  (generator && generator->running() ? "running" : "off"));
  const auto* fuseBox = world.findObjectOfType<FuseBoxHandler>(true);
  facts.push_back(std::string("fuse_box ") + (fuseBox && fuseBox->fixed() ? "fixed" : "empty"));
  const auto* scanner = world.findObjectOfType<ScannerHandler>(true);
  facts.push_back(std::string("scanner ") + (scanner && scanner->lit() ? "lit" : "dark"));
  const auto* hub = world.findObjectOfType<ReferenceHolder>(true);
  facts.push_back(std::string("escape_notice ") + (hub && hub->canEscape() ? "shown" : "none"));
  // Enemies by view id: their kind, and dead or alive.
  std::vector<std::pair<int, std::string>> enemies;
  for (auto* info : world.findObjectsOfType<kit::NetworkObjectInfo>(true)) {
    const PopulationTemplate* t = findPopulationTemplate(info->templateName);
    // Unlike items, enemies are not filtered by being active, so an inactive one stays in the
    // list.
    if (!t || t->kind != PopulationTemplateKind::Enemy || info->gameObject().destroyed()) continue;
    // An enemy without a status component counts as alive.
    const auto* status = info->gameObject().getComponent<EnemyStatus>();
    enemies.emplace_back(kit::viewIdOf(info->gameObject()),
                         info->templateName + (status && status->enemyDead() ? " dead" : " alive"));
  }
  std::sort(enemies.begin(), enemies.end());
  for (const auto& [view, what] : enemies)
    facts.push_back("enemy " + std::to_string(view) + " " + what);
  return facts;
}

std::uint64_t worldDigest(engine::World& world) {
  // The standard FNV-1a 64-bit starting value, which is also the result when nothing is hashed.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const std::string& fact : worldFacts(world)) {
    hash = fnv1a(hash, fact);
    // The newline marks where a fact ends; without it "ab" then "c" would hash the same as "a"
    // then "bc".
    hash = fnv1a(hash, "\n");
  }
  return hash;
}

}  // namespace kh::game
