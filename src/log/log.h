#pragma once
// One way to log, for every program: a line is a message and key/value fields, written as
// key=value text or as one JSON object, with the time (UTC) and the level first:
//
//   ts=2026-01-31T12:00:00.123Z level=info msg=listening port=5055 region=eu
//   {"ts":"2026-01-31T12:00:00.123Z","level":"info","msg":"listening","port":5055,"region":"eu"}
//
// spdlog carries the lines. configure() also takes over spdlog's default logger, so a plain
// spdlog::warn("text") anywhere in the program comes out as the same line with msg="text".
// Values are escaped: a field that came from outside (a path, a peer's text) cannot start a new
// line or fake a field. Thread-safe; logging never throws.
//
// This is the bottom layer: it knows no other part of the project. A layer with its own sink
// (the engine's World log) gets one filled by the program with a call to write().

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace kh::log {

enum class Level : std::uint8_t { Debug, Info, Warning, Error };
enum class Format : std::uint8_t { Text, Json };  // key=value, or one JSON object per line

// A field's value: text, a signed or unsigned integer, a floating-point number or a flag.
class Value {
 public:
  using Variant = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;
  Value(bool value) : value_(value) {}
  template <std::signed_integral T>
  Value(T value) : value_(static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Value(T value) : value_(static_cast<std::uint64_t>(value)) {}
  template <std::floating_point T>
  Value(T value) : value_(static_cast<double>(value)) {}
  Value(std::string value) : value_(std::move(value)) {}
  Value(std::string_view value) : value_(std::string(value)) {}
  Value(const char* value) : value_(std::string(value)) {}
  const Variant& variant() const { return value_; }

 private:
  Variant value_;
};

using Field = std::pair<std::string, Value>;
using Fields = std::vector<Field>;

struct Options {
  Format format = Format::Text;
  Level level = Level::Info;  // lines below it are not written
  // Where the lines go; null: standard error.
  std::shared_ptr<spdlog::sinks::sink> sink;
};

// Sets the format, level and destination for the whole process, spdlog's default logger
// included. Before the first call, lines go to standard error as text at Info.
void configure(const Options& options);

// "text" or "kv" (key=value), "json"; nothing for anything else.
std::optional<Format> parseFormat(std::string_view name);

// Writes one line.
void write(Level level, std::string_view message, const Fields& fields = {});
inline void debug(std::string_view message, const Fields& fields = {}) {
  write(Level::Debug, message, fields);
}
inline void info(std::string_view message, const Fields& fields = {}) {
  write(Level::Info, message, fields);
}
inline void warn(std::string_view message, const Fields& fields = {}) {
  write(Level::Warning, message, fields);
}
inline void error(std::string_view message, const Fields& fields = {}) {
  write(Level::Error, message, fields);
}

// A source of lines that adds its own fields (say {"component", "http"}) before each line's.
class Logger {
 public:
  explicit Logger(Fields context = {}) : context_(std::move(context)) {}
  void write(Level level, std::string_view message, const Fields& fields = {}) const;
  void debug(std::string_view message, const Fields& fields = {}) const {
    write(Level::Debug, message, fields);
  }
  void info(std::string_view message, const Fields& fields = {}) const {
    write(Level::Info, message, fields);
  }
  void warn(std::string_view message, const Fields& fields = {}) const {
    write(Level::Warning, message, fields);
  }
  void error(std::string_view message, const Fields& fields = {}) const {
    write(Level::Error, message, fields);
  }

 private:
  Fields context_;
};

// The message and fields of a line as written after its time and level: `msg=... key=value`
// (text) or `"msg":"...","key":value` (JSON, without the braces).
std::string formatBody(Format format, std::string_view message, const Fields& fields);

}  // namespace kh::log
