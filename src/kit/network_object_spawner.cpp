#include "kit/network_object_spawner.h"

namespace kh::kit {

NetworkObjectSpawner::NetworkObjectSpawner(engine::World& world) : WorldSystem(world) {
  attach();
}

NetworkObjectSpawner::~NetworkObjectSpawner() = default;

void NetworkObjectSpawner::attach() {
  // The network system may be added after this one; pick its client up when it appears.
  registration_.attach(networkClient(world()), this);
}

void NetworkObjectSpawner::onNetworkDispatch() {
  attach();
}

engine::GameObject* NetworkObjectSpawner::objectFor(int viewId) const {
  auto it = objects_.find(viewId);
  return it == objects_.end() ? nullptr : it->second.get();
}

std::size_t NetworkObjectSpawner::liveObjectCount() const {
  std::size_t count = 0;
  for (auto& [viewId, ref] : objects_)
    if (ref && !ref->destroyed()) ++count;
  return count;
}

void NetworkObjectSpawner::onInstantiate(const relay::NetworkObject& object) {
  if (object.viewId <= 0) return;
  if (auto* existing = objectFor(object.viewId); existing && !existing->destroyed()) return;
  engine::World& w = world();
  engine::World::Scope scope(w);
  engine::GameObject* made = nullptr;
  {
    // Components wake once the identity is on, so their awake already sees their view id.
    engine::World::Construction construction(w);
    made = w.instantiate(
        object.templateName, {object.position.x, object.position.y, object.position.z},
        {object.rotation.x, object.rotation.y, object.rotation.z, object.rotation.w});
    if (!made) return;  // unknown template: logged by the World
    if (auto* identity = made->getComponent<NetworkIdentity>())
      identity->setViewId(object.viewId);
    else
      made->addComponent<NetworkIdentity>().setViewId(object.viewId);
    auto& info = made->addComponent<NetworkObjectInfo>();
    info.templateName = object.templateName;
    info.creatorActor = object.creatorActor;
    info.roomObject = object.roomObject;
    info.data = object.data;
  }
  objects_[object.viewId] = engine::Ref<engine::GameObject>(made);
}

void NetworkObjectSpawner::onNetworkObjectDestroyed(int viewId) {
  auto it = objects_.find(viewId);
  if (it == objects_.end()) return;
  if (auto* object = it->second.get()) world().destroy(*object);
  objects_.erase(it);
}

void NetworkObjectSpawner::onLeftRoom() {
  // The room's objects belong to the room; leaving it takes them away on this peer.
  for (auto& [viewId, ref] : objects_)
    if (auto* object = ref.get()) world().destroy(*object);
  objects_.clear();
}

}  // namespace kh::kit
