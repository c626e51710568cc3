#include "relay/client/client.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "relay/client/loopback_transport.h"
#include "relay/room/relay_core.h"

namespace kh::relay {

namespace {

using Limits = ProtocolLimits;
constexpr double kPingInterval = 1.0;
constexpr std::size_t kMaxHeldMessages = 65536;
const std::string kEmpty;
const std::vector<RoomInfo> kNoRooms;

Player playerFrom(const Value& value, int localActor, bool& ok) {
  Player p;
  const auto* fields = value.get<ValueArray>();
  if (!fields) {
    ok = false;
    return p;
  }
  Fields f(*fields);
  p.actorNumber = f.int32(0);
  p.nickname = f.string(1, Limits::kMaxNameLength);
  p.userId = f.string(2, Limits::kMaxNameLength);
  p.isInactive = f.boolean(3);
  ok = f.ok() && decodeProperties(f.at(4), p.properties);
  p.isLocal = p.actorNumber == localActor;
  return p;
}

void applyChanges(Properties& target, const Properties& changes) {
  for (const auto& [key, value] : changes) {
    if (value.isNull()) {
      target.erase(key);
    } else {
      target.insert_or_assign(key, value);
    }
  }
}

}  // namespace

int Room::playerCount() const {
  return static_cast<int>(players.size());
}

int Room::activePlayerCount() const {
  return static_cast<int>(std::count_if(players.begin(), players.end(),
                                        [](const auto& p) { return !p.second.isInactive; }));
}

const Player* Room::player(int actorNumber) const {
  auto it = players.find(actorNumber);
  return it == players.end() ? nullptr : &it->second;
}

class Client::Impl {
 public:
  explicit Impl(std::unique_ptr<ClientTransport> transport) : online_(std::move(transport)) {}

  // ---------------------------------------------------------------- listeners

  void addListener(ClientListener* listener) {
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
      listeners_.push_back(listener);
  }

  void removeListener(ClientListener* listener) {
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) return;
    if (dispatching_ > 0) {
      *it = nullptr;  // compacted once the dispatch ends
    } else {
      listeners_.erase(it);
    }
  }

  template <class F>
  void notify(F&& f) {
    ++dispatching_;
    // Listeners added during the dispatch are reached from the next callback on.
    for (std::size_t i = 0; i < listeners_.size(); ++i)
      if (ClientListener* l = listeners_[i]) f(*l);
    if (--dispatching_ == 0) std::erase(listeners_, nullptr);
  }

  // ---------------------------------------------------------------- connection

  bool connect(const AppSettings& settings) {
    if (offline_ || state_ != ClientState::Disconnected || !online_) return false;
    settings_ = settings;
    hasSettings_ = true;
    return openLink();
  }

  bool openLink() {
    localCause_ = DisconnectCause::None;
    refusedCause_ = DisconnectCause::None;
    inbox_.clear();
    if (!online_->connect(settings_.serverAddress)) return false;
    link_ = online_.get();
    state_ = ClientState::Connecting;
    return true;
  }

  void disconnect() {
    if (offline_) {
      leaveOffline();
      lastCause_ = DisconnectCause::DisconnectByClientLogic;
      notify([](ClientListener& l) { l.onDisconnected(DisconnectCause::DisconnectByClientLogic); });
      return;
    }
    if (!link_ || state_ == ClientState::Disconnected) return;
    localCause_ = DisconnectCause::DisconnectByClientLogic;
    pendingRejoin_ = false;
    link_->disconnect();
  }

  bool reconnect() {
    if (offline_ || state_ != ClientState::Disconnected || !hasSettings_ || !online_) return false;
    return openLink();
  }

  bool reconnectAndRejoin() {
    if (lastRoomName_.empty() || !reconnect()) return false;
    pendingRejoin_ = true;
    return true;
  }

  void setOfflineMode(bool offline) {
    if (offline == offline_) return;
    if (offline) {
      if (state_ != ClientState::Disconnected) return;  // disconnect first
      offline_ = true;
      loopback_ = std::make_unique<LoopbackNetwork>();
      RelayConfig config;
      config.region = "offline";
      config.appId = settings_.appId;
      config.appVersion = settings_.appVersion;
      config.tokenSeed = 1;
      offlineCore_ = std::make_unique<RelayCore>(loopback_->server(), config);
      offlineLink_ = loopback_->createClient();
      localCause_ = DisconnectCause::None;
      inbox_.clear();
      offlineLink_->connect("offline");
      link_ = offlineLink_.get();
      state_ = ClientState::Connecting;
      pump();
    } else {
      leaveOffline();
    }
  }

  void leaveOffline() {
    if (!offline_) return;
    offline_ = false;
    resetRoom();
    link_ = nullptr;
    offlineLink_.reset();
    offlineCore_.reset();
    loopback_.reset();
    inbox_.clear();
    state_ = ClientState::Disconnected;
  }

  // ---------------------------------------------------------------- sending

  void begin(Op op) {
    out_.clear();
    Writer w(out_);
    w.u8(kProtocolVersion);
    w.u8(static_cast<std::uint8_t>(op));
  }

  bool sendFields(Op op, const ValueArray& fields) {
    if (!link_) return false;
    out_.clear();
    writeFieldMessage(out_, op, fields);
    return sendOut(Delivery::Reliable);
  }

  bool sendOut(Delivery delivery) {
    if (!link_) return false;
    link_->send(out_, delivery);
    if (offline_) pump();
    return true;
  }

  // ---------------------------------------------------------------- matchmaking

  bool ready() const {
    return state_ == ClientState::ConnectedToMaster || state_ == ClientState::InLobby;
  }

