#include "relay/server/relay_server.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

#include "relay/wire/messages.h"

namespace kh::relay {

// Hands the core the ENet transport and admits a connection when the core welcomes it.
class RelayServer::AdmittingTransport final : public ServerTransport {
 public:
  explicit AdmittingTransport(EnetServerTransport& enet) : enet_(enet) {}
  void send(ConnectionId connection, std::span<const std::uint8_t> payload,
            Delivery delivery) override {
    Reader reader(payload);
    Op op{};
    // Admission comes before the send, so it does not depend on the send succeeding. Other
    // messages, and ones whose header cannot be read, are still passed on.
    if (readHeader(reader, op) && op == Op::Welcome) enet_.admit(connection);
    enet_.send(connection, payload, delivery);
  }
  void disconnect(ConnectionId connection) override { enet_.disconnect(connection); }
  void poll(std::vector<TransportEvent>& out) override { enet_.poll(out); }
  void flush() override { enet_.flush(); }
  void wait(int timeoutMs) override { enet_.wait(timeoutMs); }

 private:
  EnetServerTransport& enet_;
};

namespace {

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<RelayServer> RelayServer::listen(const std::string& host, std::uint16_t port,
                                                 EnetOptions transportOptions, RelayConfig config,
                                                 RelayServerOptions options, std::string& error,
                                                 const DirectoryFactory& makeDirectory) {
  transportOptions.flushInNextPoll = true;  // see the loop in the header
  transportOptions.admitExplicitly = true;  // on the core's Welcome
  auto transport = EnetServerTransport::listen(host, port, transportOptions, error);
  if (!transport) return nullptr;
  std::unique_ptr<RoomDirectory> directory;
  if (makeDirectory) directory = makeDirectory(transport->port());
  return std::unique_ptr<RelayServer>(
      new RelayServer(std::move(transport), config, options, std::move(directory)));
}

RelayServer::RelayServer(std::unique_ptr<EnetServerTransport> transport, const RelayConfig& config,
                         const RelayServerOptions& options,
                         std::unique_ptr<RoomDirectory> directory)
    : transport_(std::move(transport)),
      admitting_(std::make_unique<AdmittingTransport>(*transport_)),
      core_(std::make_unique<RelayCore>(*admitting_, config, std::move(directory))),
      options_(options),
      startNanos_(steadyNanos()),
      nextStatsAt_(options.statsIntervalSeconds) {}

RelayServer::~RelayServer() {
  core_.reset();  // before the transport it sends through
}

double RelayServer::secondsSinceStart() const {
  // Subtracting as integers first keeps the nanoseconds that a double could lose on a large clock
  // value.
  return static_cast<double>(steadyNanos() - startNanos_) * 1e-9;
}

RelayServerStopped RelayServer::run(const volatile std::sig_atomic_t& stopFlag) {
  while (stopFlag == 0) step();
  return stop();
}

RelayServerStopped RelayServer::stop() {
  RelayServerStopped result;
  // A repeated call reports zero told and not acknowledged, not the first call's result.
  if (stopped_) return result;
  stopped_ = true;
  // Counted before closeAll(), which forgets the peers.
  result.told = transport_->connectionCount();
  transport_->closeAll();
  const double deadline = secondsSinceStart() + options_.stopGraceSeconds;
  std::vector<TransportEvent> ignored;
  transport_->sendQueued();
  while (transport_->closing() && secondsSinceStart() < deadline) {
    // A short wait, so that the deadline is checked often even when nothing arrives.
    transport_->wait(1);
    transport_->poll(ignored);  // the acknowledgements; new arrivals are not served any more
    transport_->sendQueued();
    ignored.clear();
  }
  result.acknowledged = !transport_->closing();
  return result;
}

void RelayServer::step() {
  if (stopped_) return;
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
  busySecondsTotal_ += tickSeconds;
  tickTimes_.add(tickSeconds);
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
  // Left unset when the transport has no batch, which tells that case apart from a batch with zero
  // counts.
  if (const DatagramBatchCounters* batch = transport_->batchCounters()) stats.batch = *batch;
  return stats;
}

}  // namespace kh::relay
