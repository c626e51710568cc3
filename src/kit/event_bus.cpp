/*
 * Delivers named events to handlers in the order they subscribed. The bus owns the shared State
 * and each Subscription only locks it when needed, so a handle may outlive the bus. A handler can
 * subscribe, unsubscribe or raise again during a raise: removal just empties its slot, and empty
 * slots are erased once no raise of that name is running.
 */
#include "kit/event_bus.h"

#include <algorithm>
#include <map>

namespace kh::kit {

struct Subscription::State {
  struct Slot {
    std::uint64_t id;
    EventHandler handler;  // empty once removed
  };
  struct Channel {
    std::vector<Slot> slots;
    // Depth of running raises of this channel. Slots may be erased only at zero, because raise
    // walks them by index.
    int raising = 0;
  };
  std::map<std::string, Channel, std::less<>> channels;
  // Ids start at 1 and are unique across all channels, which leaves 0 to mean no subscription.
  std::uint64_t lastId = 0;

  // A handle knows only its id, so all channels are searched; an unknown id changes nothing.
  void remove(std::uint64_t id) {
    for (auto it = channels.begin(); it != channels.end(); ++it) {
      for (auto& slot : it->second.slots) {
        if (slot.id != id) continue;
        slot.handler = nullptr;
        // compact may erase both the slot and its channel, so the loops must not go on after it.
        if (it->second.raising == 0) compact(it);
        return;
      }
    }
  }
  void compact(std::map<std::string, Channel, std::less<>>::iterator it) {
    std::erase_if(it->second.slots, [](const Slot& s) { return !s.handler; });
    // Dropping empty channels keeps names that are no longer used from piling up in the map.
    if (it->second.slots.empty()) channels.erase(it);
  }
};

Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Ends the subscription held so far, so assigning over a live handle unsubscribes it. The
    // self-check keeps a self-move from doing the same.
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void Subscription::reset() {
  if (auto state = state_.lock(); state && id_ != 0) state->remove(id_);
  state_.reset();
  id_ = 0;
}

bool Subscription::active() const {
  auto state = state_.lock();
  if (!state || id_ == 0) return false;
  for (auto& [name, channel] : state->channels)
    for (auto& slot : channel.slots)
      if (slot.id == id_) return static_cast<bool>(slot.handler);
  return false;
}

EventBus::EventBus(engine::World& world)
    : WorldSystem(world), state_(std::make_shared<Subscription::State>()) {}

EventBus::~EventBus() = default;

Subscription EventBus::subscribe(std::string name, EventHandler handler) {
  // An empty handler marks a removed slot, so one is never stored; the caller gets an inactive
  // handle.
  if (!handler) return {};
  const std::uint64_t id = ++state_->lastId;
  state_->channels[std::move(name)].slots.push_back({id, std::move(handler)});
  return Subscription(state_, id);
}

void EventBus::raise(std::string_view name, const EventArgs& args) {
  // Keeps the state alive if a handler tears the World's bus down mid-raise.
  auto state = state_;
  auto it = state->channels.find(name);
  if (it == state->channels.end()) return;
  // The reference stays valid throughout: map nodes do not move when other names are added, and
  // this channel is not erased while it is raising.
  auto& channel = it->second;
  ++channel.raising;
  // Fixed at the start, so a handler added during the raise first runs at the next one: with two
  // slots, a third added by the first is not called now.
  const std::size_t count = channel.slots.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Copied: the handler may subscribe and grow the vector under us.
    if (EventHandler handler = channel.slots[i].handler) handler(args);
  }
  // In a nested raise the depth drops from 2 to 1 and nothing is erased; the outermost raise does
  // the cleanup.
  if (--channel.raising == 0) state->compact(state->channels.find(name));
}

bool EventBus::hasSubscribers(std::string_view name) const {
  auto it = state_->channels.find(name);
  if (it == state_->channels.end()) return false;
  // During a raise a channel can hold nothing but emptied slots, so its existence alone does not
  // prove a subscriber.
  return std::any_of(it->second.slots.begin(), it->second.slots.end(),
                     [](const auto& s) { return static_cast<bool>(s.handler); });
}

}  // namespace kh::kit
