#pragma once
// keyhouse-relay's settings: its command line, and the config file that operators keep beside
// it (--config FILE). The file is one JSON object whose keys are the long options' names
// without the dashes, with the same values the options take:
//
//   { "port": 5055, "workers": 4, "http-port": 8080, "max-rooms": 5000 }
//
// A value is a number, a string, or true/false for a switch. Comments (// and /* */) are
// allowed. An option given on the command line wins over the file. Every value passes the same
// checks as on the command line; any fault (no such file, bad JSON, a key that is no option or
// given twice, a value of the wrong kind or out of range) stops the start with one clear line
// that names the file, and where the JSON is bad, the line and column. --check-config does only
// that, for an operator (or a service manager before a restart) to try a changed file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "relay/room/relay_core.h"
#include "relay/server/relay_server.h"
#include "relay/transport/enet_transport.h"

namespace kh::relay {

struct RelaySettings {
  std::string listen = "0.0.0.0";
  std::uint16_t port = 5055;  // of the first worker; worker i listens on port + i
  int workers = 1;
  std::string region = "eu";
  int userLimit = 0;
  std::string appId = "keyhouse";
  std::string appVersion = "1";
  int sendRate = 10;
  double statsInterval = 10.0;
  std::uint32_t peerTimeoutMs = 5000;
  std::size_t maxConnections = 4095;
  int waitMs = 1;
  int busyTickMicros = 1000;
  std::string logFormat = "kv";
  std::string httpListen = "0.0.0.0";
  std::uint16_t httpPort = 0;
  std::string configFile;  // remote configuration's published values (not --config)
  std::string analyticsDir;
  std::string settingsFile;  // --config
  bool checkOnly = false;    // --check-config
  RelayLimits limits;
  double masterQuietSeconds = RelayConfig{}.masterQuietSeconds;
  std::string directory;  // redis://HOST:PORT shared with other relays; empty: this process's
};

struct RelaySettingsParse {
  RelaySettings settings;
  // Whether the program should end now: after --help (exitCode 0) or on a fault (exitCode
  // non-zero); message is what to print (help text, or the fault in one line).
  bool exit = false;
  int exitCode = 0;
  std::string message;
};

// Largest config file read; a larger one is refused rather than read whole.
inline constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;

// args excludes the program's name.
RelaySettingsParse parseRelaySettings(const std::vector<std::string>& args);

// The pieces of the server's set-up the settings fix.
RelayConfig relayConfigOf(const RelaySettings& settings);
EnetOptions transportOptionsOf(const RelaySettings& settings);
RelayServerOptions serverOptionsOf(const RelaySettings& settings);

}  // namespace kh::relay
