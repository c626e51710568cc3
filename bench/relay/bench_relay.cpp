// Relay figures: raw throughput of the simulated network, and messages per second through
// RelayCore on it for rooms of four clients sending serialised states and remote calls.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "relay/client/client.h"
#include "relay/room/relay_core.h"
#include "relay/transport/sim_network.h"

namespace {

using namespace kh::relay;

// Each client sends one reliable and one unreliable 64-byte message per step; the server
// echoes every one back. Counts messages delivered (both ways).
void BM_SimNetworkEcho(benchmark::State& state) {
  const int clientCount = static_cast<int>(state.range(0));
  SimNetwork net(1, SimNetworkOptions{LinkConditions{0.02, 0.005, 0.02}});
  auto server = net.createServer();
  std::vector<std::unique_ptr<SimClientTransport>> clients;
  for (int i = 0; i < clientCount; ++i) {
    clients.push_back(net.createClient());
    clients.back()->connect(std::string(SimNetwork::kDefaultServerAddress));
  }
  double now = 0;
  std::vector<TransportEvent> events;
  for (int i = 0; i < 20; ++i) {
    net.advanceTo(now += 0.01);
    events.clear();
    server->poll(events);
    for (auto& client : clients) client->poll(events);
  }
  const std::vector<std::uint8_t> payload(64, 7);
  std::uint64_t delivered = 0;
  for (auto _ : state) {
    net.advanceTo(now += 0.01);
    for (auto& client : clients) {
      client->send(payload, Delivery::Reliable);
      client->send(payload, Delivery::Unreliable);
    }
    events.clear();
    server->poll(events);
    for (const auto& event : events) {
      if (event.kind == TransportEvent::Kind::Received) {
        server->send(event.connection, event.payload, event.delivery);
        ++delivered;
      }
    }
    for (auto& client : clients) {
      events.clear();
      client->poll(events);
      delivered += events.size();
    }
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimNetworkEcho)->Arg(4)->Arg(400)->Unit(benchmark::kMillisecond);

struct LoadListener final : ClientListener {
  void onSerializeView(int, ValueArray& out) override { out.push_back(Value(std::int64_t{1})); }
};

// Rooms of four on the simulated network; one iteration is one 10 ms frame of every client and
// the server. Counts messages in and out of RelayCore.
void BM_RelayCoreRooms(benchmark::State& state) {
  const int rooms = static_cast<int>(state.range(0));
  constexpr int kPerRoom = 4;
  SimNetwork net(2, SimNetworkOptions{LinkConditions{0.01, 0.002, 0.0}});
  auto server = net.createServer();
  RelayCore core(*server, RelayConfig{});
  LoadListener listener;
  std::vector<std::unique_ptr<Client>> clients;
  AppSettings settings;
  settings.serverAddress = std::string(SimNetwork::kDefaultServerAddress);
  for (int i = 0; i < rooms * kPerRoom; ++i) {
    clients.push_back(std::make_unique<Client>(net.createClient()));
    clients.back()->addListener(&listener);
    clients.back()->connect(settings);
  }
  double now = 0;
  const auto frame = [&] {
    now += 0.01;
    net.advanceTo(now);
    core.tick(now);
    for (auto& client : clients) {
      client->service(now);
      client->sendOutgoing(now);
    }
  };
  for (int i = 0; i < 50; ++i) frame();
  RoomOptions options;
  options.maxPlayers = kPerRoom;
  for (int i = 0; i < rooms * kPerRoom; ++i) {
    clients[i]->joinOrCreateRoom("room-" + std::to_string(i / kPerRoom), options);
  }
  for (int i = 0; i < 100; ++i) frame();
  std::vector<int> views;
  int inRoom = 0;
  for (auto& client : clients) {
    const int view = client->inRoom() ? client->allocateViewId(client->localActorNumber()) : 0;
    if (view != 0) {
      client->addSerializedView(view);
      ++inRoom;
    }
    views.push_back(view);
  }
  if (inRoom != rooms * kPerRoom) {
    state.SkipWithError("not every client joined its room");
    return;
  }
  const RelayStats before = core.stats();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    frame();
    // One buffered and one unbuffered call per client every two seconds, spread over frames.
    for (std::size_t i = frames % 200; i < clients.size(); i += 200) {
      clients[i]->rpc(views[i], "LoadBuffered", RpcTarget::OthersBuffered, {Value(1)});
      clients[i]->rpc(views[i], "LoadDirect", RpcTarget::Others, {Value(1)});
    }
    ++frames;
  }
  const RelayStats after = core.stats();
  state.counters["relay_messages_per_s"] =
      benchmark::Counter(static_cast<double>((after.messagesIn - before.messagesIn) +
                                             (after.messagesOut - before.messagesOut)),
                         benchmark::Counter::kIsRate);
  state.counters["virtual_s_per_s"] =
      benchmark::Counter(static_cast<double>(frames) * 0.01, benchmark::Counter::kIsRate);
  state.counters["dropped_malformed"] = static_cast<double>(after.droppedMalformed);
}
BENCHMARK(BM_RelayCoreRooms)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
