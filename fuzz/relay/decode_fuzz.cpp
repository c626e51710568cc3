// Fuzz target: arbitrary bytes through the value decoder, through the relay core (as the first
// message of a new peer and as a message of a peer in a room) and through a client (as a
// message from the server). Nothing may crash or leak.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "relay/client/client.h"
#include "relay/client/loopback_transport.h"
#include "relay/room/relay_core.h"
#include "relay/wire/codec.h"

using namespace kh::relay;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);

  Value value;
  if (decodeValue(bytes, value)) {
    // What decodes must encode to something that decodes again.
    Value again;
    if (!decodeValue(encodeValue(value), again)) std::abort();
  }

  LoopbackNetwork network;
  RelayConfig config;
  config.tokenSeed = 7;
  RelayCore core(network.server(), config);
  auto link = network.createClient();
  LoopbackClientTransport* raw = link.get();
  Client client(std::move(link));
  AppSettings settings;
  settings.appId = config.appId;
  settings.appVersion = config.appVersion;
  client.connect(settings);
  double now = 0;
  auto step = [&] {
    now += 0.02;
    core.tick(now);
    client.service(now);
    core.tick(now);
    client.service(now);
  };
  step();
  RoomOptions options;
  options.maxPlayers = 4;
  client.createRoom("fuzz", options);
  step();
  network.injectFromClient(raw->id(), bytes);
  step();

  // The same bytes as the first message of a fresh peer.
  auto other = network.createClient();
  other->connect("loopback");
  core.tick(now);
  network.injectFromClient(other->id(), bytes);
  core.tick(now);

  // And as a message from the server to the client.
  network.server().send(raw->id(), bytes, Delivery::Reliable);
  client.service(now);
  return 0;
}
