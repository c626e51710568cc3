#pragma once
// The relay server's loop over UDP: the ENet server transport, the room core on it, the pacing
// of the core's ticks and the periodic stats. A program creates one with listen() and calls
// run(); it parses its arguments and wires, nothing else.
//
// The loop, one thread: wait until a datagram is readable (at most waitMs), then one tick: poll
// (ENet sends what the last tick queued, reads up to 256 datagrams and hands over every event),
// handle each event, forwarding what it carries to the room at once, then flush. The datagrams
// go out and come in through sendmmsg and recvmmsg, up to 64 a call (the transport's
// DatagramBatch); one call per datagram had cost about half of the core at 1,000 rooms. ENet
// walks every peer slot on each send step, so the flush is left to the next poll whenever more
// datagrams are already waiting, and only done at once when the loop is about to sleep: one
// walk fewer per tick under load, nothing sent later. While ticks have taken over half of the
// time, the next one starts at most busyTickMicros after the last: its walks and calls then
// serve more datagrams, which leaves the core room for bursts. An idle loop never waits.
//
// The server's clock is its own steady clock from listen(); the core hands it to the clients.
//
// A connection is pending until the core welcomes it (the server sees the Welcome go out), so
// connections that never say hello keep no slot for long and cannot crowd out players (see
// EnetOptions' pending deadlines and budget). stop() tells every client the server is going
// (a disconnect the client reads as the server's decision) before it returns.

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "relay/room/relay_core.h"
#include "relay/server/tick_times.h"
#include "relay/transport/datagram_batch.h"
#include "relay/transport/enet_transport.h"

namespace kh::relay {

struct RelayServerOptions {
  int waitMs = 1;             // longest wait for traffic before a tick
  int busyTickMicros = 1000;  // while busy over half the time, ticks start at most this often
  double statsIntervalSeconds = 10.0;  // 0: no periodic stats
  double stopGraceSeconds = 1.0;       // how long stop() waits for the clients to acknowledge
};

struct RelayServerStopped {
  std::size_t told = 0;       // clients told the server is stopping
  bool acknowledged = false;  // all of them acknowledged it within the grace
};

struct RelayServerStats {
  RelayStats core;
  EnetCounters transport;
  std::optional<DatagramBatchCounters> batch;  // when the datagrams go through a batch
  // Since the last periodic stats (all zero in totals()).
  std::uint64_t ticks = 0;
  double busyPercent = 0.0;
  double longestTickMs = 0.0;
};

class RelayServer {
 public:
  using StatsSink = std::function<void(const RelayServerStats&)>;

  // Binds host:port over UDP (port 0: a free one). Null with the reason in error on failure.
  // The transport's output is always left to the next poll (see the loop above). The rooms
  // live in the directory that makeDirectory returns for the port bound (a directory that
  // others share names the server by its address); unset or null: one of its own alone.
  using DirectoryFactory = std::function<std::unique_ptr<RoomDirectory>(std::uint16_t port)>;
  static std::unique_ptr<RelayServer> listen(const std::string& host, std::uint16_t port,
                                             EnetOptions transportOptions, RelayConfig config,
                                             RelayServerOptions options, std::string& error,
                                             const DirectoryFactory& makeDirectory = {});
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Receives the periodic stats, on the loop's thread.
  void onStats(StatsSink sink) { statsSink_ = std::move(sink); }

  // Turns of the loop until stopFlag is non-zero (a signal handler may set it), then stop().
  RelayServerStopped run(const volatile std::sig_atomic_t& stopFlag);
  // One turn: wait for traffic, pace, tick, and the stats when due.
  void step();
  // Closes every connection, telling each client, and services the link until they have all
  // acknowledged or the grace is over. The core is not ticked again; step() does nothing more.
  RelayServerStopped stop();

  std::uint16_t port() const { return transport_->port(); }
  bool batchingDatagrams() const { return transport_->batchingDatagrams(); }
  RelayCore& core() { return *core_; }
  // Counters since the start, without the per-interval figures.
  RelayServerStats totals() const;
  // Every tick's duration since the start, and the time spent in them.
  const TickTimes& tickTimes() const { return tickTimes_; }
  double busySecondsTotal() const { return busySecondsTotal_; }

 private:
  RelayServer(std::unique_ptr<EnetServerTransport> transport, const RelayConfig& config,
              const RelayServerOptions& options, std::unique_ptr<RoomDirectory> directory);
  double secondsSinceStart() const;

  class AdmittingTransport;

  std::unique_ptr<EnetServerTransport> transport_;
  std::unique_ptr<AdmittingTransport> admitting_;
  std::unique_ptr<RelayCore> core_;
  bool stopped_ = false;
  RelayServerOptions options_;
  StatsSink statsSink_;
  std::int64_t startNanos_ = 0;
  double nextStatsAt_ = 0.0;
  double lastStatsAt_ = 0.0;
  double busySeconds_ = 0.0;  // spent in ticks since the last stats
  std::uint64_t ticks_ = 0;
  double longestTick_ = 0.0;
  double lastTickAt_ = 0.0;
  double lastTickSeconds_ = 0.0;
  double busyShare_ = 0.0;  // of the recent wall time spent in ticks, smoothed over ~64 ticks
  TickTimes tickTimes_;
  double busySecondsTotal_ = 0.0;
};

}  // namespace kh::relay
