#include "game/player/equipment_install.h"

#include "engine/audio/audio_source.h"
#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "game/actors/sync_player.h"
#include "game/player/camera_effects.h"
#include "game/player/flash_light_manager.h"
#include "game/player/footstep_handler.h"
#include "game/player/inventory_manager.h"
#include "game/world/pick_up_item.h"
#include "kit/firearm.h"
#include "kit/inventory.h"

namespace kh::game {

namespace {

std::vector<engine::AudioClipPtr> stepClips(const std::string& surface, int count) {
  std::vector<engine::AudioClipPtr> clips;
  for (int i = 0; i < count; ++i)
    clips.push_back(engine::makeAudioClip("Step" + surface + std::to_string(i), 0.25));
  return clips;
}

void addEquipment(engine::GameObject& root) {
  engine::World& world = root.world();
  root.addComponent<kit::Inventory>();
  auto& firearm = root.addComponent<kit::Firearm>();
  for (const kit::ItemType* type :
       {&equipment::assaultRifle(), &equipment::pistol(), &equipment::shotgun()})
    firearm.addFirearm(equipment::statsOf(*type));

  // The hand stones leave from.
  auto& hand = world.createObject("ThrowPoint", &root.transform());
  hand.transform().setLocalPosition({0.25f, 1.4f, 0.4f});
  auto& inventory = root.addComponent<InventoryManager>();
  inventory.throwTransform = &hand;

  auto& steps = root.addComponent<FootstepHandler>();
  steps.footstepSounds = stepClips("Floor", 4);
  for (const char* surface : {"Stairs", "Wood"})
    steps.surfaceSounds[surface] = stepClips(surface, 3);

  root.addComponent<CameraManager>().deathCam = kDeathCamTemplate;

  // The flashlight looks where the camera looks; only the owning peer has the camera.
  if (engine::Transform* anchor = root.transform().find("CameraAnchor")) {
    auto& torch = world.createObject("FlashLight", anchor);
    auto& light = torch.addComponent<engine::Light>(engine::Light::Kind::Spot);
    light.setIntensity(5);
    light.setRange(15);
    light.setSpotAngle(50);
    light.setColor({1, 0.96f, 0.85f, 1});
    // Asked for, so the beam keeps its shadows where a lamp of the house asks for them too.
    light.setShadows(engine::Light::Shadows::Hard);
    torch.addComponent<engine::AudioSource>();
    auto& manager = torch.addComponent<FlashLightManager>();
    manager.light = &light;
    manager.batteryLife = kStartBattery;
    torch.setActive(false);
  }
}

}  // namespace

void addEquipmentToTemplate(engine::TemplateLibrary& templates, const std::string& name) {
  const engine::TemplateRecipe* found = templates.find(name);
  if (!found) return;
  templates.add(name, [recipe = *found](engine::GameObject& root) {
    recipe(root);
    if (!root.getComponent<InventoryManager>()) addEquipment(root);
  });
}

void registerEquipmentTemplates(engine::TemplateLibrary& templates) {
  const std::string rifle = equipment::assaultRifle().name;
  if (const engine::TemplateRecipe* pistol = templates.find(equipment::pistol().name);
      pistol && !templates.contains(rifle)) {
    templates.add(rifle, [recipe = *pistol](engine::GameObject& root) {
      recipe(root);
      if (auto* item = root.getComponent<PickUpItem>())
        item->item = PickUpItem::State::AssaultRifle;
    });
  }
  templates.add(kDeathCamTemplate,
                [](engine::GameObject& root) { root.addComponent<engine::Camera>().setDepth(10); });
}

}  // namespace kh::game
