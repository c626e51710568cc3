#include "game/ui/ad_manager.h"

#include "engine/core/world.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/ui/start_menu_services.h"
#include "game/world/reference_holder.h"

namespace kh::game {
namespace {

std::string kindOf(device::AdFormat format) {
  return std::string(device::adFormatName(format));
}

// "#RRGGBB" as a colour; grey for anything else.
engine::Color colourOf(const std::string& hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() != 7 || hex[0] != '#') return {0.2f, 0.2f, 0.2f, 1};
  float channel[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = digit(hex[static_cast<std::size_t>(1 + 2 * i)]);
    const int lo = digit(hex[static_cast<std::size_t>(2 + 2 * i)]);
    if (hi < 0 || lo < 0) return {0.2f, 0.2f, 0.2f, 1};
    channel[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return {channel[0], channel[1], channel[2], 1};
}

// The local player's match is over here: they escaped, or their summary is on screen. An
// advertisement then would only lie over the summary.
bool matchOverHere(engine::World& world) {
  for (const SyncPlayer* player : world.findObjectsOfType<SyncPlayer>())
    if (player->isLocalPlayer() && player->escaped()) return true;
  GameManager* game = GameManager::existing(world);
  ReferenceHolder* hub = game ? game->referenceHolder.get() : nullptr;
  const engine::GameObject* summary = hub ? hub->gameOverUi.get() : nullptr;
  return summary && summary->activeInHierarchy();
}

}  // namespace

device::AdvertisingService& AdManager::service() {
  return MenuServices::of(world()).advertising();
}

void AdManager::awake() {
  Singleton<AdManager>::awake();
  if (isDuplicate()) return;
  buildScreen();
}

void AdManager::buildScreen() {
  engine::World& w = world();
  auto& screen = w.createObject("AdScreen", &transform());
  auto& rect = screen.addComponent<engine::UiRect>();
  rect.size = {1280, 720};
  background_ = &screen.addComponent<engine::Image>();
  auto& title = w.createObject("AdTitle", &screen.transform());
  auto& titleRect = title.addComponent<engine::UiRect>();
  titleRect.anchoredPosition = {0, 160};
  titleRect.size = {1000, 80};
  title_ = &title.addComponent<engine::Text>();
  title_->setFontSize(40);
  auto& body = w.createObject("AdText", &screen.transform());
  auto& bodyRect = body.addComponent<engine::UiRect>();
  bodyRect.anchoredPosition = {0, 40};
  bodyRect.size = {900, 120};
  body_ = &body.addComponent<engine::Text>();
  body_->setFontSize(24);
  auto& close = w.createObject("CloseAd", &screen.transform());
  auto& closeRect = close.addComponent<engine::UiRect>();
  closeRect.anchoredPosition = {560, 310};
  closeRect.size = {120, 50};
  closeButton_ = &close.addComponent<engine::Button>();
  w.createObject("Label", &close.transform()).addComponent<engine::Text>("Close");
  closeButton_->onClick().add([this] { closeShowing(); });
  screen.setActive(false);
  screen_ = &screen;
}

void AdManager::init() {
  if (initialized_) return;
  engine::Ref<AdManager> self(this);
  service().initialise([self](bool success, const std::string& error) {
    if (AdManager* manager = self.get()) manager->onInitialised(success, error);
  });
}

void AdManager::onInitialised(bool success, const std::string& error) {
  if (!success) {
    failed(device::AdFormat::AppOpen, "initialise", error);
    return;
  }
  // A second start asked for before the first answered succeeds too; only the first counts.
  if (initialized_) return;
  initialized_ = true;
  listen();
  service().load(device::AdFormat::AppOpen);
  service().load(device::AdFormat::Interstitial);
  service().load(device::AdFormat::Rewarded);
}

void AdManager::listen() {
  if (listening_) return;
  listening_ = true;
  engine::Ref<AdManager> self(this);
  for (device::AdFormat format :
       {device::AdFormat::AppOpen, device::AdFormat::Interstitial, device::AdFormat::Rewarded}) {
    device::AdEvents events;
    events.loaded = [self, format] {
      AdManager* m = self.get();
      if (!m) return;
      MatchEvents::emit(m->world(), "ad_loaded", {{"kind", kindOf(format)}});
      // The app-open advertisement is shown the moment it is there, once per process.
      if (format == device::AdFormat::AppOpen && !m->appOpenShown_) {
        m->appOpenShown_ = true;
        m->service().show(format, kAppOpenPlacement);
      }
    };
    events.loadFailed = [self, format](const std::string& error) {
      if (AdManager* m = self.get()) m->failed(format, "load", error);
    };
    events.opened = [self, format] {
      if (AdManager* m = self.get()) m->opened(format);
    };
    events.openFailed = [self, format](const std::string& error) {
      AdManager* m = self.get();
      if (!m) return;
      m->failed(format, "open", error);
      if (format != device::AdFormat::AppOpen) m->service().load(format);
    };
    events.closed = [self, format] {
      if (AdManager* m = self.get()) m->closed(format);
    };
    service().setEvents(format, std::move(events));
  }
}

void AdManager::opened(device::AdFormat format) {
  showingFormat_ = format;
  shownAt_ = world().unscaledTime();
  if (auto ad = service().showing()) {
    if (auto* t = title_.get()) t->setText(ad->title);
    if (auto* b = body_.get()) b->setText(ad->text);
    if (auto* i = background_.get()) i->setColor(colourOf(ad->background));
  }
  if (auto* s = screen_.get()) s->setActive(true);
  MatchEvents::emit(world(), "ad_shown", {{"kind", kindOf(format)}});
}

void AdManager::closed(device::AdFormat format) {
  showingFormat_.reset();
  if (auto* s = screen_.get()) s->setActive(false);
  MatchEvents::emit(world(), "ad_closed", {{"kind", kindOf(format)}});
  if (format != device::AdFormat::AppOpen) service().load(format);
}

void AdManager::failed(device::AdFormat format, std::string_view stage, const std::string& error) {
  world().log(engine::Log::Level::Warning,
              "advertisement " + kindOf(format) + " " + std::string(stage) + " failed: " + error);
  MatchEvents::emit(world(), "ad_failed",
                    {{"kind", kindOf(format)}, {"stage", stage}, {"error", error}});
}

bool AdManager::isInterstitialAvailable() {
  return initialized_ && service().isLoaded(device::AdFormat::Interstitial);
}

void AdManager::showInterstitial() {
  if (!initialized_) return;
  service().show(device::AdFormat::Interstitial, "");
}

std::optional<device::HouseAd> AdManager::showing() {
  return service().showing();
}

void AdManager::closeShowing() {
  service().close();
}

void AutoAds::start() {
  // Every map start asks the service again, so that one that failed at the menu is retried.
  if (AdManager* ads = AdManager::existing(world())) ads->init();
  GameManager* game = GameManager::existing(world());
  if (!game || !game->ghostMode) {
    world().destroy(*this);
    return;
  }
  startRoutine(interval());
}

engine::Routine AutoAds::interval() {
  for (;;) {
    co_await engine::WaitSeconds{kIntervalSeconds};
    if (matchOverHere(world())) co_return;
    if (auto* notice = text.get()) notice->setActive(true);
    MatchEvents::emit(world(), "ad_notice", {});
    co_await engine::WaitSeconds{kNoticeSeconds};
    if (auto* notice = text.get()) notice->setActive(false);
    if (matchOverHere(world())) co_return;
    if (AdManager* ads = AdManager::existing(world()); ads && ads->isInterstitialAvailable())
      ads->showInterstitial();
  }
}

}  // namespace kh::game
