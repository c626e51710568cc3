#pragma once
// What the relay tells operators over HTTP, made from the workers' snapshots:
//
//   metrics  the Prometheus text format (version 0.0.4): one family per figure, each sample
//            labelled with its worker, counters ending in _total, tick times as a summary
//   health   whether every worker is running and has published lately; a load balancer or
//            systemd's watchdog script reads the status code (200 or 503)
//
// Both are pure functions of the snapshots and the clock, so they are tested without a server.

#include <cstdint>
#include <string>
#include <vector>

#include "relay/server/workers.h"

namespace kh::relay {

// Figures of the whole process, beside the workers'.
struct ProcessFigures {
  std::uint64_t residentBytes = 0;
  std::uint64_t httpRequests = 0;
  std::uint64_t httpRefused = 0;
  double uptimeSeconds = 0;
};

// The resident memory of this process, from /proc/self/statm; 0 when it cannot be read.
std::uint64_t residentBytesOfThisProcess();

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string formatMetrics(const std::vector<WorkerSnapshot>& workers,
                          const ProcessFigures& process);

struct HealthReport {
  bool healthy = false;
  int httpStatus = 503;
  std::string body;  // JSON: status, and each worker's state and the age of its snapshot
};

// Healthy while not stopping and every worker runs and published within staleAfterSeconds of
// now (the workers' clock).
HealthReport assessHealth(const std::vector<WorkerSnapshot>& workers, double now,
                          double staleAfterSeconds, bool stopping);

}  // namespace kh::relay
