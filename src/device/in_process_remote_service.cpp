/*
 * Answers the fetch and upload calls from memory, without a network. What was last published and
 * the reachable and throttled settings decide the answers, and accepted batches are recorded in
 * order of arrival. One mutex guards all of this, so a test can change settings or read records
 * while a worker thread makes calls.
 */
#include "device/remote_transport.h"

namespace kh::device {

void InProcessRemoteService::publish(RemoteValues values) {
  std::lock_guard lock(mutex_);
  published_ = std::move(values);
}

void InProcessRemoteService::setReachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
}

void InProcessRemoteService::setThrottled(double seconds) {
  std::lock_guard lock(mutex_);
  throttledSeconds_ = seconds;
}

// Returns a copy, which the caller can go through after the lock is released while more batches
// arrive.
std::vector<AnalyticsBatch> InProcessRemoteService::receivedBatches() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<AnalyticsEvent> InProcessRemoteService::receivedEvents() const {
  std::lock_guard lock(mutex_);
  std::vector<AnalyticsEvent> events;
  for (const auto& batch : received_) {
    events.insert(events.end(), batch.events.begin(), batch.events.end());
  }
  return events;
}

int InProcessRemoteService::fetchCount() const {
  std::lock_guard lock(mutex_);
  return fetchCount_;
}

bool InProcessRemoteService::networkReachable() const {
  std::lock_guard lock(mutex_);
  return reachable_;
}

FetchResult InProcessRemoteService::fetchValues() {
  std::lock_guard lock(mutex_);
  // Counted before the outcome is chosen, so unreachable and throttled attempts count too.
  ++fetchCount_;
  FetchResult result;
  // Being unreachable wins over throttling, and a throttle time of 0 or less means none.
  if (!reachable_) {
    result.error = "service unreachable";
  } else if (throttledSeconds_ > 0) {
    result.status = FetchResult::Status::Throttled;
    result.retryAfterSeconds = throttledSeconds_;
    result.error = "throttled";
  } else {
    result.status = FetchResult::Status::Ok;
    result.values = published_;
  }
  return result;
}

UploadResult InProcessRemoteService::uploadEvents(const AnalyticsBatch& batch) {
  std::lock_guard lock(mutex_);
  // Throttling applies to fetches only; an upload looks at reachability alone.
  if (!reachable_) return {UploadResult::Status::Failed, "service unreachable"};
  // The same checks as the HTTP endpoint, so the stand-in refuses what the server would.
  std::string error;
  if (!parseEventBatch(encodeEventBatch(batch), error)) {
    return {UploadResult::Status::Rejected, error};
  }
  // Refused batches return before this, so the record holds accepted ones only.
  received_.push_back(batch);
  return {UploadResult::Status::Accepted, {}};
}

}  // namespace kh::device