  bool joinLobby() {
    if (state_ != ClientState::ConnectedToMaster) return false;
    state_ = ClientState::JoiningLobby;
    return sendFields(Op::JoinLobby, {});
  }

  bool leaveLobby() {
    if (state_ != ClientState::InLobby) return false;
    return sendFields(Op::LeaveLobby, {});
  }

  bool startJoin(Op op, const ValueArray& fields) {
    if (!ready()) return false;
    stateBeforeJoin_ = state_;
    state_ = ClientState::Joining;
    return sendFields(op, fields);
  }

  bool createRoom(const std::string& name, const RoomOptions& options) {
    if (name.size() > Limits::kMaxNameLength) return false;
    return startJoin(Op::CreateRoom, {Value(name), encodeRoomOptions(options)});
  }

  bool joinRoom(const std::string& name) {
    if (name.empty() || name.size() > Limits::kMaxNameLength) return false;
    return startJoin(Op::JoinRoom, {Value(name)});
  }

  bool joinRandomRoom(const Properties& expected, int expectedMaxPlayers) {
    if (offline_) {
      // Offline there is nothing to find: the local room is made at once.
      RoomOptions options;
      options.maxPlayers = std::max(0, expectedMaxPlayers);
      return createRoom("", options);
    }
    return startJoin(Op::JoinRandomRoom,
                     {encodeProperties(expected), Value(std::int32_t{expectedMaxPlayers})});
  }

  bool joinOrCreateRoom(const std::string& name, const RoomOptions& options) {
    if (name.empty() || name.size() > Limits::kMaxNameLength) return false;
    return startJoin(Op::JoinOrCreateRoom, {Value(name), encodeRoomOptions(options)});
  }

  bool rejoinRoom(const std::string& name) {
    const std::int64_t token = name == lastRoomName_ ? lastToken_ : 0;
    return startJoin(Op::RejoinRoom, {Value(name), Value(token)});
  }

  bool leaveRoom(bool becomeInactive) {
    if (state_ != ClientState::InRoom) return false;
    state_ = ClientState::Leaving;
    if (!becomeInactive) lastRoomName_.clear();
    return sendFields(Op::LeaveRoom, {Value(becomeInactive)});
  }

  // ---------------------------------------------------------------- room operations

  bool inRoom() const { return state_ == ClientState::InRoom && room_.has_value(); }
  bool isMaster() const { return inRoom() && room_->masterActor == localActor_; }

  bool setProperties(Op op, const Properties& changes, const Properties* expected) {
    if (!inRoom() || changes.empty() || changes.size() > Limits::kMaxPropertiesPerTable)
      return false;
    for (const auto& [key, v] : changes)
      if (key.empty() || key.size() > Limits::kMaxPropertyKeyLength) return false;
    ValueArray fields;
    if (op == Op::SetPlayerProperties) fields.emplace_back(std::int32_t{localActor_});
    fields.push_back(encodeProperties(changes));
    fields.push_back(expected ? encodeProperties(*expected) : Value());
    return sendFields(op, fields);
  }

  bool setRoomFlags(const Value& open, const Value& visible) {
    if (!inRoom()) return false;
    return sendFields(Op::SetRoomFlags, {open, visible});
  }

  bool setMasterClient(int actor) {
    if (!inRoom() || !room_->player(actor)) return false;
    return sendFields(Op::SetMasterClient,
                      {Value(std::int32_t{actor}), Value(std::int32_t{room_->masterActor})});
  }

  bool loadScene(const std::string& scene) {
    if (!isMaster() || scene.size() > Limits::kMaxTemplateLength) return false;
    room_->scene = scene;
    notify([&](ClientListener& l) { l.onLoadScene(scene); });
    return sendFields(Op::LoadScene, {Value(scene)});
  }

  bool rpc(int viewId, std::string_view method, RpcTarget target, const ValueArray& args,
           int targetActor) {
    if (!inRoom() || viewId <= 0 || method.empty() || method.size() > Limits::kMaxMethodLength)
      return false;
    const bool runHere = target == RpcTarget::All || target == RpcTarget::AllBuffered ||
                         (target == RpcTarget::MasterClient && isMaster()) ||
                         (target == RpcTarget::Player && targetActor == localActor_);
    const bool onlyHere = (target == RpcTarget::MasterClient && isMaster()) ||
                          (target == RpcTarget::Player && targetActor == localActor_);
    bool sent = true;
    if (!onlyHere) {
      begin(Op::Rpc);
      Writer w(out_);
      w.svarint(viewId);
      w.u8(static_cast<std::uint8_t>(target));
      w.svarint(targetActor);
      w.string(method);
      w.u8(static_cast<std::uint8_t>(ValueType::Array));
      w.varint(args.size());
      for (const auto& a : args) w.value(a);
      if (out_.size() > Limits::kMaxMessageBytes) return false;
      // Sent before the local copy runs, so calls the handler makes follow this one.
      sent = sendOut(Delivery::Reliable);
    }
    if (runHere) {
      RpcCall call;
      call.viewId = viewId;
      call.method = std::string(method);
      call.senderActor = localActor_;
      call.serverTime = serverTime();
      call.args = &args;
      notify([&](ClientListener& l) { l.onRpc(call); });
    }
    return sent;
  }

  bool removeBufferedRpcs(int viewId, std::string_view method) {
    if (!inRoom() || viewId <= 0 || method.size() > Limits::kMaxMethodLength) return false;
    return sendFields(Op::RemoveBufferedRpcs,
                      {Value(std::int32_t{viewId}), Value(std::string(method))});
  }

