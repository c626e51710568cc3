#pragma once
// Client of the remote configuration service: typed defaults, fetch with a cache expiration,
// activation and typed reads. Everything is called on the main thread; the blocking fetch runs
// on a worker thread and its continuation is handed back through the caller's `post`.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/background_worker.h"
#include "device/remote_transport.h"
#include "device/remote_value.h"

namespace kh::device {

// Runs a function on the main thread later. Called from worker threads, so it must be
// thread-safe; the engine's World provides one.
using PostFunction = std::function<void(std::function<void()>)>;
// The caller's clock in seconds; only differences between readings matter.
using ClockFunction = std::function<double()>;

enum class DependencyStatus {
  Available,
  UnavailableDisabled,
  UnavailableInvalid,
  UnavailableMissing,
  UnavailablePermission,
  UnavailableUpdateRequired,
  UnavailableUpdating,
  UnavailableOther,
};

enum class LastFetchStatus { NoFetchYet, Success, Failure, Pending };
enum class FetchFailureReason { None, Error, Throttled };

struct RemoteConfigInfo {
  LastFetchStatus lastFetchStatus = LastFetchStatus::NoFetchYet;
  FetchFailureReason lastFetchFailureReason = FetchFailureReason::None;
  double fetchTime = 0;         // clock reading of the last successful fetch
  double throttledEndTime = 0;  // no fetch reaches the service before this clock reading
};

enum class AsyncOutcome { Completed, Faulted };

class RemoteConfigClient {
 public:
  // `transport` may be null: the service is then reported missing. `post` and `now` must be set
  // (std::invalid_argument otherwise).
  RemoteConfigClient(std::shared_ptr<RemoteServiceTransport> transport, PostFunction post,
                     ClockFunction now);
  // Continuations still queued are dropped, never run against a destroyed client.
  ~RemoteConfigClient();
  RemoteConfigClient(const RemoteConfigClient&) = delete;
  RemoteConfigClient& operator=(const RemoteConfigClient&) = delete;

  bool networkReachable() const;
  void checkDependenciesAsync(std::function<void(DependencyStatus)> done);

  // Replaces the registered defaults; the type of each default is the type the game expects.
  void setDefaultsAsync(std::vector<std::pair<std::string, RemoteValue>> defaults,
                        std::function<void()> done);

  // Asks the service unless the last successful fetch is younger than `cacheExpirationSeconds`
  // (0: always ask), or the service throttled this client until later. `done` gets Faulted when
  // the fetch failed; info() then says why.
  void fetchAsync(double cacheExpirationSeconds, std::function<void(AsyncOutcome)> done);

  // Makes the fetched values the active ones; `done` gets true when they were not active yet.
  void activateAsync(std::function<void(bool activated)> done);

  // The active published value, else the default, else a static zero value.
  RemoteConfigValue getValue(std::string_view key) const;
  RemoteConfigInfo info() const { return info_; }

 private:
  struct Liveness {
    bool alive = true;  // read and written on the main thread only
  };
  void postToMain(std::function<void()> continuation);
  void completeFetch(const FetchResult& result, std::function<void(AsyncOutcome)> done);

  std::shared_ptr<RemoteServiceTransport> transport_;
  PostFunction post_;
  ClockFunction now_;
  std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();

  RemoteValues defaults_;
  RemoteValues fetched_;
  RemoteValues active_;
  bool fetchedNotActive_ = false;
  bool haveFetched_ = false;
  RemoteConfigInfo info_;
  BackgroundWorker worker_;  // last: joined before anything it may touch goes away
};

}  // namespace kh::device
