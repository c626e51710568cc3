#pragma once
// Client of the analytics service: named events with an optional integer parameter, sent in
// batches. Unsent events are kept in a file of the save folder (replaced atomically on every
// change), so events logged while the service cannot be reached survive a restart and go out
// once it can. Called on the main thread; uploads run on a worker thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/background_worker.h"
#include "device/remote_config_client.h"
#include "device/remote_protocol.h"
#include "device/remote_transport.h"

namespace kh::device {

struct AnalyticsClientOptions {
  std::filesystem::path folder;  // unsent events live in folder / kQueueFileName
  std::string clientId;          // sent with every batch; empty or 1 to 64 of [A-Za-z0-9_-]
  std::size_t maxBatchEvents = 50;
  std::size_t maxQueuedEvents = 10000;  // beyond, the oldest events are dropped and counted
  double firstRetryDelaySeconds = 5;    // doubles after each failed upload
  double maxRetryDelaySeconds = 300;
};

class AnalyticsClient {
 public:
  static constexpr const char* kQueueFileName = "analytics-queue.json";

  // Reads the events a previous run left unsent and starts sending them. `post` and `now` must
  // be set (std::invalid_argument otherwise); a null transport keeps every event on disk.
  AnalyticsClient(AnalyticsClientOptions options, std::shared_ptr<RemoteServiceTransport> transport,
                  PostFunction post, ClockFunction now);
  ~AnalyticsClient();
  AnalyticsClient(const AnalyticsClient&) = delete;
  AnalyticsClient& operator=(const AnalyticsClient&) = delete;

  // False when the name (or parameter name) is not a valid event name; nothing is logged then.
  bool logEvent(std::string_view name);
  bool logEvent(std::string_view name, std::string_view parameterName, std::int64_t value);

  // Call now and then (each frame is fine): starts an upload when one is due.
  void update();
  // Starts an upload now, regardless of the retry delay.
  void sendNow();

  std::size_t unsentCount() const { return queue_.size(); }
  bool uploading() const { return uploading_; }
  std::uint64_t droppedCount() const { return dropped_; }
  // What was wrong with the queue file when it was read, if anything (reported once).
  const std::optional<std::string>& queueFileProblem() const { return queueFileProblem_; }

 private:
  struct Liveness {
    bool alive = true;  // main thread only
  };
  bool enqueue(AnalyticsEvent event);
  void loadQueue();
  void saveQueue();
  void startUpload();
  void finishUpload(std::uint64_t lastSequence, const UploadResult& result);

  AnalyticsClientOptions options_;
  std::shared_ptr<RemoteServiceTransport> transport_;
  PostFunction post_;
  ClockFunction now_;
  std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();

  std::deque<AnalyticsEvent> queue_;
  std::uint64_t nextSequence_ = 1;
  std::uint64_t dropped_ = 0;
  bool uploading_ = false;
  bool queueUnsaved_ = false;
  double nextAttemptTime_ = 0;
  double retryDelay_ = 0;
  std::optional<std::string> queueFileProblem_;
  BackgroundWorker worker_;  // last: joined first
};

}  // namespace kh::device
