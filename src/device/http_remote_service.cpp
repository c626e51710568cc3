/*
 * Carries the config fetch and the event upload over blocking HTTP requests and turns each answer
 * into a result status. Neither method retries; the status tells the caller whether another
 * attempt makes sense. Fetch paths that set only an error leave the status at its default.
 */
#include <httplib.h>

#include <charconv>
#include <cmath>

#include "device/remote_transport.h"

namespace kh::device {
namespace {

void applyTimeouts(httplib::Client& client, const HttpRemoteServiceOptions& options) {
  // Splits a time into whole seconds and microseconds: 2.5 becomes 2 and 500000.
  const auto split = [](double seconds, auto&& set) {
    const double whole = std::floor(std::max(0.0, seconds));
    set(static_cast<time_t>(whole), static_cast<time_t>((seconds - whole) * 1e6));
  };
  split(options.connectTimeoutSeconds,
        [&](time_t s, time_t us) { client.set_connection_timeout(s, us); });
  split(options.readTimeoutSeconds, [&](time_t s, time_t us) { client.set_read_timeout(s, us); });
  // Writing has no option of its own and shares the read timeout.
  split(options.readTimeoutSeconds, [&](time_t s, time_t us) { client.set_write_timeout(s, us); });
}

std::string describe(const httplib::Result& result) {
  if (!result) return "no answer: " + httplib::to_string(result.error());
  return "HTTP " + std::to_string(result->status);
}

}  // namespace

FetchResult HttpRemoteService::fetchValues() {
  // One connection per call keeps the transport safe to share between worker threads.
  httplib::Client client(options_.host, options_.port);
  applyTimeouts(client, options_);
  std::string body;
  bool tooLarge = false;
  const auto result = client.Get(kRemoteConfigValuesPath, [&](const char* data, size_t length) {
    // Checked before appending, so the body stays within the limit whatever length the server
    // announces. Returning false makes the library abort the request.
    if (body.size() + length > kMaxValuesDocumentBytes) {
      tooLarge = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  FetchResult out;
  // Must come before the checks of the result, since the aborted request also looks like a failed
  // one and would be reported as no answer.
  if (tooLarge) {
    out.error = "answer larger than 1 MiB";
    return out;
  }
  if (result && result->status == 429) {
    out.status = FetchResult::Status::Throttled;
    const std::string retryAfter = result->get_header_value("Retry-After");
    // Stays 60 when the header is missing or holds a date, because from_chars leaves its target
    // unchanged when it finds no number. The clamp then raises a 0 to 1 and limits long waits to
    // 86400.
    long seconds = 60;
    std::from_chars(retryAfter.data(), retryAfter.data() + retryAfter.size(), seconds);
    out.retryAfterSeconds = static_cast<double>(std::clamp(seconds, 1L, 86400L));
    out.error = "throttled";
    return out;
  }
  if (!result || result->status != 200) {
    out.error = describe(result);
    return out;
  }
  std::string error;
  auto values = parseValuesDocument(body, error);
  if (!values) {
    out.error = "malformed answer: " + error;
    return out;
  }
  out.status = FetchResult::Status::Ok;
  out.values = std::move(*values);
  return out;
}

UploadResult HttpRemoteService::uploadEvents(const AnalyticsBatch& batch) {
  httplib::Client client(options_.host, options_.port);
  applyTimeouts(client, options_);
  const auto result =
      client.Post(kAnalyticsEventsPath, encodeEventBatch(batch), "application/json");
  if (result && result->status == 200) return {UploadResult::Status::Accepted, {}};
  // The server refuses a batch with 400 or 413 for good; anything else may pass later.
  if (result && (result->status == 400 || result->status == 413)) {
    return {UploadResult::Status::Rejected, describe(result) + ": " + result->body};
  }
  // No answer, 429 and the 5xx codes all end here; AnalyticsClient then keeps the events and tries
  // again later.
  return {UploadResult::Status::Failed, describe(result)};
}

}  // namespace kh::device
