#include "relay/server/relay_server.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kh::relay {

namespace {

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<RelayServer> RelayServer::listen(const std::string& host, std::uint16_t port,
                                                 EnetOptions transportOptions, RelayConfig config,
                                                 RelayServerOptions options, std::string& error) {
  transportOptions.flushInNextPoll = true;  // see the loop in the header
  auto transport = EnetServerTransport::listen(host, port, transportOptions, error);
  if (!transport) return nullptr;
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(transport), config, options));
}

RelayServer::RelayServer(std::unique_ptr<EnetServerTransport> transport, const RelayConfig& config,
                         const RelayServerOptions& options)
    : transport_(std::move(transport)),
      core_(std::make_unique<RelayCore>(*transport_, config)),
      options_(options),
      startNanos_(steadyNanos()),
      nextStatsAt_(options.statsIntervalSeconds) {}

RelayServer::~RelayServer() {
  core_.reset();  // before the transport it sends through
}

double RelayServer::secondsSinceStart() const {
  return static_cast<double>(steadyNanos() - startNanos_) * 1e-9;
}

void RelayServer::run(const volatile std::sig_atomic_t& stop) {
  while (stop == 0) step();
}

void RelayServer::step() {
  transport_->wait(options_.waitMs);
  if (options_.busyTickMicros > 0 && busyShare_ > 0.5) {
    const double early = lastTickAt_ + options_.busyTickMicros * 1e-6 - secondsSinceStart();
    if (early > 0) {
      // A long pause would hold the last tick's output too; a short one is cheaper than a walk.
      if (early > 250e-6) transport_->sendQueued();
      std::this_thread::sleep_for(std::chrono::duration<double>(early));
    }
  }
  const double now = secondsSinceStart();
  // The last tick's share of the time from its start to this one's.
  const double lastShare = lastTickSeconds_ / std::max(now - lastTickAt_, 1e-9);
  busyShare_ += (lastShare - busyShare_) / 64.0;
  lastTickAt_ = now;
  core_->tick(now);
  const double tickSeconds = secondsSinceStart() - now;
  lastTickSeconds_ = tickSeconds;
  busySeconds_ += tickSeconds;
  longestTick_ = std::max(longestTick_, tickSeconds);
  ++ticks_;
  if (options_.statsIntervalSeconds > 0 && now >= nextStatsAt_) {
    RelayServerStats stats = totals();
    stats.ticks = ticks_;
    stats.busyPercent = 100.0 * busySeconds_ / std::max(now - lastStatsAt_, 1e-9);
    stats.longestTickMs = longestTick_ * 1000.0;
    if (statsSink_) statsSink_(stats);
    nextStatsAt_ = now + options_.statsIntervalSeconds;
    lastStatsAt_ = now;
    busySeconds_ = 0.0;
    longestTick_ = 0.0;
    ticks_ = 0;
  }
}

RelayServerStats RelayServer::totals() const {
  RelayServerStats stats;
  stats.core = core_->stats();
  stats.transport = transport_->counters();
  if (const DatagramBatchCounters* batch = transport_->batchCounters()) stats.batch = *batch;
  return stats;
}

}  // namespace kh::relay
