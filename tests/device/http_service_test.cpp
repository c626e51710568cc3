// The remote configuration and analytics endpoints served over HTTP on loopback, reached both
// with a plain HTTP client and through the device clients; idle, stalled and crowding
// connections do not keep a real request out.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "device/analytics_client.h"
#include "device/remote_config_client.h"
#include "device/service/http_server.h"
#include "device/service/remote_config_service.h"
#include "test_support.h"

namespace kh::device {
namespace {

using nlohmann::json;
using test::MainThreadQueue;
using test::readText;
using test::TempFolder;
using test::writeText;

// Runs a real server on a loopback port, with its accept loop on a thread of its own, while the
// test thread acts as the client. SetUp mounts the endpoints before it binds and listens, so the
// first request already finds them. The values file and the events folder lie in a temporary
// folder, which lets a test publish by writing a file and read stored events straight from disk.
class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    valuesFile = folder.path() / "published.json";
    RemoteConfigServiceOptions options;
    options.valuesFile = valuesFile;
    options.eventsFolder = folder.path() / "events";
    // A fixed clock makes the stored reception time predictable: each stored event carries 1234.
    options.nowMillis = [] { return std::int64_t{1234}; };
    endpoints = mountRemoteConfigEndpoints(server, options);
    // Port 0 lets the system pick a free port, so parallel test runs do not collide; the chosen
    // number is what the clients connect to.
    port = server.bindTo("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    listener = std::thread([this] { server.listen_after_bind(); });
    // One answered request shows the server is running, so stop() in TearDown reaches it.
    ASSERT_TRUE(http().Get(kRemoteConfigValuesPath));
  }
  void TearDown() override {
    // stop() has to come first: it makes listen_after_bind return, and the join would otherwise
    // wait without end.
    server.stop();
    listener.join();
  }

  // Short deadlines so that the tests of stalled clients are quick.
  static HttpServerOptions serverOptions() {
    // The limits are small enough for the tests to exceed: 64 connections from one address against
    // 8, more than 48 in total, and 32 stalled requests against two workers.
    HttpServerOptions options;
    options.headerDeadline = std::chrono::milliseconds(200);
    options.requestDeadline = std::chrono::milliseconds(400);
    options.maxConnections = 48;
    options.maxConnectionsPerClient = 8;
    options.workers = 2;
    return options;
  }

  httplib::Client http() {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    return client;
  }
  // A request that must not wait behind other clients.
  int promptStatus() {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    client.set_read_timeout(2);
    const auto result = client.Get(kRemoteConfigValuesPath);
    // 0 stands for no answer at all, such as a timeout, and cannot be mistaken for an HTTP status.
    return result ? result->status : 0;
  }
  // Publishes a new version; the modification time is moved on explicitly so the change is
  // seen however coarse the file system's clock is.
  void publish(const std::string& text) {
    writeText(valuesFile, text);
    // Successive versions get the times 1,000,001 s, 1,000,002 s and so on, so two files written
    // in the same clock tick still differ.
    std::filesystem::last_write_time(valuesFile, std::filesystem::file_time_type::clock::time_point(
                                                     std::chrono::seconds(1'000'000 + ++versions)));
  }
  json servedValues() {
    auto result = http().Get(kRemoteConfigValuesPath);
    EXPECT_TRUE(result);
    // The empty result is JSON null, which differs from the empty object, so a failed request
    // cannot pass for a service with no values.
    if (!result) return {};
    EXPECT_EQ(result->status, 200);
    return json::parse(result->body)["values"];
  }
  int postEvents(const std::string& body) {
    auto result = http().Post(kAnalyticsEventsPath, body, "application/json");
    EXPECT_TRUE(result);
    return result ? result->status : 0;
  }
  std::vector<json> storedEvents() {
    std::vector<json> lines;
    std::istringstream in(readText(folder.path() / "events" / "events.jsonl"));
    // Each line has to be a complete JSON document by itself; parse throws on a broken one and the
    // test fails.
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  TempFolder folder;
  // Absent until a test publishes, so the request in SetUp is answered without any file.
  std::filesystem::path valuesFile;
  HttpServer server{serverOptions()};
  std::shared_ptr<RemoteConfigEndpoints> endpoints;
  int port = 0;
  std::thread listener;
  int versions = 0;
};

TEST_F(HttpServiceTest, ClientFetchesAndActivatesPublishedValues) {
  publish(R"({"values": {"MaxPlayers": 2, "PlayerSpeedMultiplier": 1.5, "EnableEnemies": true,
              "NoOfCoins": 4294967303, "Motd": "welcome"}})");
  MainThreadQueue main;
  RemoteConfigClient client(
      std::make_shared<HttpRemoteService>(HttpRemoteServiceOptions{"127.0.0.1", port}),
      main.poster(), [] { return 0.0; });
  bool registered = false;
  // CountDownTime is registered here but not published, so it shows the default surviving
  // activation, while MaxPlayers shows the published 2 replacing the registered 4.
  client.setDefaultsAsync({{"MaxPlayers", std::int64_t{4}}, {"CountDownTime", std::int64_t{30}}},
                          [&] { registered = true; });
  std::optional<AsyncOutcome> fetched;
  client.fetchAsync(0, [&](AsyncOutcome outcome) { fetched = outcome; });
  // Both continuations arrive through the main queue, so it has to run until the two of them have
  // been called.
  ASSERT_TRUE(main.runUntil([&] { return registered && fetched.has_value(); }));
  ASSERT_EQ(*fetched, AsyncOutcome::Completed);
  std::optional<bool> activated;
  client.activateAsync([&](bool result) { activated = result; });
  ASSERT_TRUE(main.runUntil([&] { return activated.has_value(); }));

