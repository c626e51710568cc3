/*
 * Keeps the lists of enabled renderers, lights and cameras, with each item storing its own
 * registry and list index. Joining appends, and leaving uses the stored index to avoid a search.
 * Both fields must change together with the list, or a later removal would take out the wrong
 * item.
 */
#include "engine/render/render_registry.h"

#include "engine/render/camera.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"

namespace kh::engine {

RenderRegistry::~RenderRegistry() {
  // The World destroys its objects before its systems, so these lists are normally empty.
  release(renderers_);
  // Clearing the back pointers lets a component that outlives the registry call leave() without
  // reaching freed memory.
  release(lights_);
  release(cameras_);
}

template <class T>
void RenderRegistry::add(std::vector<T*>& list, T& item) {
  // Joining twice keeps the first entry.
  if (item.renderIndex_ >= 0) return;
  item.renderRegistry_ = this;
  item.renderIndex_ = static_cast<std::int32_t>(list.size());
  list.push_back(&item);
}

template <class T>
void RenderRegistry::remove(std::vector<T*>& list, T& item, bool keepOrder) {
  if (item.renderIndex_ < 0) return;
  const auto index = static_cast<std::size_t>(item.renderIndex_);
  if (keepOrder) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    // Later items moved down one place, so their stored indices follow.
    for (std::size_t i = index; i < list.size(); ++i) {
      list[i]->renderIndex_ = static_cast<std::int32_t>(i);
    }
  } else {
    // The last item fills the gap: removing index 1 of 4 moves item 3 to index 1.
    list[index] = list.back();
    list[index]->renderIndex_ = static_cast<std::int32_t>(index);
    list.pop_back();
  }
  item.renderRegistry_ = nullptr;
  // Reset last, because when the item is itself the last one, the swap has just written its index
  // again.
  item.renderIndex_ = -1;
}

template <class T>
void RenderRegistry::release(std::vector<T*>& list) {
  for (T* item : list) {
    item->renderRegistry_ = nullptr;
    item->renderIndex_ = -1;
  }
  list.clear();
}

void RenderRegistry::join(Renderer& renderer) {
  add(renderers_, renderer);
}
void RenderRegistry::join(Light& light) {
  add(lights_, light);
}
void RenderRegistry::join(Camera& camera) {
  add(cameras_, camera);
}

void RenderRegistry::leave(Renderer& renderer) {
  if (RenderRegistry* registry = renderer.renderRegistry_) {
    remove(registry->renderers_, renderer, false);
  }
}
void RenderRegistry::leave(Light& light) {
  if (RenderRegistry* registry = light.renderRegistry_) {
    remove(registry->lights_, light, false);
  }
}
// Cameras keep their order: "the one enabled first" is the fallback main camera.
void RenderRegistry::leave(Camera& camera) {
  if (RenderRegistry* registry = camera.renderRegistry_) {
    remove(registry->cameras_, camera, true);
  }
}

Camera* RenderRegistry::mainCamera() const {
  Camera* first = nullptr;
  for (Camera* camera : cameras_) {
    if (!camera->isActiveAndEnabled() || camera->gameObject().destroyed()) continue;
    if (camera->gameObject().compareTag(Camera::kMainCameraTag)) return camera;
    if (!first) first = camera;
  }
  return first;
}

}  // namespace kh::engine
