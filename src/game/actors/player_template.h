#pragma once
// The player character template: what the spawner instantiates for every player on every peer.
//
// "Player" (tag "Player", layer "Character"): network view, capsule collider, locomotion, health,
// respawner, transform synchroniser, character network monitor, keyboard and stick input,
// animator and SyncPlayer; children "Model" (the skin models "Skin0".."Skin6", only the first
// active) and "CameraAnchor" (camera and camera controller, active on the owning peer only).

#include "engine/core/world.h"

namespace kh::game {

inline constexpr int kSkinCount = 7;

void registerPlayerTemplates(engine::TemplateLibrary& templates);

}  // namespace kh::game
