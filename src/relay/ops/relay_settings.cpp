#include "relay/ops/relay_settings.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace kh::relay {

namespace {

constexpr int kMaxWorkers = 64;

void addOptions(CLI::App& cli, RelaySettings& settings) {
  cli.add_option("--config", settings.settingsFile,
                 "JSON file of settings, keyed by these options' names; the command line wins");
  cli.add_flag("--check-config", settings.checkOnly,
               "read the settings, say whether they are sound, and stop");
  cli.add_option("--listen", settings.listen, "IPv4 address to bind")->capture_default_str();
  cli.add_option("--port", settings.port, "UDP port of the first worker; worker i uses port + i")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535));
  cli.add_option("--workers", settings.workers,
                 "relay workers, one thread, ENet host and set of rooms each (one per core)")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxWorkers));
  cli.add_option("--region", settings.region, "region this server serves")
      ->capture_default_str()
      ->check(CLI::IsMember({"asia", "us", "eu", "sa", "ru", "jp"}));
  cli.add_option("--user-limit", settings.userLimit, "concurrent users of each worker; 0: no limit")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  cli.add_option("--app-id", settings.appId, "application id clients must present")
      ->capture_default_str();
  cli.add_option("--app-version", settings.appVersion, "application version clients must present")
      ->capture_default_str();
  cli.add_option("--send-rate,--serialization-rate", settings.sendRate,
                 "serialised states per second clients are told to send")
      ->capture_default_str()
      ->check(CLI::Range(1, 100));
  cli.add_option("--stats-interval", settings.statsInterval, "seconds between stats lines; 0: off")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  cli.add_option("--peer-timeout-ms", settings.peerTimeoutMs,
                 "a client that acknowledges nothing this long is dropped")
      ->capture_default_str()
      ->check(CLI::Range(1000u, 120000u));
  cli.add_option("--max-connections", settings.maxConnections,
                 "UDP peer slots of each worker (at most 4095)")
      ->capture_default_str()
      ->check(CLI::Range(1, 4095));
  cli.add_option("--busy-tick-us", settings.busyTickMicros,
                 "while the loop is busy over half the time, ticks start at most this often; 0: "
                 "as often as datagrams come")
      ->capture_default_str()
      ->check(CLI::Range(0, 5000));
  cli.add_option("--log-format", settings.logFormat, "kv or text (key=value), or json")
      ->capture_default_str()
      ->check(CLI::IsMember({"kv", "text", "json"}));
  cli.add_option("--http-listen", settings.httpListen, "address of the HTTP endpoints")
      ->capture_default_str();
  cli.add_option("--http-port", settings.httpPort,
                 "port of remote configuration, analytics, metrics, health and status; 0: off")
      ->capture_default_str();
  cli.add_option("--config-file", settings.configFile,
                 "JSON file of the remote configuration's published values");
  cli.add_option("--analytics-dir", settings.analyticsDir, "folder for analytics events");
  RelayLimits& limits = settings.limits;
  auto positive = CLI::PositiveNumber;
  cli.add_option("--max-rooms", limits.maxRooms, "rooms of each worker")
      ->capture_default_str()
      ->check(positive);
  cli.add_option("--max-retained-bytes", limits.maxRetainedBytes,
                 "bytes of buffered calls and cached objects of every room of a worker together")
      ->capture_default_str()
      ->check(positive);
  cli.add_option("--max-members", limits.maxMembers, "members of one room, inactive ones included")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  cli.add_option("--max-empty-room-ttl-ms", limits.maxEmptyRoomTtlMs,
                 "longest time a room without active members is kept")
      ->capture_default_str()
      ->check(CLI::Range(0, 24 * 3600 * 1000));
  cli.add_option("--max-buffered-calls", limits.maxBufferedCalls, "buffered calls of one room")
      ->capture_default_str()
      ->check(positive);
  cli.add_option("--max-buffered-bytes", limits.maxBufferedBytes,
                 "bytes of the buffered calls of one room")
      ->capture_default_str()
      ->check(positive);
  cli.add_option("--max-objects", limits.maxObjects, "cached networked objects of one room")
      ->capture_default_str()
      ->check(positive);
  cli.add_option("--max-view-owners", limits.maxViewOwners,
                 "owner records of one room for views never made")
      ->capture_default_str()
      ->check(positive);
  cli.add_option("--max-queued-bytes", limits.maxQueuedBytes,
                 "bytes a peer may have outstanding before it is dropped as unable to keep up")
      ->capture_default_str()
      ->check(positive);
  cli.add_option("--max-failed-rejoins-per-room", limits.maxFailedRejoinsPerRoom,
                 "failed rejoins into one room per window")
      ->capture_default_str()
      ->check(positive);
  cli.add_option("--master-quiet-seconds", settings.masterQuietSeconds,
                 "silence of the master after which a member may take its role")
      ->capture_default_str()
      ->check(CLI::Range(0.5, 60.0));
  cli.add_option("--directory", settings.directory,
                 "room directory shared with other relays, redis://HOST:PORT[?lease_ms=N]; "
                 "unset: this process's own");
}