  EXPECT_EQ(client.getValue("MaxPlayers").int32Value(), 2);
  EXPECT_EQ(client.getValue("PlayerSpeedMultiplier").doubleValue(), 1.5);
  EXPECT_TRUE(client.getValue("EnableEnemies").booleanValue());
  EXPECT_EQ(client.getValue("NoOfCoins").longValue(), 4294967303LL);
  // 4294967303 is 2^32 + 7, so the low 32 bits leave 7.
  EXPECT_EQ(client.getValue("NoOfCoins").int32Value(), 7);
  EXPECT_EQ(client.getValue("Motd").stringValue(), "welcome");
  EXPECT_EQ(client.getValue("CountDownTime").int32Value(), 30);
}

TEST_F(HttpServiceTest, EditedFileIsReReadAndAMalformedOneKeepsTheLastGoodValues) {
  EXPECT_EQ(servedValues(), json::object());  // nothing published yet
  publish(R"({"values": {"MaxPlayers": 2}})");
  EXPECT_EQ(servedValues(), (json{{"MaxPlayers", 2}}));
  publish(R"({"values": {"MaxPlayers": 3}})");
  EXPECT_EQ(servedValues(), (json{{"MaxPlayers", 3}}));

  // Each text breaks a different rule: JSON cut short, a null value, an array in place of the
  // object, no "values" key, and an empty file. After each one the service still answers with 3.
  const char* malformed[] = {R"({"values": {"MaxPlayers": 3)", R"({"values": {"k": null}})",
                             R"({"values": [1]})", R"({"MaxPlayers": 4})", ""};
  for (const char* text : malformed) {
    publish(text);
    EXPECT_EQ(servedValues(), (json{{"MaxPlayers", 3}})) << text;
  }
  // A deleted file keeps the last good values too, and the counts below show that it is neither a
  // load nor a rejection: 2 loads for the two good versions, 5 rejections for the five malformed
  // texts.
  std::filesystem::remove(valuesFile);
  EXPECT_EQ(servedValues(), (json{{"MaxPlayers", 3}}));
  EXPECT_EQ(endpoints->stats().valuesFileLoads, 2u);
  EXPECT_EQ(endpoints->stats().valuesFileRejected, std::size(malformed));
}

TEST_F(HttpServiceTest, MalformedFileBeforeAnyGoodOneIsAnError) {
  publish("{broken");
  const auto result = http().Get(kRemoteConfigValuesPath);
  ASSERT_TRUE(result);
  // With no earlier good values to fall back on, the service answers 503. A file that does not
  // exist yet is a different case and gives 200 with an empty object.
  EXPECT_EQ(result->status, 503);

  MainThreadQueue main;
  RemoteConfigClient client(
      std::make_shared<HttpRemoteService>(HttpRemoteServiceOptions{"127.0.0.1", port}),
      main.poster(), [] { return 0.0; });
  std::optional<AsyncOutcome> fetched;
  client.fetchAsync(0, [&](AsyncOutcome outcome) { fetched = outcome; });
  ASSERT_TRUE(main.runUntil([&] { return fetched.has_value(); }));
  EXPECT_EQ(*fetched, AsyncOutcome::Faulted);
  EXPECT_EQ(client.info().lastFetchFailureReason, FetchFailureReason::Error);
}

