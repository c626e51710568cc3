#pragma once
// The advertising service: app-open, interstitial and rewarded advertisements, each loaded, then
// shown, then closed. Every request is answered by exactly one event (loaded or load failed;
// opened then closed, or open failed), delivered through the caller's `post`, never from inside
// the request, so a failing service cannot stall whoever waits on it. The house service shows
// the game's own advertisements, described in assets/ads/ads.json and drawn by the window; it
// uses no network. The failing service refuses everything, for tests of the failure paths.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh::device {

enum class AdFormat { AppOpen, Interstitial, Rewarded };
inline constexpr int kAdFormatCount = 3;
// "app_open", "interstitial", "rewarded": the names in ads.json and in logs.
std::string_view adFormatName(AdFormat format);
std::optional<AdFormat> adFormatFromName(std::string_view name);

// What the window draws for one house advertisement.
struct HouseAd {
  std::string id;
  std::vector<AdFormat> formats;
  std::string title;
  std::string text;
  std::string action;      // the label of its button
  std::string background;  // "#RRGGBB"
  std::string accent;      // "#RRGGBB", the title and the button
  std::string motif;       // a picture the window draws ("key", "door", "lantern", or "")
};

// One listener per format; any handler may be empty.
struct AdEvents {
  std::function<void()> loaded;
  std::function<void(const std::string& error)> loadFailed;
  std::function<void()> opened;
  std::function<void(const std::string& error)> openFailed;
  std::function<void()> closed;
  std::function<void()> rewarded;  // rewarded format: earned, just before closed
};

class AdvertisingService {
 public:
  using PostFunction = std::function<void(std::function<void()>)>;
  using InitialisedHandler = std::function<void(bool success, const std::string& error)>;
  virtual ~AdvertisingService() = default;

  // Starts the service; `done` always comes. After a success, a second call succeeds again.
  virtual void initialise(InitialisedHandler done) = 0;
  virtual void setEvents(AdFormat format, AdEvents events) = 0;
  // Loads one advertisement of the format: loaded or loadFailed follows.
  virtual void load(AdFormat format) = 0;
  virtual bool isLoaded(AdFormat format) const = 0;
  // Shows the loaded one: opened, and closed once the person closes it; openFailed when none is
  // loaded or another is on screen.
  virtual void show(AdFormat format, std::string_view placement) = 0;
  // The advertisement on screen, for the window to draw; none when none is.
  virtual std::optional<HouseAd> showing() const = 0;
  // The person closed the advertisement on screen (nothing when none is).
  virtual void close() = 0;
};

struct AdvertisingProblem {
  std::string file;
  std::string detail;
};

class HouseAdvertisingService final : public AdvertisingService {
 public:
  using ProblemHandler = std::function<void(const AdvertisingProblem&)>;
  static constexpr std::uintmax_t kMaxFileBytes = 256 * 1024;

  // Reads <folder>/ads.json when initialised. `post` must be set (std::invalid_argument).
  HouseAdvertisingService(std::filesystem::path folder, PostFunction post,
                          ProblemHandler onProblem = {});

  void initialise(InitialisedHandler done) override;
  void setEvents(AdFormat format, AdEvents events) override;
  void load(AdFormat format) override;
  bool isLoaded(AdFormat format) const override;
  void show(AdFormat format, std::string_view placement) override;
  std::optional<HouseAd> showing() const override;
  void close() override;

  const std::vector<HouseAd>& ads() const { return ads_; }
  const std::vector<AdvertisingProblem>& problems() const { return problems_; }

 private:
  struct Slot {
    AdEvents events;
    std::optional<std::size_t> loaded;  // index into ads_
    std::size_t next = 0;               // rotation through the ads of the format
  };
  std::optional<std::string> readAds();
  void report(std::string detail);
  Slot& slot(AdFormat format) { return slots_[static_cast<int>(format)]; }

  std::filesystem::path folder_;
  PostFunction post_;
  ProblemHandler onProblem_;
  bool initialised_ = false;
  std::vector<HouseAd> ads_;
  Slot slots_[kAdFormatCount];
  std::optional<std::size_t> showing_;
  AdFormat showingFormat_ = AdFormat::AppOpen;
  std::vector<AdvertisingProblem> problems_;
};

// Every call fails with `reason`; the events still come.
class FailingAdvertisingService final : public AdvertisingService {
 public:
  FailingAdvertisingService(std::string reason, PostFunction post);

  void initialise(InitialisedHandler done) override;
  void setEvents(AdFormat format, AdEvents events) override;
  void load(AdFormat format) override;
  bool isLoaded(AdFormat) const override { return false; }
  void show(AdFormat format, std::string_view placement) override;
  std::optional<HouseAd> showing() const override { return std::nullopt; }
  void close() override {}

 private:
  std::string reason_;
  PostFunction post_;
  AdEvents events_[kAdFormatCount];
};

}  // namespace kh::device
