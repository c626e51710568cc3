/*
 * Exercises the event bus that belongs to a World: handlers subscribe by name, raise calls them
 * synchronously with a list of typed values, and the returned Subscription controls how long a
 * handler stays registered. The tests log the calls into vectors, so they pin the order of
 * delivery as well as the content.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/event_bus.h"

using namespace kh;

TEST(EventBus, DeliversNamedNotificationsWithTheirPayload) {
  engine::World world;
  auto& bus = kit::EventBus::of(world);
  EXPECT_EQ(&bus, &kit::EventBus::of(world)) << "one bus per World";
  std::vector<std::string> seen;
  auto entered =
      bus.subscribe(std::string(kit::kOnPlayerEnteredRoom), [&](const kit::EventArgs& a) {
        // eventArg gives a null pointer when the stored type differs from the one asked for.
        // Argument 0 holds the int 3, so the float query below finds nothing and the text stays
        // "entered 3 Player".
        const int* actor = kit::eventArg<int>(a, 0);
        const std::string* name = kit::eventArg<std::string>(a, 1);
        seen.push_back("entered " + (actor ? std::to_string(*actor) : "?") + " " +
                       (name ? *name : "?") + (kit::eventArg<float>(a, 0) ? " float" : ""));
      });
  auto left = bus.subscribe(std::string(kit::kOnPlayerLeftRoom), [&](const kit::EventArgs& a) {
    seen.push_back("left " + std::to_string(a.size()));
  });

  bus.raise(kit::kOnPlayerEnteredRoom, {3, std::string("Player")});
  bus.raise(kit::kOnPlayerLeftRoom);
  bus.raise("Unheard", {1});
  EXPECT_EQ(seen, (std::vector<std::string>{"entered 3 Player", "left 0"}));

  // Another World has its own bus.
  engine::World other;
  kit::EventBus::of(other).raise(kit::kOnPlayerLeftRoom);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(EventBus, SubscriptionsMayChangeDuringARaise) {
  engine::World world;
  auto& bus = kit::EventBus::of(world);
  std::vector<std::string> calls;
  // Declared before any handler exists, so that the first handler can capture and reset them by
  // reference.
  kit::Subscription first, second, late;
  first = bus.subscribe("E", [&](const kit::EventArgs&) {
    calls.push_back("first");
    // The handler goes on using its captures after this reset, so the bus must keep a running
    // handler alive until it returns.
    first.reset();   // itself
    second.reset();  // one not yet called in this raise
    if (!late.active())
      late = bus.subscribe("E", [&](const kit::EventArgs&) { calls.push_back("late"); });
  });
  second = bus.subscribe("E", [&](const kit::EventArgs&) { calls.push_back("second"); });
  auto third = bus.subscribe("E", [&](const kit::EventArgs&) { calls.push_back("third"); });

  bus.raise("E");
  // The cancelled second handler is skipped at once, while the one added during the raise waits
  // for the next raise.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
  calls.clear();
  bus.raise("E");
  EXPECT_EQ(calls, (std::vector<std::string>{"third", "late"}));

  // A nested raise of the same name runs every live handler once more.
  calls.clear();
  auto nested = bus.subscribe("F", [&](const kit::EventArgs&) {
    calls.push_back("F");
    bus.raise("E");
  });
  bus.raise("F");
  EXPECT_EQ(calls, (std::vector<std::string>{"F", "third", "late"}));

  third.reset();
  late.reset();
  EXPECT_FALSE(bus.hasSubscribers("E"));
}

TEST(EventBus, SubscriptionOutlivingItsWorldIsHarmless) {
  kit::Subscription kept;
  {
    engine::World world;
    kept = kit::EventBus::of(world).subscribe("E", [](const kit::EventArgs&) {});
    EXPECT_TRUE(kept.active());
  }
  // Destroying the World deactivates the handle, and resetting it afterwards must not touch the
  // destroyed bus.
  EXPECT_FALSE(kept.active());
  kept.reset();
}
