// keyhouse-relay: the relay server over UDP. Wires the ENet server transport to RelayCore, logs
// structured lines and a periodic stats line, and stops cleanly on SIGINT or SIGTERM.
//
// The loop, one thread: wait until a datagram is readable (at most 1 ms), then one tick:
// poll (ENet sends what the last tick queued, reads up to 256 datagrams and hands over every
// event), handle each event, forwarding what it carries to the room at once, then flush. The
// datagrams go out and come in through sendmmsg and recvmmsg, up to 64 a call (the transport's
// DatagramBatch); one call per datagram had cost about half of the core at 1,000 rooms. ENet
// walks every peer slot on each send step, so the flush is left to the next poll whenever more
// datagrams are already waiting, and only done at once when the loop is about to sleep: one
// walk fewer per tick under load, nothing sent later. While ticks have taken over half of the
// time, the next one starts at most --busy-tick-us after the last: its walks and calls then
// serve more datagrams, which leaves the core room for bursts. An idle loop never waits.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "log_line.h"
#include "relay/room/relay_core.h"
#include "relay/transport/datagram_batch.h"
#include "relay/transport/enet_transport.h"

#include <httplib.h>

#include "device/service/remote_config_service.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int) {
  stopRequested = 1;
}

struct Settings {
  std::string listen = "0.0.0.0";
  std::uint16_t port = 5055;
  std::string region = "eu";
  int userLimit = 0;
  std::string appId = "keyhouse";
  std::string appVersion = "1";
  int sendRate = 10;
  double statsInterval = 10.0;
  std::uint32_t peerTimeoutMs = 10000;
  std::size_t maxConnections = 4095;
  int waitMs = 1;
  int busyTickMicros = 1000;
  std::string logFormat = "kv";
  std::string httpListen = "0.0.0.0";
  std::uint16_t httpPort = 0;
  std::string configFile;
  std::string analyticsDir;
};

kh::relay::app::LogFields statsFields(const kh::relay::RelayStats& stats,
                                      const kh::relay::EnetServerTransport& server) {
  const kh::relay::EnetCounters& transport = server.counters();
  kh::relay::app::LogFields fields{
      {"rooms", static_cast<std::uint64_t>(stats.rooms)},
      {"peers", static_cast<std::uint64_t>(stats.peers)},
      {"messages_in", stats.messagesIn},
      {"messages_out", stats.messagesOut},
      {"bytes_in", stats.bytesIn},
      {"bytes_out", stats.bytesOut},
      {"dropped_malformed", stats.droppedMalformed},
      {"refused", stats.refused},
      {"oversized_dropped", transport.oversizedDropped},
      {"send_failures", transport.sendFailures},
  };
  if (const kh::relay::DatagramBatchCounters* batch = server.batchCounters()) {
    fields.emplace_back("datagrams_out", batch->datagramsSent);
    fields.emplace_back("datagrams_in", batch->datagramsReceived);
    fields.emplace_back("send_calls", batch->sendCalls);
    fields.emplace_back("receive_calls", batch->receiveCalls);
    fields.emplace_back("datagrams_dropped", batch->sendDropped + batch->receiveDropped);
  }
  return fields;
}

}  // namespace

