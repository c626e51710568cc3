#pragma once
// Base of the game's process-wide components. "Process-wide" means one per World: several Worlds
// (peers) share a process in tests and headless matches, and each finds only its own instance.
// The scenes that need one create it when they are set up (create); reading one that no scene
// created is an error, never a silent creation.

#include <stdexcept>
#include <string>

#include "engine/core/object.h"
#include "engine/core/world.h"

namespace kh::game {

// T derives from Singleton<T> and names its scene object with `static constexpr const char*
// kObjectName`.
template <class T>
class Singleton : public engine::Component {
 public:
  // The instance of the running World (World::current()).
  static T& instance() {
    engine::World* world = engine::World::current();
    if (!world) throw std::logic_error(std::string(T::kObjectName) + "::Instance outside a World");
    return instance(*world);
  }

  // The instance of `world`: the registered one, else one of the loaded scenes that has not woken
  // yet. std::logic_error naming the type when the World has none.
  static T& instance(engine::World& world) {
    if (T* found = find(world)) return *found;
    throw std::logic_error(std::string(T::kObjectName) +
                           ": this World has none; the scene that uses it creates it when it is "
                           "set up");
  }

  // Scene set-up: the instance of `world`, made as a new object named after the type when there
  // is none. Registered at once, also inside a scene construction, so that the components built
  // after it find it in their awake.
  static T& create(engine::World& world) {
    if (T* found = find(world)) return *found;
    engine::GameObject& object = world.createObject(T::kObjectName);
    T& created = object.template addComponent<T>();
    if (!world.singleton<T>()) adopt(world, created);
    return created;
  }

  // The instance of `world` if there is one; never creates it (for paths that run while a
  // World is being torn down).
  static T* existing(engine::World& world) { return world.singleton<T>(); }

  // True when this component is its World's instance (not a duplicate about to go).
  bool isInstance() const { return world().template singleton<T>() == this; }

  void awake() override {
    engine::World& w = world();
    T* current = w.template singleton<T>();
    if (current && current != this) {
      // A later scene brought a second copy: the first one wins.
      duplicate_ = true;
      w.destroy(gameObject());
      return;
    }
    adopt(w, static_cast<T&>(*this));
  }

  void onDestroy() override { world().clearSingleton(static_cast<T*>(this)); }

 protected:
  bool isDuplicate() const { return duplicate_; }

 private:
  static T* find(engine::World& world) {
    if (T* existing = world.singleton<T>()) return existing;
    T* found = world.findObjectOfType<T>();
    if (found) adopt(world, *found);
    return found;
  }

  static void adopt(engine::World& world, T& instance) {
    world.setSingleton<T>(&instance);
    world.dontDestroyOnLoad(instance.gameObject());
  }

  bool duplicate_ = false;
};

}  // namespace kh::game
