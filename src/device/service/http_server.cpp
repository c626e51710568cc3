/*
 * Splits HTTP serving between one front thread, which polls the sockets waiting for a request, and
 * a pool of workers, which answer requests. An accepted socket goes through admit() into held_;
 * the front reads it until examine() finds a request ready and queues it in ready_; a worker
 * answers it, then closes the connection or puts it back in held_. Thus slow or idle clients
 * mostly occupy the front and not a worker. One mutex guards the lists, counts and statistics,
 * while a connection being answered belongs to its worker alone. Once stopped, a front does not
 * start again.
 */
#include "device/service/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kh::device {

namespace {

using Clock = std::chrono::steady_clock;

// The phase decides which deadline applies and whether the connection may be given up for a
// newcomer: only an Idle one may.
enum class Phase : std::uint8_t {
  Idle,     // no byte of a request yet
  Header,   // reading the header
  Body,     // reading a body of known length
  Working,  // with a worker
};

// Shared by the front and the workers, but used by one at a time. While held it is touched under
// the mutex; while Working its buffer and `taken` are used by the worker without the lock.
struct Connection {
  int fd = -1;
  std::string client;  // address
  int port = 0;
  std::string buffer;     // read, not yet taken by an answered request
  std::size_t taken = 0;  // of buffer, by the request being answered
  Phase phase = Phase::Idle;
  // Not reset between header and body, so sending slowly does not earn more time.
  Clock::time_point since;       // Idle: since when; otherwise the request's first byte
  std::size_t requestBytes = 0;  // Body: header and body together
  std::size_t answered = 0;
  // Goes false before the socket is closed when the place is given to a newcomer, and keeps
  // uncount() from subtracting twice.
  bool counted = true;  // holds a place in the bounds
  bool held = false;    // in the front's list, at `where`
  // Lets unhold() remove the connection without searching the list; valid only while `held` is
  // true.
  std::list<std::shared_ptr<Connection>>::iterator where;
};

using ConnectionPtr = std::shared_ptr<Connection>;

// Waits until the socket is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out again on each pass, so a wait interrupted by signals still ends at the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    // Errors and hang-ups count as ready as well; the recv or send that follows finds out which it
    // was.
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The body's length when the header gives it plainly; nothing when the worker should read the
// body itself (chunked, a client waiting for "100 Continue", an odd or repeated length).
std::optional<std::size_t> plainBodyLength(std::string_view header) {
  std::optional<std::size_t> length;
  bool lengthSeen = false;
  std::size_t at = header.find("\r\n");  // past the request line
  // The front passes the header up to and including its last line's CRLF, so this bound stops the
  // walk at that final break instead of reading an empty line.
  while (at != std::string_view::npos && at + 2 < header.size()) {
    const std::size_t start = at + 2;
    at = header.find("\r\n", start);
    const std::string_view line =
        header.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "transfer-encoding") return std::nullopt;
    if (name == "expect") return std::nullopt;
    if (name != "content-length") continue;
    // Eighteen digits stay below 10^18, so the sum below cannot overflow a 64-bit size.
    if (lengthSeen || value.empty() || value.size() > 18) return std::nullopt;
    std::size_t parsed = 0;
    for (const char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      parsed = parsed * 10 + static_cast<std::size_t>(c - '0');
    }
    length = parsed;
    lengthSeen = true;
  }
  // Without a length or a transfer encoding the request has no body, as with a usual GET.
  return lengthSeen ? length : std::optional<std::size_t>(0);
}

