#include "relay/ops/metrics.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

namespace kh::relay {

namespace {

std::string number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("NaN");
}

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

std::string workerLabel(const WorkerSnapshot& worker) {
  return "worker=\"" + std::to_string(worker.index) + "\"";
}

using W = const WorkerSnapshot&;

class Exposition {
 public:
  explicit Exposition(const std::vector<WorkerSnapshot>& workers) : workers_(workers) {}

  void header(const std::string& name, const char* type, const char* help) {
    out_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void sample(const std::string& name, const std::string& labels, const std::string& value) {
    out_ += name;
    if (!labels.empty()) out_ += "{" + labels + "}";
    out_ += " " + value + "\n";
  }
  // A family of one sample per worker.
  void family(const std::string& name, const char* type, const char* help,
              const std::function<std::string(W)>& value) {
    header(name, type, help);
    for (W worker : workers_) sample(name, workerLabel(worker), value(worker));
  }
  void counter(const std::string& name, const char* help,
               const std::function<std::uint64_t(W)>& value) {
    family(name, "counter", help, [&](W w) { return number(value(w)); });
  }
  void gauge(const std::string& name, const char* help, const std::function<double(W)>& value) {
    family(name, "gauge", help, [&](W w) { return number(value(w)); });
  }
  // A figure of the whole process.
  void single(const std::string& name, const char* type, const char* help,
              const std::string& value) {
    header(name, type, help);
    sample(name, "", value);
  }
  std::string take() { return std::move(out_); }

 private:
  const std::vector<WorkerSnapshot>& workers_;
  std::string out_;
};

}  // namespace

std::uint64_t residentBytesOfThisProcess() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  return resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

std::string formatMetrics(const std::vector<WorkerSnapshot>& workers,
                          const ProcessFigures& process) {
  Exposition e(workers);
  e.single("keyhouse_relay_workers", "gauge", "Relay workers of this process.",
           number(static_cast<std::uint64_t>(workers.size())));
  e.header("keyhouse_relay_worker_info", "gauge", "The UDP port each worker listens on.");
  for (W w : workers)
    e.sample("keyhouse_relay_worker_info",
             workerLabel(w) + ",port=\"" + std::to_string(w.port) + "\"", "1");
  e.gauge("keyhouse_relay_worker_up", "1 while the worker runs.",
          [](W w) { return w.running ? 1.0 : 0.0; });

  e.gauge("keyhouse_relay_rooms", "Rooms the worker holds.",
          [](W w) { return static_cast<double>(w.totals.core.rooms); });
  e.gauge("keyhouse_relay_peers", "Clients connected to the worker.",
          [](W w) { return static_cast<double>(w.totals.core.peers); });
  e.gauge("keyhouse_relay_players", "Active members of the worker's rooms.",
          [](W w) { return static_cast<double>(w.players); });
  e.gauge("keyhouse_relay_room_members", "Members of the worker's rooms, inactive ones included.",
          [](W w) { return static_cast<double>(w.totals.core.members); });
  e.gauge("keyhouse_relay_retained_bytes", "Bytes of buffered calls and cached objects.",
          [](W w) { return static_cast<double>(w.totals.core.retainedBytes); });

  e.counter("keyhouse_relay_messages_in_total", "Messages received from clients.",
            [](W w) { return w.totals.core.messagesIn; });
  e.counter("keyhouse_relay_messages_out_total", "Messages sent to clients.",
            [](W w) { return w.totals.core.messagesOut; });
  e.counter("keyhouse_relay_bytes_in_total", "Bytes of the messages received.",
            [](W w) { return w.totals.core.bytesIn; });
  e.counter("keyhouse_relay_bytes_out_total", "Bytes of the messages sent.",
            [](W w) { return w.totals.core.bytesOut; });
  e.counter("keyhouse_relay_dropped_malformed_total",
            "Messages dropped as undecodable, oversized or of a wrong version.",
            [](W w) { return w.totals.core.droppedMalformed; });
  e.counter("keyhouse_relay_refused_total",
            "Well-formed requests refused (authority, state or a limit).",
            [](W w) { return w.totals.core.refused; });
  e.counter("keyhouse_relay_redirects_total",
            "Joins answered with the address of the relay that holds the room.",
            [](W w) { return w.totals.core.redirects; });
  e.counter("keyhouse_relay_limit_refusals_total", "Requests refused by a limit.",
            [](W w) { return w.totals.core.limitRefusals; });
  e.counter("keyhouse_relay_overload_disconnects_total",
            "Clients disconnected for not keeping up with their queue.",
            [](W w) { return w.totals.core.overloadDisconnects; });
  e.counter("keyhouse_relay_connects_refused_total",
            "Connect datagrams dropped while too many connections were pending.",
            [](W w) { return w.totals.transport.connectsRefused; });
  e.counter("keyhouse_relay_peers_timed_out_total", "Clients dropped for silence.",
            [](W w) { return w.totals.transport.timedOut; });
  e.counter("keyhouse_relay_pending_expired_total",
            "Connections closed for not finishing the handshake or the hello in time.",
            [](W w) { return w.totals.transport.pendingExpired; });

  e.gauge("keyhouse_relay_tick_busy_ratio",
          "Share of the time spent in ticks since the previous snapshot.",
          [](W w) { return w.busyShare; });
  e.family("keyhouse_relay_tick_busy_seconds_total", "counter", "Time spent in ticks.",
           [](W w) { return number(w.busySeconds); });
  e.header("keyhouse_relay_tick_seconds", "summary",
           "Duration of the worker's ticks; quantiles over the time since the previous snapshot.");
  for (W w : workers) {
    for (const double q : {0.5, 0.9, 0.99}) {
      e.sample("keyhouse_relay_tick_seconds", workerLabel(w) + ",quantile=\"" + number(q) + "\"",
               number(w.recentTicks.percentileSeconds(q)));
    }
    e.sample("keyhouse_relay_tick_seconds_sum", workerLabel(w), number(w.ticks.sumSeconds()));
    e.sample("keyhouse_relay_tick_seconds_count", workerLabel(w), number(w.ticks.count()));
  }
  e.gauge("keyhouse_relay_tick_seconds_max",
          "Longest tick since the previous snapshot (to within an eighth).",
          [](W w) { return w.recentTicks.maxSeconds(); });

  e.single("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
           number(process.residentBytes));
  e.single("keyhouse_relay_uptime_seconds", "gauge", "Seconds since the relay started.",
           number(process.uptimeSeconds));
  e.single("keyhouse_relay_http_requests_total", "counter", "HTTP requests answered.",
           number(process.httpRequests));
  e.single("keyhouse_relay_http_refused_total", "counter",
           "HTTP connections refused over the connection bounds.", number(process.httpRefused));
  return e.take();
}

HealthReport assessHealth(const std::vector<WorkerSnapshot>& workers, double now,
                          double staleAfterSeconds, bool stopping) {
  HealthReport report;
  nlohmann::json list = nlohmann::json::array();
  bool allFresh = !workers.empty();
  for (const WorkerSnapshot& w : workers) {
    const double age = std::max(now - w.publishedAt, 0.0);
    const char* state = !w.running ? "stopped" : age > staleAfterSeconds ? "stalled" : "ok";
    if (std::string(state) != "ok") allFresh = false;
    list.push_back(
        {{"worker", w.index}, {"port", w.port}, {"state", state}, {"snapshot_age_seconds", age}});
  }
  report.healthy = allFresh && !stopping;
  report.httpStatus = report.healthy ? 200 : 503;
  const char* status = stopping ? "stopping" : report.healthy ? "ok" : "unhealthy";
  report.body = nlohmann::json{{"status", status}, {"workers", list}}.dump();
  return report;
}

}  // namespace kh::relay