struct Parsed {
  bool ok = false;
  bool help = false;
  int exitCode = 0;
  std::string message;
};

Parsed parseArgs(CLI::App& cli, std::vector<std::string> args) {
  Parsed parsed;
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    cli.parse(args);
    parsed.ok = true;
  } catch (const CLI::CallForHelp&) {
    parsed.help = true;
    parsed.message = cli.help();
  } catch (const CLI::ParseError& e) {
    parsed.exitCode = 2;  // a usage error, whichever check refused the option
    parsed.message = e.what();
  } catch (const std::exception& e) {
    parsed.exitCode = 2;
    parsed.message = e.what();
  }
  return parsed;
}

std::optional<std::string> readSettingsFile(const std::string& path, std::string& error) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (code || !std::filesystem::exists(status)) {
    error = "cannot be read: no such file";
    return std::nullopt;
  }
  if (std::filesystem::is_directory(status)) {
    error = "is a folder, not a file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot be read: permission denied or not a regular file";
    return std::nullopt;
  }
  std::string text(kMaxSettingsFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) {
    error = "cannot be read";
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxSettingsFileBytes) {
    error = "is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
    return std::nullopt;
  }
  return text;
}

// nlohmann's message without its "[json.exception.parse_error.101] " prefix.
std::string plainJsonError(const std::string& what) {
  const std::size_t end = what.find("] ");
  return what.rfind("[json.", 0) == 0 && end != std::string::npos ? what.substr(end + 2) : what;
}

std::optional<nlohmann::json> parseSettingsJson(const std::string& text, std::string& error) {
  std::string duplicate;
  std::set<std::string> seen;
  const nlohmann::json::parser_callback_t noteKeys =
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string() &&
            !seen.insert(parsed.get<std::string>()).second && duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        return true;
      };
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text, noteKeys, true, true);
  } catch (const nlohmann::json::exception& e) {
    error = plainJsonError(e.what());
    return std::nullopt;
  }
  if (!json.is_object()) {
    error = "must hold one JSON object of settings, as {\"port\": 5055}";
    return std::nullopt;
  }
  if (!duplicate.empty()) {
    error = "key \"" + duplicate + "\" is given twice";
    return std::nullopt;
  }
  return json;
}

