// keyhouse-attack: hostile clients against a relay, its HTTP endpoints and the save store, for
// the hardening runs of scripts/attack.sh. Every mode talks to 127.0.0.1 only, is bounded in
// count and in time, stops by itself and prints one JSON line of what it sent and what came back.
// The relay's memory is read from /proc/<pid>/status when --relay-pid is given.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device/save_store.h"
#include "relay/client/client.h"
#include "relay/transport/enet_transport.h"
#include "relay/wire/codec.h"
#include "relay/wire/messages.h"

namespace {

using namespace kh::relay;
using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

double nowSeconds() {
  static const auto start = SteadyClock::now();
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

struct Settings {
  std::uint16_t port = 5055;
  std::uint16_t httpPort = 0;
  int relayPid = 0;
  double seconds = 10;
  std::uint64_t count = 100000;
  int clients = 8;
  std::uint64_t seed = 1;
  std::string dir;
};

std::string relayAddress(const Settings& s) {
  return "127.0.0.1:" + std::to_string(s.port);
}

// Resident memory of the relay in KiB; -1 without a pid.
long rssKiB(int pid) {
  if (pid <= 0) return -1;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool alive(int pid) {
  return pid <= 0 || ::kill(pid, 0) == 0;
}

void print(Json line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

// ---------------------------------------------------------------- a raw protocol peer

// Speaks the relay protocol through the relay's own encoders, but sends whatever it is given.
class RawPeer {
 public:
  explicit RawPeer(std::string address, std::string userId = {})
      : address_(std::move(address)), userId_(std::move(userId)) {}

  bool start() {
    transport_ = std::make_unique<EnetClientTransport>();
    linked_ = welcomed_ = joined_ = down_ = false;
    actor_ = 0;
    return transport_->connect(address_);
  }

  void pump() {
    if (!transport_) return;
    events_.clear();
    transport_->poll(events_);
    for (auto& event : events_) {
      if (event.kind == TransportEvent::Kind::Connected) {
        linked_ = true;
        msg::Hello hello;
        hello.appId = "keyhouse";
        hello.appVersion = "1";
        hello.region = "eu";
        hello.nickname = "attacker";
        hello.userId = userId_;
        send(encode(hello));
      } else if (event.kind == TransportEvent::Kind::Disconnected) {
        down_ = true;
        ++disconnects;
      } else {
        receive(event.payload);
      }
    }
    transport_->flush();
  }

  // Pumps until the condition holds or the time runs out.
  template <class Condition>
  bool pumpUntil(Condition done, double timeout) {
    const double end = nowSeconds() + timeout;
    while (nowSeconds() < end) {
      pump();
      if (done()) return true;
      if (down_) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }

  bool connectAndHello(double timeout = 5) {
    return start() && pumpUntil([&] { return welcomed_; }, timeout);
  }

  bool joinOrCreate(const std::string& room, const RoomOptions& options, double timeout = 5) {
    msg::JoinOrCreateRoom request;
    request.name = room;
    request.options = options;
    const std::uint64_t failedBefore = failures;
    send(encode(request));
    return pumpUntil([&] { return joined_ || failures != failedBefore; }, timeout) && joined_;
  }

  void send(const std::vector<std::uint8_t>& bytes, Delivery delivery = Delivery::Reliable) {
    if (transport_ && !down_) transport_->send(bytes, delivery);
  }
  void flush() {
    if (transport_) transport_->flush();
  }

  bool welcomed() const { return welcomed_; }
  bool joined() const { return joined_; }
  bool down() const { return down_; }
  int actor() const { return actor_; }
  std::int64_t rejoinToken() const { return rejoinToken_; }
  const std::string& joinedUserId() const { return userIdSeen_; }

  std::uint64_t received = 0;
  std::uint64_t receivedBytes = 0;
  std::uint64_t failures = 0;
  std::uint64_t disconnects = 0;
  std::uint64_t refusedHello = 0;
  std::uint64_t events = 0;
  std::uint64_t masterChanges = 0;
  std::uint64_t undecodable = 0;
  std::map<int, std::uint64_t> failuresByCode;
  int lastFailureCode = 0;

 private:
  void receive(const std::vector<std::uint8_t>& payload) {
    ++received;
    receivedBytes += payload.size();
    Reader reader(payload);
    Op op{};
    if (!readHeader(reader, op)) {
      ++undecodable;
      return;
    }
    switch (op) {
      case Op::Welcome:
        welcomed_ = true;
        break;
      case Op::Refused:
        ++refusedHello;
        break;
      case Op::JoinedRoom: {
        msg::JoinedRoom joined;
        if (decode(reader, joined) != DecodeResult::Ok) {
          ++undecodable;
          break;
        }
        joined_ = true;
        actor_ = joined.actorNumber;
        rejoinToken_ = joined.rejoinToken;
        for (const auto& member : joined.members) {
          if (member.actorNumber == actor_) userIdSeen_ = member.userId;
        }
        break;
      }
      case Op::OperationFailed: {
        msg::OperationFailed failed;
        if (decode(reader, failed) == DecodeResult::Ok) {
          ++failures;
          ++failuresByCode[failed.code];
          lastFailureCode = failed.code;
        } else {
          ++undecodable;
        }
        break;
      }
      case Op::OwnershipFailed:  // counted under code -1
        ++failures;
        ++failuresByCode[-1];
        lastFailureCode = -1;
        break;
      case Op::LeftRoom:
        joined_ = false;
        break;
      case Op::Event:
        ++events;
        break;
      case Op::MasterClientChanged:
        ++masterChanges;
        break;
      default:
        break;
    }
  }

  std::string address_;
  std::string userId_;
  std::unique_ptr<EnetClientTransport> transport_;
  std::vector<TransportEvent> events_;
  bool linked_ = false, welcomed_ = false, joined_ = false, down_ = false;
  int actor_ = 0;
  std::int64_t rejoinToken_ = 0;
  std::string userIdSeen_;
};

// ---------------------------------------------------------------- a real client

class RealPeer final : public ClientListener {
 public:
  explicit RealPeer(const std::string& address, std::string nickname = "player")
      : client_(std::make_unique<EnetClientTransport>()) {
    client_.addListener(this);
    client_.setNickname(std::move(nickname));
    app_.serverAddress = address;
  }

  bool connect() { return client_.connect(app_); }
  void pump() {
    const double now = nowSeconds();
    client_.service(now);
    client_.sendOutgoing(now);
  }
  template <class Condition>
  bool pumpUntil(Condition done, double timeout) {
    const double end = nowSeconds() + timeout;
    while (nowSeconds() < end) {
      pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }
  // Connects and joins (or makes) the room; seconds it took, or -1.
  double enter(const std::string& room, double timeout = 10) {
    const double start = nowSeconds();
    joinFailed = false;
    if (!connect()) return -1;
    if (!pumpUntil([&] { return client_.isConnectedAndReady() || disconnected; }, timeout))
      return -1;
    if (disconnected) return -1;
    RoomOptions options;
    options.maxPlayers = 16;
    if (!client_.joinOrCreateRoom(room, options)) return -1;
    if (!pumpUntil([&] { return client_.inRoom() || joinFailed || disconnected; },
                   timeout - (nowSeconds() - start)))
      return -1;
    return client_.inRoom() ? nowSeconds() - start : -1;
  }

  Client& client() { return client_; }

  void onJoinRoomFailed(ErrorCode code, const std::string&) override {
    joinFailed = true;
    failCode = static_cast<int>(code);
  }
  void onCreateRoomFailed(ErrorCode code, const std::string&) override {
    joinFailed = true;
    failCode = static_cast<int>(code);
  }
  void onDisconnected(DisconnectCause cause) override {
    disconnected = true;
    lastCause = static_cast<int>(cause);
  }
  void onEvent(const EventData&) override { ++events; }
  void onOperationFailed(Operation, ErrorCode code) override {
    ++failures;
    failCode = static_cast<int>(code);
  }
  void onMasterClientSwitched(const Player&) override { ++masterSwitches; }
  void onLoadScene(const std::string&) override { ++scenes; }
  void onNetworkObjectDestroyed(int) override { ++destroys; }

  bool joinFailed = false;
  bool disconnected = false;
  int lastCause = 0;
  int failCode = 0;
  std::uint64_t events = 0;
  std::uint64_t failures = 0;
  std::uint64_t masterSwitches = 0;
  std::uint64_t scenes = 0;
  std::uint64_t destroys = 0;

 private:
  Client client_;
  AppSettings app_;
};

// Two real clients meet in a fresh room and one event crosses: the relay still serves play.
Json probePlay(const Settings& s, const std::string& room) {
  RealPeer a(relayAddress(s), "probe-a");
  RealPeer b(relayAddress(s), "probe-b");
  const double joinA = a.enter(room);
  const double joinB = joinA < 0 ? -1 : b.enter(room);
  bool delivered = false;
  if (joinB >= 0) {
    Client::EventOptions options;
    a.client().raiseEvent(7, Value(std::int32_t{1}), options);
    delivered = b.pumpUntil(
        [&] {
          a.pump();
          return b.events > 0;
        },
        5);
  }
  a.client().disconnect();
  b.client().disconnect();
  a.pump();
  b.pump();
  return Json{{"join_ms", joinA < 0 ? -1 : static_cast<long>(joinA * 1000)},
              {"second_join_ms", joinB < 0 ? -1 : static_cast<long>(joinB * 1000)},
              {"event_delivered", delivered}};
}

// ---------------------------------------------------------------- UDP helpers

int udpSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  return fd;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return to;
}

void putBe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  putBe16(out, static_cast<std::uint16_t>(v >> 16));
  putBe16(out, static_cast<std::uint16_t>(v));
}

// The first datagram of a handshake: 52 bytes, no checksum, nothing that proves the sender.
std::vector<std::uint8_t> connectDatagram(std::uint32_t connectId, std::uint16_t outgoingPeer) {
  std::vector<std::uint8_t> d;
  putBe16(d, 0x8FFF);        // no peer yet, sent time follows
  putBe16(d, 0x1234);        // sent time
  d.push_back(0x02 | 0x80);  // connect, acknowledge
  d.push_back(0xFF);         // channel
  putBe16(d, 1);             // reliable sequence number
  putBe16(d, outgoingPeer);  // outgoing peer id
  d.push_back(0xFF);         // incoming session
  d.push_back(0xFF);         // outgoing session
  putBe32(d, 1392);          // mtu
  putBe32(d, 32768);         // window size
  putBe32(d, 2);             // channel count
  putBe32(d, 0);             // incoming bandwidth
  putBe32(d, 0);             // outgoing bandwidth
  putBe32(d, 5000);          // throttle interval
  putBe32(d, 2);             // acceleration
  putBe32(d, 2);             // deceleration
  putBe32(d, connectId);     // connect id
  putBe32(d, 0);             // data
  return d;
}

// ---------------------------------------------------------------- 1. raw datagrams

void attackRaw(const Settings& s) {
  std::mt19937_64 random(s.seed);
  const long rssBefore = rssKiB(s.relayPid);
  std::vector<int> sockets;
  for (int i = 0; i < 16; ++i) sockets.push_back(udpSocket());
  const sockaddr_in to = loopback(s.port);
  std::vector<std::uint8_t> buffer(2048);
  std::uint64_t sent = 0, truncated = 0;
  long rssPeak = rssBefore;
  const double end = nowSeconds() + s.seconds;
  while (sent < s.count && nowSeconds() < end) {
    for (int burst = 0; burst < 256 && sent < s.count; ++burst, ++sent) {
      std::size_t size;
      if (random() % 3 == 0) {
        // A handshake or a command header cut short, with random bytes after it.
        const auto head = connectDatagram(static_cast<std::uint32_t>(random()), 0);
        size = random() % head.size();
        std::copy(head.begin(), head.begin() + static_cast<long>(size), buffer.begin());
        ++truncated;
      } else {
        size = random() % 1500;
        for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(random());
      }
      const int fd = sockets[random() % sockets.size()];
      ::sendto(fd, buffer.data(), size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // Stay under what loopback drops, so the datagrams reach the relay rather than the floor.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (sent % 65536 < 256) rssPeak = std::max(rssPeak, rssKiB(s.relayPid));
  }
  const double took = nowSeconds() - (end - s.seconds);
  for (const int fd : sockets) ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Json line{{"attack", "raw_datagrams"},         {"sent", sent},
            {"truncated_handshakes", truncated}, {"seconds", took},
            {"relay_alive", alive(s.relayPid)},  {"rss_kib_before", rssBefore},
            {"rss_kib_peak", rssPeak},           {"rss_kib_after", rssKiB(s.relayPid)}};
  line["probe"] = probePlay(s, "raw-probe");
  print(line);
}

// ---------------------------------------------------------------- 2. mutated valid messages

std::vector<std::vector<std::uint8_t>> validMessages(int actor) {
  std::vector<std::vector<std::uint8_t>> seeds;
  const int view = actor * ProtocolLimits::kViewsPerActor + 1;
  auto add = [&](auto message) { seeds.push_back(encode(message)); };
  {
    std::vector<std::uint8_t> out;
    encodeRpc(out, view, RpcTarget::OthersBuffered, 0, "Hit",
              ValueArray{Value(std::int32_t{3}), Value("door"), Value(Vector3{1, 2, 3})});
    seeds.push_back(out);
    out.clear();
    encodeRpc(out, view, RpcTarget::Player, actor, "Say", ValueArray{Value(1.5f)});
    seeds.push_back(out);
  }
  {
    std::vector<std::uint8_t> out;
    const int targets[] = {actor, actor + 1};
    Dictionary dict;
    dict.push_back({Value("k"), Value(ValueArray{Value(std::int64_t{9}), Value(true)})});
    encodeRaiseEvent(out, 5, ReceiverGroup::Others, true, targets, Value(dict));
    seeds.push_back(out);
  }
  {
    std::vector<std::uint8_t> body;
    appendViewState(body, view, ValueArray{Value(Vector3{1, 1, 1}), Value(Quaternion{})});
    std::vector<std::uint8_t> out;
    encodeSerialize(out, 42, 1, body);
    seeds.push_back(out);
  }
  {
    msg::SetRoomProperties m;
    m.changes["score"] = Value(std::int32_t{5});
    m.changes["list"] = Value(ValueArray{Value("a"), Value("b")});
    m.expected = Properties{{"score", Value(std::int32_t{4})}};
    add(m);
  }
  {
    msg::SetPlayerProperties m;
    m.target = actor;
    m.changes["hp"] = Value(100.0f);
    add(m);
  }
  {
    msg::Instantiate m;
    m.viewId = view + 1;
    m.templateName = "Probe";
    m.data = Value(ValueArray{Value(std::int32_t{1})});
    add(m);
  }
  add(msg::TransferOwnership{.viewId = view, .newOwner = actor});
  add(msg::SetMasterClient{.newMaster = actor, .expectedMaster = actor});
  add(msg::SetRoomFlags{.open = true, .visible = false});
  add(msg::RemoveBufferedRpcs{.viewId = view, .method = "Hit"});
  add(msg::LoadScene{.scene = "Map1"});
  add(msg::Destroy{.viewId = view + 1});
  add(msg::RequestOwnership{.viewId = view});
  add(msg::LeaveRoom{.becomeInactive = false});
  {
    std::vector<std::uint8_t> out;
    encodeTo(out, msg::Ping{.clientTime = 1.0});
    seeds.push_back(out);
  }
  return seeds;
}

// Bit flips, length lies, swapped fields, cuts and tails.
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> m, std::mt19937_64& random) {
  if (m.size() < 3) return m;
  const int rounds = 1 + static_cast<int>(random() % 3);
  for (int r = 0; r < rounds; ++r) {
    const std::size_t at = 2 + random() % (m.size() - 2);  // leave the version and kind
    switch (random() % 6) {
      case 0:
        m[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        break;
      case 1: {  // a length or count that lies
        static const std::uint8_t lies[][4] = {{0xFF, 0xFF, 0xFF, 0x7F},
                                               {0x00, 0x00, 0x01, 0x00},
                                               {0xFF, 0xFF, 0xFF, 0xFF},
                                               {0x40, 0x00, 0x00, 0x00},
                                               {0x00, 0x00, 0x00, 0x00}};
        const auto& lie = lies[random() % 5];
        for (std::size_t i = 0; i < 4 && at + i < m.size(); ++i) m[at + i] = lie[i];
        break;
      }
      case 2: {  // two fields swapped
        const std::size_t other = 2 + random() % (m.size() - 2);
        const std::size_t len = 1 + random() % 6;
        for (std::size_t i = 0; i < len && at + i < m.size() && other + i < m.size(); ++i)
          std::swap(m[at + i], m[other + i]);
        break;
      }
      case 3:
        m.resize(at);
        if (m.size() < 3) return m;
        break;
      case 4:
        for (int i = 0; i < 1 + static_cast<int>(random() % 16); ++i)
          m.push_back(static_cast<std::uint8_t>(random()));
        break;
      default:
        m[at] = static_cast<std::uint8_t>(random());
        break;
    }
  }
  if (random() % 16 == 0) m[1] = static_cast<std::uint8_t>(random() % 30);  // another kind
  return m;
}

void attackMutate(const Settings& s) {
  std::mt19937_64 random(s.seed);
  const long rssBefore = rssKiB(s.relayPid);
  // Two real players in a room of their own and one sharing the attackers' room.
  RealPeer watcherA(relayAddress(s), "watch-a"), watcherB(relayAddress(s), "watch-b");
  RealPeer inside(relayAddress(s), "inside");
  watcherA.enter("mut-watch");
  watcherB.enter("mut-watch");
  inside.enter("mut-room-0");

  std::vector<std::unique_ptr<RawPeer>> attackers;
  for (int i = 0; i < s.clients; ++i) {
    attackers.push_back(std::make_unique<RawPeer>(relayAddress(s)));
  }
  std::uint64_t sent = 0, reconnects = 0, cleanSent = 0, insideSent = 0;
  long rssPeak = rssBefore;
  const double start = nowSeconds();
  double nextClean = start;
  while (sent < s.count && nowSeconds() - start < s.seconds) {
    for (std::size_t i = 0; i < attackers.size(); ++i) {
      RawPeer& peer = *attackers[i];
      if (!peer.joined() || peer.down()) {
        ++reconnects;
        RoomOptions options;
        options.maxPlayers = 16;
        if (!peer.connectAndHello(2) ||
            !peer.joinOrCreate("mut-room-" + std::to_string(i % 4), options, 2))
          continue;
      }
      const auto seeds = validMessages(peer.actor());
      for (int k = 0; k < 64 && sent < s.count; ++k, ++sent) {
        const auto& seed = seeds[random() % seeds.size()];
        peer.send(mutate(seed, random),
                  random() % 2 == 0 ? Delivery::Reliable : Delivery::Unreliable);
      }
      peer.pump();
    }
    if (nowSeconds() >= nextClean) {
      nextClean += 0.05;
      Client::EventOptions options;
      if (watcherA.client().raiseEvent(9, Value(std::int32_t{1}), options)) ++cleanSent;
      if (inside.client().inRoom() &&
          inside.client().raiseEvent(9, Value(std::int32_t{2}), options))
        ++insideSent;
      if (sent % 8192 < 64) rssPeak = std::max(rssPeak, rssKiB(s.relayPid));
    }
    watcherA.pump();
    watcherB.pump();
    inside.pump();
  }
  const double took = nowSeconds() - start;
  watcherB.pumpUntil(
      [&] {
        watcherA.pump();
        return watcherB.events >= cleanSent;
      },
      3);
  std::uint64_t attackerDisconnects = 0, attackerFailures = 0;
  for (auto& peer : attackers) {
    attackerDisconnects += peer->disconnects;
    attackerFailures += peer->failures;
  }
  Json line{{"attack", "mutated_messages"},
            {"sent", sent},
            {"seconds", took},
            {"attackers", s.clients},
            {"attacker_reconnects", reconnects - static_cast<std::uint64_t>(s.clients)},
            {"attacker_disconnects", attackerDisconnects},
            {"refusals_answered", attackerFailures},
            {"relay_alive", alive(s.relayPid)},
            {"rss_kib_before", rssBefore},
            {"rss_kib_peak", rssPeak},
            {"rss_kib_after", rssKiB(s.relayPid)},
            {"watch_events_sent", cleanSent},
            {"watch_events_received", watcherB.events},
            {"watch_disconnected", watcherA.disconnected || watcherB.disconnected},
            {"inside_member_events_sent", insideSent},
            {"inside_member_still_in_room", inside.client().inRoom()}};
  line["probe"] = probePlay(s, "mut-probe");
  print(line);
}

// ---------------------------------------------------------------- 3. amplification

void attackAmplify(const Settings& s) {
  Json line{{"attack", "amplification"}};
  // One event naming one target 64 times.
  {
    RawPeer sender(relayAddress(s));
    RealPeer target(relayAddress(s), "target");
    RoomOptions options;
    options.maxPlayers = 16;
    target.enter("amp-targets");
    sender.connectAndHello();
    sender.joinOrCreate("amp-targets", options);
    std::vector<int> targets(ProtocolLimits::kMaxTargetActors, target.client().localActorNumber());
    const int events = 100;
    for (int i = 0; i < events; ++i) {
      std::vector<std::uint8_t> out;
      encodeRaiseEvent(out, 3, ReceiverGroup::Others, true, targets, Value(std::int32_t{i}));
      sender.send(out);
    }
    sender.flush();
    target.pumpUntil(
        [&] {
          sender.pump();
          return false;
        },
        2);
    line["events_naming_target_64_times"] = events;
    line["copies_received_by_target"] = target.events;
    line["refusals_to_sender"] = sender.failures;
  }
  // A flood to a reader that never reads.
  {
    const long rssBefore = rssKiB(s.relayPid);
    RawPeer flooder(relayAddress(s));
    RawPeer slow(relayAddress(s));
    RealPeer bystander(relayAddress(s), "bystander");
    RealPeer talker(relayAddress(s), "talker");
    RoomOptions options;
    options.maxPlayers = 16;
    flooder.connectAndHello();
    flooder.joinOrCreate("amp-flood", options);
    slow.connectAndHello();
    slow.joinOrCreate("amp-flood", options);
    bystander.enter("amp-flood");
    talker.enter("amp-flood");
    const int slowActor = slow.actor();
    // The slow reader stops reading from here on.
    Bytes blob(30000, 0x5A);
    std::uint64_t sentBytes = 0, sentEvents = 0;
    long rssPeak = rssBefore;
    const double start = nowSeconds();
    const double floodSeconds = std::min(s.seconds, 10.0);
    while (nowSeconds() - start < floodSeconds && sentBytes < (64ull << 20)) {
      std::vector<std::uint8_t> out;
      const int targets[] = {slowActor};
      encodeRaiseEvent(out, 4, ReceiverGroup::Others, true, targets, Value(blob));
      for (int i = 0; i < 4; ++i) {
        flooder.send(out);
        sentBytes += out.size();
        ++sentEvents;
      }
      flooder.pump();
      bystander.pump();
      talker.pump();
      rssPeak = std::max(rssPeak, rssKiB(s.relayPid));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double floodTook = nowSeconds() - start;
    // Another member's events still reach the bystander. (The flooder's own link holds what it
    // queued itself, so its later events say nothing about the relay.)
    const std::uint64_t before = bystander.events;
    talker.client().raiseEvent(5, Value(std::int32_t{1}), Client::EventOptions{});
    const double askedAt = nowSeconds();
    bystander.pumpUntil(
        [&] {
          flooder.pump();
          talker.pump();
          return bystander.events > before;
        },
        5);
    line["bystander_event_ms"] = static_cast<long>((nowSeconds() - askedAt) * 1000);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The slow reader reads again: what it got, and whether and when it learns it was dropped.
    const double readFrom = nowSeconds();
    slow.pumpUntil([&] { return slow.down(); }, 10);
    line["slow_reader_events_received"] = slow.events;
    line["slow_reader_bytes_received"] = slow.receivedBytes;
    line["slow_reader_refused_notes"] = slow.refusedHello;
    line["slow_reader_learned_drop_ms"] =
        slow.down() ? static_cast<long>((nowSeconds() - readFrom) * 1000) : -1;
    line["flood_bytes_sent"] = sentBytes;
    line["flood_events_sent"] = sentEvents;
    line["flood_seconds"] = floodTook;
    line["flood_rss_kib_before"] = rssBefore;
    line["flood_rss_kib_peak"] = rssPeak;
    line["flood_rss_kib_after_2s"] = rssKiB(s.relayPid);
    line["slow_reader_disconnected"] = slow.down();
    line["flooder_disconnected"] = flooder.down();
    line["bystander_in_room"] = bystander.client().inRoom();
    line["bystander_got_event_after_flood"] = bystander.events > before;
    line["relay_alive"] = alive(s.relayPid);
  }
  print(line);
}

// ---------------------------------------------------------------- 4. memory left behind

void attackMemory(const Settings& s) {
  Json line{{"attack", "memory_left_behind"}};
  const long rssStart = rssKiB(s.relayPid);
  line["rss_kib_start"] = rssStart;
  // An empty-room lifetime of 24.8 days.
  {
    RawPeer peer(relayAddress(s));
    RoomOptions options;
    options.emptyRoomTtlMs = 0x7FFFFFFF;
    peer.connectAndHello();
    const bool joined = peer.joinOrCreate("mem-long-ttl", options);
    line["long_ttl_room_created"] = joined;
    line["long_ttl_refusal_code"] = joined ? 0 : peer.lastFailureCode;
  }
  // Big buffered calls, ownership records for views never made, leave and rejoin.
  {
    RawPeer peer(relayAddress(s));
    RoomOptions options;
    options.maxPlayers = 4;
    options.playerTtlMs = 60000;
    options.emptyRoomTtlMs = 60000;
    peer.connectAndHello();
    peer.joinOrCreate("mem-buffered", options);
    const int view = peer.actor() * ProtocolLimits::kViewsPerActor + 1;
    {
      msg::Instantiate instantiate;
      instantiate.viewId = view;
      instantiate.templateName = "Probe";
      peer.send(encode(instantiate));
    }
    const std::uint64_t failedBefore = peer.failures;
    // 60 KB of arguments in four byte strings, each under the codec's bound for one.
    const Value blob(Bytes(15000, 0x33));
    int calls = 0;
    const double bufferedStart = nowSeconds();
    for (; calls < 4096; ++calls) {
      std::vector<std::uint8_t> out;
      encodeRpc(out, view, RpcTarget::AllBuffered, 0, "Big", ValueArray{blob, blob, blob, blob});
      peer.send(out);
      // Paced so the calls reach the relay rather than wait in this peer's own link.
      if (calls % 64 == 63) {
        peer.pumpUntil([] { return false; }, 0.3);
        if (nowSeconds() - bufferedStart > s.seconds) break;
      }
    }
    peer.pumpUntil([] { return false; }, 3);
    line["buffered_peer_in_room"] = peer.joined() && !peer.down();
    line["buffered_calls_sent_60kb"] = calls;
    line["buffered_calls_refused"] = peer.failures - failedBefore;
    line["rss_kib_after_buffered"] = rssKiB(s.relayPid);

    line["buffered_calls_seconds"] = nowSeconds() - bufferedStart;
    // The master of the room, whose link has carried the calls above by now.
    RawPeer& owner = peer;
    const std::uint64_t ownersBefore = owner.failures;
    const int ownerRequests = 20000;
    for (int i = 0; i < ownerRequests; ++i) {
      // Ids of other actors' ranges, never instantiated.
      owner.send(encode(msg::TransferOwnership{.viewId = 2000000 + i, .newOwner = owner.actor()}));
      if (i % 64 == 63) owner.pumpUntil([] { return false; }, 0.002);
    }
    owner.pumpUntil([] { return false; }, 2);
    line["owner_records_sent"] = ownerRequests;
    line["owner_records_refused"] = owner.failures - ownersBefore;
    line["owner_peer_in_room"] = owner.joined() && !owner.down();
    Json byCode = Json::object();
    for (const auto& [code, n] : peer.failuresByCode) byCode[std::to_string(code)] = n;
    line["buffered_and_owner_refusal_codes"] = byCode;
    line["rss_kib_after_owners"] = rssKiB(s.relayPid);
  }
  {
    // A player leaves as inactive and comes back on a fresh connection with its token, over
    // and over: each cycle is a new link, so no per-connection limit applies.
    RoomOptions options;
    options.maxPlayers = 4;
    options.playerTtlMs = 60000;
    options.emptyRoomTtlMs = 60000;
    RawPeer keeper(relayAddress(s));
    keeper.connectAndHello();
    keeper.joinOrCreate("mem-rejoin", options);
    int cycles = 0, rejoined = 0;
    std::uint64_t refusals = 0;
    std::map<int, std::uint64_t> codes;
    std::int64_t token = 0;
    const double start = nowSeconds();
    for (; cycles < 2000 && nowSeconds() - start < s.seconds; ++cycles) {
      RawPeer peer(relayAddress(s), "cycler");
      if (!peer.connectAndHello(2)) {
        ++refusals;
        continue;
      }
      if (token == 0) {
        peer.joinOrCreate("mem-rejoin", options, 2);
      } else {
        const std::uint64_t before = peer.failures;
        peer.send(encode(msg::RejoinRoom{.name = "mem-rejoin", .token = token}));
        peer.pumpUntil([&] { return peer.joined() || peer.failures != before; }, 2);
        if (peer.joined()) ++rejoined;
      }
      if (!peer.joined()) {
        ++refusals;
        ++codes[peer.lastFailureCode];
        token = 0;
        keeper.pump();
        continue;
      }
      token = peer.rejoinToken();
      peer.send(encode(msg::LeaveRoom{.becomeInactive = true}));
      peer.pumpUntil([&] { return !peer.joined(); }, 2);
      keeper.pump();
    }
    line["leave_rejoin_cycles"] = cycles;
    line["leave_rejoin_rejoined"] = rejoined;
    line["leave_rejoin_refused"] = refusals;
    Json byCode = Json::object();
    for (const auto& [code, n] : codes) byCode[std::to_string(code)] = n;
    line["leave_rejoin_refusal_codes"] = byCode;
    line["rss_kib_after_rejoins"] = rssKiB(s.relayPid);
  }
  // Many rooms that outlive their makers.
  {
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 16; ++i) {
      peers.push_back(std::make_unique<RawPeer>(relayAddress(s)));
      peers.back()->connectAndHello();
    }
    std::uint64_t made = 0, refused = 0, asked = 0;
    std::map<int, std::uint64_t> codes;
    const double start = nowSeconds();
    const std::uint64_t rooms = std::min<std::uint64_t>(s.count, 8000);
    for (std::uint64_t n = 0; n < rooms && nowSeconds() - start < s.seconds; n += peers.size()) {
      for (std::size_t i = 0; i < peers.size(); ++i) {
        RoomOptions options;
        options.emptyRoomTtlMs = 300000;
        msg::CreateRoom create;
        create.name = "mem-room-" + std::to_string(n + i);
        create.options = options;
        peers[i]->send(encode(create));
        ++asked;
      }
      for (auto& peer : peers) {
        const std::uint64_t failedBefore = peer->failures;
        peer->pumpUntil([&] { return peer->joined() || peer->failures != failedBefore; }, 2);
        if (peer->joined()) {
          ++made;
          peer->send(encode(msg::LeaveRoom{}));
          peer->pumpUntil([&] { return !peer->joined(); }, 2);
        } else {
          ++refused;
          ++codes[peer->lastFailureCode];
        }
      }
    }
    line["rooms_asked"] = asked;
    line["rooms_made"] = made;
    line["rooms_refused"] = refused;
    Json byCode = Json::object();
    for (const auto& [code, n] : codes) byCode[std::to_string(code)] = n;
    line["rooms_refusal_codes"] = byCode;
    line["rss_kib_after_rooms"] = rssKiB(s.relayPid);
  }
  line["rss_kib_end"] = rssKiB(s.relayPid);
  line["relay_alive"] = alive(s.relayPid);
  print(line);
}

// ---------------------------------------------------------------- 5. poisoning

void attackPoison(const Settings& s) {
  Json line{{"attack", "poisoning"}};
  RawPeer poisoner(relayAddress(s));
  RoomOptions options;
  options.maxPlayers = 8;
  options.emptyRoomTtlMs = 30000;
  poisoner.connectAndHello();
  poisoner.joinOrCreate("poison-room", options);
  // A value nested to the depth limit, then one deeper.
  for (std::size_t depth :
       {ProtocolLimits::kMaxPropertyValueDepth, ProtocolLimits::kMaxPropertyValueDepth + 1}) {
    Value v(std::int32_t{1});
    for (std::size_t i = 0; i < depth; ++i) v = Value(ValueArray{v});
    msg::SetRoomProperties set;
    set.changes["deep" + std::to_string(depth)] = v;
    const std::uint64_t before = poisoner.failures;
    const auto bytes = encode(set);
    poisoner.send(bytes);
    poisoner.pumpUntil([&] { return poisoner.failures != before; }, 1);
    line["depth_" + std::to_string(depth) + "_bytes"] = bytes.size();
    line["depth_" + std::to_string(depth) + "_refused"] = poisoner.failures != before;
    msg::SetPlayerProperties player;
    player.target = poisoner.actor();
    player.changes["deep"] = v;
    poisoner.send(encode(player));
  }
  // Owner records past what a join answer may carry.
  const std::uint64_t before = poisoner.failures;
  for (int i = 0; i < 5000; ++i) {
    poisoner.send(
        encode(msg::TransferOwnership{.viewId = 3000000 + i, .newOwner = poisoner.actor()}));
    if (i % 64 == 63) poisoner.pump();
  }
  poisoner.pumpUntil([] { return false; }, 1);
  line["owner_records_sent"] = 5000;
  line["owner_records_refused"] = poisoner.failures - before;
  // Later joiners.
  int joined = 0;
  double worstMs = 0;
  for (int i = 0; i < 3; ++i) {
    RealPeer later(relayAddress(s), "later");
    const double t = later.enter("poison-room", 5);
    if (t >= 0) ++joined;
    worstMs = std::max(worstMs, t * 1000);
    poisoner.pump();
  }
  line["later_joiners"] = 3;
  line["later_joiners_in"] = joined;
  line["later_join_worst_ms"] = static_cast<long>(worstMs);
  line["relay_alive"] = alive(s.relayPid);
  print(line);
}

// ---------------------------------------------------------------- 6. connection slots

void attackSlots(const Settings& s) {
  Json line{{"attack", "connection_slots"}};
  const long rssBefore = rssKiB(s.relayPid);
  const sockaddr_in to = loopback(s.port);
  std::vector<int> sockets;
  for (int i = 0; i < 8; ++i) sockets.push_back(udpSocket());
  std::mt19937_64 random(s.seed);
  const std::uint64_t datagrams = std::min<std::uint64_t>(s.count, 4200);
  // Also handshakes that complete and then say nothing.
  std::vector<std::unique_ptr<EnetClientTransport>> silent;
  for (int i = 0; i < 200; ++i) {
    silent.push_back(std::make_unique<EnetClientTransport>());
    silent.back()->connect(relayAddress(s));
  }
  std::vector<TransportEvent> ignored;
  const double start = nowSeconds();
  std::uint64_t sent = 0;
  for (; sent < datagrams; ++sent) {
    const auto d = connectDatagram(static_cast<std::uint32_t>(random()),
                                   static_cast<std::uint16_t>(sent % 4096));
    ::sendto(sockets[sent % sockets.size()], d.data(), d.size(), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& t : silent) t->poll(ignored);
  line["connect_datagrams"] = sent;
  line["connect_datagram_bytes"] = connectDatagram(0, 0).size();
  line["silent_handshakes"] = silent.size();
  line["flood_ms"] = static_cast<long>((nowSeconds() - start) * 1000);
  // Real players keep coming while the flood is fresh; the flood repeats each second.
  Json joins = Json::array();
  int failed = 0;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 1000; ++i) {
      const auto d =
          connectDatagram(static_cast<std::uint32_t>(random()), static_cast<std::uint16_t>(i));
      ::sendto(sockets[i % sockets.size()], d.data(), d.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    for (auto& t : silent) t->poll(ignored);
    RealPeer real(relayAddress(s), "real");
    const double t = real.enter("slots-room", 10);
    if (t < 0) ++failed;
    joins.push_back(t < 0 ? -1 : static_cast<long>(t * 1000));
    real.client().disconnect();
    real.pump();
  }
  line["real_join_ms_during_flood"] = joins;
  line["real_join_failed"] = failed;
  line["rss_kib_before"] = rssBefore;
  line["rss_kib_after"] = rssKiB(s.relayPid);
  line["relay_alive"] = alive(s.relayPid);
  for (const int fd : sockets) ::close(fd);
  print(line);
}

// ---------------------------------------------------------------- 7. master seizure

void attackMaster(const Settings& s) {
  Json line{{"attack", "master_seizure"}};
  RealPeer master(relayAddress(s), "master");
  master.enter("master-room");
  const int roomView = master.client().instantiate("Door", Vector3{}, Quaternion{}, {}, true);
  RawPeer member(relayAddress(s));
  member.connectAndHello();
  RoomOptions options;
  options.maxPlayers = 4;
  member.joinOrCreate("master-room", options);
  const int masterActor = master.client().localActorNumber();
  master.pumpUntil([] { return false; }, 0.3);
  struct Try {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Try> tries = {
      {"set_master_self",
       encode(msg::SetMasterClient{.newMaster = member.actor(), .expectedMaster = masterActor})},
      {"close_room", encode(msg::SetRoomFlags{.open = false, .visible = std::nullopt})},
      {"hide_room", encode(msg::SetRoomFlags{.open = std::nullopt, .visible = false})},
      {"load_scene", encode(msg::LoadScene{.scene = "Map1"})},
      {"destroy_room_object", encode(msg::Destroy{.viewId = roomView})},
  };
  int refused = 0;
  for (const auto& t : tries) {
    const std::uint64_t before = member.failures;
    member.send(t.bytes);
    member.pumpUntil(
        [&] {
          master.pump();
          return member.failures != before;
        },
        2);
    const bool wasRefused = member.failures != before;
    refused += wasRefused;
    line[std::string(t.name) + "_refused"] = wasRefused;
    line[std::string(t.name) + "_code"] = wasRefused ? member.lastFailureCode : 0;
  }
  master.pumpUntil([] { return false; }, 0.3);
  line["tries"] = tries.size();
  line["refused"] = refused;
  line["master_still_master"] = master.client().isMasterClient();
  line["master_saw_scene_load"] = master.scenes;
  line["master_saw_destroy"] = master.destroys;
  line["room_still_open"] =
      master.client().currentRoom() != nullptr;  // the master's view of its room
  print(line);
}

// ---------------------------------------------------------------- 8. user ids, rejoin guesses

void attackUserId(const Settings& s) {
  Json line{{"attack", "user_id_and_rejoin"}};
  RawPeer first(relayAddress(s), "same-user"), second(relayAddress(s), "same-user");
  RoomOptions options;
  options.maxPlayers = 4;
  options.playerTtlMs = 60000;
  first.connectAndHello();
  const bool secondWelcomed = second.connectAndHello();
  first.joinOrCreate("uid-room", options);
  second.joinOrCreate("uid-room", options);
  line["second_hello_welcomed"] = secondWelcomed;
  line["second_hello_refused"] = second.refusedHello > 0;
  line["first_user_id"] = first.joinedUserId();
  line["second_user_id"] = second.joinedUserId();
  line["ids_distinct"] = !second.joined() || first.joinedUserId() != second.joinedUserId();

  // A room with an inactive player, and a guesser.
  first.send(encode(msg::LeaveRoom{.becomeInactive = true}));
  first.pumpUntil([&] { return !first.joined(); }, 2);
  RawPeer guesser(relayAddress(s));
  guesser.connectAndHello();
  std::mt19937_64 random(s.seed);
  std::uint64_t guesses = 0;
  const double start = nowSeconds();
  const double seconds = std::min(s.seconds, 5.0);
  while (nowSeconds() - start < seconds && guesses < s.count) {
    for (int i = 0; i < 64; ++i, ++guesses) {
      guesser.send(encode(
          msg::RejoinRoom{.name = "uid-room", .token = static_cast<std::int64_t>(random())}));
    }
    guesser.pump();
    second.pump();  // keeps the room alive
    if (guesser.down()) guesser.connectAndHello(2);
  }
  guesser.pumpUntil([] { return false; }, 1);
  const double took = nowSeconds() - start;
  line["rejoin_guesses_sent"] = guesses;
  line["rejoin_guess_seconds"] = took;
  Json byCode = Json::object();
  for (const auto& [code, n] : guesser.failuresByCode) byCode[std::to_string(code)] = n;
  line["rejoin_answers_by_code"] = byCode;
  const auto checked = guesser.failuresByCode[static_cast<int>(ErrorCode::NotInactivePlayer)] +
                       guesser.failuresByCode[static_cast<int>(ErrorCode::RoomNotFound)];
  line["rejoin_guesses_checked_per_second"] = static_cast<double>(checked) / took;
  line["rejoin_guesses_succeeded"] = guesser.joined();
  line["guesser_disconnects"] = guesser.disconnects;
  // A guesser that takes a fresh connection for every few guesses.
  {
    std::uint64_t sentFresh = 0, checkedFresh = 0, connections = 0;
    std::map<int, std::uint64_t> freshCodes;
    const double freshStart = nowSeconds();
    while (nowSeconds() - freshStart < seconds) {
      RawPeer fresh(relayAddress(s));
      if (!fresh.connectAndHello(2)) continue;
      ++connections;
      for (int i = 0; i < 8; ++i, ++sentFresh) {
        fresh.send(encode(
            msg::RejoinRoom{.name = "uid-room", .token = static_cast<std::int64_t>(random())}));
      }
      fresh.pumpUntil([&] { return fresh.failures >= 8 || fresh.joined(); }, 1);
      checkedFresh += fresh.failuresByCode[static_cast<int>(ErrorCode::NotInactivePlayer)] +
                      fresh.failuresByCode[static_cast<int>(ErrorCode::RoomNotFound)];
      second.pump();
      for (const auto& [code, n] : fresh.failuresByCode) freshCodes[code] += n;
    }
    Json byCodeFresh = Json::object();
    for (const auto& [code, n] : freshCodes) byCodeFresh[std::to_string(code)] = n;
    line["fresh_connection_answers_by_code"] = byCodeFresh;
    const double freshTook = nowSeconds() - freshStart;
    line["fresh_connection_guessers"] = connections;
    line["fresh_connection_guesses_sent"] = sentFresh;
    line["fresh_connection_guesses_checked_per_second"] =
        static_cast<double>(checkedFresh) / freshTook;
  }
  print(line);
}

// ---------------------------------------------------------------- 9. HTTP endpoints

int tcpConnect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One real GET; milliseconds until the status line, -1 on failure or after the timeout.
long realRequest(std::uint16_t port, int timeoutMs = 10000, bool ownSource = false) {
  const double start = nowSeconds();
  int fd = -1;
  if (ownSource) {
    // Another client: the same destination, from 127.0.0.2.
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from = loopback(0);
    from.sin_addr.s_addr = htonl(0x7F000002);
    sockaddr_in to = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      fd = -1;
    }
  } else {
    fd = tcpConnect(port);
  }
  if (fd < 0) return -1;
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string request =
      "GET /remote-config/v1/values HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return -1;
  }
  char buffer[256];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  if (n <= 0 || std::string(buffer, static_cast<std::size_t>(n)).rfind("HTTP/1.", 0) != 0)
    return -1;
  return static_cast<long>((nowSeconds() - start) * 1000);
}

void attackHttp(const Settings& s) {
  Json line{{"attack", "http_endpoints"}};
  line["baseline_ms"] = realRequest(s.httpPort);
  {
    std::vector<int> idle;
    int failed = 0;
    for (int i = 0; i < 2000; ++i) {
      const int fd = tcpConnect(s.httpPort);
      if (fd < 0)
        ++failed;
      else
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    line["idle_connections_opened"] = idle.size();
    line["idle_connections_failed"] = failed;
    Json latencies = Json::array();
    Json other = Json::array();
    for (int i = 0; i < 3; ++i) {
      latencies.push_back(realRequest(s.httpPort));
      other.push_back(realRequest(s.httpPort, 10000, true));
    }
    line["real_request_ms_with_idle"] = latencies;
    line["other_client_request_ms_with_idle"] = other;
    // How many of the idle ones the server has closed by now.
    int closedByServer = 0;
    for (const int fd : idle) {
      char c;
      const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
      if (n == 0) ++closedByServer;
    }
    line["idle_closed_by_server"] = closedByServer;
    for (const int fd : idle) ::close(fd);
  }
  {
    std::vector<int> slow;
    for (int i = 0; i < 32; ++i) {
      const int fd = tcpConnect(s.httpPort);
      if (fd >= 0) {
        const std::string first = "GET /remote-config/v1/values HTTP/1.1\r\n";
        ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
        slow.push_back(fd);
      }
    }
    Json latencies = Json::array();
    Json other = Json::array();
    const double start = nowSeconds();
    const double seconds = std::min(s.seconds, 12.0);
    double nextLine = start + 3;
    int linesSent = 0;
    while (nowSeconds() - start < seconds) {
      if (nowSeconds() >= nextLine) {
        nextLine += 3;
        for (const int fd : slow) {
          const std::string header = "X-Slow-" + std::to_string(linesSent) + ": 1\r\n";
          if (::send(fd, header.data(), header.size(), MSG_NOSIGNAL) > 0) ++linesSent;
        }
      }
      latencies.push_back(realRequest(s.httpPort));
      other.push_back(realRequest(s.httpPort, 10000, true));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    line["slow_clients"] = slow.size();
    line["slow_header_lines_sent"] = linesSent;
    line["real_request_ms_with_slow"] = latencies;
    line["other_client_request_ms_with_slow"] = other;
    for (const int fd : slow) ::close(fd);
  }
  line["relay_alive"] = alive(s.relayPid);
  print(line);
}

// ---------------------------------------------------------------- 11. the save store

void attackStore(const Settings& s) {
  namespace fs = std::filesystem;
  Json line{{"attack", "save_store"}};
  const fs::path root =
      s.dir.empty() ? fs::temp_directory_path() / "kh-attack-store" : fs::path(s.dir);
  fs::remove_all(root);
  fs::create_directories(root);
  std::mt19937_64 random(s.seed);

  // Single-bit flips of a written store file.
  {
    const fs::path folder = root / "flips";
    fs::create_directories(folder);
    {
      kh::device::SaveStore store(folder);
      for (int i = 0; i < 12; ++i) store.saveInt("level" + std::to_string(i), i * 37, "progress");
      store.saveString("name", "player one", "progress");
      store.saveFloat("volume", 0.75f, "progress");
      store.saveBool("tutorial", true, "progress");
    }
    const fs::path file = *kh::device::SaveStore(folder).pathOf("progress");
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> original((std::istreambuf_iterator<char>(in)), {});
    int flips = 0, reported = 0, silentChange = 0, unchanged = 0, crashes = 0;
    const int total = static_cast<int>(std::min<std::uint64_t>(s.count, 2000));
    for (; flips < total; ++flips) {
      std::vector<char> bytes = original;
      const std::size_t bit = random() % (bytes.size() * 8);
      bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
      fs::remove_all(folder);
      fs::create_directories(folder);
      std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
      kh::device::SaveStore store(folder);
      bool same = store.loadString("name", "", "progress") == "player one" &&
                  store.loadFloat("volume", -1, "progress") == 0.75f &&
                  store.loadBool("tutorial", false, "progress");
      for (int i = 0; i < 12; ++i)
        same = same && store.loadInt("level" + std::to_string(i), -1, "progress") == i * 37;
      if (!store.problems().empty())
        ++reported;
      else if (same)
        ++unchanged;
      else
        ++silentChange;
    }
    line["bit_flips"] = flips;
    line["bit_flips_reported"] = reported;
    line["bit_flips_read_unchanged_without_report"] = unchanged;
    line["bit_flips_changed_value_without_report"] = silentChange;
    line["bit_flip_crashes"] = crashes;
  }
  // A FIFO named like a store file: opening must not block. Done in a child with a deadline.
  {
    const fs::path folder = root / "fifo";
    fs::create_directories(folder);
    const fs::path fifo = *kh::device::SaveStore(folder).pathOf("progress");
    ::mkfifo(fifo.c_str(), 0600);
    const double start = nowSeconds();
    const pid_t child = ::fork();
    if (child == 0) {
      kh::device::SaveStore store(folder);
      const int v = store.loadInt("x", 7, "progress");
      const bool saved = store.saveInt("x", 1, "progress");
      ::_exit(store.problems().empty() ? 10 : (v == 7 && !saved ? 0 : 1));
    }
    int status = 0;
    bool finished = false;
    while (nowSeconds() - start < 5) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        finished = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!finished) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    line["fifo_open_returned"] = finished;
    line["fifo_ms"] = static_cast<long>((nowSeconds() - start) * 1000);
    line["fifo_reported_and_save_refused"] =
        finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    line["fifo_still_fifo"] = fs::is_fifo(fifo);
  }
  // Kills during saves: a child saves and acknowledges each save through a pipe; after the kill
  // every acknowledged value must read back.
  {
    const fs::path folder = root / "kills";
    fs::create_directories(folder);
    const int kills = static_cast<int>(std::min<std::uint64_t>(s.count / 5, 300));
    int lost = 0, corruptReports = 0, acknowledgedTotal = 0;
    for (int k = 0; k < kills; ++k) {
      int fds[2];
      if (::pipe(fds) != 0) break;
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(fds[0]);
        kh::device::SaveStore store(folder);
        int base = store.loadInt("counter", 0, "run");
        for (int i = 1;; ++i) {
          const int value = base + i;
          if (!store.saveInt("counter", value, "run")) continue;
          store.saveString("note" + std::to_string(value % 8), std::string(200 + value % 300, 'x'),
                           "run");
          if (::write(fds[1], &value, sizeof value) != sizeof value) ::_exit(2);
        }
      }
      ::close(fds[1]);
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      int value = 0, last = -1;
      while (::read(fds[0], &value, sizeof value) == sizeof value) {
        last = value;
        ++acknowledgedTotal;
      }
      ::close(fds[0]);
      kh::device::SaveStore store(folder);
      const int read = store.loadInt("counter", -1, "run");
      if (last >= 0 && read < last) ++lost;
      corruptReports += static_cast<int>(store.problems().size());
    }
    line["kills_during_saves"] = kills;
    line["saves_acknowledged"] = acknowledgedTotal;
    line["acknowledged_lost"] = lost;
    line["problems_reported_after_kills"] = corruptReports;
  }
  fs::remove_all(root);
  print(line);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  std::string mode;
  CLI::App cli{"keyhouse-attack: bounded hostile clients on loopback"};
  cli.add_option("mode", mode,
                 "raw, mutate, amplify, memory, poison, slots, master, userid, http, store")
      ->required();
  cli.add_option("--port", s.port, "relay UDP port on 127.0.0.1");
  cli.add_option("--http-port", s.httpPort, "relay HTTP port on 127.0.0.1");
  cli.add_option("--relay-pid", s.relayPid, "pid of the relay, for its memory");
  cli.add_option("--seconds", s.seconds, "time bound")->check(CLI::Range(0.1, 600.0));
  cli.add_option("--count", s.count, "count bound");
  cli.add_option("--clients", s.clients, "attacking clients")->check(CLI::Range(1, 256));
  cli.add_option("--seed", s.seed, "random seed");
  cli.add_option("--dir", s.dir, "scratch folder (store)");
  CLI11_PARSE(cli, argc, argv);
  ::signal(SIGPIPE, SIG_IGN);

  const std::map<std::string, void (*)(const Settings&)> modes = {
      {"raw", attackRaw},       {"mutate", attackMutate}, {"amplify", attackAmplify},
      {"memory", attackMemory}, {"poison", attackPoison}, {"slots", attackSlots},
      {"master", attackMaster}, {"userid", attackUserId}, {"http", attackHttp},
      {"store", attackStore},
  };
  const auto it = modes.find(mode);
  if (it == modes.end()) {
    std::fprintf(stderr, "keyhouse-attack: unknown mode %s\n", mode.c_str());
    return 2;
  }
  it->second(s);
  return 0;
}
