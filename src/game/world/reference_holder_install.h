#pragma once
// Gives every map scene its scene reference hub.

#include "game/world/map/map_loader.h"

namespace kh::game {

// Hooks the loader's loaded-map callback: each map it builds gets a "ReferenceHolder" object
// with the hub, filled with the map's lists, volumes and positions, and under it an inactive
// notification line "NotiText" and an inactive help panel "HelpPanel" with its text. The loader
// holds one such callback and has no getter, so the hub cannot find one set before it: pass
// that one as `next`, and it runs after the hub is made (it can already read the hub from the
// loaded map's "ReferenceHolder" object).
// Installing more than one callback later means passing this chain on in the same way.
void installReferenceHolder(map::MapLoader& loader, map::MapLoader::LoadedCallback next = {});

// The hub of a freshly loaded map, made as the installed callback does; for loaders a caller
// drives itself.
class ReferenceHolder;
ReferenceHolder& createReferenceHolder(engine::World& world, map::LoadedMap& loaded);

}  // namespace kh::game
