#pragma once
// The operators' endpoints on the relay's HTTP port, beside remote configuration and analytics:
//
//   GET /metrics      the Prometheus text format (metrics.h)
//   GET /healthz      200 {"status":"ok",...} while every worker runs and publishes; 503
//                     otherwise, and from the moment the relay begins to stop, so that a load
//                     balancer stops sending players before the clients are told
//   GET /status       the status page (status_page.h), its script /status.js and data
//                     /status.json
//
// Every answer is made from the workers' snapshots; no handler touches a worker's state.

#include <functional>
#include <vector>

#include "relay/ops/metrics.h"

namespace httplib {
class Server;
}

namespace kh::relay {

struct OpsSource {
  std::function<std::vector<WorkerSnapshot>()> snapshots;
  std::function<double()> now;  // the snapshots' clock
  std::function<ProcessFigures()> process;
  std::function<bool()> stopping;
  // A worker whose snapshot is older than this is reported stalled.
  double staleAfterSeconds = 5.0;
};

// The handlers keep the source; it must outlive the server's handling.
void mountOpsEndpoints(httplib::Server& server, OpsSource source);

}  // namespace kh::relay
