#pragma once
// Gives a map's placed objects their behaviour: doors and drawers their handlers under one
// DoorsController per map, the planks, generator and fuse box their item kind, the machinery and
// the planks their scene views, and everything the player can tap its outline. Also puts the
// interaction dispatcher on the player character and the item behaviour on the item templates.

#include <string>

#include "engine/audio/audio_clip.h"
#include "engine/core/world.h"
#include "game/world/map/map_loader.h"

namespace kh::game {

// The clips the handlers play (a client maps them to its sounds by name).
namespace interaction_clips {
engine::AudioClipPtr doorOpen();
engine::AudioClipPtr doorClose();
engine::AudioClipPtr doorLocked();
engine::AudioClipPtr drawerOpen();
engine::AudioClipPtr drawerClose();
engine::AudioClipPtr generatorHum();
engine::AudioClipPtr alarmTicking();
engine::AudioClipPtr alarm();
}  // namespace interaction_clips

// How far a drawer slides out: far enough that what lies in it clears the chest.
inline constexpr float kDrawerSlide = 0.4f;

// Sets the loader's placed-object callback (it holds one; this replaces any other).
void installInteractables(map::MapLoader& loader);
// What the callback does for one placed object; for loaders a caller drives itself.
void attachInteractable(const map::PlacedObject& placed);

// Wraps the named character template so that every copy carries the interaction dispatcher.
void addInteractionToTemplate(engine::TemplateLibrary& templates, const std::string& name);

}  // namespace kh::game
