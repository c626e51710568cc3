#pragma once
// Base of the game's process-wide components. "Process-wide" means one per World: several Worlds
// (peers) share a process in tests and headless matches, and each finds only its own instance.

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

  // The instance of `world`: the registered one, else one found in the loaded scenes, else a
  // new object named after the type.
  static T& instance(engine::World& world) {
    if (T* existing = world.singleton<T>()) return *existing;
    if (T* found = world.findObjectOfType<T>()) {
      adopt(world, *found);
      return *found;
    }
    engine::GameObject& object = world.createObject(T::kObjectName);
    T& created = object.template addComponent<T>();
    // Inside a scene construction awake runs later; register now so that it finds itself.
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
  static void adopt(engine::World& world, T& instance) {
    world.setSingleton<T>(&instance);
    world.dontDestroyOnLoad(instance.gameObject());
  }

  bool duplicate_ = false;
};

}  // namespace kh::game
