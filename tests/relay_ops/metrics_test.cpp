// What the relay tells operators, from made-up snapshots: the metrics are valid Prometheus text
// carrying each worker's figures, health follows the workers, the status data names only
// visible rooms as valid UTF-8, and tick percentiles hold to their bucket's width.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "relay/ops/metrics.h"
#include "relay/ops/status_page.h"
#include "relay/server/tick_times.h"

namespace kh::relay {
namespace {

WorkerSnapshot worker(int index, std::size_t rooms, double publishedAt = 10.0) {
  WorkerSnapshot w;
  w.index = index;
  w.port = static_cast<std::uint16_t>(5055 + index);
  w.publishedAt = publishedAt;
  w.totals.core.rooms = rooms;
  w.totals.core.peers = rooms * 4;
  w.totals.core.messagesIn = 1000 + static_cast<std::uint64_t>(index);
  w.totals.core.bytesOut = 1ull << 40;  // past 32 bits
  w.totals.core.droppedMalformed = 3;
  w.players = static_cast<int>(rooms) * 4;
  w.busySeconds = 1.25;
  w.busyShare = 0.375;
  for (int i = 0; i < 100; ++i) w.ticks.add(i < 99 ? 100e-6 : 4e-3);
  w.recentTicks = w.ticks;
  return w;
}

// Reads exposition text as a scraper would; fails the test on any line it cannot take.
struct Scraped {
  std::map<std::string, std::string> types;  // family -> type
  std::map<std::string, double> samples;     // name{labels} -> value
};

Scraped scrape(const std::string& text) {
  Scraped out;
  const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \S.*)");
  const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|summary|histogram))");
  const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="[^"\\\n]*",?)*\})? (\S+))");
  std::istringstream lines(text);
  std::string line, family;
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, help)) continue;
    if (std::regex_match(line, m, type)) {
      EXPECT_EQ(out.types.count(m[1]), 0u) << "family declared twice: " << line;
      family = m[1];
      out.types[family] = m[2];
      continue;
    }
    if (!std::regex_match(line, m, sample)) {
      ADD_FAILURE() << "not an exposition line: " << line;
      continue;
    }
    const std::string name = m[1];
    const std::string& kind = out.types[family];
    const bool ofFamily =
        name == family ||
        (kind == "summary" && (name == family + "_sum" || name == family + "_count"));
    EXPECT_TRUE(ofFamily) << name << " outside its family " << family;
    if (kind == "counter") {
      EXPECT_TRUE(name.ends_with("_total")) << name;
    }
    std::size_t used = 0;
    const double value = std::stod(m[4], &used);
    EXPECT_EQ(used, m[4].length()) << line;
    const std::string series = name + m[2].str();
    EXPECT_EQ(out.samples.count(series), 0u) << "series twice: " << series;
    out.samples[series] = value;
  }
  return out;
}

TEST(RelayMetrics, ValidTextWithEveryWorkersFigures) {
  std::vector<WorkerSnapshot> workers = {worker(0, 7), worker(1, 2)};
  workers[1].running = false;
  ProcessFigures process;
  process.residentBytes = 123456789;
  process.uptimeSeconds = 42.5;
  const Scraped s = scrape(formatMetrics(workers, process));

  EXPECT_EQ(s.samples.at("keyhouse_relay_workers"), 2);
  EXPECT_EQ(s.samples.at(R"(keyhouse_relay_worker_info{worker="1",port="5056"})"), 1);
  EXPECT_EQ(s.samples.at(R"(keyhouse_relay_worker_up{worker="0"})"), 1);
  EXPECT_EQ(s.samples.at(R"(keyhouse_relay_worker_up{worker="1"})"), 0);
  EXPECT_EQ(s.samples.at(R"(keyhouse_relay_rooms{worker="0"})"), 7);
  EXPECT_EQ(s.samples.at(R"(keyhouse_relay_peers{worker="1"})"), 8);
  EXPECT_EQ(s.samples.at(R"(keyhouse_relay_messages_in_total{worker="1"})"), 1001);
  EXPECT_EQ(s.samples.at(R"(keyhouse_relay_bytes_out_total{worker="0"})"), 1099511627776.0);
  EXPECT_EQ(s.samples.at(R"(keyhouse_relay_dropped_malformed_total{worker="0"})"), 3);
  EXPECT_EQ(s.samples.at(R"(keyhouse_relay_tick_busy_ratio{worker="0"})"), 0.375);
  EXPECT_EQ(s.samples.at(R"(keyhouse_relay_tick_busy_seconds_total{worker="0"})"), 1.25);
  EXPECT_EQ(s.samples.at(R"(keyhouse_relay_tick_seconds_count{worker="0"})"), 100);
  EXPECT_NEAR(s.samples.at(R"(keyhouse_relay_tick_seconds{worker="0",quantile="0.5"})"), 100e-6,
              100e-6 / 8);
  EXPECT_NEAR(s.samples.at(R"(keyhouse_relay_tick_seconds{worker="0",quantile="0.99"})"), 100e-6,
              100e-6 / 8);
  EXPECT_EQ(s.samples.at("process_resident_memory_bytes"), 123456789);
  for (const char* family : {"keyhouse_relay_messages_out_total", "keyhouse_relay_bytes_in_total",
                             "keyhouse_relay_refused_total", "keyhouse_relay_players"}) {
    EXPECT_EQ(s.samples.count(std::string(family) + R"({worker="1"})"), 1u) << family;
  }
  EXPECT_EQ(s.types.at("keyhouse_relay_tick_seconds"), "summary");
}