// A request's bytes: first what the front read, then the socket, each read within the request's
// deadline; each write within the write timeout.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, Clock::time_point readDeadline,
                   std::chrono::milliseconds writeTimeout)
      : c_(connection), readDeadline_(readDeadline), writeTimeout_(writeTimeout) {}

  bool failed() const { return failed_; }

  bool is_readable() const override {
    // Bytes the front has already read count as readable. Asking only the socket could wait out
    // the deadline for data that is sitting in the buffer.
    return c_.taken < c_.buffer.size() || waitFor(c_.fd, POLLIN, readDeadline_);
  }
  bool is_writable() const override {
    return waitFor(c_.fd, POLLOUT, Clock::now() + writeTimeout_);
  }

  ssize_t read(char* ptr, size_t size) override {
    // May return less than asked for, and does not go on to the socket in the same call. `taken`
    // records how far the request reached, which the worker needs to cut the buffer afterwards.
    if (c_.taken < c_.buffer.size()) {
      const std::size_t count = std::min(size, c_.buffer.size() - c_.taken);
      std::memcpy(ptr, c_.buffer.data() + c_.taken, count);
      c_.taken += count;
      return static_cast<ssize_t>(count);
    }
    for (;;) {
      if (!waitFor(c_.fd, POLLIN, readDeadline_)) break;
      // Non-blocking even after the wait, since a socket can be reported ready and then have
      // nothing; a blocking call there could outlast the deadline.
      const ssize_t count = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
      if (count > 0) return count;
      if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    }
    // Also set when the client closes or time runs out. The worker then closes the connection, as
    // its place in the byte stream is no longer known.
    failed_ = true;
    return -1;
  }

  ssize_t write(const char* ptr, size_t size) override {
    // Each call gets a fresh timeout, unlike reads, which share one deadline per request. A long
    // answer may go on as long as the client keeps taking it.
    const Clock::time_point deadline = Clock::now() + writeTimeout_;
    for (;;) {
      if (!waitFor(c_.fd, POLLOUT, deadline)) break;
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
      // end the process.
      const ssize_t count = ::send(c_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (count >= 0) return count;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    }
    failed_ = true;
    return -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.client;
    port = c_.port;
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
      ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
      port = ntohs(v6.sin6_port);
    }
    ip = text;
  }

  socket_t socket() const override { return c_.fd; }

 private:
  Connection& c_;
  Clock::time_point readDeadline_;
  std::chrono::milliseconds writeTimeout_;
  bool failed_ = false;
};

}  // namespace

