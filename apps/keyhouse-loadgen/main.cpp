// keyhouse-loadgen: many real UDP relay clients in one process. Clients join rooms and each
// sends 10 serialised states per second plus one buffered and one unbuffered remote call every
// 2 seconds; every payload carries its send time, so a receiver in the same room measures the
// latency. Prints one JSON line at the end. Bounded in count and time; stops by itself.
// Against a relay of several workers (--workers N), room r goes to the worker at the relay's
// port + r % N, so every worker carries the same share in the same run.
// The line also splits the latency at the server (to_server_*: send to the start of the server's
// tick that handled the message, from_server_*: that tick to receipt, from the server's clock
// the messages carry) and gives the gaps between a client thread's turns (client_pump_gap_*).

#include <sys/resource.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "relay/client/client.h"
#include "relay/server/tick_times.h"
#include "relay/transport/enet_transport.h"

namespace {

using namespace kh::relay;

std::int64_t nowMicros() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

constexpr const char* kBufferedMethod = "LoadBuffered";
constexpr const char* kDirectMethod = "LoadDirect";
constexpr std::int64_t kRpcIntervalMicros = 2'000'000;
constexpr std::int64_t kStateIntervalMicros = 100'000;  // the relay's default send rate
constexpr std::size_t kMaxStageSamples = 1 << 20;       // per thread, for the latency split
constexpr int kClientsPerWorker = 4000;  // a relay worker's ENet host holds at most 4095
constexpr int kClientsPerThread = 500;

// 10 µs buckets up to one second; later arrivals land in the last bucket.
class LatencyHistogram {
 public:
  LatencyHistogram() : buckets_(kBuckets + 1, 0) {}
  void add(std::int64_t micros) {
    const std::size_t bucket = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<std::int64_t>(micros, 0)) / 10, kBuckets);
    ++buckets_[bucket];
    ++count_;
    maxMicros_ = std::max(maxMicros_, micros);
  }
  void merge(const LatencyHistogram& other) {
    for (std::size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
    count_ += other.count_;
    maxMicros_ = std::max(maxMicros_, other.maxMicros_);
  }
  double percentileMs(double fraction) const {
    if (count_ == 0) return 0.0;
    const auto rank = static_cast<std::uint64_t>(fraction * static_cast<double>(count_ - 1)) + 1;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
      seen += buckets_[i];
      if (seen >= rank) return static_cast<double>(i * 10 + 5) / 1000.0;
    }
    return static_cast<double>(maxMicros_) / 1000.0;
  }
  std::uint64_t count() const { return count_; }
  double maxMs() const { return static_cast<double>(maxMicros_) / 1000.0; }

 private:
  static constexpr std::size_t kBuckets = 100'000;
  std::vector<std::uint64_t> buckets_;
  std::uint64_t count_ = 0;
  std::int64_t maxMicros_ = 0;
};

struct Settings {
  std::string relay = "127.0.0.1:5055";
  int workers = 1;  // the relay's, at consecutive ports from relay's
  int rooms = 10;
  int clientsPerRoom = 4;
  double seconds = 10.0;
  int threads = 0;  // a thread serves its clients in turn; 500 of them keep a turn short
  double joinTimeout = 30.0;
  double settleSeconds = 0.0;
  double drainSeconds = 1.0;
  std::string appId = "keyhouse";
  std::string appVersion = "1";
  bool statesInStep = false;
  double keepBufferedSeconds = 0;  // 0: the rooms keep every buffered call
  std::string logFormat = "kv";
};

// The worker that serves a room: its port is the relay's plus the worker's index.
std::string workerAddress(const Settings& settings, int room) {
  const HostPort relay = *parseHostPort(settings.relay);
  return relay.host + ":" + std::to_string(relay.port + room % settings.workers);
}

// What the threads agree on: when measuring starts and ends.
struct Schedule {
  std::atomic<int> inRoom{0};
  std::atomic<int> gaveUp{0};
  std::atomic<std::int64_t> startMicros{-1};
  std::atomic<std::int64_t> endMicros{0};
};

struct StageSample {
  std::int64_t sentAt;
  double serverStamp;
  std::int64_t receivedAt;
};

