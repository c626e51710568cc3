#pragma once
// A list of callbacks that can be added and removed while it is being raised.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace kh::engine {

template <class... Args>
class Signal {
 public:
  using Id = std::uint64_t;
  Id add(std::function<void(Args...)> fn) {
    slots_.push_back({++lastId_, std::move(fn)});
    return lastId_;
  }
  void remove(Id id) {
    for (auto& slot : slots_)
      if (slot.id == id) slot.fn = nullptr;
  }
  void clear() {
    for (auto& slot : slots_) slot.fn = nullptr;
  }
  void operator()(Args... args) {
    // Index loop: callbacks may add slots while we run; removed slots are only erased by the
    // outermost raise, so a nested raise never shifts the slots under an outer loop.
    ++depth_;
    std::size_t count = slots_.size();
    for (std::size_t i = 0; i < count; ++i)
      if (auto fn = slots_[i].fn) fn(args...);
    if (--depth_ == 0) std::erase_if(slots_, [](const Slot& s) { return !s.fn; });
  }
  bool empty() const {
    for (auto& slot : slots_)
      if (slot.fn) return false;
    return true;
  }

 private:
  struct Slot {
    Id id;
    std::function<void(Args...)> fn;
  };
  std::vector<Slot> slots_;
  Id lastId_ = 0;
  int depth_ = 0;
};

}  // namespace kh::engine
