/*
 * Drives the house advertising service and the failing one through start, load, show and close,
 * and compares the events they report. Callbacks go through a post function, which Recorder turns
 * into a queue that the test empties itself. A test therefore makes its requests first, then runs
 * the queue, then compares the events in order. The advertisements come from the shipped folder or
 * from an ads.json written to a temporary one.
 */
#include <gtest/gtest.h>

#include <deque>

#include "device/advertising.h"
#include "test_support.h"

namespace kh::device {
namespace {

using test::readText;
using test::writeText;

const std::filesystem::path kShipped =
    std::filesystem::path(KEYHOUSE_SOURCE_DIR) / "assets" / "ads";

// Posted events, run when the test says; records what each format reported.
struct Recorder {
  std::deque<std::function<void()>> queue;
  std::vector<std::string> events;

  // The function keeps a pointer to this recorder, so the recorder must outlive the service and
  // stay where it is. The tests declare it before the service, which makes it the last of the two
  // to be destroyed.
  AdvertisingService::PostFunction post() {
    return [this](std::function<void()> work) { queue.push_back(std::move(work)); };
  }
  void run() {
    while (!queue.empty()) {
      // Work leaves the queue before it runs, so a callback may post more; the loop runs that in
      // the same pass.
      auto work = std::move(queue.front());
      queue.pop_front();
      work();
    }
  }
  void listen(AdvertisingService& service, AdFormat format) {
    const std::string name(adFormatName(format));
    // Each callback gets its own copy of add, and with it the format's name, so nothing refers to
    // this function's locals after it returns. An event reads like "app_open loaded".
    auto add = [this, name](std::string what) { events.push_back(name + " " + what); };
    service.setEvents(format, {
                                  .loaded = [add] { add("loaded"); },
                                  .loadFailed = [add](const std::string&) { add("load failed"); },
                                  .opened = [add] { add("opened"); },
                                  .openFailed = [add](const std::string&) { add("open failed"); },
                                  .closed = [add] { add("closed"); },
                                  .rewarded = [add] { add("rewarded"); },
                              });
  }
  // Runs what is posted and returns the events since the last call.
  std::vector<std::string> take() {
    run();
    return std::exchange(events, {});
  }
};

// Builds one JSON entry. The id is put between quotes, but formats goes in as it stands, so it
// must already be JSON, such as ["interstitial"]. Neither is escaped.
std::string oneAd(const char* id, const char* formats) {
  return std::string(R"({"id": ")") + id + R"(", "formats": )" + formats +
         R"(, "title": "T", "text": "x", "action": "Go", "background": "#000000", "accent": "#FFFFFF"})";
}

TEST(AdvertisingTest, AppOpenLoadsShowsAndClosesWithEveryEventPosted) {
  Recorder recorder;
  HouseAdvertisingService service(kShipped, recorder.post());
  recorder.listen(service, AdFormat::AppOpen);
  // An optional tells a callback that has not run from one that reported false.
  std::optional<bool> started;
  service.initialise([&](bool ok, const std::string&) { started = ok; });
  EXPECT_FALSE(started.has_value());  // never from inside the call
  recorder.run();
  ASSERT_EQ(started, true);
  EXPECT_TRUE(service.problems().empty());

  service.load(AdFormat::AppOpen);
  // The outcome is only posted at this point; it reaches the listener when take runs the queue.
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"app_open loaded"}));
  service.show(AdFormat::AppOpen, "AppOpenAd");
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"app_open opened"}));
  ASSERT_TRUE(service.showing().has_value());
  EXPECT_FALSE(service.showing()->title.empty());
  service.close();
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"app_open closed"}));
  EXPECT_FALSE(service.showing().has_value());
  service.close();  // nothing on screen: no second closed
  EXPECT_TRUE(recorder.take().empty());
}

TEST(AdvertisingTest, EveryRequestThatCannotBeServedGetsItsFailure) {
  test::TempFolder folder;
  writeText(folder.path() / "ads.json", "{\"ads\": [" + oneAd("a", R"(["interstitial"])") + "]}");
  Recorder recorder;
  HouseAdvertisingService service(folder.path(), recorder.post());
  recorder.listen(service, AdFormat::Interstitial);
  recorder.listen(service, AdFormat::Rewarded);

  service.load(AdFormat::Interstitial);       // not started yet
  service.show(AdFormat::Interstitial, "x");  // nothing loaded
  EXPECT_EQ(recorder.take(),
            (std::vector<std::string>{"interstitial load failed", "interstitial open failed"}));

  // Starting without a callback is allowed. The queue is not run before the next requests, so they
  // rely on the service being ready as soon as this call returns.
  service.initialise({});
  service.load(AdFormat::Rewarded);  // no advertisement of that format
  service.load(AdFormat::Interstitial);
  service.show(AdFormat::Interstitial, "x");
  // Another advertisement can be loaded while one is on screen. The show that follows fails
  // without using it up, which is why isLoaded still holds at the end.
  service.load(AdFormat::Interstitial);
  service.show(AdFormat::Interstitial, "x");  // the first is still on screen
  EXPECT_EQ(recorder.take(),
            (std::vector<std::string>{"rewarded load failed", "interstitial loaded",
                                      "interstitial opened", "interstitial loaded",
                                      "interstitial open failed"}));
  EXPECT_TRUE(service.isLoaded(AdFormat::Interstitial));
}

