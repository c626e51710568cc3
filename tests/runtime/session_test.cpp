/*
 * Checks that a session steps its worlds by the time its clock measured, keeps save folders on
 * disk between sessions and refuses unfit profile names. FakeClock makes frame lengths exact: it
 * moves only when the session sleeps or when FrameLog spends time inside update(). The transport
 * factory in the shared options returns a null pointer, so these sessions get no relay transport.
 */
#include <gtest/gtest.h>

#include <vector>

#include "game/core/device_services.h"
#include "runtime/session.h"
#include "support/temp_folder.h"

using namespace kh;

namespace {

// Time that passes only when the session waits for it, or when a frame's work spends it.
class FakeClock final : public runtime::Clock {
 public:
  double now() override { return now_; }
  void sleepUntil(double seconds) override {
    // A time already passed neither turns the clock back nor counts as a sleep, so a late frame
    // shows up as a missing wait.
    if (seconds > now_) {
      now_ = seconds;
      ++sleeps;
    }
  }
  void spend(double seconds) { now_ += seconds; }
  int sleeps = 0;

 private:
  double now_ = 1000;  // not the session's zero
};

// Records the length of every frame it sees and spends the clock's time as slow work would.
class FrameLog : public engine::Component {
 public:
  void update() override {
    // The length is noted before the work is spent, so the cost of one frame can only show in the
    // length of a later one.
    frames.push_back(world().time().unscaledDeltaTime);
    // One entry is used up per update. When the list is empty, frames cost nothing and `clock` is
    // not touched, so it may stay null.
    if (!work.empty()) {
      clock->spend(work.front());
      work.erase(work.begin());
    }
  }
  FakeClock* clock = nullptr;
  std::vector<double> work;
  std::vector<double> frames;
};

runtime::SessionOptions offlineOptions(const std::filesystem::path& dataDir,
                                       std::shared_ptr<runtime::Clock> clock = nullptr) {
  return {.dataDir = dataDir, .clock = std::move(clock), .transport = [] {
            return std::unique_ptr<relay::ClientTransport>();
          }};
}

}  // namespace

TEST(Session, StepsEveryWorldByTheTimeThatPassed) {
  kh::test::TempFolder data;
  auto clock = std::make_shared<FakeClock>();
  runtime::Session session(offlineOptions(data.path(), clock));
  auto& first = session.addWorld("first");
  auto& second = session.addWorld("second");
  auto& log = first.createObject("log").addComponent<FrameLog>();
  log.clock = clock.get();
  // The second frame's work overruns its frame; the fourth takes a little.
  log.work = {0.0, 0.1, 0.0, 0.005};

  for (int i = 0; i < 6; ++i) session.step();
  const double frame = 1.0 / 60;
  // The 0.1 s of work in the second frame is longer than 1/60 s, so the third frame lasts 0.1 s.
  // The 0.005 s spent in the fourth fits inside its frame and only shortens the next wait, so the
  // fifth is 1/60 s again.
  const std::vector<double> expected = {frame, frame, 0.1, frame, frame, frame};
  ASSERT_EQ(log.frames.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(log.frames[i], expected[i], 1e-9) << "frame " << i;
  // No wait after the long frame: the next one starts at once.
  EXPECT_EQ(clock->sleeps, 5);
  // Session time counts from its own zero, not from the clock's 1000, and both worlds must agree
  // with it exactly.
  EXPECT_DOUBLE_EQ(first.unscaledTime(), session.now());
  EXPECT_DOUBLE_EQ(second.unscaledTime(), session.now());

  session.run(1.0);
  EXPECT_GE(session.now(), 1.0);
  EXPECT_DOUBLE_EQ(first.unscaledTime(), session.now());
  EXPECT_TRUE(session.runUntil([&] { return session.now() >= 2.0; }, 5.0));
  // A condition that is never met ends at the timeout with false, and the worlds must still be
  // level with the session afterwards.
  EXPECT_FALSE(session.runUntil([] { return false; }, 0.5));
  EXPECT_DOUBLE_EQ(second.unscaledTime(), session.now());
}

TEST(Session, SaveFoldersLastFromOneSessionToTheNext) {
  kh::test::TempFolder data;
  {
    // The block destroys this session before the next one opens the same folder, so the 42 read
    // later has to come from what was saved.
    runtime::Session session(offlineOptions(data.path()));
    auto& world = session.addWorld("alice");
    EXPECT_EQ(session.saveFolder(0), data.path() / "alice");
    EXPECT_EQ(world.settings().persistentDataPath, (data.path() / "alice").string());
    auto& store = game::DeviceServices::of(world).saveStore();
    EXPECT_TRUE(store.saveInt("Coins", 42));
    EXPECT_TRUE(store.flush());
  }
  runtime::Session session(offlineOptions(data.path()));
  auto& alice = session.addWorld("alice");
  auto& bob = session.addWorld("bob");
  EXPECT_EQ(game::DeviceServices::of(alice).saveStore().loadInt("Coins", 0), 42);
  // A different profile in the same data folder gets the default 0, so saves are not shared
  // between profiles.
  EXPECT_EQ(game::DeviceServices::of(bob).saveStore().loadInt("Coins", 0), 0);
}

TEST(Session, RefusesProfilesThatAreNotPlainOrAreTaken) {
  kh::test::TempFolder data;
  runtime::Session session(offlineOptions(data.path()));
  session.addWorld("alice");
  EXPECT_THROW(session.addWorld("alice"), std::invalid_argument);
  EXPECT_THROW(session.addWorld("../outside"), std::invalid_argument);
  // This is where "../outside" would lead from the data folder. The name must be refused before a
  // folder is made there.
  EXPECT_FALSE(std::filesystem::exists(data.path().parent_path() / "outside"));
  // Neither refused call may leave a half-added world behind.
  EXPECT_EQ(session.worldCount(), 1);
}