int main(int argc, char** argv) {
  using kh::relay::app::LogFormat;
  Settings settings;
  CLI::App cli{"keyhouse-relay: rooms, lobby, matchmaking and the server clock over UDP"};
  cli.add_option("--listen", settings.listen, "IPv4 address to bind")->capture_default_str();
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
  cli.add_option("--send-rate,--serialization-rate", settings.sendRate,
                 "serialised states per second clients are told to send")
      ->capture_default_str()
      ->check(CLI::Range(1, 100));
  cli.add_option("--stats-interval", settings.statsInterval, "seconds between stats lines; 0: off")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  cli.add_option("--peer-timeout-ms", settings.peerTimeoutMs,
                 "a client silent this long is dropped")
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
  cli.add_option("--log-format", settings.logFormat, "kv (key=value) or json")
      ->capture_default_str()
      ->check(CLI::IsMember({"kv", "json"}));
  cli.add_option("--http-listen", settings.httpListen, "address of the HTTP endpoints")
      ->capture_default_str();
  cli.add_option("--http-port", settings.httpPort,
                 "port of remote configuration and analytics; 0: off")
      ->capture_default_str();
  cli.add_option("--config-file", settings.configFile, "JSON file of published values");
  cli.add_option("--analytics-dir", settings.analyticsDir, "folder for analytics events");
  CLI11_PARSE(cli, argc, argv);

  const kh::relay::app::Logger log(settings.logFormat == "json" ? LogFormat::Json
                                                                : LogFormat::KeyValue);

  kh::relay::EnetOptions transportOptions;
  transportOptions.timeoutMs = settings.peerTimeoutMs;
  transportOptions.maxConnections = settings.maxConnections;
  transportOptions.flushInNextPoll = true;  // see the loop at the top
  std::string error;
  auto transport = kh::relay::EnetServerTransport::listen(settings.listen, settings.port,
                                                          transportOptions, error);
  if (!transport) {
    log.error("cannot listen", {{"reason", error}});
    return 1;
  }

  kh::relay::RelayConfig config;
  config.region = settings.region;
  config.appId = settings.appId;
  config.appVersion = settings.appVersion;
  config.maxUsers = settings.userLimit;
  config.serializationRate = settings.sendRate;
  kh::relay::RelayCore core(*transport, config);

  std::unique_ptr<httplib::Server> http;
  std::shared_ptr<kh::device::RemoteConfigEndpoints> endpoints;
  std::thread httpThread;
  if (settings.httpPort != 0) {
    http = std::make_unique<httplib::Server>();
    kh::device::RemoteConfigServiceOptions serviceOptions;
    serviceOptions.valuesFile = settings.configFile;
    serviceOptions.eventsFolder = settings.analyticsDir;
    endpoints = kh::device::mountRemoteConfigEndpoints(*http, serviceOptions);
    if (!http->bind_to_port(settings.httpListen, settings.httpPort)) {
      log.error("cannot listen for HTTP", {{"address", settings.httpListen},
                                           {"port", static_cast<std::int64_t>(settings.httpPort)}});
      return 1;
    }
    httpThread = std::thread([&http] { http->listen_after_bind(); });
    log.info("http listening", {{"address", settings.httpListen},
                                {"port", static_cast<std::int64_t>(settings.httpPort)},
                                {"config_file", settings.configFile},
                                {"analytics_dir", settings.analyticsDir}});
  }

  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);

  log.info("listening", {{"address", settings.listen},
                         {"port", static_cast<std::int64_t>(transport->port())},
                         {"region", settings.region},
                         {"user_limit", static_cast<std::int64_t>(settings.userLimit)},
                         {"app_id", settings.appId},
                         {"app_version", settings.appVersion},
                         {"send_rate", static_cast<std::int64_t>(settings.sendRate)},
                         {"batched_io", transport->batchingDatagrams()}});

  // The server's own clock; the game never reads one, the relay hands it to the clients.
  const auto start = std::chrono::steady_clock::now();
  const auto secondsSinceStart = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double nextStatsAt = settings.statsInterval;
  double lastStatsAt = 0.0;
  double busySeconds = 0.0;  // spent in ticks since the last stats line
  std::uint64_t ticks = 0;
  double longestTick = 0.0;
  double lastTickAt = 0.0;
  double lastTickSeconds = 0.0;
  double busyShare = 0.0;  // of the recent wall time spent in ticks, smoothed over ~64 ticks
  while (stopRequested == 0) {
    transport->wait(settings.waitMs);
    if (settings.busyTickMicros > 0 && busyShare > 0.5) {
      const double early = lastTickAt + settings.busyTickMicros * 1e-6 - secondsSinceStart();
      if (early > 0) {
        // A long pause would hold the last tick's output too; a short one is cheaper than a walk.
        if (early > 250e-6) transport->sendQueued();
        std::this_thread::sleep_for(std::chrono::duration<double>(early));
      }
    }
    const double now = secondsSinceStart();
    // The last tick's share of the time from its start to this one's.
    const double lastShare = lastTickSeconds / std::max(now - lastTickAt, 1e-9);
    busyShare += (lastShare - busyShare) / 64.0;
    lastTickAt = now;
    core.tick(now);
    const double tickSeconds = secondsSinceStart() - now;
    lastTickSeconds = tickSeconds;
    busySeconds += tickSeconds;
    longestTick = std::max(longestTick, tickSeconds);
    ++ticks;
    if (settings.statsInterval > 0 && now >= nextStatsAt) {
      auto fields = statsFields(core.stats(), *transport);
      fields.emplace_back("ticks", ticks);
      fields.emplace_back("busy_percent", 100.0 * busySeconds / std::max(now - lastStatsAt, 1e-9));
      fields.emplace_back("longest_tick_ms", longestTick * 1000.0);
      log.info("stats", fields);
      nextStatsAt = now + settings.statsInterval;
      lastStatsAt = now;
      busySeconds = 0.0;
      longestTick = 0.0;
      ticks = 0;
    }
  }

  log.info("stopping", statsFields(core.stats(), *transport));
  if (http) {
    http->stop();
    httpThread.join();
  }
  return 0;
}
