/*
 * Turns a message and a list of typed fields into one line and hands it to spdlog, whose pattern
 * adds the time and the level. In JSON the work is split: the formatter writes members without
 * braces and the pattern supplies the braces, so both must use the same format. Logger ensures
 * this by setting the pattern in its constructor and keeping the format for its calls. The pattern
 * is shared by the whole process, so loggers used together need the same format.
 */
#pragma once
// Structured log lines for the relay program: key=value pairs or one JSON object per line.

#include <spdlog/spdlog.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kh::relay::app {

enum class LogFormat { KeyValue, Json };

using LogValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;
using LogFields = std::vector<std::pair<std::string, LogValue>>;

inline void configureLogging(LogFormat format) {
  if (format == LogFormat::Json) {
    spdlog::set_pattern(R"({"ts":"%Y-%m-%dT%H:%M:%S.%e%z","level":"%l",%v})");
  } else {
    spdlog::set_pattern("ts=%Y-%m-%dT%H:%M:%S.%e%z level=%l %v");
  }
}

// Quotes a value only when a reader could not tell where it ends: eu stays bare, while a value
// with a space gets quotes and JSON escapes. Empty text becomes a pair of quotes, so the key never
// stands without a value.
inline std::string keyValueText(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_of(" \"=\\\n\t") == std::string::npos;
  return plain ? text : nlohmann::json(text).dump();
}

// For the message listening and port 5055 the result is msg=listening port=5055, or in JSON
// "msg":"listening","port":5055.
inline std::string formatLogLine(LogFormat format, std::string_view message,
                                 const LogFields& fields) {
  if (format == LogFormat::Json) {
    std::string line = "\"msg\":" + nlohmann::json(std::string(message)).dump();
    for (const auto& [key, value] : fields) {
      line += "," + nlohmann::json(key).dump() + ":";
      line += std::visit([](const auto& v) { return nlohmann::json(v).dump(); }, value);
    }
    return line;
  }
  std::string line = "msg=" + keyValueText(std::string(message));
  for (const auto& [key, value] : fields) {
    // Keys are written unquoted here, so they must not contain spaces or equals signs.
    line += " " + key + "=";
    line += std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return keyValueText(v);
          } else if constexpr (std::is_same_v<T, bool>) {
            return v ? "true" : "false";
          } else {
            return nlohmann::json(v).dump();
          }
        },
        value);
  }
  return line;
}

class Logger {
 public:
  explicit Logger(LogFormat format) : format_(format) { configureLogging(format); }
  void info(std::string_view message, const LogFields& fields = {}) const {
    // The text goes in as an argument, not as the format string, so braces inside a message or
    // value are not read as placeholders.
    spdlog::info("{}", formatLogLine(format_, message, fields));
  }
  void warn(std::string_view message, const LogFields& fields = {}) const {
    spdlog::warn("{}", formatLogLine(format_, message, fields));
  }
  void error(std::string_view message, const LogFields& fields = {}) const {
    spdlog::error("{}", formatLogLine(format_, message, fields));
  }

 private:
  LogFormat format_;
};

}  // namespace kh::relay::app
