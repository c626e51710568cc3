// The operators' status page in a real browser: headless Chromium loads it from the relay's
// HTTP endpoints, its script fills in the totals, the workers and the rooms, and a room named
// like markup shows as text. Skipped with a message where Chromium is missing, except on CI.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "device/service/http_server.h"
#include "relay/ops/ops_endpoints.h"
#include "support/temp_folder.h"

namespace kh::relay {
namespace {

std::string findChromium() {
  if (const char* given = std::getenv("KEYHOUSE_CHROMIUM")) return given;
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

bool onCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The page's DOM once its script has run: Chromium's virtual time lets the first fetch and
// render happen without waiting on the clock.
std::string renderedDom(const std::string& chromium, const std::string& url,
                        const std::filesystem::path& folder) {
  const auto out = folder / "dom.html";
  const std::string command = "timeout 120 " + chromium +
                              " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage"
                              " --no-first-run --user-data-dir=" +
                              (folder / "profile").string() +
                              " --virtual-time-budget=5000 --dump-dom " + url + " > " +
                              out.string() + " 2> " + (folder / "chromium.log").string();
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

WorkerSnapshot busyWorker(int index) {
  WorkerSnapshot w;
  w.index = index;
  w.port = static_cast<std::uint16_t>(7100 + index);
  w.totals.core.rooms = 2;
  w.totals.core.peers = 5;
  w.players = 5;
  w.busyShare = 0.625;
  w.messagesInPerSecond = 1200;
  return w;
}

TEST(StatusPage, ChromiumShowsTheWorkersAndRoomsAsText) {
  const std::string chromium = findChromium();
  if (chromium.empty()) {
    if (onCi()) FAIL() << "Chromium is needed on CI (scripts/setup.sh installs it)";
    GTEST_SKIP() << "no Chromium here (install the chromium package); the page was not tried";
  }
  std::vector<WorkerSnapshot> snapshots = {busyWorker(0), busyWorker(1)};
  snapshots[0].rooms = {{"<img src=x onerror=\"document.title='owned'\">", 3, 4, true}};
  snapshots[1].rooms = {{"cellar", 2, 4, false}};
  snapshots[1].unlistedRooms = 1;

  device::HttpServer http;
  OpsSource source;
  source.snapshots = [&] { return snapshots; };
  source.now = [] { return 90.0; };
  mountOpsEndpoints(http, source);
  const int port = http.bindTo("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  std::thread listener([&] { http.listen_after_bind(); });
  test::TempFolder folder;
  const std::string dom =
      renderedDom(chromium, "http://127.0.0.1:" + std::to_string(port) + "/status", folder.path());
  http.stop();
  listener.join();

  ASSERT_FALSE(dom.empty()) << "Chromium gave no page; see its log in a kept run";
  EXPECT_NE(dom.find("up 90 s"), std::string::npos) << dom;
  EXPECT_NE(dom.find("id=\"total-rooms\">4<"), std::string::npos) << dom;
  EXPECT_NE(dom.find("id=\"total-players\">10<"), std::string::npos);
  EXPECT_NE(dom.find("<td>7101</td>"), std::string::npos);
  EXPECT_NE(dom.find("62.5 %"), std::string::npos);
  EXPECT_NE(dom.find("<td class=\"name\">cellar</td>"), std::string::npos);
  EXPECT_NE(dom.find("1 more rooms not listed"), std::string::npos);
  // The markup-like name is text in its cell: no image element, the title untouched.
  EXPECT_NE(dom.find("&lt;img src=x"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_NE(dom.find("<title>keyhouse-relay status</title>"), std::string::npos);
}

}  // namespace
}  // namespace kh::relay
