/*
 * Translates remote values and analytics event batches to and from JSON text, holding no state of
 * its own. Parsing is all or nothing: the size is checked before the parser runs, then each part
 * in turn, and the first bad one ends the call with no result and a reason in `error`. The
 * encoders do not apply the size and count limits, so a caller that wants its output to be
 * accepted has to keep to them.
 */
#include "device/remote_protocol.h"

#include <nlohmann/json.hpp>

#include "device/atomic_file.h"

namespace kh::device {
namespace {

using nlohmann::json;

// The parser stores non-negative integers as unsigned and negative ones as signed. Both end up as
// std::int64_t here, so the type of a value does not depend on its sign.
std::optional<RemoteValue> valueFromJson(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned:
      // Beyond the signed range the number keeps its magnitude as a double.
      if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        // 9223372036854775807 still comes back as an integer; 9223372036854775808 is the first to
        // come back as a double.
        return static_cast<double>(value.get<std::uint64_t>());
      }
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    case json::value_t::number_float:
      return value.get<double>();
    case json::value_t::string:
      // Looks at the length through a reference, so an overlong string is refused without being
      // copied.
      if (value.get_ref<const std::string&>().size() > kMaxRemoteStringBytes) return std::nullopt;
      return value.get<std::string>();
    // Null, arrays and objects have no counterpart among the remote value types.
    default:
      return std::nullopt;
  }
}

}  // namespace

json eventToJson(const AnalyticsEvent& event) {
  // An initialiser list made up of pairs that begin with a string becomes a JSON object, not an
  // array. The parameter below relies on the same rule.
  json out = {{"seq", event.sequence}, {"name", event.name}};
  if (event.parameterName) {
    out["param"] = {{"name", *event.parameterName}, {"value", event.parameterValue}};
  }
  return out;
}

std::optional<AnalyticsEvent> eventFromJson(const json& in, std::string& error) {
  if (!in.is_object()) {
    error = "event is not an object";
    return std::nullopt;
  }
  AnalyticsEvent event;
  const auto seq = in.find("seq");
  // Refuses negative numbers, fractions and numbers in quotes; zero is accepted.
  if (seq == in.end() || !seq->is_number_unsigned()) {
    error = "event without a sequence number";
    return std::nullopt;
  }
  event.sequence = seq->get<std::uint64_t>();
  const auto name = in.find("name");
  if (name == in.end() || !name->is_string() || !isValidEventName(name->get<std::string>())) {
    error = "event without a valid name";
    return std::nullopt;
  }
  event.name = name->get<std::string>();
  // The parameter is optional, and leaving it out keeps parameterName empty, which is what
  // eventToJson tests. A "param" of null counts as present and is refused.
  if (const auto param = in.find("param"); param != in.end()) {
    if (!param->is_object() || !param->contains("name") || !param->contains("value")) {
      error = "event parameter is not {name, value}";
      return std::nullopt;
    }
    // Indexing a const object with a missing key is undefined in this library, so the contains
    // checks above must come first.
    const json& parameterName = (*param)["name"];
    const json& parameterValue = (*param)["value"];
    if (!parameterName.is_string() || !isValidEventName(parameterName.get<std::string>())) {
      error = "event parameter without a valid name";
      return std::nullopt;
    }
    // is_number_integer is true for unsigned numbers too, hence the second test. -5 passes as
    // signed, 5 passes as it is within range, 9223372036854775808 is too large, and 3.0 is a float
    // and fails at once.
    const bool fits =
        parameterValue.is_number_integer() &&
        (!parameterValue.is_number_unsigned() ||
         parameterValue.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
    if (!fits) {
      error = "event parameter value is not a 64-bit integer";
      return std::nullopt;
    }
    event.parameterName = parameterName.get<std::string>();
    event.parameterValue = parameterValue.get<std::int64_t>();
  }
  return event;
}

// Compares against ASCII ranges, so the result does not depend on the locale. "level_2" passes,
// while "2nd" and "_x" fail on their first character. The emptiness test must precede front().
bool isValidEventName(std::string_view name) {
  if (name.empty() || name.size() > kMaxEventNameBytes) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name.front())) return false;
  for (const char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

bool isValidClientId(std::string_view id) {
  // An empty id stands for no client id, so a batch with "client": "" reads the same as one
  // without the key.
  return id.empty() || isSafeFileStem(id);
}

std::optional<RemoteValues> parseValuesDocument(std::string_view text, std::string& error) {
  if (text.size() > kMaxValuesDocumentBytes) {
    error = "document larger than 1 MiB";
    return std::nullopt;
  }
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    error = "not valid JSON";
    return std::nullopt;
  }
  // Both branches give an iterator of the same document, so the comparison with end() is valid for
  // a top-level array or number as well.
  const auto values = document.is_object() ? document.find("values") : document.end();
  if (values == document.end() || !values->is_object()) {
    error = "no \"values\" object";
    return std::nullopt;
  }
  if (values->size() > kMaxRemoteValues) {
    error = "more than 1024 values";
    return std::nullopt;
  }
  RemoteValues out;
  for (const auto& [key, value] : values->items()) {
    if (key.empty() || key.size() > kMaxRemoteKeyBytes) {
      error = "key empty or longer than 128 bytes";
      return std::nullopt;
    }
    auto parsed = valueFromJson(value);
    if (!parsed) {
      error = "value of \"" + key + "\" is not a bool, number or string of at most 4096 bytes";
      return std::nullopt;
    }
    out.emplace(key, std::move(*parsed));
  }
  return out;
}