  bool raiseEvent(std::uint8_t code, const Value& payload, const Client::EventOptions& options) {
    if (!inRoom() || options.targetActors.size() > Limits::kMaxTargetActors) return false;
    begin(Op::RaiseEvent);
    Writer w(out_);
    w.u8(code);
    w.u8(static_cast<std::uint8_t>(options.receivers));
    w.u8(options.reliable ? 1 : 0);
    w.varint(options.targetActors.size());
    for (int actor : options.targetActors) w.svarint(actor);
    w.value(payload);
    if (out_.size() > Limits::kMaxMessageBytes) return false;
    return sendOut(options.reliable ? Delivery::Reliable : Delivery::Unreliable);
  }

  // ---------------------------------------------------------------- views and objects

  bool viewInUse(int viewId) const {
    return objects_.count(viewId) || allocated_.count(viewId) || viewOwners_.count(viewId);
  }

  int allocateViewId(int actor) {
    if (actor < 0 || actor > INT32_MAX / Limits::kViewsPerActor - 1) return 0;
    for (int n = 1; n < Limits::kViewsPerActor; ++n) {
      const int id = actor * Limits::kViewsPerActor + n;
      if (!viewInUse(id)) {
        allocated_.insert(id);
        return id;
      }
    }
    return 0;
  }

  int instantiate(const std::string& name, Vector3 position, Quaternion rotation, const Value& data,
                  bool roomObject) {
    if (!inRoom() || name.empty() || name.size() > Limits::kMaxTemplateLength) return 0;
    if (roomObject && !isMaster()) return 0;
    const int viewId = allocateViewId(roomObject ? 0 : localActor_);
    if (viewId == 0) return 0;
    allocated_.erase(viewId);
    NetworkObject& o = objects_[viewId];
    o.viewId = viewId;
    o.templateName = name;
    o.position = position;
    o.rotation = rotation;
    o.data = data;
    o.creatorActor = localActor_;
    o.ownerActor = roomObject ? 0 : localActor_;
    o.roomObject = roomObject;
    sendFields(Op::Instantiate, {Value(std::int32_t{viewId}), Value(name), Value(position),
                                 Value(rotation), data, Value(roomObject)});
    const NetworkObject copy = o;
    notify([&](ClientListener& l) { l.onInstantiate(copy); });
    return viewId;
  }

  int ownerOf(int viewId) const {
    if (auto it = objects_.find(viewId); it != objects_.end()) return it->second.ownerActor;
    if (auto it = viewOwners_.find(viewId); it != viewOwners_.end()) return it->second;
    return viewId / Limits::kViewsPerActor;
  }

  bool isMine(int viewId) const {
    if (!inRoom()) return false;
    const int owner = ownerOf(viewId);
    if (owner == localActor_) return true;
    if (!isMaster()) return false;
    const Player* p = room_->player(owner);
    return owner == 0 || !p || p->isInactive;
  }

  bool destroy(int viewId) {
    auto it = objects_.find(viewId);
    if (!inRoom() || it == objects_.end()) return false;
    if (!isMine(viewId) && !(isMaster() && it->second.roomObject)) return false;
    objects_.erase(it);
    sendFields(Op::Destroy, {Value(std::int32_t{viewId})});
    notify([&](ClientListener& l) { l.onDestroy(viewId); });
    return true;
  }

  bool transferOwnership(int viewId, int newOwner) {
    if (!inRoom() || viewId <= 0 || newOwner < 0) return false;
    return sendFields(Op::TransferOwnership,
                      {Value(std::int32_t{viewId}), Value(std::int32_t{newOwner})});
  }

  bool requestOwnership(int viewId) {
    if (!inRoom() || viewId <= 0) return false;
    return sendFields(Op::RequestOwnership, {Value(std::int32_t{viewId})});
  }

  // ---------------------------------------------------------------- pumping

  void service(double now) {
    now_ = std::max(now_, now);
    if (offline_) {
      pump();
      return;
    }
    if (!link_) return;
    events_.clear();
    link_->poll(events_);
    for (auto& e : events_) inbox_.push_back(std::move(e));
    if (paused_) {
      if (now_ - pausedAt_ > keepAliveSeconds_ || inbox_.size() > kMaxHeldMessages) {
        if (state_ != ClientState::Disconnected && localCause_ == DisconnectCause::None) {
          localCause_ = DisconnectCause::ClientTimeout;
          link_->disconnect();
        }
      }
    }
    sendPingIfDue();
    drain();
  }

  void sendPingIfDue() {
    if (state_ == ClientState::Disconnected || state_ == ClientState::Connecting) return;
    if (now_ < nextPingAt_) return;
    nextPingAt_ = now_ + kPingInterval;
    begin(Op::Ping);
    Writer(out_).f64(now_);
    link_->send(out_, Delivery::Unreliable);
  }

  // Runs what waits in the inbox unless the queue is held.
  void drain() {
    if (draining_) return;
    draining_ = true;
    while (!inbox_.empty() && queueRunning_ && !paused_) {
      TransportEvent e = std::move(inbox_.front());
      inbox_.pop_front();
      handle(e);
    }
    draining_ = false;
  }

  // Offline: the local room answers at once, so run both sides until nothing is left.
  void pump() {
    if (pumping_) return;
    pumping_ = true;
    for (int guard = 0; guard < 1000 && offline_; ++guard) {
      offlineCore_->tick(now_);
      events_.clear();
      if (!link_) break;
      link_->poll(events_);
      if (events_.empty()) break;
      for (auto& e : events_) inbox_.push_back(std::move(e));
      drain();
      if (!offline_) break;
    }
    pumping_ = false;
  }