class HttpServer::Front {
 public:
  Front(HttpServer& server, const HttpServerOptions& options)
      : server_(server), options_(options), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // Clamped before any thread starts. With zero workers queued requests would wait forever, and
    // with a zero limit no connection could be admitted.
    options_.workers = std::max<std::size_t>(options_.workers, 1);
    options_.maxConnections = std::max<std::size_t>(options_.maxConnections, 1);
    options_.maxConnectionsPerClient = std::max<std::size_t>(options_.maxConnectionsPerClient, 1);
    front_ = std::thread([this] { frontLoop(); });
    for (std::size_t i = 0; i < options_.workers; ++i) {
      workers_.emplace_back([this] { workerLoop(); });
    }
  }

  ~Front() {
    stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  // Takes ownership of `fd` on every path: it is either closed here or held for the front.
  void admit(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    std::string client;
    int port = 0;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      char text[INET6_ADDRSTRLEN] = {};
      if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
      } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
      }
      client = text;
    }
    std::lock_guard lock(mutex_);
    if (!running_) {
      ::close(fd);
      return;
    }
    ++stats_.accepted;
    // An answer goes out in a few writes; none should wait for the last one's acknowledgement.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // When the client is at its own limit, its longest idle connection makes way. That lowers
    // open_ too, so the total check that follows has room without a second victim.
    const bool roomForClient =
        perClient_[client] < options_.maxConnectionsPerClient || closeLongestIdle(&client);
    const bool room =
        roomForClient && (open_ < options_.maxConnections || closeLongestIdle(nullptr));
    if (!room) {
      ++stats_.refused;
      // The lookup above creates an entry for an unknown client. Erasing it at zero keeps refused
      // addresses from piling up in the map.
      if (perClient_[client] == 0) perClient_.erase(client);
      ::close(fd);
      return;
    }
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->client = std::move(client);
    connection->port = port;
    connection->since = Clock::now();
    ++open_;
    // Uses the connection's copy of the address because the local string has been moved from.
    ++perClient_[connection->client];
    hold(connection);
    // The front may be asleep in poll with a list that lacks this socket, and would not watch it
    // until something else woke it.
    wake();
  }

  // Only the first call does the work. It must not come from a request handler, which runs on a
  // worker that this would have to join.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      running_ = false;
      // Unblocks a worker waiting on its client.
      for (Connection* connection : working_) ::shutdown(connection->fd, SHUT_RDWR);
    }
    wake();
    work_.notify_all();
    // Both kinds of thread are joined before the lists are emptied, so no thread can be using a
    // socket closed below. Requests still queued are dropped unanswered.
    if (front_.joinable()) front_.join();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    for (const auto& connection : held_) ::close(connection->fd);
    held_.clear();
    for (const auto& connection : ready_) ::close(connection->fd);
    ready_.clear();
  }

  HttpServerStats stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
  }

 private:
  // Caller holds mutex_ for all of these.
  void hold(const ConnectionPtr& connection) {
    connection->where = held_.insert(held_.end(), connection);
    connection->held = true;
  }

  void unhold(Connection& connection) {
    if (!connection.held) return;
    held_.erase(connection.where);
    connection.held = false;
  }

  // Erasing a client at zero keeps the map to clients that have a counted connection.
  void uncount(Connection& connection) {
    if (!connection.counted) return;
    connection.counted = false;
    --open_;
    auto it = perClient_.find(connection.client);
    if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
  }

  // Frees the place of the connection idle longest (of one client, or of all); the front closes
  // its socket. False when none is idle.
  bool closeLongestIdle(const std::string* client) {
    Connection* longest = nullptr;
    for (const auto& connection : held_) {
      if (connection->phase != Phase::Idle || !connection->counted) continue;
      if (client != nullptr && connection->client != *client) continue;
      if (longest == nullptr || connection->since < longest->since) longest = connection.get();
    }
    if (longest == nullptr) return false;
    // Only the place is freed here. The front may be polling this descriptor, and closing it now
    // could let its number be reused under that poll. Until the front wakes, a few more sockets
    // than the limit can be open.
    uncount(*longest);
    ++stats_.closedIdle;
    return true;
  }

  Clock::time_point deadlineOf(const Connection& connection) const {
    switch (connection.phase) {
      case Phase::Idle:
        return connection.since + options_.idleTimeout;
      case Phase::Header:
        return connection.since + options_.headerDeadline;
      case Phase::Body:
      case Phase::Working:
        break;
    }
    // Counted from the request's first byte. With 5 seconds for the header and 30 for the request,
    // a header finished after 4 seconds leaves 26 for the body, time in the worker queue included.
    return connection.since + options_.requestDeadline;
  }

  // Moves a connection on with what it has read: to the header, the body, or a worker.
  // False when it is to be closed.
  bool examine(const ConnectionPtr& connection, Clock::time_point now) {
    Connection& c = *connection;
    if (c.phase == Phase::Idle) {
      // A worker returning a connection may already have the next request's bytes in the buffer,
      // so this test looks at the buffer and not at new input.
      if (c.buffer.empty()) return true;
      c.phase = Phase::Header;
      c.since = now;
    }
    if (c.phase == Phase::Header) {
      const std::size_t end = c.buffer.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (c.buffer.size() <= options_.maxHeaderBytes) return true;
        ++stats_.overDeadline;
        return false;
      }
      const std::optional<std::size_t> body =
          plainBodyLength(std::string_view(c.buffer).substr(0, end + 2));
      // The worker reads such a body from the socket itself through ConnectionStream, so the front
      // never has to collect a large or chunked body in memory.
      if (!body || *body > options_.maxBufferedBodyBytes) {
        toWorker(connection);
        return true;
      }
      // `end` is where the blank line's marker starts, and the marker takes 4 bytes. A header
      // ending at 34 with a 5-byte body needs 43 bytes; any beyond that belong to the next
      // request.
      c.requestBytes = end + 4 + *body;
      c.phase = Phase::Body;
    }
    if (c.phase == Phase::Body && c.buffer.size() >= c.requestBytes) toWorker(connection);
    return true;
  }

  void toWorker(const ConnectionPtr& connection) {
    // Must leave held_ first, or the front would go on reading the socket while a worker uses it.
    unhold(*connection);
    connection->phase = Phase::Working;
    ready_.push_back(connection);
    ++stats_.requests;
    work_.notify_one();
  }

  // Caller holds mutex_. The caller's pointer must be a copy or come from elsewhere than held_,
  // because unhold() erases the list's own one.
  void close(const ConnectionPtr& connection) {
    uncount(*connection);
    unhold(*connection);
    ::close(connection->fd);
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }

  // Reads what the socket has; false when the client closed it or it failed.
  bool readFrom(Connection& connection) {
    char chunk[16 * 1024];
    // At most 8 reads of 16 KiB, or 128 KiB a round, so a fast sender cannot keep the mutex and
    // starve the others. Poll reports what is left on the next round.
    for (int reads = 0; reads < 8; ++reads) {
      const ssize_t count = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (count > 0) {
        connection.buffer.append(chunk, static_cast<std::size_t>(count));
        // A chunk that was not filled means the socket is most likely drained, which saves one
        // more call.
        if (static_cast<std::size_t>(count) < sizeof chunk) return true;
        continue;
      }
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
      return false;
    }
    return true;
  }

  void frontLoop() {
    std::vector<pollfd> entries;
    std::vector<ConnectionPtr> polled;
    for (;;) {
      entries.clear();
      polled.clear();
      int timeoutMs = -1;
      {
        std::lock_guard lock(mutex_);
        // Checked under the lock on each round; stop() clears the flag and then wakes the poll.
        if (!running_) return;
        const Clock::time_point now = Clock::now();
        for (auto it = held_.begin(); it != held_.end();) {
          // Copied, and the iterator moved on, before close() can erase the node it points to.
          const ConnectionPtr connection = *it++;
          // Already counted as closedIdle by closeLongestIdle(), so the statistics are left alone
          // here.
          if (!connection->counted) {  // its place went to a newcomer
            close(connection);
            continue;
          }
          const Clock::time_point deadline = deadlineOf(*connection);
          if (now >= deadline) {
            ++(connection->phase == Phase::Idle ? stats_.closedIdle : stats_.overDeadline);
            close(connection);
            continue;
          }
          // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and the loop
          // would spin until the deadline.
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
          // Ends as the shortest time left, so 1500 and 300 give 300. With nothing held it stays
          // -1 and poll waits for a wake-up alone.
          timeoutMs =
              timeoutMs < 0 ? static_cast<int>(left) : std::min(timeoutMs, static_cast<int>(left));
          polled.push_back(connection);
          entries.push_back({connection->fd, POLLIN, 0});
        }
      }
      // Added last, so that entries[i] and polled[i] stay the same connection.
      entries.push_back({wakeFd_, POLLIN, 0});
      const int ready = ::poll(entries.data(), entries.size(), timeoutMs);
      if (ready < 0 && errno != EINTR) return;
      if ((entries.back().revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        // Resets the event counter; left unread, it would make every later poll return at once.
        [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
      }
      std::lock_guard lock(mutex_);
      if (!running_) return;
      const Clock::time_point now = Clock::now();
      for (std::size_t i = 0; i < polled.size(); ++i) {
        const ConnectionPtr& connection = polled[i];
        // The mutex was free during the poll, so admit() may have given this place away. The next
        // round closes that connection.
        if (entries[i].revents == 0 || !connection->held || !connection->counted) continue;
        if (!readFrom(*connection) || !examine(connection, now)) close(connection);
      }
    }
  }

  void workerLoop() {
    for (;;) {
      ConnectionPtr connection;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return !running_ || !ready_.empty(); });
        if (!running_) return;
        connection = ready_.front();
        ready_.pop_front();
        // Registered under the same lock that took it from the queue, so stop() finds the
        // connection either in ready_ or in working_.
        working_.insert(connection.get());
      }
      Connection& c = *connection;
      ConnectionStream stream(c, c.since + options_.requestDeadline, options_.writeTimeout);
      // Decided before answering so that the answer itself can announce the close. With a limit of
      // 100 it is true when 99 have been answered.
      const bool closeAfter = c.answered + 1 >= options_.maxRequestsPerConnection;
      bool closedByClient = false;
      // Runs without the mutex, so a slow handler or client does not hold up the front or the
      // other workers.
      const bool answered = server_.answer(stream, closeAfter, closedByClient);
      std::lock_guard lock(mutex_);
      // Removed before the socket can be closed, so stop() cannot shut down a descriptor number
      // that has since been reused.
      working_.erase(connection.get());
      ++c.answered;
      // Drops only what this request consumed. Anything after it is the start of a request the
      // client sent early, and must stay.
      c.buffer.erase(0, c.taken);
      c.taken = 0;
      if (!answered || stream.failed() || closeAfter || closedByClient || !running_) {
        close(connection);
        continue;
      }
      // Kept alive: back to the front for its next request, which may have come already.
      c.phase = Phase::Idle;
      c.since = Clock::now();
      hold(connection);
      // Examined at once, because poll would not report bytes that are already in the buffer. A
      // complete next request goes straight back to the queue.
      if (!examine(connection, c.since)) close(connection);
      // The front's current poll does not include this socket yet.
      wake();
    }
  }

  HttpServer& server_;
  HttpServerOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::list<ConnectionPtr> held_;    // waiting for their request's bytes
  std::deque<ConnectionPtr> ready_;  // a whole request read, for the workers
  std::unordered_set<Connection*> working_;
  std::unordered_map<std::string, std::size_t> perClient_;
  // Counted connections in whatever phase, those with a worker included; equal to the sum of the
  // perClient_ counts.
  std::size_t open_ = 0;
  HttpServerStats stats_;
  bool running_ = true;
  int wakeFd_ = -1;
  std::thread front_;
  std::vector<std::thread> workers_;
};

