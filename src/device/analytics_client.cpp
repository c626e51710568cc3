/*
 * Numbers each event, keeps it in a queue mirrored to disk, and uploads from the front one batch
 * at a time. Logging ends in enqueue, which saves and then calls update; update starts an upload
 * when none is running, events are waiting and the retry time has come. The worker sends its own
 * copy of the batch and posts the result back to finishUpload, which removes the answered events
 * by sequence number and calls update again, so a long queue drains batch after batch. A failed
 * upload removes nothing.
 */
#include "device/analytics_client.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "device/atomic_file.h"

namespace kh::device {
namespace {

using nlohmann::json;
constexpr int kQueueFormat = 1;
constexpr std::size_t kMaxQueueFileBytes = 16 * 1024 * 1024;

}  // namespace

AnalyticsClient::AnalyticsClient(AnalyticsClientOptions options,
                                 std::shared_ptr<RemoteServiceTransport> transport,
                                 PostFunction post, ClockFunction now)
    : options_(std::move(options)),
      transport_(std::move(transport)),
      post_(std::move(post)),
      now_(std::move(now)) {
  if (!post_ || !now_) throw std::invalid_argument("AnalyticsClient needs post and clock");
  // A batch size of 0 becomes 1, because startUpload reads the last event of the batch it has just
  // cut.
  options_.maxBatchEvents = std::clamp<std::size_t>(options_.maxBatchEvents, 1, kMaxEventsPerBatch);
  // With a limit of 0, enqueue would find even an empty queue full and pop from it.
  options_.maxQueuedEvents = std::max<std::size_t>(options_.maxQueuedEvents, 1);
  if (!isValidClientId(options_.clientId)) {
    spdlog::warn("analytics: client id refused; batches are sent without one");
    options_.clientId.clear();
  }
  retryDelay_ = options_.firstRetryDelaySeconds;
  loadQueue();
  // Runs after loadQueue, so that events left by the previous run can go out without waiting for a
  // new one to be logged.
  update();
}

AnalyticsClient::~AnalyticsClient() {
  // A result that was posted but has not run yet shares this flag and then leaves the destroyed
  // client alone.
  liveness_->alive = false;
  if (queueUnsaved_) saveQueue();
}

void AnalyticsClient::loadQueue() {
  const std::filesystem::path path = options_.folder / kQueueFileName;
  std::string text;
  const ReadFileStatus status = readWholeFile(path, kMaxQueueFileBytes, text);
  if (status == ReadFileStatus::Missing) return;
  std::string problem;
  if (status != ReadFileStatus::Ok) {
    problem = "cannot be read or is larger than the limit";
  } else {
    // Malformed text gives a discarded value instead of an exception. It is not an object, so all
    // three lookups below become end() and the file is refused.
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    const auto format = document.is_object() ? document.find("format") : document.end();
    const auto next = document.is_object() ? document.find("nextSeq") : document.end();
    const auto events = document.is_object() ? document.find("events") : document.end();
    if (format == document.end() || *format != kQueueFormat || next == document.end() ||
        !next->is_number_unsigned() || events == document.end() || !events->is_array()) {
      problem = "not a queue file of a known format";
    } else {
      nextSequence_ = next->get<std::uint64_t>();
      std::size_t malformed = 0;
      for (const json& entry : *events) {
        std::string error;
        if (auto event = eventFromJson(entry, error)) {
          // New numbers must lie above those already queued, since finishUpload removes by number.
          // A file with nextSeq 5 and an event numbered 9 continues at 10.
          nextSequence_ = std::max(nextSequence_, event->sequence + 1);
          queue_.push_back(std::move(*event));
        } else {
          ++malformed;
        }
      }
      if (malformed > 0) problem = std::to_string(malformed) + " malformed event(s) dropped";
    }
  }
  // From here on the file had a problem. Even when only some entries were malformed the whole file
  // is moved aside, and the good events are written to a new one.
  if (problem.empty()) return;
  std::filesystem::path aside = path;
  aside += ".corrupt";
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  queueFileProblem_ = problem;
  spdlog::warn("analytics queue {}: {}; kept as {}", path.string(), problem, aside.string());
  saveQueue();
}

void AnalyticsClient::saveQueue() {
  json events = json::array();
  for (const auto& event : queue_) events.push_back(eventToJson(event));
  const json document = {
      {"format", kQueueFormat}, {"nextSeq", nextSequence_}, {"events", std::move(events)}};
  std::string error;
  // After a failed write the flag stays set, and the next update, or at the latest the destructor,
  // tries again.
  queueUnsaved_ = !writeFileAtomically(options_.folder / kQueueFileName, document.dump(), error);
  if (queueUnsaved_) spdlog::warn("analytics: cannot keep unsent events: {}", error);
}

bool AnalyticsClient::enqueue(AnalyticsEvent event) {
  event.sequence = nextSequence_++;
  if (queue_.size() >= options_.maxQueuedEvents) {
    // An upload in flight holds the front events; it finishes against the sequence numbers.
    queue_.pop_front();
    ++dropped_;
  }
  queue_.push_back(std::move(event));
  // Saving comes before update, so that the event is on disk before an upload can start. If the
  // write fails, the event still waits in memory and the call still returns true.
  saveQueue();
  update();
  return true;
}

bool AnalyticsClient::logEvent(std::string_view name) {
  if (!isValidEventName(name)) {
    spdlog::warn("analytics: refused event name");
    return false;
  }
  AnalyticsEvent event;
  event.name = std::string(name);
  return enqueue(std::move(event));
}

bool AnalyticsClient::logEvent(std::string_view name, std::string_view parameterName,
                               std::int64_t value) {
  if (!isValidEventName(name) || !isValidEventName(parameterName)) {
    spdlog::warn("analytics: refused event or parameter name");
    return false;
  }
  AnalyticsEvent event;
  event.name = std::string(name);
  event.parameterName = std::string(parameterName);
  event.parameterValue = value;
  return enqueue(std::move(event));
}

void AnalyticsClient::update() {
  if (queueUnsaved_) saveQueue();
  if (!uploading_ && !queue_.empty() && transport_ && now_() >= nextAttemptTime_) startUpload();
}

void AnalyticsClient::sendNow() {
  // Only the waiting time is lifted. The retry delay keeps its value, so another failure waits the
  // longer time, and a running upload is not doubled.
  nextAttemptTime_ = 0;
  update();
}

void AnalyticsClient::startUpload() {
  AnalyticsBatch batch;
  batch.clientId = options_.clientId;
  const std::size_t count = std::min(queue_.size(), options_.maxBatchEvents);
  // Copied, not moved: the events stay queued until the service has answered, and the queue may
  // change while the worker sends.
  batch.events.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
  const std::uint64_t lastSequence = batch.events.back().sequence;
  uploading_ = true;
  // The job gets its own copies of what it uses on the worker thread. It only passes `this` on,
  // and the posted function uses it after checking the flag.
  worker_.run([this, transport = transport_, post = post_, liveness = liveness_,
               batch = std::move(batch), lastSequence]() {
    UploadResult result = transport->uploadEvents(batch);
    post([this, liveness, lastSequence, result = std::move(result)] {
      if (liveness->alive) finishUpload(lastSequence, result);
    });
  });
}

void AnalyticsClient::finishUpload(std::uint64_t lastSequence, const UploadResult& result) {
  uploading_ = false;
  if (result.status == UploadResult::Status::Failed) {
    // With the default options, failures in a row wait 5, 10, 20, 40, 80, 160 and then 300
    // seconds, as 320 exceeds the maximum.
    nextAttemptTime_ = now_() + retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, options_.maxRetryDelaySeconds);
    spdlog::info("analytics: upload failed ({}); {} event(s) kept", result.error, queue_.size());
    return;
  }
  // A refused batch is removed like an accepted one but counted as dropped; if it stayed at the
  // front, it would hold up everything behind it.
  if (result.status == UploadResult::Status::Rejected) {
    spdlog::warn("analytics: service refused a batch: {}", result.error);
  }
  // Events dropped for room while the upload ran are already gone from the front.
  while (!queue_.empty() && queue_.front().sequence <= lastSequence) {
    // Removal goes by number, not by count: if events 1 to 3 of a batch 1 to 50 were dropped
    // meanwhile, 4 to 50 go here and 51 stays.
    queue_.pop_front();
    if (result.status == UploadResult::Status::Rejected) ++dropped_;
  }
  retryDelay_ = options_.firstRetryDelaySeconds;
  nextAttemptTime_ = 0;
  saveQueue();
  update();
}

}  // namespace kh::device