struct ThreadResult {
  LatencyHistogram latency;
  LatencyHistogram stateLatency;  // serialised states (unreliable)
  LatencyHistogram callLatency;   // remote calls (reliable)
  std::uint64_t received = 0;     // measured deliveries of states and calls
  std::uint64_t sent = 0;         // states and calls sent while measuring
  std::uint64_t reliableLost = 0;
  std::uint64_t errors = 0;
  // Per delivery: the sender's clock at sending, the server's stamp (its own clock, seconds) and
  // the receiver's clock; split into uplink and downlink once the clocks' offset is known.
  std::vector<StageSample> stages;
  LatencyHistogram pumpGap;  // from the start of one pump of the thread's clients to the next
  // By the relay worker that served the room: deliveries (to within an eighth) and losses.
  std::vector<TickTimes> byWorker;
  std::vector<std::uint64_t> lostByWorker;
};

struct FromSender {
  std::uint32_t lastSequence[2] = {0, 0};  // buffered, direct
  std::uint32_t received[2] = {0, 0};
};

class LoadClient final : public ClientListener {
 public:
  LoadClient(std::shared_ptr<EnetClientHost> host, int room, const Settings& settings,
             Schedule& schedule, ThreadResult& result)
      : client_(std::make_unique<EnetClientTransport>(std::move(host))),
        room_(room),
        worker_(room % settings.workers),
        statesInStep_(settings.statesInStep),
        keepBufferedMicros_(static_cast<std::int64_t>(settings.keepBufferedSeconds * 1e6)),
        schedule_(schedule),
        result_(result) {
    client_.addListener(this);
    AppSettings app;
    app.appId = settings.appId;
    app.appVersion = settings.appVersion;
    app.serverAddress = workerAddress(settings, room);
    client_.setNickname("load-" + std::to_string(room));
    if (!client_.connect(app)) fail();
  }

  void service(std::int64_t now) {
    const double seconds = static_cast<double>(now) / 1e6;
    client_.service(seconds);
    const std::int64_t start = schedule_.startMicros.load(std::memory_order_acquire);
    if (start >= 0 && viewId_ != 0 && !failed_) {
      const std::int64_t end = schedule_.endMicros.load(std::memory_order_acquire);
      // Real clients start at unrelated moments; starting every client's states at once would
      // send them all in the same millisecond, ten times a second, for as long as the run lasts.
      const std::int64_t phase =
          statesInStep_
              ? 0
              : (room_ * 7919 + client_.localActorNumber() * 104729) % kStateIntervalMicros;
      if (!measuring_ && now >= start + phase && now < end) {
        measuring_ = true;
        client_.addSerializedView(viewId_);
        // Spread the calls over the interval so rooms do not fire in step.
        nextRpcAt_ =
            start + (room_ * 7919 + client_.localActorNumber() * 104729) % kRpcIntervalMicros;
        nextTrimAt_ = nextRpcAt_ + keepBufferedMicros_;
      }
      if (measuring_ && now >= end) {
        measuring_ = false;
        client_.removeSerializedView(viewId_);
      }
      if (measuring_ && now >= nextRpcAt_) {
        nextRpcAt_ += kRpcIntervalMicros;
        sendCall(kBufferedMethod, RpcTarget::OthersBuffered, 0);
        sendCall(kDirectMethod, RpcTarget::Others, 1);
      }
      // A long run's rooms would otherwise hold every buffered call for late joiners.
      if (measuring_ && keepBufferedMicros_ > 0 && now >= nextTrimAt_) {
        nextTrimAt_ += keepBufferedMicros_;
        if (!client_.removeBufferedRpcs(viewId_, kBufferedMethod)) ++result_.errors;
      }
    }
    client_.sendOutgoing(seconds);
  }

  void finish() {
    finishing_ = true;
    client_.disconnect();
  }

  int room() const { return room_; }
  int actor() const { return client_.localActorNumber(); }
  bool failed() const { return failed_; }
  bool joined() const { return viewId_ != 0; }
  std::uint32_t reliableSent(int kind) const { return reliableSent_[kind]; }
  const std::map<int, FromSender>& fromSenders() const { return from_; }