// The file's settings as options, leaving out those the command line gives.
std::optional<std::vector<std::string>> settingsAsArgs(const nlohmann::json& json,
                                                       const CLI::App& cli, std::string& error) {
  std::vector<std::string> args;
  for (const auto& [key, value] : json.items()) {
    const std::string quoted = "key \"" + key + "\"";
    const CLI::Option* option =
        key.empty() || key.front() == '-' ? nullptr : cli.get_option_no_throw("--" + key);
    if (option == nullptr || option == cli.get_help_ptr()) {
      error = quoted + " is not a setting (keys are the options' names, as \"port\")";
      return std::nullopt;
    }
    if (key == "config") {
      error = quoted + ": a config file cannot name another";
      return std::nullopt;
    }
    if (key == "check-config") {
      error = quoted + " belongs on the command line";
      return std::nullopt;
    }
    if (option->count() > 0) continue;  // the command line wins
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
      text = value.dump();
    } else if (value.is_boolean() && option->get_expected_min() == 0) {
      text = value.get<bool>() ? "true" : "false";
    } else {
      error = quoted + ": expected " +
              (option->get_expected_min() == 0 ? "true or false" : "a number or a string") +
              ", got " + value.type_name();
      return std::nullopt;
    }
    args.push_back("--" + key + "=" + text);
  }
  return args;
}

RelaySettingsParse fault(int code, std::string message) {
  RelaySettingsParse result;
  result.exit = true;
  result.exitCode = code;
  result.message = std::move(message);
  return result;
}

}  // namespace

RelaySettingsParse parseRelaySettings(const std::vector<std::string>& args) {
  // First the command line alone: its own faults, help, and which file to read.
  RelaySettings fromCommandLine;
  CLI::App cli{"keyhouse-relay: rooms, lobby, matchmaking and the server clock over UDP",
               "keyhouse-relay"};
  addOptions(cli, fromCommandLine);
  const Parsed first = parseArgs(cli, args);
  if (first.help) {
    RelaySettingsParse result;
    result.exit = true;
    result.message = first.message;
    return result;
  }
  if (!first.ok) return fault(first.exitCode, first.message + " (see --help)");

  RelaySettingsParse result;
  if (fromCommandLine.settingsFile.empty()) {
    result.settings = fromCommandLine;
  } else {
    const std::string path = fromCommandLine.settingsFile;
    const std::string where = "config " + path + ": ";
    std::string error;
    const auto text = readSettingsFile(path, error);
    if (!text) return fault(2, where + error);
    const auto json = parseSettingsJson(*text, error);
    if (!json) return fault(2, where + error);
    auto fileArgs = settingsAsArgs(*json, cli, error);
    if (!fileArgs) return fault(2, where + error);
    // Then the file's settings with the command line, so that each value passes the same checks.
    CLI::App again{cli.get_description(), cli.get_name()};
    addOptions(again, result.settings);
    fileArgs->insert(fileArgs->end(), args.begin(), args.end());
    const Parsed second = parseArgs(again, *fileArgs);
    if (!second.ok)
      return fault(second.exitCode != 0 ? second.exitCode : 2, where + second.message);
  }
  const RelaySettings& s = result.settings;
  if (static_cast<int>(s.port) + s.workers - 1 > 65535) {
    return fault(2, "--port " + std::to_string(s.port) + " with --workers " +
                        std::to_string(s.workers) + " would need ports past 65535");
  }
  if (s.checkOnly) {
    result.exit = true;
    result.message = s.settingsFile.empty() ? "settings are sound"
                                            : "config " + s.settingsFile + ": settings are sound";
  }
  return result;
}

RelayConfig relayConfigOf(const RelaySettings& settings) {
  RelayConfig config;
  config.region = settings.region;
  config.appId = settings.appId;
  config.appVersion = settings.appVersion;
  config.maxUsers = settings.userLimit;
  config.serializationRate = settings.sendRate;
  config.limits = settings.limits;
  config.masterQuietSeconds = settings.masterQuietSeconds;
  return config;
}

EnetOptions transportOptionsOf(const RelaySettings& settings) {
  EnetOptions options;
  options.timeoutMs = settings.peerTimeoutMs;
  options.maxConnections = settings.maxConnections;
  return options;
}

RelayServerOptions serverOptionsOf(const RelaySettings& settings) {
  RelayServerOptions options;
  options.waitMs = settings.waitMs;
  options.busyTickMicros = settings.busyTickMicros;
  options.statsIntervalSeconds = settings.statsInterval;
  return options;
}

}  // namespace kh::relay
