#pragma once
// The JSON documents that travel between the remote configuration client and its server, and
// the bounds both sides hold them to. The server's values file has the same format as the
// values it serves (see src/device/README.md).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "device/remote_value.h"

namespace kh::device {

inline constexpr const char* kRemoteConfigValuesPath = "/remote-config/v1/values";
inline constexpr const char* kAnalyticsEventsPath = "/analytics/v1/events";

inline constexpr std::size_t kMaxRemoteKeyBytes = 128;
inline constexpr std::size_t kMaxRemoteStringBytes = 4096;
inline constexpr std::size_t kMaxRemoteValues = 1024;
inline constexpr std::size_t kMaxValuesDocumentBytes = 1024 * 1024;
inline constexpr std::size_t kMaxEventNameBytes = 40;
inline constexpr std::size_t kMaxEventsPerBatch = 200;
inline constexpr std::size_t kMaxEventBatchBytes = 256 * 1024;
inline constexpr std::size_t kMaxClientIdBytes = 64;

struct AnalyticsEvent {
  std::uint64_t sequence = 0;  // per client, rising; lets a reader drop a batch sent twice
  std::string name;
  std::optional<std::string> parameterName;
  std::int64_t parameterValue = 0;

  bool operator==(const AnalyticsEvent&) const = default;
};

struct AnalyticsBatch {
  std::string clientId;  // may be empty
  std::vector<AnalyticsEvent> events;
};

// One event of a batch or of the client's queue file.
nlohmann::json eventToJson(const AnalyticsEvent& event);
std::optional<AnalyticsEvent> eventFromJson(const nlohmann::json& in, std::string& error);

// Event and parameter names: a letter, then letters, digits or '_', at most 40 bytes.
bool isValidEventName(std::string_view name);
// Client ids: empty, or 1 to 64 of [A-Za-z0-9_-].
bool isValidClientId(std::string_view id);

// {"values": {key: bool | integer | number | string, ...}}. Anything else, or a document out of
// bounds, gives none and the reason in `error`.
std::optional<RemoteValues> parseValuesDocument(std::string_view text, std::string& error);
std::string encodeValuesDocument(const RemoteValues& values);

// {"client": id, "events": [{"seq": n, "name": s, "param": {"name": s, "value": n}}, ...]}
std::optional<AnalyticsBatch> parseEventBatch(std::string_view text, std::string& error);
std::string encodeEventBatch(const AnalyticsBatch& batch);

}  // namespace kh::device
