// keyhouse-relay: the relay server over UDP (the server library's loop, relay/server) and the
// HTTP endpoints of remote configuration and analytics. Parses its arguments, wires, logs
// structured lines and a periodic stats line, and stops cleanly on SIGINT or SIGTERM.

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "log/log.h"
#include "relay/server/relay_server.h"

#include "device/service/http_server.h"
#include "device/service/remote_config_service.h"

namespace {

// This is the type that a signal handler may write portably; the server loop is given it as its
// sign to end.
volatile std::sig_atomic_t stopRequested = 0;

// Sets the flag and nothing more, because logging, locking or allocating is not allowed inside a
// signal handler.
extern "C" void requestStop(int) {
  stopRequested = 1;
}

// The initial values double as the defaults shown in the help text. waitMs has no option, so it
// stays at 1.
struct Settings {
  std::string listen = "0.0.0.0";
  std::uint16_t port = 5055;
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
  std::string configFile;
  std::string analyticsDir;
  kh::relay::RelayLimits limits;
  // Read from a default RelayConfig, so the program and the library cannot drift apart on this
  // default.
  double masterQuietSeconds = kh::relay::RelayConfig{}.masterQuietSeconds;
};

// Builds the fields shared by the periodic stats line and the final stopped line, so both use the
// same names. Callers append what only their line has.
kh::log::Fields statsFields(const kh::relay::RelayServerStats& stats) {
  kh::log::Fields fields{
      {"rooms", stats.core.rooms},
      {"peers", stats.core.peers},
      {"messages_in", stats.core.messagesIn},
      {"messages_out", stats.core.messagesOut},
      {"bytes_in", stats.core.bytesIn},
      {"bytes_out", stats.core.bytesOut},
      {"dropped_malformed", stats.core.droppedMalformed},
      {"refused", stats.core.refused},
      {"oversized_dropped", stats.transport.oversizedDropped},
      {"send_failures", stats.transport.sendFailures},
      {"timed_out", stats.transport.timedOut},
      {"pending_expired", stats.transport.pendingExpired},
      {"connects_refused", stats.transport.connectsRefused},
      {"overload_disconnects", stats.core.overloadDisconnects},
      {"limit_refusals", stats.core.limitRefusals},
      {"unsendable", stats.core.unsendable},
      // What clients keep in the relay, against its limits.
      {"members", stats.core.members},
      {"buffered_calls", stats.core.bufferedCalls},
      {"objects", stats.core.objects},
      {"retained_bytes", stats.core.retainedBytes},
      {"max_retained_bytes", stats.core.limits.maxRetainedBytes},
      {"view_owners", stats.core.viewOwners},
      {"expiries", stats.core.expiries},
      {"max_rooms", stats.core.limits.maxRooms},
  };
  // The datagram counts exist only when the transport reports batch figures; otherwise the fields
  // are left out rather than logged as zero. Drops in both directions are added into one number,
  // so 3 on sending and 2 on receiving show as 5.
  if (stats.batch) {
    fields.emplace_back("datagrams_out", stats.batch->datagramsSent);
    fields.emplace_back("datagrams_in", stats.batch->datagramsReceived);
    fields.emplace_back("send_calls", stats.batch->sendCalls);
    fields.emplace_back("receive_calls", stats.batch->receiveCalls);
    fields.emplace_back("datagrams_dropped",
                        stats.batch->sendDropped + stats.batch->receiveDropped);
  }
  return fields;
}

}  // namespace