  void sendOutgoing(double now) {
    now_ = std::max(now_, now);
    const int rate = serializationRate();
    if (inRoom() && rate > 0 && !serialized_.empty() && now_ >= nextSerializeAt_) {
      const double interval = 1.0 / rate;
      nextSerializeAt_ = std::max(nextSerializeAt_ + interval, now_ - interval * 0.5);
      if (nextSerializeAt_ <= now_) nextSerializeAt_ = now_ + interval;
      serializeViews();
    }
    flush();
  }

  void serializeViews() {
    body_.clear();
    Writer body(body_);
    std::size_t count = 0;
    ValueArray state;
    for (int viewId : serialized_) {
      if (!isMine(viewId) || count >= Limits::kMaxViewsPerSerialize) continue;
      state.clear();
      notify([&](ClientListener& l) { l.onSerializeView(viewId, state); });
      if (state.empty()) continue;
      body.svarint(viewId);
      body.value(Value(state));
      ++count;
    }
    if (count == 0) return;
    begin(Op::Serialize);
    Writer w(out_);
    w.varint(++sendSequence_);
    w.varint(count);
    w.raw(body_);
    if (out_.size() > Limits::kMaxMessageBytes) return;
    sendOut(Delivery::Unreliable);
  }

  void flush() {
    if (link_) link_->flush();
  }

  // ---------------------------------------------------------------- receiving

  void handle(const TransportEvent& e) {
    switch (e.kind) {
      case TransportEvent::Kind::Connected:
        onLinkUp();
        break;
      case TransportEvent::Kind::Disconnected:
        onLinkDown(e.reason);
        break;
      case TransportEvent::Kind::Received:
        if (!receive(e.payload)) ++dropped_;
        break;
    }
  }

  void onLinkUp() {
    notify([](ClientListener& l) { l.onConnected(); });
    sendFields(Op::Hello, {Value(settings_.appId), Value(settings_.appVersion),
                           Value(offline_ ? std::string() : settings_.fixedRegion),
                           Value(nickname_), Value(userId_)});
  }

  void onLinkDown(DisconnectReason reason) {
    DisconnectCause cause = DisconnectCause::DisconnectByServerReasonUnknown;
    if (refusedCause_ != DisconnectCause::None) {
      cause = refusedCause_;
    } else if (localCause_ != DisconnectCause::None) {
      cause = localCause_;
    } else if (reason == DisconnectReason::Timeout) {
      cause = DisconnectCause::ClientTimeout;
    } else if (reason == DisconnectReason::ConnectFailed) {
      cause = DisconnectCause::ConnectFailed;
    } else if (reason == DisconnectReason::ClosedByPeer) {
      cause = DisconnectCause::DisconnectByServerLogic;
    }
    state_ = ClientState::Disconnected;
    link_ = nullptr;
    pendingRejoin_ = false;
    resetRoom();
    inLobbyList_.clear();
    lastCause_ = cause;
    notify([&](ClientListener& l) { l.onDisconnected(cause); });
  }

  void resetRoom() {
    room_.reset();
    objects_.clear();
    allocated_.clear();
    viewOwners_.clear();
    lastSequence_.clear();
    localActor_ = 0;
  }

  bool receive(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    Op op{};
    if (!readHeader(reader, op)) return false;
    switch (op) {
      case Op::Pong:
        return onPong(reader);
      case Op::RpcCall:
        return onRpcCall(reader);
      case Op::Event:
        return onEvent(reader);
      case Op::Serialized:
        return onSerialized(reader);
      default:
        break;
    }
    Value body;
    if (!reader.value(body) || !reader.atEnd()) return false;
    const auto* fields = body.get<ValueArray>();
    if (!fields) return false;
    Fields f(*fields);
    switch (op) {
      case Op::Welcome:
        return onWelcome(f);
      case Op::Refused: {
        refusedCause_ = static_cast<DisconnectCause>(f.int32(0));
        return f.ok();
      }
      case Op::LobbyJoined:
        state_ = ClientState::InLobby;
        notify([](ClientListener& l) { l.onJoinedLobby(); });
        return true;
      case Op::LobbyLeft:
        state_ = ClientState::ConnectedToMaster;
        notify([](ClientListener& l) { l.onLeftLobby(); });
        return true;
      case Op::RoomList:
        return onRoomList(f);
      case Op::JoinedRoom:
        return onJoinedRoom(f);
      case Op::OperationFailed:
        return onOperationFailed(f);
      default:
        break;
    }
    if (!inRoom() && state_ != ClientState::Leaving) return true;  // late traffic of a room left
    if (op == Op::LeftRoom) return onLeftRoom();
    if (!room_) return true;
    switch (op) {
      case Op::PlayerJoined:
        return onPlayerJoined(f);
      case Op::PlayerLeft:
        return onPlayerLeft(f);
      case Op::RoomPropertiesChanged:
        return onRoomProperties(f);
      case Op::PlayerPropertiesChanged:
        return onPlayerProperties(f);
      case Op::RoomFlagsChanged: {
        const bool open = f.boolean(0), visible = f.boolean(1);
        if (!f.ok()) return false;
        room_->isOpen = open;
        room_->isVisible = visible;
        return true;
      }
      case Op::MasterClientChanged:
        return onMasterChanged(f);
      case Op::Instantiated:
        return onInstantiated(f);
      case Op::Destroyed: {
        const int viewId = f.int32(0);
        if (!f.ok()) return false;
        objects_.erase(viewId);
        viewOwners_.erase(viewId);
        notify([&](ClientListener& l) { l.onDestroy(viewId); });
        return true;
      }
      case Op::OwnershipChanged:
        return onOwnershipChanged(f);
      case Op::OwnershipRequested: {
        const int viewId = f.int32(0), requester = f.int32(1);
        if (!f.ok()) return false;
        Player who = playerOrStub(requester);
        notify([&](ClientListener& l) { l.onOwnershipRequest(viewId, who); });
        return true;
      }
      case Op::OwnershipFailed: {
        const int viewId = f.int32(0), requested = f.int32(1);
        if (!f.ok()) return false;
        notify([&](ClientListener& l) { l.onOwnershipTransferFailed(viewId, requested); });
        return true;
      }
      case Op::SceneChanged: {
        std::string scene = f.string(0, Limits::kMaxTemplateLength);
        if (!f.ok()) return false;
        room_->scene = scene;
        if (autoSyncScene_) notify([&](ClientListener& l) { l.onLoadScene(scene); });
        return true;
      }
      default:
        return false;
    }
  }

