#pragma once
// Small dense integer ids for C++ types, one sequence per family, handed out on first use: cheap
// keys for per-World and per-object tables on hot paths, where comparing or hashing type_info
// names costs too much. An id holds for the life of the process only; never save or send one.

#include <atomic>
#include <cstdint>

namespace kh::engine {

template <class Family>
class TypeIds {
 public:
  // The id of T in this family: 0, 1, 2... in order of first use, the same on every thread.
  template <class T>
  static std::uint32_t of() {
    static const std::uint32_t id = next_.fetch_add(1, std::memory_order_relaxed);
    return id;
  }

 private:
  // Constant-initialised, so ids handed out during static initialisation are sound too.
  inline static std::atomic<std::uint32_t> next_{0};
};

}  // namespace kh::engine
