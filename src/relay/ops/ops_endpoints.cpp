#include "relay/ops/ops_endpoints.h"

#include <httplib.h>

#include <memory>

#include "relay/ops/status_page.h"

namespace kh::relay {

namespace {

void noStore(httplib::Response& response) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace

void mountOpsEndpoints(httplib::Server& server, OpsSource source) {
  auto shared = std::make_shared<const OpsSource>(std::move(source));
  server.Get("/metrics", [shared](const httplib::Request&, httplib::Response& response) {
    ProcessFigures figures = shared->process ? shared->process() : ProcessFigures{};
    figures.uptimeSeconds = shared->now();
    noStore(response);
    response.set_content(formatMetrics(shared->snapshots(), figures), kMetricsContentType);
  });
  server.Get("/healthz", [shared](const httplib::Request&, httplib::Response& response) {
    const bool stopping = shared->stopping && shared->stopping();
    const HealthReport report =
        assessHealth(shared->snapshots(), shared->now(), shared->staleAfterSeconds, stopping);
    noStore(response);
    response.status = report.httpStatus;
    response.set_content(report.body, "application/json");
  });
  server.Get("/status", [](const httplib::Request&, httplib::Response& response) {
    noStore(response);
    response.set_header("Content-Security-Policy", kStatusPagePolicy);
    response.set_content(kStatusPageHtml, "text/html; charset=utf-8");
  });
  server.Get("/status.js", [](const httplib::Request&, httplib::Response& response) {
    noStore(response);
    response.set_content(kStatusPageScript, "text/javascript; charset=utf-8");
  });
  server.Get("/status.json", [shared](const httplib::Request&, httplib::Response& response) {
    noStore(response);
    response.set_content(statusJson(shared->snapshots(), shared->now()), "application/json");
  });
}

}  // namespace kh::relay