TEST(AdvertisingTest, RewardedIsEarnedOnCloseAndInterstitialsTakeTurns) {
  Recorder recorder;
  HouseAdvertisingService service(kShipped, recorder.post());
  recorder.listen(service, AdFormat::Rewarded);
  service.initialise({});
  service.load(AdFormat::Rewarded);
  service.show(AdFormat::Rewarded, "reward");
  service.close();
  // The order matters: the reward is reported before the closing.
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"rewarded loaded", "rewarded opened",
                                                       "rewarded rewarded", "rewarded closed"}));
  std::vector<std::string> shown;
  for (int i = 0; i < 2; ++i) {
    // Nothing listens to interstitials here and the queue is not run; showing() already has the
    // advertisement when show returns, since only the reports are posted. The two ids can differ
    // only if the shipped folder holds at least two interstitials.
    service.load(AdFormat::Interstitial);
    service.show(AdFormat::Interstitial, "ghost");
    ASSERT_TRUE(service.showing());
    shown.push_back(service.showing()->id);
    service.close();
  }
  EXPECT_NE(shown[0], shown[1]);
}

TEST(AdvertisingTest, BrokenAdsFileFailsTheStartAndLaterRequests) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file
  };
  // Each case has to leave the service with no advertisement at all. In the last one the first
  // entry has no formats, the second names only "banner" and the third has a path as its id; if
  // any one of them were accepted, the start would succeed.
  const Case cases[] = {
      {"missing", ""},
      {"not json", "{\"ads\": ["},
      {"no array", R"({"ads": {}})"},
      {"no usable entry", R"({"ads": [{"id": "a"}, )" + oneAd("b", R"(["banner"])") + ", " +
                              oneAd("../c", R"(["interstitial"])") + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    if (!c.content.empty()) writeText(folder.path() / "ads.json", c.content);
    Recorder recorder;
    HouseAdvertisingService service(folder.path(), recorder.post());
    recorder.listen(service, AdFormat::Interstitial);
    std::string error;
    std::optional<bool> started;
    service.initialise([&](bool ok, const std::string& e) {
      started = ok;
      error = e;
    });
    service.load(AdFormat::Interstitial);
    // take runs the queue, and the start's callback with it, so it has to come before started and
    // error are read.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"interstitial load failed"}));
    EXPECT_EQ(started, false);
    EXPECT_NE(error.find("ads.json"), std::string::npos);
    EXPECT_FALSE(service.problems().empty());
  }
}

TEST(AdvertisingTest, MalformedEntryIsSkippedAndTheOthersServe) {
  test::TempFolder folder;
  writeText(folder.path() / "ads.json", "{\"ads\": [" + oneAd("good", R"(["app_open"])") +
                                            R"(, {"id": "bad", "formats": 3}]})");
  Recorder recorder;
  HouseAdvertisingService service(folder.path(), recorder.post());
  std::optional<bool> started;
  service.initialise([&](bool ok, const std::string&) { started = ok; });
  recorder.run();
  EXPECT_EQ(started, true);
  ASSERT_EQ(service.ads().size(), 1u);
  EXPECT_EQ(service.ads()[0].id, "good");
  ASSERT_EQ(service.problems().size(), 1u);
  EXPECT_NE(service.problems()[0].detail.find("advertisement 1"), std::string::npos);
}

TEST(AdvertisingTest, FailingServiceAnswersEveryRequest) {
  Recorder recorder;
  FailingAdvertisingService service("offline", recorder.post());
  recorder.listen(service, AdFormat::AppOpen);
  std::string error;
  // If the start wrongly succeeded, error would be "ok" and the last check would fail; otherwise
  // it holds the reason given to the constructor.
  service.initialise([&](bool ok, const std::string& e) { error = ok ? "ok" : e; });
  service.load(AdFormat::AppOpen);
  service.show(AdFormat::AppOpen, "AppOpenAd");
  EXPECT_EQ(recorder.take(),
            (std::vector<std::string>{"app_open load failed", "app_open open failed"}));
  EXPECT_EQ(error, "offline");
}

}  // namespace
}  // namespace kh::device
