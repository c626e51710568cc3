#pragma once
// Named notifications within one World ("OnPlayerEnteredRoom" with the player and the character
// object, for example). Payloads are positional arguments of any type. Subscribing or
// unsubscribing inside a handler is safe: a handler added during a raise is first called by the
// next raise, and a handler removed during a raise is not called again, not even later in it.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/world.h"

namespace kh::kit {

using EventArgs = std::vector<std::any>;
using EventHandler = std::function<void(const EventArgs&)>;

// The argument at `index` if it holds a T, else null.
template <class T>
const T* eventArg(const EventArgs& args, std::size_t index) {
  return index < args.size() ? std::any_cast<T>(&args[index]) : nullptr;
}

class EventBus;

// Ends its subscription when it goes (or on reset); harmless after the bus is gone.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset();
  bool active() const;

 private:
  friend class EventBus;
  struct State;
  Subscription(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  std::weak_ptr<State> state_;
  std::uint64_t id_ = 0;
};

class EventBus : public engine::WorldSystem {
 public:
  explicit EventBus(engine::World& world);
  ~EventBus() override;

  // The bus of a World, created on first use.
  static EventBus& of(engine::World& world) { return world.requireSystem<EventBus>(); }

  [[nodiscard]] Subscription subscribe(std::string name, EventHandler handler);
  void raise(std::string_view name, const EventArgs& args = {});
  bool hasSubscribers(std::string_view name) const;

 private:
  std::shared_ptr<Subscription::State> state_;
};

// Names the game's spawner raises.
inline constexpr std::string_view kOnPlayerEnteredRoom = "OnPlayerEnteredRoom";
inline constexpr std::string_view kOnPlayerLeftRoom = "OnPlayerLeftRoom";

}  // namespace kh::kit