  Player playerOrStub(int actor) const {
    if (room_)
      if (const Player* p = room_->player(actor)) return *p;
    Player stub;
    stub.actorNumber = actor;
    return stub;
  }

  bool onWelcome(Fields& f) {
    std::string userId = f.string(0, Limits::kMaxNameLength);
    std::string region = f.string(1, Limits::kMaxAppFieldLength);
    const double serverNow = f.float64(2);
    const int rate = f.int32(3);
    if (!f.ok()) return false;
    userId_ = std::move(userId);
    region_ = std::move(region);
    clockOffset_ = serverNow - now_;
    haveClock_ = offline_;  // the first pong refines it online
    serverRate_ = rate;
    state_ = ClientState::ConnectedToMaster;
    nextPingAt_ = now_;
    if (offline_) clockOffset_ = 0;
    notify([](ClientListener& l) { l.onConnectedToMaster(); });
    if (pendingRejoin_ && state_ == ClientState::ConnectedToMaster) {
      pendingRejoin_ = false;
      rejoinRoom(lastRoomName_);
    }
    return true;
  }

  bool onPong(Reader& r) {
    const double sentAt = r.f64();
    const double serverNow = r.f64();
    if (!r.ok() || !r.atEnd() || sentAt > now_) return false;
    const double rtt = now_ - sentAt;
    const double offset = serverNow + rtt / 2 - now_;
    if (!haveClock_ || rtt <= bestRtt_ * 1.5) {
      clockOffset_ = haveClock_ ? clockOffset_ + 0.25 * (offset - clockOffset_) : offset;
      bestRtt_ = haveClock_ ? std::min(bestRtt_, rtt) : rtt;
      haveClock_ = true;
    }
    rttMs_ = rttMs_ < 0 ? rtt * 1000 : rttMs_ + 0.2 * (rtt * 1000 - rttMs_);
    return true;
  }

  bool onRoomList(Fields& f) {
    const ValueArray& list = f.array(0);
    if (!f.ok()) return false;
    std::vector<RoomInfo> rooms;
    for (const auto& entry : list) {
      const auto* fields = entry.get<ValueArray>();
      if (!fields) return false;
      Fields e(*fields);
      RoomInfo info;
      info.name = e.string(0, Limits::kMaxNameLength);
      info.playerCount = e.int32(1);
      info.maxPlayers = e.int32(2);
      info.isOpen = e.boolean(3);
      if (!e.ok() || !decodeProperties(e.at(4), info.lobbyProperties)) return false;
      rooms.push_back(std::move(info));
    }
    inLobbyList_ = std::move(rooms);
    notify([&](ClientListener& l) { l.onRoomListUpdate(inLobbyList_); });
    return true;
  }

  bool onJoinedRoom(Fields& f) {
    Room room;
    room.name = f.string(0, Limits::kMaxNameLength);
    RoomOptions options;
    if (!f.ok() || !decodeRoomOptions(f.at(1), options)) return false;
    const int actor = f.int32(2);
    const std::int64_t token = f.int64(3);
    room.masterActor = f.int32(4);
    room.scene = f.string(5, Limits::kMaxTemplateLength);
    const ValueArray& members = f.array(6);
    const ValueArray& owners = f.array(7);
    const bool created = f.boolean(8);
    const double serverNow = f.float64(9);
    if (!f.ok() || owners.size() % 2 != 0) return false;
    room.maxPlayers = options.maxPlayers;
    room.playerTtlMs = options.playerTtlMs;
    room.emptyRoomTtlMs = options.emptyRoomTtlMs;
    room.isOpen = options.isOpen;
    room.isVisible = options.isVisible;
    room.cleanupOnLeave = options.cleanupOnLeave;
    room.lobbyProperties = std::move(options.lobbyProperties);
    room.properties = std::move(options.customProperties);
    for (const auto& m : members) {
      bool ok = true;
      Player p = playerFrom(m, actor, ok);
      if (!ok) return false;
      room.players[p.actorNumber] = std::move(p);
    }
    resetRoom();
    for (std::size_t i = 0; i < owners.size(); i += 2) {
      const auto* view = owners[i].get<std::int32_t>();
      const auto* owner = owners[i + 1].get<std::int32_t>();
      if (!view || !owner) return false;
      viewOwners_[*view] = *owner;
    }
    if (!haveClock_) clockOffset_ = serverNow - now_;
    localActor_ = actor;
    room_ = std::move(room);
    lastRoomName_ = room_->name;
    lastToken_ = token;
    state_ = ClientState::InRoom;
    nextSerializeAt_ = now_;
    if (created) notify([](ClientListener& l) { l.onCreatedRoom(); });
    notify([](ClientListener& l) { l.onJoinedRoom(); });
    if (autoSyncScene_ && !room_->scene.empty() && !isMaster()) {
      const std::string scene = room_->scene;
      notify([&](ClientListener& l) { l.onLoadScene(scene); });
    }
    return true;
  }