  // ---- callbacks
  void onConnectedToMaster() override {
    RoomOptions options;
    options.maxPlayers = 0;
    options.playerTtlMs = 0;
    options.emptyRoomTtlMs = 0;
    if (!client_.joinOrCreateRoom("load-" + std::to_string(room_), options)) fail();
  }
  void onJoinedRoom() override {
    viewId_ = client_.instantiate("LoadProbe", Vector3{}, Quaternion{});
    if (viewId_ == 0) {
      fail();
      return;
    }
    schedule_.inRoom.fetch_add(1);
  }
  void onJoinRoomFailed(ErrorCode, const std::string&) override { fail(); }
  void onCreateRoomFailed(ErrorCode, const std::string&) override { fail(); }
  void onDisconnected(DisconnectCause) override {
    if (!finishing_) fail();
  }
  void onSerializeView(int, ValueArray& out) override {
    out.push_back(Value(nowMicros()));
    ++result_.sent;
  }
  void onDeserializeView(int, int, const ValueArray& state, double serverTime) override {
    if (!state.empty()) record(state[0].asLong(-1), serverTime, result_.stateLatency);
  }
  void onRpc(const RpcCall& call) override {
    if (call.args == nullptr || call.args->size() != 2) {
      ++result_.errors;
      return;
    }
    const int kind = call.method == kBufferedMethod ? 0 : 1;
    const auto sequence = static_cast<std::uint32_t>((*call.args)[1].asInt());
    FromSender& from = from_[call.senderActor];
    if (sequence != from.lastSequence[kind] + 1) ++result_.errors;  // reliable out of order
    from.lastSequence[kind] = std::max(from.lastSequence[kind], sequence);
    ++from.received[kind];
    record((*call.args)[0].asLong(-1), call.serverTime, result_.callLatency);
  }

 private:
  void fail() {
    if (failed_) return;
    failed_ = true;
    ++result_.errors;
  }

  void sendCall(const char* method, RpcTarget target, int kind) {
    const std::uint32_t sequence = reliableSent_[kind] + 1;
    if (!client_.rpc(viewId_, method, target,
                     ValueArray{Value(nowMicros()), Value(static_cast<std::int32_t>(sequence))})) {
      ++result_.errors;
      return;
    }
    reliableSent_[kind] = sequence;
    ++result_.sent;
  }

  void record(std::int64_t sentAt, double serverStamp, LatencyHistogram& byKind) {
    const std::int64_t start = schedule_.startMicros.load(std::memory_order_relaxed);
    if (sentAt < 0 || start < 0 || sentAt < start) return;
    const std::int64_t receivedAt = nowMicros();
    const std::int64_t latency = receivedAt - sentAt;
    if (result_.stages.size() < kMaxStageSamples)
      result_.stages.push_back({sentAt, serverStamp, receivedAt});
    result_.latency.add(latency);
    byKind.add(latency);
    result_.byWorker[static_cast<std::size_t>(worker_)].add(static_cast<double>(latency) * 1e-6);
    ++result_.received;
  }

  Client client_;
  int room_;
  int worker_;
  bool statesInStep_;
  std::int64_t keepBufferedMicros_;
  std::int64_t nextTrimAt_ = 0;
  Schedule& schedule_;
  ThreadResult& result_;
  int viewId_ = 0;
  bool measuring_ = false;
  bool failed_ = false;
  bool finishing_ = false;
  std::int64_t nextRpcAt_ = 0;
  std::uint32_t reliableSent_[2] = {0, 0};
  std::map<int, FromSender> from_;
};

