#include "relay/server/workers.h"

#include <algorithm>
#include <chrono>

#include "relay/directory/memory_room_directory.h"

namespace kh::relay {

namespace {

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct RelayWorkers::Worker {
  int index = 0;
  std::unique_ptr<RelayServer> server;
  std::thread thread;
  RelayServerStopped stopped;

  // The worker thread's own: the previous snapshot's figures.
  TickTimes lastTicks;
  double lastBusySeconds = 0;
  double lastPublishAt = 0;
  std::uint64_t lastMessagesIn = 0;
  std::uint64_t lastMessagesOut = 0;
  double nextPublishAt = 0;

  mutable std::mutex mutex;
  WorkerSnapshot snapshot;  // under mutex
};

std::unique_ptr<RelayWorkers> RelayWorkers::start(RelayWorkersOptions options, std::string& error) {
  if (options.workers < 1) {
    error = "at least one worker is needed";
    return nullptr;
  }
  if (options.firstPort != 0 && options.firstPort + options.workers - 1 > 65535) {
    error = "the workers' ports would pass 65535";
    return nullptr;
  }
  if (!options.directory) {
    // One set of listings for every worker, each worker named by its port: the host is the
    // one the client reached this process on.
    auto shared = std::make_shared<MemoryRoomDirectory>();
    options.directory = [shared](int, std::uint16_t port) -> std::unique_ptr<RoomDirectory> {
      std::string address(1, ':');  // built up: GCC 12 warns falsely on ":" + string
      address += std::to_string(port);
      return shared->attach(std::move(address));
    };
  }
  std::unique_ptr<RelayWorkers> workers(new RelayWorkers(options));
  for (int i = 0; i < options.workers; ++i) {
    const std::uint16_t port =
        options.firstPort == 0 ? 0 : static_cast<std::uint16_t>(options.firstPort + i);
    std::string reason;
    const RelayServer::DirectoryFactory directory = [&options, i](std::uint16_t bound) {
      return options.directory(i, bound);
    };
    auto server = RelayServer::listen(options.host, port, options.transport, options.config,
                                      options.server, reason, directory);
    if (!server) {
      error = "worker " + std::to_string(i) + " on port " + std::to_string(port) + ": " + reason;
      return nullptr;  // the servers made so far close their sockets with it
    }
    auto worker = std::make_unique<Worker>();
    worker->index = i;
    worker->server = std::move(server);
    workers->ports_.push_back(worker->server->port());
    workers->workers_.push_back(std::move(worker));
  }
  for (auto& worker : workers->workers_) {
    Worker& w = *worker;
    if (options.stats) {
      w.server->onStats(
          [sink = options.stats, index = w.index](const RelayServerStats& s) { sink(index, s); });
    }
    workers->publish(w, true);
  }
  for (auto& worker : workers->workers_) {
    Worker& w = *worker;
    w.thread = std::thread([raw = workers.get(), &w] { raw->runWorker(w); });
  }
  return workers;
}

RelayWorkers::RelayWorkers(const RelayWorkersOptions& options)
    : options_(options), startNanos_(steadyNanos()) {}

RelayWorkers::~RelayWorkers() {
  stop();
}

double RelayWorkers::now() const {
  return static_cast<double>(steadyNanos() - startNanos_) * 1e-9;
}

void RelayWorkers::runWorker(Worker& worker) {
  while (!stopping_.load(std::memory_order_relaxed)) {
    worker.server->step();
    if (now() >= worker.nextPublishAt) publish(worker, true);
  }
  worker.stopped = worker.server->stop();
  publish(worker, false);
}

void RelayWorkers::publish(Worker& worker, bool running) {
  RelayServer& server = *worker.server;
  const double at = now();
  WorkerSnapshot snapshot;
  snapshot.index = worker.index;
  snapshot.port = server.port();
  snapshot.publishedAt = at;
  snapshot.running = running;
  snapshot.totals = server.totals();
  snapshot.ticks = server.tickTimes();
  snapshot.recentTicks = snapshot.ticks.since(worker.lastTicks);
  snapshot.busySeconds = server.busySecondsTotal();
  snapshot.windowSeconds = at - worker.lastPublishAt;
  const double window = std::max(snapshot.windowSeconds, 1e-9);
  snapshot.busyShare =
      std::clamp((snapshot.busySeconds - worker.lastBusySeconds) / window, 0.0, 1.0);
  snapshot.messagesInPerSecond =
      static_cast<double>(snapshot.totals.core.messagesIn - worker.lastMessagesIn) / window;
  snapshot.messagesOutPerSecond =
      static_cast<double>(snapshot.totals.core.messagesOut - worker.lastMessagesOut) / window;

  std::vector<const ServerRoom*> visible;
  server.core().forEachRoom([&](const ServerRoom& room) {
    snapshot.players += room.activeCount();
    if (room.options.isVisible) {
      visible.push_back(&room);
    } else {
      ++snapshot.unlistedRooms;
    }
  });
  const std::size_t listed = std::min(visible.size(), options_.listedRooms);
  std::partial_sort(visible.begin(), visible.begin() + static_cast<std::ptrdiff_t>(listed),
                    visible.end(), [](const ServerRoom* a, const ServerRoom* b) {
                      if (a->activeCount() != b->activeCount())
                        return a->activeCount() > b->activeCount();
                      return a->name() < b->name();
                    });
  snapshot.unlistedRooms += visible.size() - listed;
  snapshot.rooms.reserve(listed);
  for (std::size_t i = 0; i < listed; ++i) {
    const ServerRoom& room = *visible[i];
    snapshot.rooms.push_back(
        {room.name(), room.activeCount(), room.options.maxPlayers, room.options.isOpen});
  }

  worker.lastTicks = snapshot.ticks;
  worker.lastBusySeconds = snapshot.busySeconds;
  worker.lastPublishAt = at;
  worker.lastMessagesIn = snapshot.totals.core.messagesIn;
  worker.lastMessagesOut = snapshot.totals.core.messagesOut;
  worker.nextPublishAt = at + options_.publishIntervalSeconds;
  std::lock_guard lock(worker.mutex);
  worker.snapshot = std::move(snapshot);
}

std::vector<WorkerSnapshot> RelayWorkers::snapshots() const {
  std::vector<WorkerSnapshot> out;
  out.reserve(workers_.size());
  for (const auto& worker : workers_) {
    std::lock_guard lock(worker->mutex);
    out.push_back(worker->snapshot);
  }
  return out;
}

std::vector<RelayServerStopped> RelayWorkers::stop() {
  std::vector<RelayServerStopped> results;
  if (stopped_) return results;
  stopped_ = true;
  stopping_.store(true);
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
    results.push_back(worker->stopped);
  }
  return results;
}

}  // namespace kh::relay
