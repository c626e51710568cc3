#pragma once
// Several relay servers in one process, one thread each, so that a machine with N cores serves
// N times the clients of one (one ENet host tops out at 4,095 connections and one core at about
// 4,000 clients). Each worker is a whole RelayServer: its own ENet host, socket, room core and
// rooms; the threads share only the room directory (which locks) and the snapshots below.
//
// Worker i listens on firstPort + i. Distinct ports rather than one port shared through
// SO_REUSEPORT: the kernel spreads a shared port's datagrams by the sender's address, so the
// members of one room would land on different workers, and a client could not be sent to the
// worker that holds its room, since every worker would have the same address. With a port
// each, a worker is an address of its own, exactly as a separate relay process would be, and a
// shared room directory can name it.
//
// Each worker publishes a snapshot of its counters, tick times and largest rooms every
// publishIntervalSeconds; the metrics, health and status endpoints read those from their own
// threads without touching a worker's state. The workers' clock is a steady clock from start().

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/server/relay_server.h"

namespace kh::relay {

struct RoomSummary {
  std::string name;
  int players = 0;     // active members
  int maxPlayers = 0;  // 0: no limit
  bool open = true;
};

struct WorkerSnapshot {
  int index = 0;
  std::uint16_t port = 0;
  double publishedAt = 0;  // the workers' clock
  bool running = true;     // false once the worker has stopped
  RelayServerStats totals;
  TickTimes ticks;           // since the start
  TickTimes recentTicks;     // since the previous snapshot
  double busySeconds = 0;    // in ticks, since the start
  double busyShare = 0;      // of the time since the previous snapshot
  double windowSeconds = 0;  // since the previous snapshot
  double messagesInPerSecond = 0;
  double messagesOutPerSecond = 0;
  int players = 0;  // active members of every room
  // The visible rooms with the most players, at most listedRooms of them, most players first.
  // Rooms that are not visible are counted only: their names let anybody join them.
  std::vector<RoomSummary> rooms;
  std::size_t unlistedRooms = 0;
};

struct RelayWorkersOptions {
  int workers = 1;
  std::string host = "0.0.0.0";
  std::uint16_t firstPort = 0;  // worker i on firstPort + i; 0: each a free port
  EnetOptions transport;
  RelayConfig config;
  RelayServerOptions server;
  double publishIntervalSeconds = 0.5;
  std::size_t listedRooms = 100;
  // The directory of worker i's rooms, given the port it was bound to. Unset: the workers share
  // one in-memory directory, so each finds the others' rooms and sends clients to them. Called
  // on the starting thread, before the worker runs.
  std::function<std::unique_ptr<RoomDirectory>(int worker, std::uint16_t port)> directory;
  // Each worker's periodic stats (RelayServerOptions::statsIntervalSeconds), on its thread.
  std::function<void(int worker, const RelayServerStats&)> stats;
};

class RelayWorkers {
 public:
  // Binds every worker's port and starts their threads; null with the reason in error when a
  // port cannot be bound (then none is left open).
  static std::unique_ptr<RelayWorkers> start(RelayWorkersOptions options, std::string& error);
  // Stops them, as stop().
  ~RelayWorkers();
  RelayWorkers(const RelayWorkers&) = delete;
  RelayWorkers& operator=(const RelayWorkers&) = delete;

  std::size_t size() const { return workers_.size(); }
  const std::vector<std::uint16_t>& ports() const { return ports_; }
  // The latest snapshot of each worker, in worker order; thread-safe.
  std::vector<WorkerSnapshot> snapshots() const;
  // Seconds since start(), the clock of the snapshots.
  double now() const;
  // Each worker tells its clients it is stopping (RelayServer::stop), all at once, and this
  // returns when every one has finished. Later calls return nothing.
  std::vector<RelayServerStopped> stop();

 private:
  struct Worker;
  explicit RelayWorkers(const RelayWorkersOptions& options);
  void runWorker(Worker& worker);
  void publish(Worker& worker, bool running);

  RelayWorkersOptions options_;
  std::int64_t startNanos_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::uint16_t> ports_;
  std::atomic<bool> stopping_{false};
  bool stopped_ = false;
};

}  // namespace kh::relay