// Returns 0 after a requested stop and 1 when a port cannot be opened. The UDP socket comes first,
// then HTTP, then the signal handlers, and last the loop, which holds this thread until the stop.
int main(int argc, char** argv) {
  Settings settings;
  CLI::App cli{"keyhouse-relay: rooms, lobby, matchmaking and the server clock over UDP"};
  cli.add_option("--listen", settings.listen, "IPv4 address to bind")->capture_default_str();
  // Zero is refused here, unlike for the HTTP port, where zero switches the endpoints off.
  cli.add_option("--port", settings.port, "UDP port")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535));
  cli.add_option("--region", settings.region, "region this server serves")
      ->capture_default_str()
      ->check(CLI::IsMember({"asia", "us", "eu", "sa", "ru", "jp"}));
  cli.add_option("--user-limit", settings.userLimit, "concurrent users; 0: no limit")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  cli.add_option("--app-id", settings.appId, "application id clients must present")
      ->capture_default_str();
  cli.add_option("--app-version", settings.appVersion, "application version clients must present")
      ->capture_default_str();
  // Both names set the same value; if both are wanted in scripts, they are one option to the
  // parser.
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
  cli.add_option("--max-connections", settings.maxConnections, "UDP peer slots (at most 4095)")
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
                 "port of remote configuration and analytics; 0: off")
      ->capture_default_str();
  cli.add_option("--config-file", settings.configFile, "JSON file of published values");
  cli.add_option("--analytics-dir", settings.analyticsDir, "folder for analytics events");
  // A reference into settings, so the options below write straight into the limits that are later
  // copied to the relay's configuration.
  kh::relay::RelayLimits& limits = settings.limits;
  // Refuses zero as well as negative numbers, so the limits using it cannot be switched off with 0
  // as the user limit can.
  auto positive = CLI::PositiveNumber;
  cli.add_option("--max-rooms", limits.maxRooms, "rooms of the whole relay")
      ->capture_default_str()
      ->check(positive);
  cli.add_option("--max-retained-bytes", limits.maxRetainedBytes,
                 "bytes of buffered calls and cached objects of every room together")
      ->capture_default_str()
      ->check(positive);
  cli.add_option("--max-members", limits.maxMembers, "members of one room, inactive ones included")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  // The upper bound is one day: 24 * 3600 * 1000 = 86,400,000 ms, which still fits in an int.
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
  // Leaves main here on --help or a bad argument, so nothing below runs with unchecked settings.
  CLI11_PARSE(cli, argc, argv);

  // The result is dereferenced without a test, which relies on the option's check having admitted
  // only kv, text or json. A new format name has to be added in both places.
  kh::log::configure({.format = *kh::log::parseFormat(settings.logFormat)});

  // The settings are divided among three structures: the transport's timeout and peer slots, the
  // relay's rules and limits, and the pacing of the server loop.
  kh::relay::EnetOptions transportOptions;
  transportOptions.timeoutMs = settings.peerTimeoutMs;
  transportOptions.maxConnections = settings.maxConnections;
  kh::relay::RelayConfig config;
  config.region = settings.region;
  config.appId = settings.appId;
  config.appVersion = settings.appVersion;
  config.maxUsers = settings.userLimit;
  config.serializationRate = settings.sendRate;
  config.limits = settings.limits;
  config.masterQuietSeconds = settings.masterQuietSeconds;
  kh::relay::RelayServerOptions serverOptions;
  serverOptions.waitMs = settings.waitMs;
  serverOptions.busyTickMicros = settings.busyTickMicros;
  serverOptions.statsIntervalSeconds = settings.statsInterval;
  std::string error;
  auto server = kh::relay::RelayServer::listen(settings.listen, settings.port, transportOptions,
                                               config, serverOptions, error);
  // No thread has been started yet, so returning is enough. The reason comes from the error text
  // that listen filled in.
  if (!server) {
    kh::log::error("cannot listen", {{"reason", error}});
    return 1;
  }

  // A null http means the endpoints are off; the stats callback and the shutdown below both test
  // it.
  std::unique_ptr<kh::device::HttpServer> http;
  std::shared_ptr<kh::device::RemoteConfigEndpoints> endpoints;
  std::thread httpThread;
  if (settings.httpPort != 0) {
    http = std::make_unique<kh::device::HttpServer>();
    kh::device::RemoteConfigServiceOptions serviceOptions;
    serviceOptions.valuesFile = settings.configFile;
    serviceOptions.eventsFolder = settings.analyticsDir;
    // The endpoints are mounted before the port is bound, so no request can arrive while their
    // routes are missing. The pointer is held until main returns, past the end of the HTTP thread.
    endpoints = kh::device::mountRemoteConfigEndpoints(*http, serviceOptions);
    // Binding on this thread lets a taken port end the program with an error before the HTTP
    // thread exists.
    if (http->bindTo(settings.httpListen, settings.httpPort) < 0) {
      kh::log::error("cannot listen for HTTP",
                     {{"address", settings.httpListen}, {"port", settings.httpPort}});
      return 1;
    }
    // Serving blocks until stop is called, so it gets its own thread. The lambda refers to the
    // local http, which must therefore stay in place until the join at the end.
    httpThread = std::thread([&http] { http->listen_after_bind(); });
    kh::log::info("http listening", {{"address", settings.httpListen},
                                     {"port", settings.httpPort},
                                     {"config_file", settings.configFile},
                                     {"analytics_dir", settings.analyticsDir}});
  }

  // Installed only once setup is done: a signal before this point has its default effect and ends
  // the process at once, without the stopped line.
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);

  kh::log::info("listening", {{"address", settings.listen},
                              {"port", server->port()},
                              {"region", settings.region},
                              {"user_limit", settings.userLimit},
                              {"app_id", settings.appId},
                              {"app_version", settings.appVersion},
                              {"send_rate", settings.sendRate},
                              {"batched_io", server->batchingDatagrams()}});

  // Has to be registered before run, which does not return until the server stops. The HTTP
  // counters are added only when the endpoints are on, so the set of fields depends on the
  // settings.
  server->onStats([&http](const kh::relay::RelayServerStats& stats) {
    auto fields = statsFields(stats);
    fields.emplace_back("ticks", stats.ticks);
    fields.emplace_back("busy_percent", stats.busyPercent);
    fields.emplace_back("longest_tick_ms", stats.longestTickMs);
    if (http) {
      const kh::device::HttpServerStats web = http->stats();
      fields.emplace_back("http_requests", web.requests);
      fields.emplace_back("http_refused", web.refused);
      fields.emplace_back("http_over_deadline", web.overDeadline);
    }
    kh::log::info("stats", fields);
  });
  // Holds the main thread for the life of the relay. The result feeds the two fields about the
  // clients' goodbye in the last log line.
  const kh::relay::RelayServerStopped stopped = server->run(stopRequested);

  auto fields = statsFields(server->totals());
  fields.emplace_back("clients_told", stopped.told);
  fields.emplace_back("all_acknowledged", stopped.acknowledged);
  kh::log::info("stopped", fields);
  // HTTP is stopped after the relay, so it still answers while the relay shuts down. Stop must
  // come before join, or the join would wait forever, and the join cannot be left out, because
  // destroying a running std::thread terminates the program.
  if (http) {
    http->stop();
    httpThread.join();
  }
  return 0;
}