TEST_F(HttpServiceTest, AnalyticsClientEventsAreAppendedAsJsonLines) {
  MainThreadQueue main;
  AnalyticsClientOptions options;
  // The client's queue gets a folder of its own, apart from "events", where the service writes.
  options.folder = folder.path() / "client";
  options.clientId = "peer-7";
  AnalyticsClient client(
      options, std::make_shared<HttpRemoteService>(HttpRemoteServiceOptions{"127.0.0.1", port}),
      main.poster(), [] { return 0.0; });
  client.logEvent("multi_player");
  client.logEvent("PlayerNos", "NoOfPlayers", 4);
  ASSERT_TRUE(main.runUntil([&] { return !client.uploading() && client.unsentCount() == 0; }));

  const auto lines = storedEvents();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["name"], "multi_player");
  // An event logged without a parameter has no "param" key at all, rather than one holding null.
  EXPECT_FALSE(lines[0].contains("param"));
  EXPECT_EQ(lines[1]["name"], "PlayerNos");
  EXPECT_EQ(lines[1]["param"], (json{{"name", "NoOfPlayers"}, {"value", 4}}));
  for (const auto& line : lines) {
    EXPECT_EQ(line["client"], "peer-7");
    EXPECT_EQ(line["received"], 1234);
  }
}

TEST_F(HttpServiceTest, BadBatchesAreRefusedAndStoreNothing) {
  // Builds a batch body whose sequence numbers run from 1 to count, so that the name or the count
  // is the one thing a case gets wrong.
  const auto batchOf = [](std::size_t count, const std::string& name) {
    json events = json::array();
    for (std::size_t i = 0; i < count; ++i) events.push_back({{"seq", i + 1}, {"name", name}});
    return json{{"events", events}}.dump();
  };
  struct Case {
    std::string body;
    int status;
  };
  // The cases cover the syntax, the shape of the batch, its limits and each field: one event too
  // many, a name with path characters, a name of 41 characters, a missing "seq", a fraction as
  // parameter value and a client id with a path. The last body is one byte over the size limit and
  // gets 413 instead of 400.
  const Case cases[] = {
      {"{not json", 400},
      {"[]", 400},
      {R"({"events": []})", 400},
      {batchOf(kMaxEventsPerBatch + 1, "map1"), 400},
      {batchOf(1, "../etc"), 400},
      {batchOf(1, std::string(41, 'a')), 400},
      {R"({"events": [{"name": "map1"}]})", 400},
      {R"({"events": [{"seq": 1, "name": "PlayerNos", "param": {"name": "N", "value": 1.5}}]})",
       400},
      {R"({"client": "../x", "events": [{"seq": 1, "name": "map1"}]})", 400},
      {std::string(kMaxEventBatchBytes + 1, ' '), 413},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(postEvents(c.body), c.status) << c.body.substr(0, 80);
  }
  // Not even an empty file may appear. The 413 counts as a rejected batch like the others, so the
  // total is 10.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "events" / "events.jsonl"));
  EXPECT_EQ(endpoints->stats().batchesRejected, std::size(cases));

  // A batch of exactly the maximum size is accepted, which puts the limit between this count and
  // the one more refused above.
  EXPECT_EQ(postEvents(batchOf(kMaxEventsPerBatch, "map1")), 200);
  EXPECT_EQ(storedEvents().size(), kMaxEventsPerBatch);
}

