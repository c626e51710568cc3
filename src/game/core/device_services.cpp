#include "game/core/device_services.h"

#include "device/atomic_file.h"
#include "game/core/match_events.h"

namespace kh::game {
namespace {

// The configured path wins, then the platform's default, then a folder under the working
// directory. The constructor keeps the result, so a later change of the setting does not move the
// data.
std::filesystem::path dataFolderOf(const engine::World& world) {
  const std::string& path = world.settings().persistentDataPath;
  if (!path.empty()) return path;
  if (auto folder = device::defaultDataFolder()) return *folder;
  return std::filesystem::current_path() / "keyhouse-data";
}

}  // namespace

DeviceServices::DeviceServices(engine::World& world, Options options)
    : WorldSystem(world), options_(std::move(options)), folder_(dataFolderOf(world)) {
  if (!options_.post) {
    options_.post = [&world](std::function<void()> fn) { world.post(std::move(fn)); };
  }
}

// The clients join their workers here, while the World they post to is still whole.
DeviceServices::~DeviceServices() {
  analytics_.reset();
  remoteConfig_.reset();
}

device::SaveStore& DeviceServices::saveStore() {
  if (!saveStore_) {
    engine::World& w = world();
    saveStore_ = std::make_unique<device::SaveStore>(folder_, [&w](const device::SaveStoreProblem&
                                                                       problem) {
      w.log(engine::Log::Level::Warning, "save store '" + problem.file + "': " + problem.detail);
      // The game's own logging is off; a damaged save is still told where matches are told.
      MatchEvents::emit(w, "save_problem", {{"file", problem.file}, {"detail", problem.detail}});
    });
  }
  return *saveStore_;
}

device::RemoteConfigClient& DeviceServices::remoteConfig() {
  if (!remoteConfig_) {
    engine::World& w = world();
    remoteConfig_ = std::make_unique<device::RemoteConfigClient>(
        options_.remoteService, options_.post, [&w] { return w.unscaledTime(); });
  }
  return *remoteConfig_;
}

device::AnalyticsClient& DeviceServices::analytics() {
  if (!analytics_) {
    engine::World& w = world();
    device::AnalyticsClientOptions options;
    options.folder = folder_;
    options.clientId = options_.analyticsClientId;
    analytics_ =
        std::make_unique<device::AnalyticsClient>(std::move(options), options_.remoteService,
                                                  options_.post, [&w] { return w.unscaledTime(); });
  }
  return *analytics_;
}

bool DeviceServices::internetReachable() const {
  if (world().settings().internetReachability == engine::InternetReachability::NotReachable)
    return false;
  // Without a remote service the World's setting alone decides.
  return !options_.remoteService || options_.remoteService->networkReachable();
}

void DeviceServices::requestRatingPrompt() {
  if (options_.ratingPrompt) options_.ratingPrompt();
}

void DeviceServices::onUpdate(double dt) {
  (void)dt;
  // Tests the member instead of calling analytics(), which would create the client on the first
  // frame.
  if (analytics_) analytics_->update();
}

}  // namespace kh::game
