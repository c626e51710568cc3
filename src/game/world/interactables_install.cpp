/*
 * Turns the bare objects a map loader places into things the player can use. The loader calls
 * attachInteractable for each placed object, and the switch on its kind picks the function that
 * adds handler, sound, view id and outline. Doors and drawers also enter themselves in one
 * DoorsController under the map's root, created on first need. Planks take their view ids from
 * their order in the map, so peers must place them in the same order to agree on the ids.
 */
#include "game/world/interactables_install.h"

#include "engine/audio/audio_source.h"
#include "engine/render/effects.h"
#include "game/core/network_catalogue.h"
#include "game/world/door_handler.h"
#include "game/world/escape_machinery.h"
#include "game/world/interaction_handler.h"
#include "game/world/pick_up_item.h"
#include "kit/network_link.h"

namespace kh::game {

namespace interaction_clips {
// Each clip is made on the first call and kept in a static, so all callers share one object.
engine::AudioClipPtr doorOpen() {
  static const auto clip = engine::makeAudioClip("DoorOpen", 0.9);
  return clip;
}
engine::AudioClipPtr doorClose() {
  static const auto clip = engine::makeAudioClip("DoorClose", 0.5);
  return clip;
}
engine::AudioClipPtr doorLocked() {
  static const auto clip = engine::makeAudioClip("DoorLocked", 0.25);
  return clip;
}
engine::AudioClipPtr drawerOpen() {
  static const auto clip = engine::makeAudioClip("DrawerOpen", 0.55);
  return clip;
}
engine::AudioClipPtr drawerClose() {
  static const auto clip = engine::makeAudioClip("DrawerClose", 0.55);
  return clip;
}
engine::AudioClipPtr generatorHum() {
  static const auto clip = engine::makeAudioClip("GeneratorHum", 2.0);
  return clip;
}
engine::AudioClipPtr alarmTicking() {
  static const auto clip = engine::makeAudioClip("AlarmTicking", 1.0);
  return clip;
}
engine::AudioClipPtr alarm() {
  static const auto clip = engine::makeAudioClip("Alarm", 1.0);
  return clip;
}
}  // namespace interaction_clips

namespace {

using map::PlacedKind;

const engine::Color kOutlineColor{1, 0.9f, 0.4f, 1};

void addOutline(engine::GameObject& object) {
  if (object.getComponent<engine::Outline>()) return;
  // Added disabled, so nothing is outlined until something switches it on.
  object.addComponent<engine::Outline>(kOutlineColor, 2).setEnabled(false);
}

void addView(engine::GameObject& object, int viewId) {
  // An object that already has a source of view ids keeps it; a second one would give it two ids.
  if (object.getComponent<kit::ViewIdSource>()) return;
  object.addComponent<kit::NetworkIdentity>().setViewId(viewId);
}

// The map's router of door and drawer moves, made with the first door or drawer.
DoorsController& controllerOf(engine::GameObject& object) {
  // The controller is looked up by name under the root of the object's own hierarchy, so objects
  // under one map root share it.
  engine::Transform& root = object.transform().root();
  if (engine::Transform* t = root.find("DoorsController"))
    if (auto* controller = t->gameObject().getComponent<DoorsController>()) return *controller;
  engine::GameObject& holder = object.world().createObject("DoorsController", &root);
  return holder.addComponent<DoorsController>();
}

// Planks numbered in map order: those placed before under the same parent.
int planksIndex(engine::GameObject& planks) {
  // Counts only siblings that already carry the planks item, so it relies on earlier planks having
  // been attached first. The third planks under a parent get index 2 and thus the view
  // kFirstPlanks + 2.
  int index = 0;
  if (engine::Transform* parent = planks.transform().parent())
    for (engine::Transform* sibling : parent->children()) {
      if (&sibling->gameObject() == &planks) break;
      if (auto* item = sibling->gameObject().getComponent<PickUpItem>();
          item && item->item == PickUpItem::State::WoodenPlanks)
        ++index;
    }
  return index;
}

void addDoor(const map::PlacedObject& placed) {
  engine::GameObject& o = placed.object;
  auto& door = o.addComponent<DoorHandler>();
  // An object placed without door data becomes an open door in nav area 0.
  door.doorType = placed.door ? placed.door->type : map::DoorType::Open;
  door.navArea = placed.door ? placed.door->navArea : 0;
  // An occlusion portal below the object marks a real door. Others are listed in doors but not in
  // realDoors.
  door.isDoor = o.getComponentInChildren<map::OcclusionPortal>(true) != nullptr;
  door.doorOpen = interaction_clips::doorOpen();
  door.doorClose = interaction_clips::doorClose();
  door.doorLocked = interaction_clips::doorLocked();
  o.addComponent<engine::AudioSource>().setSpatialBlend(1);
  addOutline(o);
  DoorsController& controller = controllerOf(o);
  controller.doors.emplace_back(&door);
  if (door.isDoor) controller.realDoors.emplace_back(&door);
}

void addDrawer(const map::PlacedObject& placed) {
  engine::GameObject& o = placed.object;
  auto& drawer = o.addComponent<DrawerHandler>();
  drawer.targetPos = kDrawerSlide;
  drawer.drawerOpen = interaction_clips::drawerOpen();
  drawer.drawerClose = interaction_clips::drawerClose();
  o.addComponent<engine::AudioSource>().setSpatialBlend(1);
  addOutline(o);
  controllerOf(o).drawers.emplace_back(&drawer);
}

void addPlanks(const map::PlacedObject& placed) {
  engine::GameObject& o = placed.object;
  // Scene views are fixed numbers, not handed out by the relay, so the index is what gives these
  // planks the same id on each peer.
  const int index = planksIndex(o);
  auto& item = o.addComponent<PickUpItem>();
  item.item = PickUpItem::State::WoodenPlanks;
  // More planks than views: they can still be taken here, but not for the others.
  if (index < scene_views::kMaxPlanks) addView(o, scene_views::kFirstPlanks + index);
  // Only planks that come with door data gate a nav area.
  if (placed.door) o.addComponent<NavAreaGate>().navArea = placed.door->navArea;
  addOutline(o);
}

void addGenerator(engine::GameObject& o) {
  o.addComponent<PickUpItem>().item = PickUpItem::State::Generator;
  // The hum is attached as a looping source; adding it here does not start it by a call.
  auto& source = o.addComponent<engine::AudioSource>(interaction_clips::generatorHum());
  source.setLoop(true);
  source.setSpatialBlend(1);
  o.addComponent<GeneratorHandler>();
  addView(o, scene_views::kGenerator);
  addOutline(o);
}

void addFuseBox(engine::GameObject& o) {
  o.addComponent<PickUpItem>().item = PickUpItem::State::FuseBox;
  auto& box = o.addComponent<FuseBoxHandler>();
  // The fuse is a child found by name. If the map has none, box.fuse stays unset.
  if (engine::Transform* fuse = o.transform().find("Fuse")) box.fuse = &fuse->gameObject();
  addView(o, scene_views::kFuseBox);
  addOutline(o);
}

void addScanner(engine::GameObject& o) {
  // The scanner gets no PickUpItem and no outline, since the interaction handler reaches it by its
  // tag instead of an item kind.
  o.addComponent<ScannerHandler>();
  o.addComponent<Scanner>();
  o.addComponent<InteractiveItem>().itemType = InteractiveItem::Item::Scanner;
  addView(o, scene_views::kScanner);
}

}  // namespace

void attachInteractable(const map::PlacedObject& placed) {
  switch (placed.kind) {
    case PlacedKind::Door:
      addDoor(placed);
      break;
    case PlacedKind::WoodenPlanks:
      addPlanks(placed);
      break;
    case PlacedKind::Drawer:
      addDrawer(placed);
      break;
    case PlacedKind::Generator:
      addGenerator(placed.object);
      break;
    case PlacedKind::FuseBox:
      addFuseBox(placed.object);
      break;
    case PlacedKind::CardScanner:
      addScanner(placed.object);
      break;
    // These kinds get no components here. They are listed instead of caught by a default, so the
    // compiler can warn when a new kind is not handled.
    case PlacedKind::HideSpot:
    case PlacedKind::TeacherDesk:
    case PlacedKind::Furniture:
      break;
  }
}

void installInteractables(map::MapLoader& loader) {
  loader.setOnPlaced(attachInteractable);
}

// An unknown name is left alone. The wrapper is stored under the same name, so code that spawns
// the template needs no change.
void addInteractionToTemplate(engine::TemplateLibrary& templates, const std::string& name) {
  const engine::TemplateRecipe* found = templates.find(name);
  if (!found) return;
  // The earlier recipe is captured by value, so the wrapper does not depend on a pointer into the
  // library whose entry is being replaced.
  templates.add(name, [recipe = *found](engine::GameObject& root) {
    recipe(root);
    // The check keeps a single dispatcher when a template is wrapped twice or its recipe already
    // adds one.
    if (!root.getComponent<InteractionHandler>()) root.addComponent<InteractionHandler>();
  });
}

}  // namespace kh::game
