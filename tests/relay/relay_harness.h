/*
 * Lets tests drive real clients against a real relay core without sockets or waiting. Harness owns
 * the network, the core and the peers; each Peer joins a Client, its transport and a Recorder that
 * listens to it. Tests make requests through the client, call step() to carry them to the core and
 * the answers back, then read the recorder. Time moves only in step(), so a time-to-live of
 * minutes passes at once and results do not depend on the machine's speed.
 */
#pragma once
// A relay core and several clients on one in-memory network, stepped in virtual time.

#include <memory>
#include <string>
#include <vector>

#include "relay/client/client.h"
#include "relay/client/loopback_transport.h"
#include "relay/room/relay_core.h"

namespace kh::relay::testing {

// Records what a client was told, in order.
struct Recorder : ClientListener {
  // The texts are matched whole by saw() and by tests that compare lists, so changing a line's
  // format breaks them.
  std::vector<std::string> log;  // one line per callback, e.g. "rpc 1001 Open from 1"
  std::vector<DisconnectCause> disconnects;
  std::vector<std::pair<Operation, ErrorCode>> failures;
  // These two lists repeat part of what answers holds, for tests that look at one kind of join
  // alone.
  std::vector<ErrorCode> joinRandomFailures;
  std::vector<ErrorCode> joinFailures;
  // Every refusal the server answered, with the operation its callback stands for.
  std::vector<std::pair<Operation, ErrorCode>> answers;
  std::vector<ValueArray> rpcArgs;
  std::vector<Value> eventPayloads;
  std::vector<std::pair<int, ValueArray>> states;  // (view, state)
  std::vector<Properties> roomChanges;
  int joined = 0;
  int connectedToMaster = 0;
  int masterSwitches = 0;
  // Answers onSerializeView for these views.
  std::vector<int> serializedViews;
  // Put out for each view in serializedViews; a view that is not listed gets no state from this
  // listener.
  float serializedValue = 0;

  void onConnectedToMaster() override { ++connectedToMaster; }
  void onDisconnected(DisconnectCause cause) override { disconnects.push_back(cause); }
  void onJoinedRoom() override { ++joined; }
  void onCreateRoomFailed(ErrorCode code, const std::string&) override {
    answers.push_back({Operation::CreateRoom, code});
  }
  void onJoinRoomFailed(ErrorCode code, const std::string&) override {
    joinFailures.push_back(code);
    answers.push_back({Operation::JoinRoom, code});
  }
  void onJoinRandomFailed(ErrorCode code, const std::string&) override {
    joinRandomFailures.push_back(code);
    answers.push_back({Operation::JoinRandomRoom, code});
  }
  // Goes to both lists, while the failures with callbacks of their own above go to answers only. A
  // test on failures therefore does not see a refused join or create.
  void onOperationFailed(Operation op, ErrorCode code) override {
    failures.push_back({op, code});
    answers.push_back({op, code});
  }
  void onMasterClientSwitched(const Player& p) override {
    ++masterSwitches;
    log.push_back("master " + std::to_string(p.actorNumber));
  }
  void onPlayerEnteredRoom(const Player& p) override {
    log.push_back("entered " + std::to_string(p.actorNumber));
  }
  void onPlayerLeftRoom(const Player& p) override {
    // The same callback reports a player who may still return and one who is gone for good; the
    // first word keeps them apart.
    log.push_back(std::string(p.isInactive ? "inactive " : "left ") +
                  std::to_string(p.actorNumber));
  }
  void onRoomPropertiesUpdate(const Properties& changed) override {
    roomChanges.push_back(changed);
  }
  void onRpc(const RpcCall& call) override {
    log.push_back("rpc " + std::to_string(call.viewId) + " " + call.method + " from " +
                  std::to_string(call.senderActor));
    // The call holds only a pointer to its arguments, so they are copied here to be read after the
    // callback has returned.
    rpcArgs.push_back(*call.args);
  }
  void onEvent(const EventData& e) override {
    log.push_back("event " + std::to_string(e.code) + " from " + std::to_string(e.senderActor));
    eventPayloads.push_back(*e.payload);
  }
  void onInstantiate(const NetworkObject& o) override {
    log.push_back("instantiate " + std::to_string(o.viewId) + " " + o.templateName);
  }
  void onNetworkObjectDestroyed(int viewId) override {
    log.push_back("destroy " + std::to_string(viewId));
  }
  void onOwnershipTransferred(int viewId, int, int owner) override {
    log.push_back("owner " + std::to_string(viewId) + " " + std::to_string(owner));
  }
  void onOwnershipTransferFailed(int viewId, int) override {
    log.push_back("owner-failed " + std::to_string(viewId));
  }
  void onSerializeView(int viewId, ValueArray& out) override {
    for (int v : serializedViews)
      if (v == viewId) out.emplace_back(serializedValue);
  }
  void onDeserializeView(int viewId, int, const ValueArray& state, double) override {
    states.push_back({viewId, state});
  }
  // Compares whole lines: "left 2" does not match "left 21".
  bool saw(const std::string& line) const {
    for (const auto& l : log)
      if (l == line) return true;
    return false;
  }
};

// The client owns the transport, so link is valid only as long as client is. The client also keeps
// the recorder's address, so a Peer must stay where it was made.
struct Peer {
  std::unique_ptr<Client> client;
  LoopbackClientTransport* link = nullptr;
  Recorder recorder;
};

class Harness {
 public:
  explicit Harness(RelayConfig config = {}) : core(network.server(), withSeed(config)) {}

