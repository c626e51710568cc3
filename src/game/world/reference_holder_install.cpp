#include "game/world/reference_holder_install.h"

#include <utility>

#include "engine/ui/graphics.h"
#include "game/world/reference_holder.h"

namespace kh::game {

ReferenceHolder& createReferenceHolder(engine::World& world, map::LoadedMap& loaded) {
  engine::Transform* parent = loaded.root ? &loaded.root->transform() : nullptr;
  engine::GameObject& object = world.createObject("ReferenceHolder", parent);
  ReferenceHolder& hub = object.addComponent<ReferenceHolder>();
  hub.assignReferences(loaded.references);
  engine::GameObject& line = world.createObject("NotiText", &object.transform());
  engine::Text& text = line.addComponent<engine::Text>();
  text.setRichText(true);
  // Lines that only tell: a press on them goes to what lies below.
  text.setRaycastTarget(false);
  line.setActive(false);
  hub.notiText = &text;
  // The help panel is the parent of its text; the panel is what shows and hides.
  engine::GameObject& panel = world.createObject("HelpPanel", &object.transform());
  engine::GameObject& help = world.createObject("helpMsgTxt", &panel.transform());
  hub.helpMsgTxt = &help.addComponent<engine::Text>();
  hub.helpMsgTxt->setRaycastTarget(false);
  panel.setActive(false);
  return hub;
}

void installReferenceHolder(map::MapLoader& loader, map::MapLoader::LoadedCallback next) {
  // The closure takes over `next` because the loader runs it long after this call has returned; an
  // empty one is skipped.
  loader.setOnLoaded([next = std::move(next)](engine::World& world, const map::MapData& data,
                                              map::LoadedMap& loaded) {
    createReferenceHolder(world, loaded);
    if (next) next(world, data, loaded);
  });
}

}  // namespace kh::game
