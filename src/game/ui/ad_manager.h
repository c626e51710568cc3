#pragma once
// The game's advertisements. AdManager (one per World, kept across scenes) starts the
// advertising service, shows the app-open advertisement once after the first successful start
// and keeps one interstitial and one rewarded advertisement loaded. An advertisement on screen
// is an interface panel of its own (title, text, and a close button the person presses); closing
// it hides the panel. Every failure of the service is logged and reported as the match event
// ad_failed and nothing waits on it, so play goes on without advertisements.
//
// AutoAds is the Ghost-mode interval of a map scene: every 120 s a notice for 3 s, then the
// loaded interstitial if there is one. It ends once the local player has escaped or the game-over
// summary shows, so nothing covers the summary. It also starts the service again when the map
// starts, so a start that failed at the menu is retried there.

#include <optional>
#include <string>
#include <string_view>

#include "device/advertising.h"
#include "engine/core/routine.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"
#include "game/core/singleton.h"

namespace kh::game {

class AdManager : public Singleton<AdManager> {
 public:
  static constexpr const char* kObjectName = "AdManager";
  static constexpr std::string_view kAppOpenPlacement = "AppOpenAd";

  // True once the service has reported a successful start.
  bool initialized() const { return initialized_; }
  // Starts the service; nothing once it has started. A call before the first success asks
  // again.
  void init();

  // The second wrapper of the Ghost-mode interval: interstitials only.
  bool isInterstitialAvailable();
  void showInterstitial();

  // The advertisement on screen, its format, and the person's close.
  std::optional<device::HouseAd> showing();
  std::optional<device::AdFormat> showingFormat() const { return showingFormat_; }
  void closeShowing();
  bool appOpenShown() const { return appOpenShown_; }
  // World time at which the advertisement on screen opened.
  double shownAt() const { return shownAt_; }

  // The panel that shows an advertisement, and its close button.
  engine::GameObject* adScreen() const { return screen_.get(); }
  engine::Button* closeButton() const { return closeButton_.get(); }

  void awake() override;

 private:
  device::AdvertisingService& service();
  void onInitialised(bool success, const std::string& error);
  void listen();
  void opened(device::AdFormat format);
  void closed(device::AdFormat format);
  void failed(device::AdFormat format, std::string_view stage, const std::string& error);
  void buildScreen();

  bool initialized_ = false;
  bool listening_ = false;
  bool appOpenShown_ = false;
  std::optional<device::AdFormat> showingFormat_;
  double shownAt_ = 0;
  engine::Ref<engine::GameObject> screen_;
  engine::Ref<engine::Text> title_;
  engine::Ref<engine::Text> body_;
  engine::Ref<engine::Image> background_;
  engine::Ref<engine::Button> closeButton_;
};

class AutoAds : public engine::Component {
 public:
  static constexpr double kIntervalSeconds = 120;
  static constexpr double kNoticeSeconds = 3;

  // The notice shown before each interstitial.
  engine::Ref<engine::GameObject> text;

  void start() override;

 private:
  engine::Routine interval();
};

}  // namespace kh::game