std::string encodeValuesDocument(const RemoteValues& values) {
  json out = json::object();
  for (const auto& entry : values) {
    const std::string& key = entry.first;  // clang before 16 cannot capture a structured binding
    // Stores whichever alternative is held as its own JSON type, so a bool stays a bool and is not
    // turned into a number or text.
    std::visit([&](const auto& v) { out[key] = v; }, entry.second);
  }
  // Writes compact JSON. The replace handler substitutes bytes that are not valid UTF-8, where the
  // default would throw.
  return json{{"values", std::move(out)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<AnalyticsBatch> parseEventBatch(std::string_view text, std::string& error) {
  if (text.size() > kMaxEventBatchBytes) {
    error = "batch larger than 256 KiB";
    return std::nullopt;
  }
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A discarded parse result is not an object either, so this one test covers broken JSON and a
  // wrong top-level type.
  if (!document.is_object()) {
    error = "batch is not a JSON object";
    return std::nullopt;
  }
  AnalyticsBatch batch;
  if (const auto client = document.find("client"); client != document.end()) {
    if (!client->is_string() || !isValidClientId(client->get<std::string>())) {
      error = "client id is not 1 to 64 of [A-Za-z0-9_-]";
      return std::nullopt;
    }
    batch.clientId = client->get<std::string>();
  }
  const auto events = document.find("events");
  if (events == document.end() || !events->is_array() || events->empty() ||
      events->size() > kMaxEventsPerBatch) {
    error = "\"events\" is not an array of 1 to 200 events";
    return std::nullopt;
  }
  for (const json& in : *events) {
    auto event = eventFromJson(in, error);
    // eventFromJson has already filled `error`. One bad event refuses the whole batch, including
    // the events read before it.
    if (!event) return std::nullopt;
    batch.events.push_back(std::move(*event));
  }
  return batch;
}

std::string encodeEventBatch(const AnalyticsBatch& batch) {
  json events = json::array();
  for (const auto& event : batch.events) events.push_back(eventToJson(event));
  json out = {{"events", std::move(events)}};
  // Leaves the key out when there is no id; parseEventBatch then leaves clientId empty again.
  if (!batch.clientId.empty()) out["client"] = batch.clientId;
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kh::device
