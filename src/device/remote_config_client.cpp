/*
 * Keeps three sets of values: defaults, the last fetched ones and the active ones. A fetch fills
 * the second, activation copies it over the third, and reads look in the active set before the
 * defaults, so fetched values stay invisible until activated. Completion callbacks are delivered
 * by way of the post function. The blocking request runs on the worker with its own copies of what
 * it needs, and its result is applied in a posted continuation, which is why the members need no
 * lock.
 */
#include "device/remote_config_client.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <stdexcept>

namespace kh::device {

RemoteConfigClient::RemoteConfigClient(std::shared_ptr<RemoteServiceTransport> transport,
                                       PostFunction post, ClockFunction now)
    : transport_(std::move(transport)), post_(std::move(post)), now_(std::move(now)) {
  // Without them no continuation could reach the main thread, nor any expiry be judged.
  if (!post_ || !now_) throw std::invalid_argument("RemoteConfigClient needs post and clock");
}

RemoteConfigClient::~RemoteConfigClient() {
  // Runs before the members are destroyed, so a fetch that ends while the worker is being joined
  // still posts, but its continuation finds the flag cleared. As the flag is not atomic, the
  // client must be destroyed on the main thread.
  liveness_->alive = false;
}

void RemoteConfigClient::postToMain(std::function<void()> continuation) {
  // Captures the shared flag rather than `this`, so the test is valid even after the client is
  // gone.
  post_([liveness = liveness_, continuation = std::move(continuation)] {
    if (liveness->alive) continuation();
  });
}

bool RemoteConfigClient::networkReachable() const {
  return transport_ && transport_->networkReachable();
}

void RemoteConfigClient::checkDependenciesAsync(std::function<void(DependencyStatus)> done) {
  const DependencyStatus status =
      transport_ ? DependencyStatus::Available : DependencyStatus::UnavailableMissing;
  postToMain([status, done = std::move(done)] { done(status); });
}

void RemoteConfigClient::setDefaultsAsync(std::vector<std::pair<std::string, RemoteValue>> defaults,
                                          std::function<void()> done) {
  defaults_.clear();
  // A key listed twice keeps its last value. The defaults apply as soon as this returns, before
  // `done` runs.
  for (auto& [key, value] : defaults) defaults_.insert_or_assign(std::move(key), std::move(value));
  postToMain(std::move(done));
}

void RemoteConfigClient::fetchAsync(double cacheExpirationSeconds,
                                    std::function<void(AsyncOutcome)> done) {
  const double now = now_();
  // NaN, infinity and negative ages all become 0, which means asking the service.
  if (!std::isfinite(cacheExpirationSeconds) || cacheExpirationSeconds < 0) {
    cacheExpirationSeconds = 0;
  }
  // haveFetched_ is needed because fetchTime starts at 0 and would look recent to a clock that
  // also starts near 0. With a fetch at 100 and now at 130, an expiration of 60 is served from the
  // cache (30 < 60) and one of 0 is not.
  if (haveFetched_ && now - info_.fetchTime < cacheExpirationSeconds) {
    info_.lastFetchStatus = LastFetchStatus::Success;
    info_.lastFetchFailureReason = FetchFailureReason::None;
    postToMain([done = std::move(done)] { done(AsyncOutcome::Completed); });
    return;
  }
  // Tested after the cache, so values that are still fresh count as a success even while the
  // service is throttling.
  if (!transport_ || now < info_.throttledEndTime) {
    info_.lastFetchStatus = LastFetchStatus::Failure;
    info_.lastFetchFailureReason =
        transport_ ? FetchFailureReason::Throttled : FetchFailureReason::Error;
    postToMain([done = std::move(done)] { done(AsyncOutcome::Faulted); });
    return;
  }
  info_.lastFetchStatus = LastFetchStatus::Pending;
  worker_.run([this, transport = transport_, post = post_, liveness = liveness_,
               done = std::move(done)]() mutable {
    FetchResult result = transport->fetchValues();
    // `this` is only touched on the main thread, after the liveness check.
    post([this, liveness, result = std::move(result), done = std::move(done)]() mutable {
      if (liveness->alive) completeFetch(result, std::move(done));
    });
  });
}

void RemoteConfigClient::completeFetch(const FetchResult& result,
                                       std::function<void(AsyncOutcome)> done) {
  // Read again on arrival, so the age of the values and the throttle period count from the answer,
  // not from the request.
  const double now = now_();
  switch (result.status) {
    case FetchResult::Status::Ok:
      fetched_ = result.values;
      haveFetched_ = true;
      fetchedNotActive_ = true;
      info_.lastFetchStatus = LastFetchStatus::Success;
      info_.lastFetchFailureReason = FetchFailureReason::None;
      info_.fetchTime = now;
      // `done` runs last, with info_ already settled, because it may read info() or start another
      // fetch.
      done(AsyncOutcome::Completed);
      return;
    case FetchResult::Status::Throttled:
      info_.lastFetchFailureReason = FetchFailureReason::Throttled;
      // A retry delay of 60 received at 100 blocks requests until 160. Values fetched earlier and
      // their time are left as they were.
      info_.throttledEndTime = now + result.retryAfterSeconds;
      break;
    case FetchResult::Status::Failed:
      info_.lastFetchFailureReason = FetchFailureReason::Error;
      break;
  }
  info_.lastFetchStatus = LastFetchStatus::Failure;
  spdlog::info("remote configuration fetch failed: {}", result.error);
  done(AsyncOutcome::Faulted);
}

void RemoteConfigClient::activateAsync(std::function<void(bool)> done) {
  const bool activated = fetchedNotActive_;
  if (activated) {
    // Replaces the whole set, so a key the service no longer publishes falls back to its default.
    // Calling again without a new fetch changes nothing and reports false.
    active_ = fetched_;
    fetchedNotActive_ = false;
  }
  postToMain([activated, done = std::move(done)] { done(activated); });
}

RemoteConfigValue RemoteConfigClient::getValue(std::string_view key) const {
  if (auto it = active_.find(key); it != active_.end()) {
    return {it->second, RemoteValueSource::Remote};
  }
  if (auto it = defaults_.find(key); it != defaults_.end()) {
    return {it->second, RemoteValueSource::Default};
  }
  return {};
}

}  // namespace kh::device
