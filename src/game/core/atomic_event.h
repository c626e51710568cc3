#pragma once
// A list of subscribers that is replaced as a whole on every subscribe and unsubscribe
// (compare-and-swap), so either may happen from any code path, even from inside a call, without
// a lock. A call runs the subscribers of the list as it was when the call began.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kh::game {

template <class... Args>
class AtomicEvent {
 public:
  using Handler = std::function<void(Args...)>;
  using Token = std::uint64_t;

  AtomicEvent() = default;
  AtomicEvent(const AtomicEvent&) = delete;
  AtomicEvent& operator=(const AtomicEvent&) = delete;

  // Returns the token that unsubscribes this handler; 0 for an empty handler (not added).
  Token subscribe(Handler handler) {
    if (!handler) return 0;
    const Token token = next_.fetch_add(1) + 1;
    replace([&](List& list) { list.push_back({token, handler}); });
    return token;
  }

  void unsubscribe(Token token) {
    if (token == 0) return;
    replace(
        [&](List& list) { std::erase_if(list, [&](const Entry& e) { return e.token == token; }); });
  }

  bool hasSubscribers() const {
    auto list = list_.load();
    return list && !list->empty();
  }

  void invoke(Args... args) const {
    auto list = list_.load();
    if (!list) return;
    for (const Entry& entry : *list) entry.handler(args...);
  }

 private:
  struct Entry {
    Token token;
    Handler handler;
  };
  using List = std::vector<Entry>;

  template <class Edit>
  void replace(Edit edit) {
    std::shared_ptr<const List> seen = list_.load();
    for (;;) {
      auto next = seen ? std::make_shared<List>(*seen) : std::make_shared<List>();
      edit(*next);
      std::shared_ptr<const List> desired = std::move(next);
      if (list_.compare_exchange_weak(seen, desired)) return;
    }
  }

  std::atomic<std::shared_ptr<const List>> list_;
  std::atomic<Token> next_{0};
};

}  // namespace kh::game
