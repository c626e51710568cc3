#pragma once
// How the remote configuration and analytics clients reach their service. Calls are blocking
// and made from the clients' worker threads, so every implementation is thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/remote_protocol.h"
#include "device/remote_value.h"

namespace kh::device {

struct FetchResult {
  enum class Status { Ok, Throttled, Failed };
  Status status = Status::Failed;
  RemoteValues values;           // when Ok: everything published
  double retryAfterSeconds = 0;  // when Throttled
  std::string error;             // when not Ok
};

struct UploadResult {
  enum class Status {
    Accepted,  // stored by the service
    Rejected,  // the service will never take this batch: it is dropped, not retried
    Failed,    // not delivered (unreachable, busy, server error): kept and sent again later
  };
  Status status = Status::Failed;
  std::string error;
};

class RemoteServiceTransport {
 public:
  virtual ~RemoteServiceTransport() = default;
  virtual FetchResult fetchValues() = 0;
  virtual UploadResult uploadEvents(const AnalyticsBatch& batch) = 0;
  // The device's own view of whether the internet can be reached at all.
  virtual bool networkReachable() const { return true; }
};

// A service inside the process, for tests and headless matches: holds the published values and
// the events received, and can play unreachable or throttled.
class InProcessRemoteService : public RemoteServiceTransport {
 public:
  void publish(RemoteValues values);
  void setReachable(bool reachable);
  // The next fetches answer "throttled, retry after `seconds`" until cleared with 0.
  void setThrottled(double seconds);
  std::vector<AnalyticsBatch> receivedBatches() const;
  std::vector<AnalyticsEvent> receivedEvents() const;
  int fetchCount() const;

  FetchResult fetchValues() override;
  UploadResult uploadEvents(const AnalyticsBatch& batch) override;
  bool networkReachable() const override;

 private:
  mutable std::mutex mutex_;
  RemoteValues published_;
  std::vector<AnalyticsBatch> received_;
  bool reachable_ = true;
  double throttledSeconds_ = 0;
  int fetchCount_ = 0;
};

struct HttpRemoteServiceOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  double connectTimeoutSeconds = 3;
  double readTimeoutSeconds = 5;
};

// The service over HTTP (the endpoints of src/device/service).
class HttpRemoteService : public RemoteServiceTransport {
 public:
  explicit HttpRemoteService(HttpRemoteServiceOptions options) : options_(std::move(options)) {}
  FetchResult fetchValues() override;
  UploadResult uploadEvents(const AnalyticsBatch& batch) override;

 private:
  HttpRemoteServiceOptions options_;
};

}  // namespace kh::device
