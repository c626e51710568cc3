/*
 * Builds log lines and hands them to spdlog. writeLine() formats message, context and fields into
 * a body and logs it through an internal logger; LineFormatter then puts time and level in front.
 * Plain spdlog calls go through a second logger on the same sink, and the formatter tells the two
 * apart by logger name, wrapping the plain payload as a message. The loggers and the format live
 * in one state behind a mutex, set by configure() or with defaults at the first line written.
 */
#include "log/log.h"

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

namespace kh::log {

namespace {

// Lines of write() reach the sinks through a logger of this name with their body already
// formatted; every other logger's payload is a bare message.
constexpr std::string_view kFieldsLogger = "kh.fields";

std::string jsonText(std::string_view text) {
  // Invalid UTF-8 is replaced rather than thrown about.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Bare when it cannot be mistaken for anything else, quoted and escaped as JSON otherwise.
std::string textValue(std::string_view text) {
  // An empty text is quoted too, since key= with nothing after it would be unclear. So listening
  // stays bare, while two words or a=b come out in quotes.
  bool bare = !text.empty();
  for (const char c : text) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
    // be taken for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '"' || c == '=' || c == '\\') {
      bare = false;
      break;
    }
  }
  return bare ? std::string(text) : jsonText(text);
}

// Keys come from the code; anything but letters, digits, '_', '.' and '-' becomes '_'.
std::string cleanKey(std::string_view key) {
  // An empty key becomes "_", so a field keeps a name; "user id" becomes "user_id".
  std::string out(key.empty() ? "_" : key);
  for (char& c : out) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-';
    if (!ok) c = '_';
  }
  return out;
}

std::string number(double value) {
  // JSON has no notation for infinity or NaN; text lines use the same word.
  if (!std::isfinite(value)) return "null";
  return nlohmann::json(value).dump();
}

std::string valueText(Format format, const Value& value) {
  return std::visit(
      [format](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return format == Format::Json ? jsonText(v) : textValue(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          return number(v);
        } else {
          // Both integer types end here; bool has its own branch above, or it would be printed as
          // 1 or 0.
          return std::to_string(v);
        }
      },
      value.variant());
}

void appendField(std::string& out, Format format, std::string_view key, const Value& value) {
  // The separator comes first because a body starts with its message, so a field has something
  // before it.
  if (format == Format::Json) {
    out += ',';
    out += jsonText(cleanKey(key));
    out += ':';
  } else {
    out += ' ';
    out += cleanKey(key);
    out += '=';
  }
  out += valueText(format, value);
}

std::string messageText(Format format, std::string_view message) {
  return format == Format::Json ? "\"msg\":" + jsonText(message) : "msg=" + textValue(message);
}

// Maps spdlog's levels to the names written in a line; trace, which Level lacks, is reported as
// debug.
std::string_view levelName(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "debug";
    case spdlog::level::info:
      return "info";
    case spdlog::level::warn:
      return "warning";
    case spdlog::level::err:
      return "error";
    case spdlog::level::critical:
      return "critical";
    case spdlog::level::off:
    case spdlog::level::n_levels:
      break;
  }
  return "info";
}

spdlog::level::level_enum spdlogLevel(Level level) {
  switch (level) {
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warning:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

std::string utcTimestamp(spdlog::log_clock::time_point time) {
  const auto sinceEpoch = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  // What remains after whole seconds: 12.345 s since the epoch gives 12 for the calendar part and
  // 345 for the fraction.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm parts{};
  // The reentrant form fills a local struct, so threads formatting at the same time do not share
  // one.
  gmtime_r(&whole, &parts);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%.*s.%03dZ", static_cast<int>(length), text,
                static_cast<int>(millis));
  return stamp;
}

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(Format format) : format_(format) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    const std::string_view logger(msg.logger_name.data(), msg.logger_name.size());
    // A body from writeLine() is complete already; wrapping it again would put the whole line
    // inside msg.
    const std::string body =
        logger == kFieldsLogger ? std::string(payload) : messageText(format_, payload);
    std::string line;
    if (format_ == Format::Json) {
      line = "{\"ts\":\"" + utcTimestamp(msg.time) + "\",\"level\":\"" +
             std::string(levelName(msg.level)) + "\"," + body + "}\n";
    } else {
      line = "ts=" + utcTimestamp(msg.time) + " level=" + std::string(levelName(msg.level)) + " " +
             body + "\n";
    }
    dest.append(line.data(), line.data() + line.size());
  }

  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>(format_);
  }

 private:
  Format format_;
};

// The mutex guards format and logger together, so a writer gets a pair that belongs to the same
// configuration.
struct State {
  std::mutex mutex;
  Format format = Format::Text;
  std::shared_ptr<spdlog::logger> fields;
};

State& state() {
  // Created at first use, so logging works even during static initialisation.
  static State s;
  return s;
}

// Builds the loggers; the caller holds the state's mutex.
void install(State& s, const Options& options) {
  std::shared_ptr<spdlog::sinks::sink> sink =
      options.sink ? options.sink : std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(std::make_unique<LineFormatter>(options.format));
  // The sink lets everything through; the level is checked by the two loggers.
  sink->set_level(spdlog::level::trace);
  auto fields = std::make_shared<spdlog::logger>(std::string(kFieldsLogger), sink);
  auto plain = std::make_shared<spdlog::logger>("", sink);
  for (auto* logger : {fields.get(), plain.get()}) {
    logger->set_level(spdlogLevel(options.level));
    // Warnings and worse are flushed at once, so they are less likely to be lost if the program
    // dies.
    logger->flush_on(spdlog::level::warn);
  }
  spdlog::set_default_logger(plain);
  s.format = options.format;
  s.fields = std::move(fields);
}

}  // namespace

void configure(const Options& options) {
  State& s = state();
  // A thread already writing keeps its own reference to the old logger and finishes its line
  // there.
  std::lock_guard lock(s.mutex);
  install(s, options);
}

std::optional<Format> parseFormat(std::string_view name) {
  if (name == "text" || name == "kv") return Format::Text;
  if (name == "json") return Format::Json;
  return std::nullopt;
}

std::string formatBody(Format format, std::string_view message, const Fields& fields) {
  std::string body = messageText(format, message);
  for (const auto& [key, value] : fields) appendField(body, format, key, value);
  return body;
}

namespace {

void writeLine(Level level, std::string_view message, const Fields& context, const Fields& fields) {
  std::shared_ptr<spdlog::logger> logger;
  Format format;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The first line without a configure() installs the defaults, which also replaces spdlog's
    // default logger.
    if (!s.fields) install(s, Options{});
    // Copied so that formatting and output run outside the lock.
    logger = s.fields;
    format = s.format;
  }
  const spdlog::level::level_enum target = spdlogLevel(level);
  // Tested before the body is built, so a suppressed line costs no formatting.
  if (!logger->should_log(target)) return;
  try {
    std::string body = messageText(format, message);
    for (const auto& [key, value] : context) appendField(body, format, key, value);
    for (const auto& [key, value] : fields) appendField(body, format, key, value);
    // Passed as a finished string, not as a format pattern, so braces in a message stay as they
    // are.
    logger->log(target, spdlog::string_view_t(body.data(), body.size()));
  } catch (...) {
    // A line that cannot be written (no memory) is lost, never the caller's work.
  }
}

}  // namespace

void write(Level level, std::string_view message, const Fields& fields) {
  writeLine(level, message, {}, fields);
}

void Logger::write(Level level, std::string_view message, const Fields& fields) const {
  writeLine(level, message, context_, fields);
}

}  // namespace kh::log