// A TCP connection to the server from a loopback address of its own; -1 when it fails.
int connectFrom(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // bind has to come before connect, which would otherwise choose the source address itself.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connections the server has not closed yet.
std::size_t stillOpen(const std::vector<int>& fds) {
  std::size_t open = 0;
  for (const int fd : fds) {
    pollfd entry{fd, POLLIN, 0};
    char byte;
    // A closed peer makes the socket readable, and recv then gives 0, or -1 after a reset. An idle
    // connection is not readable and counts as open. If the server has sent data, one byte of it
    // is consumed per call and the connection still counts as open.
    const bool closed = ::poll(&entry, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    if (!closed) ++open;
  }
  return open;
}

// Waits, within a bound, until at most `open` of the connections are still open.
bool closedDownTo(const std::vector<int>& fds, std::size_t open) {
  // 300 rounds of 10 ms allow about 3 s, well beyond the 400 ms request deadline.
  for (int i = 0; i < 300 && stillOpen(fds) > open; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return stillOpen(fds) <= open;
}

// Owns the descriptors and closes them when the scope ends, also when an ASSERT leaves the test
// early.
struct Sockets {
  ~Sockets() {
    for (const int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

TEST_F(HttpServiceTest, IdleConnectionsOfOneClientOrOfManyLeaveRoomForRequests) {
  const HttpServerOptions options = serverOptions();
  Sockets oneClient;
  Sockets manyClients;
  for (int i = 0; i < 64; ++i) {
    oneClient.fds.push_back(connectFrom("127.0.0.2", port));
    manyClients.fds.push_back(connectFrom("127.0.1." + std::to_string(i + 1), port));
    ASSERT_GE(oneClient.fds.back(), 0);
    ASSERT_GE(manyClients.fds.back(), 0);
  }
  EXPECT_EQ(promptStatus(), 200);
  EXPECT_TRUE(closedDownTo(oneClient.fds, options.maxConnectionsPerClient));
  // The limit of 48 holds for both groups together, so they are counted as one list.
  std::vector<int> all = oneClient.fds;
  all.insert(all.end(), manyClients.fds.begin(), manyClients.fds.end());
  EXPECT_TRUE(closedDownTo(all, options.maxConnections));
  EXPECT_EQ(promptStatus(), 200);
}

TEST_F(HttpServiceTest, StalledRequestsHoldNoWorkerAndEndAtTheirDeadline) {
  const std::string header = std::string("POST ") + kAnalyticsEventsPath + " HTTP/1.1\r\n";
  // The first request lacks the blank line that ends a header. The second announces 100 bytes of
  // body and sends 12, so the server goes on waiting for the rest.
  const std::string stalls[] = {
      header + "Host: relay\r\n",                            // in the header
      header + "Content-Length: 100\r\n\r\n{\"events\": [",  // in the body
  };
  for (const std::string& stall : stalls) {
    SCOPED_TRACE(stall);
    const std::uint64_t overBefore = server.stats().overDeadline;
    Sockets slow;
    // 32 connections, one per address, stay below both connection limits, so none is closed for
    // crowding and each has to end by its deadline. That is why overDeadline rises by exactly 32.
    for (int i = 0; i < 32; ++i) {
      slow.fds.push_back(connectFrom("127.0.2." + std::to_string(i + 1), port));
      ASSERT_GE(slow.fds.back(), 0);
      ASSERT_EQ(::send(slow.fds.back(), stall.data(), stall.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(stall.size()));
    }
    EXPECT_EQ(promptStatus(), 200);
    EXPECT_TRUE(closedDownTo(slow.fds, 0));
    EXPECT_EQ(server.stats().overDeadline - overBefore, 32u);
  }
}

TEST_F(HttpServiceTest, KeptAliveConnectionServesRequestsInTurn) {
  // The request in SetUp has already been counted, so the test compares against this value instead
  // of 0.
  const std::uint64_t acceptedBefore = server.stats().accepted;
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(2);
  for (int i = 0; i < 3; ++i) {
    const auto result = client.Get(kRemoteConfigValuesPath);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
  }
  // Three requests over one accepted connection show that the server did not close it in between.
  EXPECT_EQ(server.stats().accepted - acceptedBefore, 1u);
}

// A port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    // The socket stays open as long as the object lives, which keeps other programs from taking
    // the port. Since listen is not called, a connection attempt is refused at once instead of
    // timing out.
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads the size of the buffer from length, and fills in the port that the system
    // chose for port 0.
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(socket_); }
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

TEST(HttpRemoteService, UnreachableServiceFailsAndKeepsEvents) {
  RefusingPort refusing;
  auto transport =
      std::make_shared<HttpRemoteService>(HttpRemoteServiceOptions{"127.0.0.1", refusing.port()});
  EXPECT_EQ(transport->fetchValues().status, FetchResult::Status::Failed);
  AnalyticsBatch batch{"", {{1, "map1", std::nullopt, 0}}};
  // The status has to be Failed and not Rejected, because AnalyticsClient drops the events of a
  // rejected batch.
  EXPECT_EQ(transport->uploadEvents(batch).status, UploadResult::Status::Failed);
}

}  // namespace
}  // namespace kh::device
