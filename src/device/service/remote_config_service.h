#pragma once
// HTTP endpoints of the remote configuration and analytics service. The relay program mounts
// them on its own httplib::Server; the request and file formats are in src/device/README.md.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "device/remote_protocol.h"

namespace httplib {
class Server;
}

namespace kh::device {

struct RemoteConfigServiceOptions {
  // The operator's JSON file of published values. Re-read when its size or modification time
  // changes; a malformed file keeps the last good values.
  std::filesystem::path valuesFile;
  // Accepted analytics events are appended to events.jsonl in this folder (created if missing).
  std::filesystem::path eventsFolder;
  // Receive stamp written with each event, in milliseconds; empty means the system clock.
  std::function<std::int64_t()> nowMillis;
};

struct RemoteConfigServiceStats {
  std::uint64_t valuesServed = 0;
  std::uint64_t valuesFileLoads = 0;     // good versions of the values file taken in
  std::uint64_t valuesFileRejected = 0;  // malformed versions seen (the last good ones stay)
  std::uint64_t eventsAccepted = 0;
  std::uint64_t batchesAccepted = 0;
  std::uint64_t batchesRejected = 0;  // malformed, oversized or with an invalid event
};

// State behind the mounted endpoints; the handlers keep it alive as long as the server.
class RemoteConfigEndpoints {
 public:
  virtual ~RemoteConfigEndpoints() = default;
  virtual RemoteConfigServiceStats stats() const = 0;
};

// Mounts GET kRemoteConfigValuesPath and POST kAnalyticsEventsPath (device/remote_protocol.h)
// on `server`.
std::shared_ptr<RemoteConfigEndpoints> mountRemoteConfigEndpoints(
    httplib::Server& server, const RemoteConfigServiceOptions& options);

}  // namespace kh::device