  Peer& addPeer(const std::string& nickname) {
    auto peer = std::make_unique<Peer>();
    auto link = network.createClient();
    // Taken before the transport is moved into the client, since link is empty afterwards.
    peer->link = link.get();
    peer->client = std::make_unique<Client>(std::move(link));
    peer->client->addListener(&peer->recorder);
    peer->client->setNickname(nickname);
    // The vector holds pointers, so a Peer& given out earlier stays valid when more peers are
    // added.
    peers.push_back(std::move(peer));
    return *peers.back();
  }

  // A peer connected to the master server.
  Peer& connectedPeer(const std::string& nickname) {
    Peer& p = addPeer(nickname);
    p.client->connect(settings());
    // Gives the connection time to be answered, but does not check the answer: a relay that
    // refuses the peer still yields one, with the cause in its recorder.
    step();
    return p;
  }

  // Taken from the core's own configuration, so a default connection matches it; tests change
  // single fields to provoke a refusal.
  AppSettings settings() const {
    AppSettings s;
    s.appId = core.config().appId;
    s.appVersion = core.config().appVersion;
    s.serverAddress = "loopback";
    return s;
  }

  // Advances virtual time; every side runs once per step.
  void step(int steps = 5, double dt = 0.02) {
    for (int i = 0; i < steps; ++i) {
      now += dt;
      // The core runs before and after the clients send. A request sent in this step is thus
      // handled by the second tick, and its answer can be read by the last service call of the
      // same step.
      core.tick(now);
      for (auto& p : peers) {
        p->client->service(now);
        p->client->sendOutgoing(now);
      }
      core.tick(now);
      for (auto& p : peers) p->client->service(now);
    }
  }

  // The order of these members matters: core is built on network's server end, and peers, declared
  // after both, are destroyed before them.
  LoopbackNetwork network;
  RelayCore core;
  std::vector<std::unique_ptr<Peer>> peers;
  double now = 0;

 private:
  // Replaces a seed of 0 by a fixed one so that runs repeat; a seed set by a test, such as 7, is
  // kept.
  static RelayConfig withSeed(RelayConfig c) {
    if (c.tokenSeed == 0) c.tokenSeed = 42;
    return c;
  }
};

// A room as the game creates it, here with a player time-to-live.
inline RoomOptions gameRoomOptions(int mapId, int maxPlayers = 4) {
  RoomOptions o;
  o.maxPlayers = maxPlayers;
  // 120 seconds: a player who drops can rejoin within that time, and tests step past it to see the
  // place given up.
  o.playerTtlMs = 120000;
  o.cleanupOnLeave = false;
  // Stored as a 32-bit integer on purpose, as matching compares types too: a search for the float
  // 1.0 does not find scene 1.
  o.customProperties["Scene"] = Value(std::int32_t{mapId});
  o.customProperties["PlayerSpeed"] = Value(1.5f);
  // Only the scene is shown in the lobby; the player speed stays inside the room.
  o.lobbyProperties = {"Scene"};
  return o;
}

}  // namespace kh::relay::testing
