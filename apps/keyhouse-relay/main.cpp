// keyhouse-relay: the relay server over UDP, one worker per core (relay/server's workers), and
// on the HTTP port remote configuration, analytics, metrics, health and the status page.
// Reads its settings (relay/ops/relay_settings.h), wires, logs structured lines and each
// worker's periodic stats, and stops cleanly on SIGINT or SIGTERM.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/service/http_server.h"
#include "device/service/remote_config_service.h"
#include "log/log.h"
#include "relay/directory/redis/redis_room_directory.h"
#include "relay/ops/ops_endpoints.h"
#include "relay/ops/relay_settings.h"
#include "relay/server/workers.h"

namespace {

// This is the type that a signal handler may write portably; the server loop is given it as its
// sign to end.
volatile std::sig_atomic_t stopRequested = 0;

// Sets the flag and nothing more, because logging, locking or allocating is not allowed inside a
// signal handler.
extern "C" void requestStop(int) {
  stopRequested = 1;
}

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
      {"redirects", stats.core.redirects},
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

int main(int argc, char** argv) {
  const kh::relay::RelaySettingsParse parsed =
      kh::relay::parseRelaySettings(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.exit) {
    std::fprintf(parsed.exitCode == 0 ? stdout : stderr, "%s\n", parsed.message.c_str());
    return parsed.exitCode;
  }
  const kh::relay::RelaySettings& settings = parsed.settings;
  kh::log::configure({.format = *kh::log::parseFormat(settings.logFormat)});

  // From the start on, so that a stop asked for while starting still tells the clients.
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);

  std::unique_ptr<kh::device::HttpServer> http;
  std::shared_ptr<kh::device::RemoteConfigEndpoints> endpoints;
  if (settings.httpPort != 0) {
    // Bound before the workers start, so that a port in use stops the start with no client
    // ever let in.
    http = std::make_unique<kh::device::HttpServer>();
    if (http->bindTo(settings.httpListen, settings.httpPort) < 0) {
      kh::log::error("cannot listen for HTTP",
                     {{"address", settings.httpListen}, {"port", settings.httpPort}});
      return 1;
    }
  }

  kh::relay::RelayWorkersOptions options;
  options.workers = settings.workers;
  options.host = settings.listen;
  options.firstPort = settings.port;
  options.transport = kh::relay::transportOptionsOf(settings);
  options.config = kh::relay::relayConfigOf(settings);
  options.server = kh::relay::serverOptionsOf(settings);
  options.stats = [&http](int worker, const kh::relay::RelayServerStats& stats) {
    auto fields = statsFields(stats);
    fields.emplace(fields.begin(), "worker", worker);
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
  };
  if (!settings.directory.empty()) {
    std::string reason;
    const auto redis = kh::relay::parseRedisUrl(settings.directory, reason);
    if (!redis) {
      kh::log::error("bad --directory", {{"directory", settings.directory}, {"reason", reason}});
      return 2;
    }
    // Listings name each worker by the address clients reach it on; bound to every address,
    // that is the host the client came to.
    const std::string host = settings.listen == "0.0.0.0" ? "" : settings.listen;
    options.directory = [redis = *redis, host](
                            int worker,
                            std::uint16_t port) -> std::unique_ptr<kh::relay::RoomDirectory> {
      kh::relay::RedisDirectoryOptions mine = redis;
      mine.relayAddress = host + ":" + std::to_string(port);
      auto directory = std::make_unique<kh::relay::RedisRoomDirectory>(mine);
      if (!directory->connected())
        kh::log::warn("room directory not reached; serving this worker's rooms until it is",
                      {{"worker", worker}, {"host", redis.host}, {"port", redis.port}});
      return directory;
    };
  }
  std::string error;
  auto workers = kh::relay::RelayWorkers::start(options, error);
  if (!workers) {
    kh::log::error("cannot listen", {{"reason", error}});
    return 1;
  }

  std::thread httpThread;
  if (http) {
    kh::device::RemoteConfigServiceOptions serviceOptions;
    serviceOptions.valuesFile = settings.configFile;
    serviceOptions.eventsFolder = settings.analyticsDir;
    endpoints = kh::device::mountRemoteConfigEndpoints(*http, serviceOptions);
    kh::relay::OpsSource source;
    source.snapshots = [&workers] { return workers->snapshots(); };
    source.now = [&workers] { return workers->now(); };
    source.process = [&http] {
      kh::relay::ProcessFigures figures;
      figures.residentBytes = kh::relay::residentBytesOfThisProcess();
      const kh::device::HttpServerStats web = http->stats();
      figures.httpRequests = web.requests;
      figures.httpRefused = web.refused;
      return figures;
    };
    source.stopping = [] { return stopRequested != 0; };
    kh::relay::mountOpsEndpoints(*http, std::move(source));
    httpThread = std::thread([&http] { http->listen_after_bind(); });
    kh::log::info("http listening", {{"address", settings.httpListen},
                                     {"port", settings.httpPort},
                                     {"config_file", settings.configFile},
                                     {"analytics_dir", settings.analyticsDir}});
  }

  const std::vector<kh::relay::WorkerSnapshot> first = workers->snapshots();
  for (std::size_t i = 0; i < first.size(); ++i) {
    kh::log::info("listening", {{"worker", i},
                                {"address", settings.listen},
                                {"port", first[i].port},
                                {"region", settings.region},
                                {"user_limit", settings.userLimit},
                                {"app_id", settings.appId},
                                {"app_version", settings.appVersion},
                                {"send_rate", settings.sendRate},
                                {"batched_io", first[i].totals.batch.has_value()}});
  }

  while (stopRequested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const std::vector<kh::relay::RelayServerStopped> stopped = workers->stop();
  const std::vector<kh::relay::WorkerSnapshot> last = workers->snapshots();
  for (std::size_t i = 0; i < last.size(); ++i) {
    auto fields = statsFields(last[i].totals);
    fields.emplace(fields.begin(), "worker", i);
    if (i < stopped.size()) {
      fields.emplace_back("clients_told", stopped[i].told);
      fields.emplace_back("all_acknowledged", stopped[i].acknowledged);
    }
    kh::log::info("stopped", fields);
  }
  if (http) {
    http->stop();
    if (httpThread.joinable()) httpThread.join();
  }
  return 0;
}