  bool onOperationFailed(Fields& f) {
    const auto operation = static_cast<Operation>(f.int32(0));
    const auto code = static_cast<ErrorCode>(f.int32(1));
    const std::string message = f.string(2, 256);
    if (!f.ok()) return false;
    switch (operation) {
      case Operation::CreateRoom:
      case Operation::JoinOrCreateRoom:
        if (state_ == ClientState::Joining) state_ = stateBeforeJoin_;
        notify([&](ClientListener& l) { l.onCreateRoomFailed(code, message); });
        break;
      case Operation::JoinRoom:
      case Operation::RejoinRoom:
        if (state_ == ClientState::Joining) state_ = stateBeforeJoin_;
        notify([&](ClientListener& l) { l.onJoinRoomFailed(code, message); });
        break;
      case Operation::JoinRandomRoom:
        if (state_ == ClientState::Joining) state_ = stateBeforeJoin_;
        notify([&](ClientListener& l) { l.onJoinRandomFailed(code, message); });
        break;
      default:
        notify([&](ClientListener& l) { l.onOperationFailed(operation, code); });
    }
    return true;
  }

  bool onLeftRoom() {
    resetRoom();
    state_ = ClientState::ConnectedToMaster;
    notify([](ClientListener& l) { l.onLeftRoom(); });
    if (state_ == ClientState::ConnectedToMaster)
      notify([](ClientListener& l) { l.onConnectedToMaster(); });
    return true;
  }

  bool onPlayerJoined(Fields& f) {
    bool ok = true;
    Player p = playerFrom(f.at(0), localActor_, ok);
    if (!ok || !f.ok()) return false;
    room_->players[p.actorNumber] = p;
    notify([&](ClientListener& l) { l.onPlayerEnteredRoom(p); });
    return true;
  }

  bool onPlayerLeft(Fields& f) {
    const int actor = f.int32(0);
    const bool inactive = f.boolean(1);
    if (!f.ok()) return false;
    auto it = room_->players.find(actor);
    if (it == room_->players.end()) return true;
    Player p = it->second;
    p.isInactive = inactive;
    if (inactive) {
      it->second.isInactive = true;
    } else {
      room_->players.erase(it);
    }
    notify([&](ClientListener& l) { l.onPlayerLeftRoom(p); });
    return true;
  }

  bool onRoomProperties(Fields& f) {
    Properties changes;
    if (!decodeProperties(f.at(1), changes) || !f.ok()) return false;
    applyChanges(room_->properties, changes);
    notify([&](ClientListener& l) { l.onRoomPropertiesUpdate(changes); });
    return true;
  }

  bool onPlayerProperties(Fields& f) {
    const int target = f.int32(1);
    Properties changes;
    if (!f.ok() || !decodeProperties(f.at(2), changes)) return false;
    auto it = room_->players.find(target);
    if (it == room_->players.end()) return true;
    applyChanges(it->second.properties, changes);
    const Player p = it->second;
    notify([&](ClientListener& l) { l.onPlayerPropertiesUpdate(p, changes); });
    return true;
  }

  bool onMasterChanged(Fields& f) {
    const int master = f.int32(0);
    if (!f.ok()) return false;
    room_->masterActor = master;
    const Player p = playerOrStub(master);
    notify([&](ClientListener& l) { l.onMasterClientSwitched(p); });
    return true;
  }

  bool onInstantiated(Fields& f) {
    NetworkObject o;
    o.viewId = f.int32(0);
    o.templateName = f.string(1, Limits::kMaxTemplateLength);
    const auto* position = f.at(2).get<Vector3>();
    const auto* rotation = f.at(3).get<Quaternion>();
    o.data = f.at(4);
    o.creatorActor = f.int32(5);
    o.ownerActor = f.int32(6);
    o.roomObject = f.boolean(7);
    if (!f.ok() || !position || !rotation) return false;
    o.position = *position;
    o.rotation = *rotation;
    if (objects_.count(o.viewId)) return true;
    allocated_.erase(o.viewId);
    viewOwners_.erase(o.viewId);
    objects_[o.viewId] = o;
    notify([&](ClientListener& l) { l.onInstantiate(o); });
    return true;
  }

  bool onOwnershipChanged(Fields& f) {
    const int viewId = f.int32(0), previous = f.int32(1), owner = f.int32(2);
    if (!f.ok()) return false;
    if (auto it = objects_.find(viewId); it != objects_.end()) {
      it->second.ownerActor = owner;
    } else if (owner == viewId / Limits::kViewsPerActor) {
      viewOwners_.erase(viewId);
    } else {
      viewOwners_[viewId] = owner;
    }
    notify([&](ClientListener& l) { l.onOwnershipTransferred(viewId, previous, owner); });
    return true;
  }

  bool onRpcCall(Reader& r) {
    RpcCall call;
    call.senderActor = r.i32();
    call.serverTime = r.f64();
    call.viewId = r.i32();
    call.method = std::string(r.string(Limits::kMaxMethodLength));
    Value args;
    if (!r.ok() || !r.value(args) || !r.atEnd() || !args.is<ValueArray>()) return false;
    if (!inRoom()) return true;
    call.args = args.get<ValueArray>();
    notify([&](ClientListener& l) { l.onRpc(call); });
    return true;
  }