TEST(RelayHealth, HealthyOnlyWhileEveryWorkerRunsAndPublishes) {
  struct Case {
    std::string name;
    std::vector<WorkerSnapshot> workers;
    double now;
    bool stopping;
    int status;
    std::string said;
  };
  auto stopped = worker(1, 0);
  stopped.running = false;
  const std::vector<Case> cases = {
      {"fresh", {worker(0, 1), worker(1, 1)}, 11.0, false, 200, R"("status":"ok")"},
      {"one stalled", {worker(0, 1), worker(1, 1, 2.0)}, 11.0, false, 503, R"("stalled")"},
      {"one stopped", {worker(0, 1), stopped}, 11.0, false, 503, R"("stopped")"},
      {"stopping", {worker(0, 1)}, 11.0, true, 503, R"("status":"stopping")"},
      {"no workers", {}, 11.0, false, 503, R"("status":"unhealthy")"},
  };
  for (const Case& c : cases) {
    const HealthReport report = assessHealth(c.workers, c.now, 5.0, c.stopping);
    EXPECT_EQ(report.httpStatus, c.status) << c.name;
    EXPECT_EQ(report.healthy, c.status == 200) << c.name;
    EXPECT_NE(report.body.find(c.said), std::string::npos) << c.name << ": " << report.body;
    EXPECT_TRUE(nlohmann::json::accept(report.body)) << c.name;
  }
}

TEST(RelayStatus, ListsTheFullestRoomsAsValidTextAndCountsTheRest) {
  std::vector<WorkerSnapshot> workers = {worker(0, 3), worker(1, 150)};
  workers[0].rooms = {{"quiet", 1, 4, true}, {std::string("bad\xff\xfe<b>", 8), 3, 4, false}};
  workers[0].unlistedRooms = 1;  // an invisible room the worker did not name
  for (int i = 0; i < 150; ++i) workers[1].rooms.push_back({"r" + std::to_string(i), 2, 4, true});
  const nlohmann::json status = nlohmann::json::parse(statusJson(workers, 12.0));

  ASSERT_EQ(status["rooms"].size(), kStatusListedRooms);
  EXPECT_EQ(status["rooms"][0]["name"], "bad\xEF\xBF\xBD\xEF\xBF\xBD<b>");  // U+FFFD twice
  EXPECT_EQ(status["rooms"][0]["worker"], 0);
  EXPECT_EQ(status["rooms"][0]["open"], false);
  // 152 listed by the workers, 100 shown, one never listed.
  EXPECT_EQ(status["unlisted_rooms"], 152 - 100 + 1);
  EXPECT_EQ(status["totals"]["rooms"], 153);
  EXPECT_EQ(status["totals"]["players"], 612);
  EXPECT_EQ(status["workers"][1]["port"], 5056);
  EXPECT_DOUBLE_EQ(status["workers"][0]["busy"].get<double>(), 0.375);
}

TEST(TickTimes, PercentilesWithinAnEighthAndWindows) {
  TickTimes times;
  for (int i = 1; i <= 1000; ++i) times.add(i * 1e-6);  // 1 µs .. 1 ms
  for (const double q : {0.01, 0.5, 0.9, 0.99, 1.0}) {
    const double exact = q * 1000e-6;
    EXPECT_GE(times.percentileSeconds(q), exact * 0.999) << q;
    EXPECT_LE(times.percentileSeconds(q), exact * 1.126 + 1e-6) << q;
  }
  const TickTimes before = times;
  for (int i = 0; i < 10; ++i) times.add(0.25);
  times.add(-1.0);  // a clock that stepped back counts as nothing
  const TickTimes window = times.since(before);
  EXPECT_EQ(window.count(), 11u);
  EXPECT_NEAR(window.percentileSeconds(0.5), 0.25, 0.25 / 8);
  EXPECT_LE(window.percentileSeconds(0.05), 1e-6);
  EXPECT_NEAR(window.sumSeconds(), 2.5, 1e-9);
  EXPECT_EQ(TickTimes{}.percentileSeconds(0.99), 0.0);
  TickTimes huge;
  huge.add(1e9);  // past the last bucket, kept in it
  EXPECT_GT(huge.percentileSeconds(1.0), 60.0);
}

}  // namespace
}  // namespace kh::relay
