#pragma once
// Values of the remote configuration: what a default or a published value holds, and the typed
// reads the game makes of it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace kh::device {

using RemoteValue = std::variant<bool, std::int64_t, double, std::string>;
using RemoteValues = std::map<std::string, RemoteValue, std::less<>>;

enum class RemoteValueSource {
  Static,   // neither published nor registered as a default: every read gives its zero
  Default,  // the registered default
  Remote,   // the activated published value
};

// A value as read back through the typed getters. A getter of another type than the stored one
// converts: numbers to each other (a non-whole double reads as long 0), bool to 0 or 1 and a
// number to bool by "not zero"; strings are parsed ("true", "1", "yes", "on" are true; a number
// must fill the whole string), anything unparsable reads as 0 or false.
class RemoteConfigValue {
 public:
  RemoteConfigValue() = default;
  RemoteConfigValue(RemoteValue value, RemoteValueSource source)
      : value_(std::move(value)), source_(source) {}

  bool booleanValue() const;
  std::int64_t longValue() const;
  double doubleValue() const;
  std::string stringValue() const;
  // The low 32 bits of longValue(), as a 32-bit field of the game keeps it.
  std::int32_t int32Value() const { return static_cast<std::int32_t>(longValue()); }

  RemoteValueSource source() const { return source_; }
  const RemoteValue& raw() const { return value_; }

 private:
  RemoteValue value_{std::int64_t{0}};
  RemoteValueSource source_ = RemoteValueSource::Static;
};

}  // namespace kh::device
