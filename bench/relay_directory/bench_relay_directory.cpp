// What the room directory adds to a join: one relay core on the in-memory network handles a
// client's join (a join-random that makes a room, a join-or-create by name, a join of a room
// another relay holds) and its leave, with the in-memory directory and with the directory in a
// redis-server this program starts on a free port. Around the joins stand 1,000 rooms of
// another relay, in play (closed) but for the open ones (the second argument) of other scenes,
// which a join-random that finds nothing looks through. The difference of the two directories'
// times is the cost of the directory.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "relay/client/loopback_transport.h"
#include "relay/directory/memory_room_directory.h"
#include "relay/directory/redis/redis_room_directory.h"
#include "relay/room/relay_core.h"
#include "relay/wire/messages.h"
#include "relay_directory/processes.h"

namespace {

using namespace kh::relay;

testing::RedisServer* redisServer() {
  static std::unique_ptr<testing::RedisServer> server = [] {
    auto started = std::make_unique<testing::RedisServer>();
    if (testing::RedisServer::program().empty() || !started->start()) started.reset();
    return started;
  }();
  return server.get();
}

enum class Kind { Memory, Redis };

struct Directories {
  std::unique_ptr<RoomDirectory> here;   // the relay's
  std::unique_ptr<RoomDirectory> other;  // another relay's, holding the rooms around
};

Directories directories(Kind kind) {
  if (kind == Kind::Memory) {
    auto here = std::make_unique<MemoryRoomDirectory>(":5055");
    auto other = here->attach(":5056");
    return {std::move(here), std::move(other)};
  }
  RedisDirectoryOptions options;
  options.port = redisServer()->port();
  options.keyPrefix = "bench" + std::to_string(reinterpret_cast<std::uintptr_t>(&options)) + ":";
  options.relayAddress = ":5055";
  auto here = std::make_unique<RedisRoomDirectory>(options);
  options.relayAddress = ":5056";
  return {std::move(here), std::make_unique<RedisRoomDirectory>(options)};
}

void listRoomsAround(RoomDirectory& other, int open) {
  for (int i = 0; i < 1000; ++i) {
    const bool inPlay = i < 1000 - open;
    RoomListing room;
    room.name = "around-" + std::to_string(i);
    room.lobbyProperties["Scene"] = Value(std::int32_t{inPlay ? 0 : 1});
    room.activePlayers = room.members = 4;
    room.capacity = room.maxPlayers = inPlay ? 4 : 8;
    room.open = !inPlay;
    other.claim(room);
  }
  other.tick(0, false);
}

// One client speaking the wire to the core directly.
struct Rig {
  Rig(Kind kind, int open) {
    Directories d = directories(kind);
    other = std::move(d.other);
    listRoomsAround(*other, open);
    RelayConfig config;
    config.tokenSeed = 7;
    config.limits.maxRooms = 1u << 20;
    core = std::make_unique<RelayCore>(network.server(), config, std::move(d.here));
    link = network.createClient();
    link->connect("loopback");
    send(msg::Hello{"keyhouse", "1", "", "bench", ""});
    tick();
  }
  template <class M>
  void send(const M& message) {
    out.clear();
    encodeTo(out, message);
    link->send(out, Delivery::Reliable);
  }
  void tick() {
    core->tick(now += 0.001);
    events.clear();
    link->poll(events);
  }
  // The op of the core's last answer.
  Op answer() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->kind != TransportEvent::Kind::Received) continue;
      Reader reader(it->payload);
      Op op{};
      if (readHeader(reader, op) && op != Op::PlayerLeft && op != Op::RoomList) return op;
    }
    return Op::Pong;
  }

  LoopbackNetwork network;
  std::unique_ptr<RoomDirectory> other;
  std::unique_ptr<RelayCore> core;
  std::unique_ptr<LoopbackClientTransport> link;
  std::vector<std::uint8_t> out;
  std::vector<TransportEvent> events;
  double now = 0;
};

bool skipWithoutRedis(benchmark::State& state, Kind kind) {
  if (kind == Kind::Redis && !redisServer()) {
    state.SkipWithError("redis-server is not installed");
    return true;
  }
  return false;
}

RoomOptions sceneOptions(int scene) {
  RoomOptions options;
  options.maxPlayers = 4;
  options.customProperties["Scene"] = Value(std::int32_t{scene});
  options.lobbyProperties = {"Scene"};
  return options;
}

// The game's join-random: nothing fits scene 2, so the room is made; then left again.
void BM_JoinRandomOrCreateAndLeave(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  if (skipWithoutRedis(state, kind)) return;
  Rig rig(kind, static_cast<int>(state.range(1)));
  const Properties scene2{{"Scene", Value(std::int32_t{2})}};
  for (auto _ : state) {
    rig.send(msg::JoinRandomOrCreateRoom{scene2, 4, "", sceneOptions(2)});
    rig.tick();
    if (rig.answer() != Op::JoinedRoom) state.SkipWithError("no join");
    rig.send(msg::LeaveRoom{false});
    rig.tick();
  }
}

// A private room by name: not held anywhere, so it is claimed and made; then left again.
void BM_JoinOrCreateByNameAndLeave(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  if (skipWithoutRedis(state, kind)) return;
  Rig rig(kind, static_cast<int>(state.range(1)));
  int n = 0;
  for (auto _ : state) {
    rig.send(msg::JoinOrCreateRoom{"private-" + std::to_string(n++), sceneOptions(1)});
    rig.tick();
    if (rig.answer() != Op::JoinedRoom) state.SkipWithError("no join");
    rig.send(msg::LeaveRoom{false});
    rig.tick();
  }
}

// A room another relay holds, by name: the answer is the redirect.
void BM_JoinOfAnotherRelaysRoom(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  if (skipWithoutRedis(state, kind)) return;
  Rig rig(kind, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    rig.send(msg::JoinRoom{"around-0"});
    rig.tick();
    if (rig.answer() != Op::Redirect) state.SkipWithError("no redirect");
  }
}

void kinds(benchmark::internal::Benchmark* b) {
  b->ArgNames({"redis", "open"})
      ->Args({0, 100})
      ->Args({1, 100})
      ->Args({1, 1000})
      ->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_JoinRandomOrCreateAndLeave)->Apply(kinds);
BENCHMARK(BM_JoinOrCreateByNameAndLeave)->Apply(kinds);
BENCHMARK(BM_JoinOfAnotherRelaysRoom)->Apply(kinds);

}  // namespace

BENCHMARK_MAIN();