void runThread(int threadIndex, const Settings& settings, Schedule& schedule,
               ThreadResult& result) {
  std::vector<int> rooms;
  for (int room = threadIndex; room < settings.rooms; room += settings.threads) {
    rooms.push_back(room);
  }
  const std::size_t clientCount = rooms.size() * static_cast<std::size_t>(settings.clientsPerRoom);
  if (clientCount == 0) return;
  EnetOptions options;
  options.maxConnections = clientCount;
  std::string error;
  auto host = EnetClientHost::create(options, error);
  if (!host) {
    kh::log::error("cannot open a client socket", {{"reason", error}, {"thread", threadIndex}});
    result.errors += clientCount;
    schedule.gaveUp.fetch_add(static_cast<int>(clientCount));
    return;
  }
  std::vector<std::unique_ptr<LoadClient>> clients;
  for (int room : rooms) {
    for (int i = 0; i < settings.clientsPerRoom; ++i) {
      clients.push_back(std::make_unique<LoadClient>(host, room, settings, schedule, result));
    }
  }
  std::int64_t lastPump = -1;
  const auto pump = [&] {
    host->service(1);
    const std::int64_t now = nowMicros();
    const std::int64_t start = schedule.startMicros.load(std::memory_order_relaxed);
    if (lastPump >= 0 && start >= 0 && now >= start && now < schedule.endMicros.load())
      result.pumpGap.add(now - lastPump);
    lastPump = now;
    for (auto& client : clients) client->service(now);
    host->flush();
  };
  // Until the main thread fixes the schedule, then through measuring and draining.
  while (schedule.startMicros.load(std::memory_order_acquire) < 0) pump();
  const std::int64_t drainEnd =
      schedule.endMicros.load() + static_cast<std::int64_t>(settings.drainSeconds * 1e6);
  while (nowMicros() < drainEnd) pump();

  // Every reliable call sent while measuring must have reached every other member of the room.
  std::map<int, std::vector<const LoadClient*>> byRoom;
  for (const auto& client : clients) byRoom[client->room()].push_back(client.get());
  for (const auto& [room, members] : byRoom) {
    for (const LoadClient* receiver : members) {
      if (receiver->failed()) continue;
      for (const LoadClient* sender : members) {
        if (sender == receiver || sender->failed()) continue;
        const auto it = receiver->fromSenders().find(sender->actor());
        for (int kind = 0; kind < 2; ++kind) {
          const std::uint32_t got =
              it == receiver->fromSenders().end() ? 0 : it->second.received[kind];
          if (sender->reliableSent(kind) > got) {
            result.reliableLost += sender->reliableSent(kind) - got;
            result.lostByWorker[static_cast<std::size_t>(room % settings.workers)] +=
                sender->reliableSent(kind) - got;
          }
        }
      }
    }
  }
  for (const auto& client : clients) {
    if (!client->joined() && !client->failed()) ++result.errors;  // still not in a room
  }
  for (auto& client : clients) client->finish();
  for (int i = 0; i < 20; ++i) pump();
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  CLI::App cli{"keyhouse-loadgen: relay load over real UDP clients"};
  cli.add_option("--relay", settings.relay, "relay address host:port")
      ->capture_default_str()
      ->check([](const std::string& text) {
        return parseHostPort(text) ? std::string() : std::string("expected host:port");
      });
  cli.add_option("--workers", settings.workers,
                 "the relay's workers, at consecutive ports from --relay's; room r goes to r % N")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  cli.add_option("--rooms", settings.rooms, "rooms")
      ->capture_default_str()
      ->check(CLI::Range(1, 64 * 1000));
  cli.add_option("--clients-per-room", settings.clientsPerRoom, "clients in each room")
      ->capture_default_str()
      ->check(CLI::Range(2, 16));
  cli.add_option("--seconds", settings.seconds, "measured seconds")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 24 * 3600.0));
  cli.add_option("--threads", settings.threads,
                 "client threads, each with one UDP socket; 0: one per 500 clients")
      ->capture_default_str()
      ->check(CLI::Range(0, 64));
  cli.add_option("--settle-seconds", settings.settleSeconds,
                 "seconds every client stays idle in its room before the measured load starts")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 60.0));
  cli.add_option("--join-timeout", settings.joinTimeout, "seconds allowed for joining")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 120.0));
  cli.add_flag("--states-in-step", settings.statesInStep,
               "every client sends its states at the same moments (a worst-case burst)");
  cli.add_option("--keep-buffered-seconds", settings.keepBufferedSeconds,
                 "every S seconds a client removes its buffered calls from its room; 0: never")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 3600.0));
  cli.add_option("--app-id", settings.appId, "application id")->capture_default_str();
  cli.add_option("--app-version", settings.appVersion, "application version")
      ->capture_default_str();
  cli.add_option("--log-format", settings.logFormat, "kv or text (key=value), or json")
      ->capture_default_str()
      ->check(CLI::IsMember({"kv", "text", "json"}));
  CLI11_PARSE(cli, argc, argv);
  kh::log::configure({.format = *kh::log::parseFormat(settings.logFormat)});
  if (parseHostPort(settings.relay)->port + settings.workers - 1 > 65535) {
    kh::log::error("the workers' ports would pass 65535", {{"relay", settings.relay}});
    return 2;
  }
  const int clientCount = settings.rooms * settings.clientsPerRoom;
  if (clientCount > kClientsPerWorker * settings.workers) {
    kh::log::error("too many clients; one relay worker serves 4095, this sends each at most 4000",
                   {{"clients", clientCount}, {"workers", settings.workers}});
    return 2;
  }
  if (settings.threads == 0)
    settings.threads = std::clamp((clientCount + kClientsPerThread - 1) / kClientsPerThread, 1, 64);
  settings.threads = std::min(settings.threads, settings.rooms);
  raiseOpenFileLimit();
  (void)nowMicros();

  Schedule schedule;
  std::vector<ThreadResult> results(static_cast<std::size_t>(settings.threads));
  const auto workers = static_cast<std::size_t>(settings.workers);
  for (ThreadResult& result : results) {
    result.byWorker.resize(workers);
    result.lostByWorker.resize(workers);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < settings.threads; ++t) {
    threads.emplace_back(runThread, t, std::cref(settings), std::ref(schedule),
                         std::ref(results[static_cast<std::size_t>(t)]));
  }
  const std::int64_t joinDeadline =
      nowMicros() + static_cast<std::int64_t>(settings.joinTimeout * 1e6);
  while (schedule.inRoom.load() + schedule.gaveUp.load() < clientCount &&
         nowMicros() < joinDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int joined = schedule.inRoom.load();
  // After a burst of connects ENet's throttle holds back unreliable sends for a few seconds; a
  // settle keeps that out of the figures of the steady load.
  const std::int64_t start =
      nowMicros() + 200'000 + static_cast<std::int64_t>(settings.settleSeconds * 1e6);
  schedule.endMicros.store(start + static_cast<std::int64_t>(settings.seconds * 1e6));
  schedule.startMicros.store(start, std::memory_order_release);
  for (auto& thread : threads) thread.join();

  ThreadResult total;
  total.byWorker.resize(workers);
  total.lostByWorker.resize(workers);
  for (const auto& result : results) {
    total.latency.merge(result.latency);
    total.stateLatency.merge(result.stateLatency);
    total.callLatency.merge(result.callLatency);
    total.received += result.received;
    total.sent += result.sent;
    total.reliableLost += result.reliableLost;
    total.errors += result.errors;
    total.pumpGap.merge(result.pumpGap);
    for (std::size_t w = 0; w < result.byWorker.size(); ++w) {
      total.byWorker[w].merge(result.byWorker[w]);
      total.lostByWorker[w] += result.lostByWorker[w];
    }
  }
  // Both clocks are steady, so they differ by a fixed offset. The server stamps a message with
  // the start of the tick that handled it, never after it forwarded it, so the receipt is always
  // later than the stamp: the smallest gap bounds the offset. The split is thus send to the
  // server's tick, and the server's tick to receipt.
  double offset = -1e18;
  for (const auto& result : results) {
    for (const StageSample& s : result.stages) {
      offset = std::max(offset, s.serverStamp * 1e6 - static_cast<double>(s.receivedAt));
    }
  }
  LatencyHistogram uplink, downlink;
  for (const auto& result : results) {
    for (const StageSample& s : result.stages) {
      const double serverAt = s.serverStamp * 1e6 - offset;
      uplink.add(static_cast<std::int64_t>(serverAt - static_cast<double>(s.sentAt)));
      downlink.add(static_cast<std::int64_t>(static_cast<double>(s.receivedAt) - serverAt));
    }
  }
  nlohmann::json line{
      {"clients", clientCount},
      {"workers", settings.workers},
      {"threads", settings.threads},
      {"rooms", settings.rooms},
      {"joined", joined},
      {"seconds", settings.seconds},
      {"messages_per_s", static_cast<double>(total.received) / settings.seconds},
      {"sent_per_s", static_cast<double>(total.sent) / settings.seconds},
      {"p50_ms", total.latency.percentileMs(0.50)},
      {"p99_ms", total.latency.percentileMs(0.99)},
      {"max_ms", total.latency.maxMs()},
      {"states_p99_ms", total.stateLatency.percentileMs(0.99)},
      {"calls_p99_ms", total.callLatency.percentileMs(0.99)},
      {"to_server_p50_ms", uplink.percentileMs(0.50)},
      {"to_server_p99_ms", uplink.percentileMs(0.99)},
      {"from_server_p50_ms", downlink.percentileMs(0.50)},
      {"from_server_p99_ms", downlink.percentileMs(0.99)},
      {"client_pump_gap_p99_ms", total.pumpGap.percentileMs(0.99)},
      {"client_pump_gap_max_ms", total.pumpGap.maxMs()},
      {"reliable_lost", total.reliableLost},
      {"errors", total.errors},
  };
  // Side by side, each worker's share of the same run.
  nlohmann::json perWorker = nlohmann::json::array();
  for (std::size_t w = 0; w < workers; ++w) {
    perWorker.push_back({{"worker", w},
                         {"deliveries", total.byWorker[w].count()},
                         {"p99_ms", total.byWorker[w].percentileSeconds(0.99) * 1000.0},
                         {"reliable_lost", total.lostByWorker[w]}});
  }
  line["per_worker"] = perWorker;
  std::printf("%s\n", line.dump().c_str());
  return 0;
}
