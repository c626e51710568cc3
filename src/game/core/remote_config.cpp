/*
 * Brings published tuning values into the GameManager through a chain of callbacks. The
 * initializer checks the dependencies, registers the current tuning as defaults, fetches,
 * activates, applies and then informs the update dialog host. Each step starts from the completion
 * of the one before, so defaults are in place before values are read. The GameManager's
 * remoteConfigApplied flag stops a second chain from applying again.
 */
#include "game/core/remote_config.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "game/core/analytics.h"
#include "game/core/device_services.h"

namespace kh::game {
namespace {

using device::AsyncOutcome;
using device::DependencyStatus;
using device::LastFetchStatus;
using engine::Log;

constexpr double kCacheExpirationSeconds = 0;  // always ask the server

// The analytics parameter of a rejected value: its integer part, held to the 64-bit range (0
// for NaN).
std::int64_t saturatedInt(double value) {
  // NaN would pass through std::clamp unchanged, and casting it to an integer is undefined. Other
  // values lose their fraction or are held at the limit: 2.75 gives 2, and 1e30 gives
  // 9200000000000000000.
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9.2e18;  // below 2^63, so the cast below is defined
  return static_cast<std::int64_t>(std::clamp(value, -kLimit, kLimit));
}

std::string shownValue(double value) {
  std::ostringstream out;
  // Stream output keeps a float readable in the log: 3.5 appears as "3.5", where std::to_string
  // would give "3.500000".
  out << value;
  return out.str();
}

// Joins several lambdas into one visitor, and std::visit picks the one for the field pointer's
// type. With no catch-all lambda, a new field type fails to compile until each visitor handles it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void finishApply(engine::World& world, const device::RemoteConfigClient& client) {
  GameManager& game = GameManager::instance(world);
  // Two flows started before either finished: the first one applies.
  if (game.remoteConfigApplied) return;
  applyRemoteConfig(game, client);
  // The host is optional; the tuning is applied with or without it. The version code is read after
  // applying, so the dialog gets the published one if it was accepted.
  if (auto* host = world.findObjectOfType<UpdateDialogHost>())
    host->showUpdateDialog(game.tuning().androidVersionCode);
}

void afterFetch(engine::World& world) {
  DeviceServices& services = DeviceServices::of(world);
  device::RemoteConfigClient& client = services.remoteConfig();
  const device::RemoteConfigInfo info = client.info();
  switch (info.lastFetchStatus) {
    case LastFetchStatus::Success:
      // The activation's result is ignored: values are applied either way, and those equal to the
      // current tuning change nothing.
      client.activateAsync(
          [&world](bool) { finishApply(world, DeviceServices::of(world).remoteConfig()); });
      break;
    case LastFetchStatus::Failure:
      world.log(Log::Level::Warning,
                info.lastFetchFailureReason == device::FetchFailureReason::Throttled
                    ? "remote configuration fetch throttled"
                    : "remote configuration fetch failed");
      break;
    default:
      world.log(Log::Level::Info, "remote configuration fetch still pending");
      break;
  }
  // Reached after success, failure and a pending fetch alike, without waiting for the activation
  // callback.
  services.requestRatingPrompt();
}

void registerAndFetch(engine::World& world) {
  device::RemoteConfigClient& client = DeviceServices::of(world).remoteConfig();
  client.setDefaultsAsync(remoteDefaults(GameManager::instance(world)), [&world] {
    DeviceServices::of(world).remoteConfig().fetchAsync(
        kCacheExpirationSeconds, [&world](AsyncOutcome) { afterFetch(world); });
  });
}

}  // namespace

