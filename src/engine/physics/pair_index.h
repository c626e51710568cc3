#pragma once
// An open-addressing table from a pair key to the pair's record, for the lookup that contact
// collection makes for every touching pair every step. Keys are never 0 (collider ids start at
// 1, so the high half is set); 0 marks a free slot. Erasing shifts later entries of the run
// back, so no tombstones build up over a long match.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kh::engine::physics {

template <class Value>
class PairIndex {
 public:
  Value* find(std::uint64_t key) const {
    if (size_ == 0) return nullptr;
    for (std::size_t i = home(key);; i = next(i)) {
      const Slot& s = slots_[i];
      if (s.key == key) return s.value;
      if (s.key == 0) return nullptr;
    }
  }

  // Adds the key, or points an existing one at the new value.
  void insert(std::uint64_t key, Value* value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = home(key);
    while (slots_[i].key != 0 && slots_[i].key != key) i = next(i);
    if (slots_[i].key == 0) ++size_;
    slots_[i] = {key, value};
  }

  void erase(std::uint64_t key) {
    if (size_ == 0) return;
    std::size_t hole = home(key);
    while (slots_[hole].key != key) {
      if (slots_[hole].key == 0) return;
      hole = next(hole);
    }
    --size_;
    // Pull back every later entry of the run that may not sit past the hole.
    for (std::size_t i = next(hole); slots_[i].key != 0; i = next(i)) {
      const std::size_t want = home(slots_[i].key);
      const bool reachable = hole <= i ? (want <= hole || want > i) : (want <= hole && want > i);
      if (!reachable) continue;
      slots_[hole] = slots_[i];
      hole = i;
    }
    slots_[hole] = {};
  }

  void clear() {
    slots_.assign(slots_.size(), Slot{});
    size_ = 0;
  }

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t key = 0;
    Value* value = nullptr;
  };

  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t capacity = old.empty() ? 64 : old.size() * 2;
    slots_.assign(capacity, Slot{});
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
    size_ = 0;
    for (const Slot& s : old)
      if (s.key != 0) insert(s.key, s.value);
  }

  std::vector<Slot> slots_;
  unsigned shift_ = 64;
  std::size_t size_ = 0;
};

}  // namespace kh::engine::physics