  bool onEvent(Reader& r) {
    EventData event;
    event.senderActor = r.i32();
    event.code = r.u8();
    Value payload;
    if (!r.ok() || !r.value(payload) || !r.atEnd()) return false;
    if (!inRoom()) return true;
    event.payload = &payload;
    notify([&](ClientListener& l) { l.onEvent(event); });
    return true;
  }

  bool onSerialized(Reader& r) {
    const int sender = r.i32();
    const double serverTime = r.f64();
    const std::uint64_t sequence = r.varint();
    const std::uint64_t count = r.varint();
    if (!r.ok() || count > Limits::kMaxViewsPerSerialize) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      const int viewId = r.i32();
      Value state;
      if (!r.ok() || !r.value(state) || !state.is<ValueArray>()) return false;
      if (!inRoom()) continue;
      // Drop states older than one already applied from the same sender.
      auto& last = lastSequence_[viewId];
      if (last.first == sender && sequence <= last.second) continue;
      last = {sender, sequence};
      notify([&](ClientListener& l) {
        l.onDeserializeView(viewId, sender, *state.get<ValueArray>(), serverTime);
      });
    }
    return r.atEnd();
  }

  // ---------------------------------------------------------------- state

  int serializationRate() const { return rateOverride_ > 0 ? rateOverride_ : serverRate_; }
  double serverTime() const { return offline_ ? now_ : now_ + clockOffset_; }
  int ping() const {
    if (offline_) return 0;
    if (rttMs_ >= 0) return static_cast<int>(std::lround(rttMs_));
    return link_ ? static_cast<int>(std::lround(link_->roundTripMs())) : 0;
  }

  std::unique_ptr<ClientTransport> online_;
  std::unique_ptr<LoopbackNetwork> loopback_;
  std::unique_ptr<RelayCore> offlineCore_;
  std::unique_ptr<LoopbackClientTransport> offlineLink_;
  ClientTransport* link_ = nullptr;

  std::vector<ClientListener*> listeners_;
  int dispatching_ = 0;
  bool draining_ = false;
  bool pumping_ = false;

  AppSettings settings_;
  bool hasSettings_ = false;
  std::string nickname_;
  std::string userId_;
  std::string region_;
  ClientState state_ = ClientState::Disconnected;
  ClientState stateBeforeJoin_ = ClientState::ConnectedToMaster;
  DisconnectCause lastCause_ = DisconnectCause::None;
  DisconnectCause localCause_ = DisconnectCause::None;
  DisconnectCause refusedCause_ = DisconnectCause::None;
  bool offline_ = false;
  bool autoSyncScene_ = false;
  bool pendingRejoin_ = false;
  bool paused_ = false;
  bool queueRunning_ = true;
  double pausedAt_ = 0;
  double keepAliveSeconds_ = 60;
  int serverRate_ = 10;
  int rateOverride_ = 0;

  std::optional<Room> room_;
  int localActor_ = 0;
  std::string lastRoomName_;
  std::int64_t lastToken_ = 0;
  std::vector<RoomInfo> inLobbyList_;
  std::map<int, NetworkObject> objects_;
  std::unordered_map<int, int> viewOwners_;
  std::set<int> allocated_;
  std::set<int> serialized_;
  std::unordered_map<int, std::pair<int, std::uint64_t>> lastSequence_;
  std::uint64_t sendSequence_ = 0;
  double nextSerializeAt_ = 0;

  double now_ = 0;
  double clockOffset_ = 0;
  bool haveClock_ = false;
  double bestRtt_ = 0;
  double rttMs_ = -1;
  double nextPingAt_ = 0;
  std::uint64_t dropped_ = 0;

  std::deque<TransportEvent> inbox_;
  std::vector<TransportEvent> events_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> body_;

  friend class Client;
};

// ------------------------------------------------------------------ Client

Client::Client(std::unique_ptr<ClientTransport> transport)
    : impl_(std::make_unique<Impl>(std::move(transport))) {}
Client::~Client() = default;

void Client::addListener(ClientListener* listener) {
  impl_->addListener(listener);
}
void Client::removeListener(ClientListener* listener) {
  impl_->removeListener(listener);
}

bool Client::connect(const AppSettings& settings) {
  return impl_->connect(settings);
}
void Client::disconnect() {
  impl_->disconnect();
}
bool Client::reconnect() {
  return impl_->reconnect();
}
bool Client::reconnectAndRejoin() {
  return impl_->reconnectAndRejoin();
}
void Client::setOfflineMode(bool offline) {
  impl_->setOfflineMode(offline);
}
bool Client::offlineMode() const {
  return impl_->offline_;
}
void Client::setNickname(std::string nickname) {
  if (nickname.size() > ProtocolLimits::kMaxNameLength)
    nickname.resize(ProtocolLimits::kMaxNameLength);
  impl_->nickname_ = std::move(nickname);
}
const std::string& Client::nickname() const {
  return impl_->nickname_;
}
void Client::setUserId(std::string userId) {
  if (userId.size() <= ProtocolLimits::kMaxNameLength) impl_->userId_ = std::move(userId);
}
const std::string& Client::userId() const {
  return impl_->userId_;
}
void Client::setAutomaticallySyncScene(bool on) {
  impl_->autoSyncScene_ = on;
}
bool Client::automaticallySyncScene() const {
  return impl_->autoSyncScene_;
}
void Client::setKeepAliveInBackground(double seconds) {
  impl_->keepAliveSeconds_ = std::max(0.0, seconds);
}
void Client::setApplicationPaused(bool paused) {
  if (paused && !impl_->paused_) impl_->pausedAt_ = impl_->now_;
  impl_->paused_ = paused;  // what waits is delivered by the next service()
}
void Client::setSerializationRate(int perSecond) {
  impl_->rateOverride_ = std::max(0, perSecond);
}
int Client::serializationRate() const {
  return impl_->serializationRate();
}
void Client::setMessageQueueRunning(bool running) {
  impl_->queueRunning_ = running;  // what waits is delivered by the next service()
}
bool Client::messageQueueRunning() const {
  return impl_->queueRunning_;
}

