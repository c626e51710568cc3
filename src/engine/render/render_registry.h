#pragma once
// What a client draws from one World: the enabled renderers, lights and cameras of its active
// objects. Each component joins when it is enabled and leaves when it is disabled (its own flag,
// or its object deactivated) or destroyed, as colliders join the physics world, so drawing a
// frame and finding the main camera never look at any other object.
//
// A component destroyed during a frame stays listed until that frame's deferred destruction, so
// between frames (where a client draws) the lists are exact. Components of an object still under
// World::Construction join when the construction ends and they wake.

#include <vector>

#include "engine/core/world.h"

namespace kh::engine {

class Camera;
class Light;
class Renderer;

class RenderRegistry : public WorldSystem {
 public:
  explicit RenderRegistry(World& world) : WorldSystem(world) {}
  ~RenderRegistry() override;

  // The registry of a World in which any renderer, light or camera was ever enabled, else null.
  static RenderRegistry* of(const World& world) { return world.system<RenderRegistry>(); }

  // In no particular order: one that leaves takes the place of the last.
  const std::vector<Renderer*>& renderers() const { return renderers_; }
  const std::vector<Light*>& lights() const { return lights_; }
  // In the order they were enabled.
  const std::vector<Camera*>& cameras() const { return cameras_; }
  // The camera of an object tagged "MainCamera", else the one enabled first; null when none.
  // Skips cameras destroyed during this frame. Costs one look at each enabled camera.
  Camera* mainCamera() const;

  // Called by the components from onEnable, onDisable and their destructors.
  void join(Renderer& renderer);
  void join(Light& light);
  void join(Camera& camera);
  static void leave(Renderer& renderer);
  static void leave(Light& light);
  static void leave(Camera& camera);

 private:
  template <class T>
  void add(std::vector<T*>& list, T& item);
  template <class T>
  static void remove(std::vector<T*>& list, T& item, bool keepOrder);
  template <class T>
  static void release(std::vector<T*>& list);

  std::vector<Renderer*> renderers_;
  std::vector<Light*> lights_;
  std::vector<Camera*> cameras_;
};

}  // namespace kh::engine
