/*
 * Converts the one stored alternative of a variant to whichever type the caller asks for, with one
 * branch per alternative. A read that cannot be converted gives zero or false rather than an
 * error, so a caller that must tell a real zero from an unusable value has to look at raw(). The
 * conversions only read value_, and each call converts afresh.
 */
#include "device/remote_value.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace kh::device {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The checks must come before the cast, which is undefined for a double outside the 64-bit range.
// 42.0 gives 42; 2.5, NaN and 1e19 give 0.
std::int64_t wholeOrZero(double value) {
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!std::isfinite(value) || value != std::trunc(value) || value < -9223372036854775808.0 ||
      value >= 9223372036854775808.0) {
    return 0;
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

bool RemoteConfigValue::booleanValue() const {
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          const std::string text = lowered(v);
          return text == "true" || text == "1" || text == "yes" || text == "on";
        } else {
          // NaN differs from zero and so reads as true; -0.0 equals zero and reads as false.
          return v != T{};
        }
      },
      value_);
}

std::int64_t RemoteConfigValue::longValue() const {
  return std::visit(
      [](const auto& v) -> std::int64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) return v ? 1 : 0;
        if constexpr (std::is_same_v<T, std::int64_t>) return v;
        if constexpr (std::is_same_v<T, double>) return wholeOrZero(v);
        if constexpr (std::is_same_v<T, std::string>) {
          std::int64_t parsed = 0;
          const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), parsed);
          // The end check refuses a partial parse: "12" gives 12, but "12.5" and "12 " give 0. A
          // number too big for 64 bits sets the error and gives 0 too.
          return error == std::errc() && end == v.data() + v.size() ? parsed : 0;
        }
      },
      value_);
}

double RemoteConfigValue::doubleValue() const {
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) return v ? 1.0 : 0.0;
        if constexpr (std::is_same_v<T, std::int64_t>) return static_cast<double>(v);
        if constexpr (std::is_same_v<T, double>) return v;
        if constexpr (std::is_same_v<T, std::string>) {
          double parsed = 0;
          const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), parsed);
          // from_chars also accepts "inf" and "nan", so a full parse alone does not prove a usable
          // number.
          return error == std::errc() && end == v.data() + v.size() && std::isfinite(parsed)
                     ? parsed
                     : 0.0;
        }
      },
      value_);
}

std::string RemoteConfigValue::stringValue() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          // JSON text keeps the kinds apart: true gives "true", the integer 2 gives "2" and the
          // double 2.0 gives "2.0".
          return nlohmann::json(v).dump();
        }
      },
      value_);
}

}  // namespace kh::device
