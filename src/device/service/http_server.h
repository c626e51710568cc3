#pragma once
// The HTTP server of the remote configuration and analytics endpoints: cpp-httplib's routing and
// handlers behind a front that idle and slow clients cannot stall.
//
// One thread holds every open connection that is not being answered: it waits for a request's
// bytes, reads its header and (up to maxBufferedBodyBytes) its body, and only then hands the
// request to one of a few workers, which answer it and give a kept-alive connection back. So
// an idle or slow connection never holds a worker. A request's header must be complete within
// headerDeadline of its first byte, the whole request within requestDeadline, and a kept-alive
// connection's next request must begin within idleTimeout; otherwise the connection is closed.
// A client address holds at most maxConnectionsPerClient connections, and all of them at most
// maxConnections: a new connection over either bound takes the place of the longest idle one
// within it, and is refused when none is idle. Bind with bindTo(): it listens with a backlog deep
// enough for a crowd (httplib's own of 5 makes the kernel drop connects, which then wait a second
// or more to be tried again).

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kh::device {

struct HttpServerOptions {
  std::chrono::milliseconds headerDeadline{5000};
  std::chrono::milliseconds requestDeadline{15000};
  std::chrono::milliseconds idleTimeout{5000};
  std::chrono::milliseconds writeTimeout{5000};  // for each part of an answer
  std::size_t maxConnections = 512;
  std::size_t maxConnectionsPerClient = 16;
  std::size_t workers = 4;
  std::size_t maxRequestsPerConnection = 100;
  std::size_t maxHeaderBytes = 16 * 1024;
  // Larger bodies (and chunked ones) are read by the worker, still within requestDeadline.
  std::size_t maxBufferedBodyBytes = 512 * 1024;
  int listenBacklog = 1024;  // the kernel may cap it (net.core.somaxconn)
};

struct HttpServerStats {
  std::uint64_t accepted = 0;
  std::uint64_t refused = 0;       // over a connection bound with no idle connection to close
  std::uint64_t closedIdle = 0;    // idle ones closed for a newcomer, or after idleTimeout
  std::uint64_t overDeadline = 0;  // header or request not complete in time, or header too large
  std::uint64_t requests = 0;      // handed to the workers
};

class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(HttpServerOptions options = {});
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (0: a free port) and listens; the port, or -1 when it cannot.
  int bindTo(const std::string& host, int port);
  // Stops listening (as httplib::Server::stop) and closes every connection.
  void stop();
  HttpServerStats stats() const;

 private:
  class Front;
  // Called by httplib for each accepted connection; hands it to the front at once.
  bool process_and_close_socket(socket_t socket) override;
  // A worker answers one request read by the front.
  bool answer(httplib::Stream& stream, bool closeAfter, bool& closedByClient);

  std::unique_ptr<Front> front_;
  int listenBacklog_;
};

}  // namespace kh::device