HttpServer::HttpServer(HttpServerOptions options)
    : front_(std::make_unique<Front>(*this, options)), listenBacklog_(options.listenBacklog) {
  // Accepting only hands the connection to the front.
  new_task_queue = [] { return new httplib::ThreadPool(1); };
}

HttpServer::~HttpServer() {
  stop();
}

// Gives the port actually bound, which for port 0 is the one the system picked, or -1 on failure.
int HttpServer::bindTo(const std::string& host, int port) {
  const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return -1;
  // Listening again only deepens the backlog.
  if (::listen(svr_sock_, listenBacklog_) != 0) return -1;
  return bound;
}

void HttpServer::stop() {
  // Accepting is stopped first. A socket that still arrives after the front has stopped is closed
  // by admit().
  httplib::Server::stop();
  front_->stop();
}

HttpServerStats HttpServer::stats() const {
  return front_->stats();
}

// Despite its name it neither answers nor closes: the socket now belongs to the front, and true
// only says it was taken over.
bool HttpServer::process_and_close_socket(socket_t socket) {
  front_->admit(socket);
  return true;
}

// Called on a worker thread. It gives Front, which is no httplib::Server itself, a way to the base
// class's parsing and routing.
bool HttpServer::answer(httplib::Stream& stream, bool closeAfter, bool& closedByClient) {
  return process_request(stream, closeAfter, closedByClient, nullptr);
}

}  // namespace kh::device