// Builds one default per entry of kRemoteKeys from the tuning as it stands now. Floats widen to
// double and 32-bit integers to 64-bit, so 1.2f is registered as about 1.2000000477;
// applyRemoteConfig widens the field the same way, which lets an untouched default compare equal.
std::vector<std::pair<std::string, device::RemoteValue>> remoteDefaults(const GameManager& game) {
  const GameTuning& tuning = game.tuning();
  std::vector<std::pair<std::string, device::RemoteValue>> defaults;
  defaults.reserve(kRemoteKeys.size());
  for (const RemoteKey& entry : kRemoteKeys) {
    device::RemoteValue value =
        std::visit(Overloaded{
                       [&](bool GameTuning::*f) { return device::RemoteValue(tuning.*f); },
                       [&](float GameTuning::*f) {
                         return device::RemoteValue(static_cast<double>(tuning.*f));
                       },
                       [&](std::int32_t GameTuning::*f) {
                         return device::RemoteValue(static_cast<std::int64_t>(tuning.*f));
                       },
                   },
                   entry.field);
    defaults.emplace_back(std::string(entry.key), std::move(value));
  }
  return defaults;
}

void applyRemoteConfig(GameManager& game, const device::RemoteConfigClient& client) {
  game.remoteConfigApplied = true;
  // Edits go to a copy that is stored in one step at the end, so game.tuning() shows the old
  // values until all keys are done.
  GameTuning tuning = game.tuning();
  engine::World& world = game.world();
  auto reject = [&](const RemoteKey& entry, const std::string& shown, double value,
                    const std::string& kept) {
    world.log(Log::Level::Warning, "remote value " + shown + " of '" + std::string(entry.key) +
                                       "' is not one the game can use; kept " + kept);
    logRemoteValueRejectedEvent(world, entry.key, saturatedInt(value));
  };
  for (const RemoteKey& entry : kRemoteKeys) {
    const device::RemoteConfigValue value = client.getValue(entry.key);
    // Booleans have no range to check. A refused number is reported and leaves its field alone,
    // and the remaining keys are still processed.
    std::visit(Overloaded{
                   [&](bool GameTuning::*f) { tuning.*f = value.booleanValue(); },
                   [&](float GameTuning::*f) {
                     const double d = value.doubleValue();
                     // The registered default (the value of now) comes back unpublished.
                     if (d == static_cast<double>(tuning.*f)) return;
                     // The range is tested on the double, before narrowing. A published 1.2
                     // differs from the widened 1.2f, so it gets this far, and the cast then
                     // yields the same float again.
                     if (entry.range.contains(d))
                       tuning.*f = static_cast<float>(d);
                     else
                       reject(entry, shownValue(d), d, shownValue(tuning.*f));
                   },
                   [&](std::int32_t GameTuning::*f) {
                     const std::int32_t n = value.int32Value();
                     // An unchanged value leaves before the range check, so a built-in value is
                     // not reported as rejected even if its range excludes it.
                     if (n == tuning.*f) return;
                     if (entry.range.contains(n))
                       tuning.*f = n;
                     else
                       reject(entry, std::to_string(n), n, std::to_string(tuning.*f));
                   },
               },
               entry.field);
  }
  game.applyTuning(tuning);
}

void RemoteConfigInitializer::onEnable() {
  if (enabledOnce_) return;
  // Set before the reachability check, so the first enable is this object's one attempt, even when
  // it ends there.
  enabledOnce_ = true;
  engine::World& world = this->world();
  DeviceServices& services = DeviceServices::of(world);
  if (!services.internetReachable() || GameManager::instance(world).remoteConfigApplied) return;
  // The object may be gone when the status arrives. Then just the record of the status is skipped;
  // the fetch goes on, since it needs the World alone.
  engine::Ref<RemoteConfigInitializer> self(this);
  services.remoteConfig().checkDependenciesAsync([&world, self](DependencyStatus status) {
    if (RemoteConfigInitializer* initializer = self.get()) initializer->dependencyStatus_ = status;
    if (status != DependencyStatus::Available) {
      world.log(Log::Level::Warning, "remote configuration unavailable: status " +
                                         std::to_string(static_cast<int>(status)));
      return;
    }
    registerAndFetch(world);
  });
}

}  // namespace kh::game