ClientState Client::state() const {
  return impl_->state_;
}
bool Client::isConnected() const {
  return impl_->state_ != ClientState::Disconnected && impl_->state_ != ClientState::Connecting;
}
bool Client::isConnectedAndReady() const {
  const ClientState s = impl_->state_;
  return s == ClientState::ConnectedToMaster || s == ClientState::InLobby ||
         s == ClientState::InRoom;
}
bool Client::inLobby() const {
  return impl_->state_ == ClientState::InLobby;
}
bool Client::inRoom() const {
  return impl_->inRoom();
}
const std::string& Client::region() const {
  return impl_->region_;
}
DisconnectCause Client::lastDisconnectCause() const {
  return impl_->lastCause_;
}

bool Client::joinLobby() {
  return impl_->joinLobby();
}
bool Client::leaveLobby() {
  return impl_->leaveLobby();
}
const std::vector<RoomInfo>& Client::roomList() const {
  return impl_->inLobbyList_;
}
bool Client::createRoom(const std::string& name, const RoomOptions& options) {
  return impl_->createRoom(name, options);
}
bool Client::joinRoom(const std::string& name) {
  return impl_->joinRoom(name);
}
bool Client::joinRandomRoom(const Properties& expected, int expectedMaxPlayers) {
  return impl_->joinRandomRoom(expected, expectedMaxPlayers);
}
bool Client::joinOrCreateRoom(const std::string& name, const RoomOptions& options) {
  return impl_->joinOrCreateRoom(name, options);
}
bool Client::rejoinRoom(const std::string& name) {
  return impl_->rejoinRoom(name);
}
bool Client::leaveRoom(bool becomeInactive) {
  return impl_->leaveRoom(becomeInactive);
}

const Room* Client::currentRoom() const {
  return impl_->room_ ? &*impl_->room_ : nullptr;
}
int Client::localActorNumber() const {
  return impl_->localActor_;
}
const Player* Client::localPlayer() const {
  return impl_->room_ ? impl_->room_->player(impl_->localActor_) : nullptr;
}
bool Client::isMasterClient() const {
  return impl_->isMaster();
}
bool Client::setRoomProperties(const Properties& changes, const Properties* expected) {
  return impl_->setProperties(Op::SetRoomProperties, changes, expected);
}
bool Client::setLocalPlayerProperties(const Properties& changes, const Properties* expected) {
  return impl_->setProperties(Op::SetPlayerProperties, changes, expected);
}
bool Client::setRoomOpen(bool open) {
  return impl_->setRoomFlags(Value(open), Value());
}
bool Client::setRoomVisible(bool visible) {
  return impl_->setRoomFlags(Value(), Value(visible));
}
bool Client::setMasterClient(int actorNumber) {
  return impl_->setMasterClient(actorNumber);
}
bool Client::loadScene(const std::string& sceneName) {
  return impl_->loadScene(sceneName);
}

bool Client::rpc(int viewId, std::string_view method, RpcTarget target, const ValueArray& args,
                 int targetActor) {
  return impl_->rpc(viewId, method, target, args, targetActor);
}
bool Client::removeBufferedRpcs(int viewId, std::string_view method) {
  return impl_->removeBufferedRpcs(viewId, method);
}
bool Client::raiseEvent(std::uint8_t code, const Value& payload, const EventOptions& options) {
  return impl_->raiseEvent(code, payload, options);
}

int Client::allocateViewId(int actorNumber) {
  return actorNumber > 0 ? impl_->allocateViewId(actorNumber) : 0;
}
int Client::allocateRoomViewId() {
  return impl_->isMaster() ? impl_->allocateViewId(0) : 0;
}
int Client::instantiate(const std::string& templateName, Vector3 position, Quaternion rotation,
                        const Value& data, bool roomObject) {
  return impl_->instantiate(templateName, position, rotation, data, roomObject);
}
bool Client::destroy(int viewId) {
  return impl_->destroy(viewId);
}
bool Client::transferOwnership(int viewId, int newOwnerActor) {
  return impl_->transferOwnership(viewId, newOwnerActor);
}
bool Client::requestOwnership(int viewId) {
  return impl_->requestOwnership(viewId);
}
int Client::ownerOf(int viewId) const {
  return impl_->ownerOf(viewId);
}
bool Client::isMine(int viewId) const {
  return impl_->isMine(viewId);
}
const NetworkObject* Client::object(int viewId) const {
  auto it = impl_->objects_.find(viewId);
  return it == impl_->objects_.end() ? nullptr : &it->second;
}
void Client::addSerializedView(int viewId) {
  impl_->serialized_.insert(viewId);
}
void Client::removeSerializedView(int viewId) {
  impl_->serialized_.erase(viewId);
}

void Client::service(double nowSeconds) {
  impl_->service(nowSeconds);
}
void Client::sendOutgoing(double nowSeconds) {
  impl_->sendOutgoing(nowSeconds);
}
void Client::flush() {
  impl_->flush();
}

double Client::serverTime() const {
  return impl_->serverTime();
}
int Client::ping() const {
  return impl_->ping();
}
std::uint64_t Client::droppedMessages() const {
  return impl_->dropped_;
}

}  // namespace kh::relay
