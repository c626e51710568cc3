#pragma once
// Puts the player's equipment on the character template and the map scenes: the kit's inventory
// and firearm with the three firearms, the InventoryManager, footsteps, the flashlight (under the
// camera, on the owning peer only, switched off at start) and the death camera; the assault
// rifle's pick-up template beside the pistol's; and the flicker of every lamp of a map.

#include <string>

#include "engine/core/world.h"

namespace kh::game {

inline constexpr const char* kDeathCamTemplate = "DeathCam";
// What the flashlight holds at the start of a life: one battery.
inline constexpr float kStartBattery = 100;

// Wraps the named character template so that every copy carries the equipment.
void addEquipmentToTemplate(engine::TemplateLibrary& templates, const std::string& name);
// The assault rifle's pick-up (made like the pistol's, if that exists) and the death camera.
void registerEquipmentTemplates(engine::TemplateLibrary& templates);

}  // namespace kh::game
