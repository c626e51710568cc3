#include "relay/room/relay_core.h"

#include <algorithm>
#include <cstdio>
#include <queue>
#include <random>
#include <unordered_map>

namespace kh::relay {

namespace {

using Limits = ProtocolLimits;

enum class Result { Ok, Malformed, Refused };

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

bool validViewId(std::int64_t viewId) {
  return viewId > 0 && viewId <= INT32_MAX;
}

// An optional field: null, or a table of properties.
bool optionalProperties(const Value& value, Properties& out, bool& present) {
  present = !value.isNull();
  return !present || decodeProperties(value, out);
}

}  // namespace

class RelayCore::Impl {
 public:
  Impl(ServerTransport& transport, RelayConfig config, std::unique_ptr<RoomDirectory> directory)
      : transport_(transport), config_(std::move(config)), directory_(std::move(directory)) {
    if (!directory_) directory_ = std::make_unique<LocalRoomDirectory>();
    tokenState_ = config_.tokenSeed;
    if (tokenState_ == 0) {
      std::random_device entropy;
      tokenState_ = (std::uint64_t{entropy()} << 32) ^ entropy();
    }
    out_.reserve(1024);
  }

  void tick(double now) {
    now_ = std::max(now_, now);
    events_.clear();
    transport_.poll(events_);
    for (const auto& event : events_) handle(event);
    expire();
    if (config_.peerTimeoutSeconds > 0 && now_ >= nextTimeoutCheck_) {
      nextTimeoutCheck_ = now_ + 1.0;
      dropSilentPeers();
    }
    if (roomListDirty_ && now_ >= nextRoomListAt_) {
      nextRoomListAt_ = now_ + config_.roomListInterval;
      roomListDirty_ = false;
      if (lobbyPeers_ > 0) broadcastRoomList();
    }
    transport_.flush();
  }

  void handle(const TransportEvent& event) {
    switch (event.kind) {
      case TransportEvent::Kind::Connected: {
        Peer& peer = peers_[event.connection];
        peer = Peer{};
        peer.connection = event.connection;
        peer.lastHeard = now_;
        break;
      }
      case TransportEvent::Kind::Disconnected:
        dropPeer(event.connection, true);
        break;
      case TransportEvent::Kind::Received:
        receive(event);
        break;
    }
  }

  RelayStats stats() const {
    RelayStats s = stats_;
    s.rooms = directory_->size();
    s.peers = peers_.size();
    return s;
  }

  const RelayConfig& config() const { return config_; }
  RoomDirectory& directory() { return *directory_; }
  double now() const { return now_; }

 private:
  enum class PeerState { AwaitingHello, Master, Lobby, Room };

  struct Peer {
    ConnectionId connection = 0;
    PeerState state = PeerState::AwaitingHello;
    std::string userId;
    std::string nickname;
    ServerRoom* room = nullptr;
    int actor = 0;
    double lastHeard = 0;
  };

  struct Expiry {
    double at = 0;
    std::string room;
    int actor = 0;  // 0: the room itself
    bool operator>(const Expiry& other) const { return at > other.at; }
  };

  // ---------------------------------------------------------------- receiving

  void receive(const TransportEvent& event) {
    ++stats_.messagesIn;
    stats_.bytesIn += event.payload.size();
    auto it = peers_.find(event.connection);
    if (it == peers_.end()) {
      ++stats_.droppedMalformed;
      return;
    }
    Peer& peer = it->second;
    peer.lastHeard = now_;
    if (event.payload.size() > Limits::kMaxMessageBytes) {
      ++stats_.droppedMalformed;
      return;
    }
    Reader reader(event.payload);
    Op op{};
    if (!readHeader(reader, op)) {
      ++stats_.droppedMalformed;
      return;
    }
    const Result result = dispatch(peer, op, reader);
    if (result == Result::Malformed) ++stats_.droppedMalformed;
    if (result == Result::Refused) ++stats_.refused;
  }

  Result dispatch(Peer& peer, Op op, Reader& reader) {
    // Frequent messages have fixed layouts.
    switch (op) {
      case Op::Ping:
        return onPing(peer, reader);
      case Op::Rpc:
        return onRpc(peer, reader);
      case Op::RaiseEvent:
        return onRaiseEvent(peer, reader);
      case Op::Serialize:
        return onSerialize(peer, reader);
      default:
        break;
    }
    Value body;
    if (!reader.value(body) || !reader.atEnd()) return Result::Malformed;
    const auto* fields = body.get<ValueArray>();
    if (!fields) return Result::Malformed;
    Fields f(*fields);
    if (op == Op::Hello) return onHello(peer, f);
    if (peer.state == PeerState::AwaitingHello) return Result::Refused;
    switch (op) {
      case Op::JoinLobby:
        return onJoinLobby(peer);
      case Op::LeaveLobby:
        return onLeaveLobby(peer);
      case Op::CreateRoom:
        return onCreate(peer, f, Operation::CreateRoom);
      case Op::JoinRoom:
        return onJoin(peer, f);
      case Op::JoinRandomRoom:
        return onJoinRandom(peer, f);
      case Op::JoinOrCreateRoom:
        return onCreate(peer, f, Operation::JoinOrCreateRoom);
      case Op::RejoinRoom:
        return onRejoin(peer, f);
      case Op::LeaveRoom:
        return onLeave(peer, f);
      case Op::SetRoomProperties:
        return onSetRoomProperties(peer, f);
      case Op::SetPlayerProperties:
        return onSetPlayerProperties(peer, f);
      case Op::SetRoomFlags:
        return onSetRoomFlags(peer, f);
      case Op::SetMasterClient:
        return onSetMaster(peer, f);
      case Op::RemoveBufferedRpcs:
        return onRemoveBuffered(peer, f);
      case Op::Instantiate:
        return onInstantiate(peer, f);
      case Op::Destroy:
        return onDestroy(peer, f);
      case Op::TransferOwnership:
        return onTransfer(peer, f);
      case Op::RequestOwnership:
        return onRequestOwnership(peer, f);
      case Op::LoadScene:
        return onLoadScene(peer, f);
      default:
        return Result::Malformed;
    }
  }

  // ---------------------------------------------------------------- connection

  Result onHello(Peer& peer, Fields& f) {
    const std::string appId = f.string(0, Limits::kMaxAppFieldLength);
    const std::string appVersion = f.string(1, Limits::kMaxAppFieldLength);
    const std::string region = f.string(2, Limits::kMaxAppFieldLength);
    std::string nickname = f.string(3, Limits::kMaxNameLength);
    std::string userId = f.string(4, Limits::kMaxNameLength);
    if (!f.ok()) return Result::Malformed;
    if (peer.state != PeerState::AwaitingHello) return Result::Refused;
    DisconnectCause refusal = DisconnectCause::None;
    if (appId != config_.appId || appVersion != config_.appVersion) {
      refusal = DisconnectCause::InvalidAuthentication;
    } else if (!region.empty() && region != config_.region) {
      refusal = DisconnectCause::InvalidRegion;
    } else if (config_.maxUsers > 0 && authenticatedPeers_ >= config_.maxUsers) {
      refusal = DisconnectCause::MaxUsersReached;
    }
    if (refusal != DisconnectCause::None) {
      sendFields(peer.connection, Op::Refused, {Value(static_cast<std::int32_t>(refusal))});
      transport_.flush();
      transport_.disconnect(peer.connection);
      peers_.erase(peer.connection);
      return Result::Refused;
    }
    if (userId.empty()) {
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, "u%016llx",
                    static_cast<unsigned long long>(splitmix(tokenState_)));
      userId = buffer;
    }
    peer.userId = std::move(userId);
    peer.nickname = std::move(nickname);
    peer.state = PeerState::Master;
    ++authenticatedPeers_;
    sendFields(peer.connection, Op::Welcome,
               {Value(peer.userId), Value(config_.region), Value(now_),
                Value(std::int32_t{config_.serializationRate})});
    return Result::Ok;
  }

  Result onPing(Peer& peer, Reader& reader) {
    const double clientTime = reader.f64();
    if (!reader.ok() || !reader.atEnd()) return Result::Malformed;
    out_.clear();
    Writer w(out_);
    w.u8(kProtocolVersion);
    w.u8(static_cast<std::uint8_t>(Op::Pong));
    w.f64(clientTime);
    w.f64(now_);
    send(peer.connection, Delivery::Unreliable);
    return Result::Ok;
  }

  void dropSilentPeers() {
    std::vector<ConnectionId> silent;
    for (const auto& [id, peer] : peers_)
      if (now_ - peer.lastHeard > config_.peerTimeoutSeconds) silent.push_back(id);
    for (ConnectionId id : silent) {
      transport_.disconnect(id);
      dropPeer(id, true);
    }
  }

  void dropPeer(ConnectionId connection, bool asInactive) {
    auto it = peers_.find(connection);
    if (it == peers_.end()) return;
    Peer& peer = it->second;
    if (peer.state == PeerState::Room && peer.room) leaveRoom(peer, asInactive);
    if (peer.state == PeerState::Lobby) --lobbyPeers_;
    if (peer.state != PeerState::AwaitingHello) --authenticatedPeers_;
    peers_.erase(it);
  }

  // ---------------------------------------------------------------- lobby

  Result onJoinLobby(Peer& peer) {
    if (peer.state != PeerState::Master) return Result::Refused;
    peer.state = PeerState::Lobby;
    ++lobbyPeers_;
    sendFields(peer.connection, Op::LobbyJoined, {});
    buildRoomList();
    send(peer.connection, Delivery::Reliable);
    return Result::Ok;
  }

  Result onLeaveLobby(Peer& peer) {
    if (peer.state != PeerState::Lobby) return Result::Refused;
    peer.state = PeerState::Master;
    --lobbyPeers_;
    sendFields(peer.connection, Op::LobbyLeft, {});
    return Result::Ok;
  }

  void buildRoomList() {
    ValueArray list;
    directory_->forEachVisible([&](const ServerRoom& room) {
      if (list.size() >= config_.maxRoomListEntries) return;
      RoomInfo info = room.info();
      list.push_back(Value(ValueArray{Value(info.name), Value(std::int32_t{info.playerCount}),
                                      Value(std::int32_t{info.maxPlayers}), Value(info.isOpen),
                                      encodeProperties(info.lobbyProperties)}));
    });
    out_.clear();
    writeFieldMessage(out_, Op::RoomList, {Value(std::move(list))});
  }

  void broadcastRoomList() {
    buildRoomList();
    for (const auto& [id, peer] : peers_)
      if (peer.state == PeerState::Lobby) send(id, Delivery::Reliable);
  }

  // ---------------------------------------------------------------- matchmaking

  bool canMatchmake(const Peer& peer) const {
    return peer.state == PeerState::Master || peer.state == PeerState::Lobby;
  }

  void fail(const Peer& peer, Operation operation, ErrorCode code, std::string_view message) {
    sendFields(peer.connection, Op::OperationFailed,
               {Value(static_cast<std::int32_t>(operation)), Value(static_cast<std::int32_t>(code)),
                Value(std::string(message))});
  }

  Result refuse(const Peer& peer, Operation operation, ErrorCode code, std::string_view message) {
    fail(peer, operation, code, message);
    return Result::Refused;
  }

  Result onCreate(Peer& peer, Fields& f, Operation operation) {
    std::string name = f.string(0, Limits::kMaxNameLength);
    RoomOptions options;
    if (!f.ok() || !decodeRoomOptions(f.at(1), options)) return Result::Malformed;
    if (!canMatchmake(peer)) return refuse(peer, operation, ErrorCode::WrongState, "not ready");
    if (operation == Operation::JoinOrCreateRoom) {
      if (name.empty()) return refuse(peer, operation, ErrorCode::InvalidRequest, "no name");
      if (ServerRoom* existing = directory_->find(name)) {
        return joinExisting(peer, *existing, operation);
      }
    }
    if (!withinBudget(options.customProperties, Limits::kMaxRoomPropertyBytes))
      return refuse(peer, operation, ErrorCode::LimitExceeded, "room properties too big");
    if (name.empty()) {
      do {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "room-%llu",
                      static_cast<unsigned long long>(nextRoomNumber_++));
        name = buffer;
      } while (directory_->find(name));
    }
    ServerRoom* room = directory_->create(name);
    if (!room) return refuse(peer, operation, ErrorCode::RoomNameInUse, "room name in use");
    room->options = std::move(options);
    // Drop null values so a created room holds only real properties.
    std::erase_if(room->options.customProperties,
                  [](const auto& kv) { return kv.second.isNull(); });
    directory_->joinabilityChanged(*room);
    roomListDirty_ = true;
    addMember(peer, *room, /*created=*/true);
    return Result::Ok;
  }

  Result joinExisting(Peer& peer, ServerRoom& room, Operation operation) {
    if (!room.options.isOpen) return refuse(peer, operation, ErrorCode::RoomClosed, "closed");
    if (room.isFull()) return refuse(peer, operation, ErrorCode::RoomFull, "full");
    addMember(peer, room, /*created=*/false);
    return Result::Ok;
  }

  Result onJoin(Peer& peer, Fields& f) {
    const std::string name = f.string(0, Limits::kMaxNameLength);
    if (!f.ok()) return Result::Malformed;
    if (!canMatchmake(peer))
      return refuse(peer, Operation::JoinRoom, ErrorCode::WrongState, "not ready");
    ServerRoom* room = directory_->find(name);
    if (!room) return refuse(peer, Operation::JoinRoom, ErrorCode::RoomNotFound, "no such room");
    return joinExisting(peer, *room, Operation::JoinRoom);
  }

  Result onJoinRandom(Peer& peer, Fields& f) {
    Properties expected;
    if (!decodeProperties(f.at(0), expected)) return Result::Malformed;
    const std::int32_t expectedMaxPlayers = f.int32(1);
    if (!f.ok()) return Result::Malformed;
    if (!canMatchmake(peer))
      return refuse(peer, Operation::JoinRandomRoom, ErrorCode::WrongState, "not ready");
    ServerRoom* room = directory_->findJoinable([&](const ServerRoom& candidate) {
      if (expectedMaxPlayers > 0 && candidate.options.maxPlayers != expectedMaxPlayers)
        return false;
      for (const auto& [key, value] : expected) {
        auto it = candidate.options.customProperties.find(key);
        if (it == candidate.options.customProperties.end() || !(it->second == value)) return false;
      }
      return true;
    });
    if (!room)
      return refuse(peer, Operation::JoinRandomRoom, ErrorCode::NoMatchFound, "no match found");
    addMember(peer, *room, /*created=*/false);
    return Result::Ok;
  }

  Result onRejoin(Peer& peer, Fields& f) {
    const std::string name = f.string(0, Limits::kMaxNameLength);
    const std::int64_t token = f.int64(1);
    if (!f.ok()) return Result::Malformed;
    if (!canMatchmake(peer))
      return refuse(peer, Operation::RejoinRoom, ErrorCode::WrongState, "not ready");
    ServerRoom* room = directory_->find(name);
    if (!room) return refuse(peer, Operation::RejoinRoom, ErrorCode::RoomNotFound, "no such room");
    RoomMember* member = nullptr;
    for (auto& [actor, m] : room->members)
      if (m.rejoinToken == static_cast<std::uint64_t>(token) && m.userId == peer.userId)
        member = &m;
    if (!member)
      return refuse(peer, Operation::RejoinRoom, ErrorCode::NotInactivePlayer, "not a member");
    if (member->active) {
      // The old link has not timed out yet; the new one replaces it.
      auto old = peers_.find(member->connection);
      if (old != peers_.end()) {
        const ConnectionId oldConnection = member->connection;
        deactivate(*room, *member);
        old->second.state = PeerState::Master;
        old->second.room = nullptr;
        transport_.disconnect(oldConnection);
        dropPeer(oldConnection, false);
        room = directory_->find(name);
        member = room ? room->member(member->actorNumber) : nullptr;
        if (!member)
          return refuse(peer, Operation::RejoinRoom, ErrorCode::RoomNotFound, "room gone");
      }
    }
    if (peer.state == PeerState::Lobby) --lobbyPeers_;
    member->active = true;
    member->connection = peer.connection;
    member->nickname = peer.nickname.empty() ? member->nickname : peer.nickname;
    room->activeConnections.push_back(peer.connection);
    room->expiring = false;
    peer.state = PeerState::Room;
    peer.room = room;
    peer.actor = member->actorNumber;
    roomListDirty_ = true;
    ensureMaster(*room, peer.connection);
    sendJoined(peer, *room, *member, /*created=*/false);
    memberMessage(Op::PlayerJoined, *member, /*rejoined=*/true);
    broadcast(*room, Delivery::Reliable, peer.connection);
    return Result::Ok;
  }

  void addMember(Peer& peer, ServerRoom& room, bool created) {
    if (peer.state == PeerState::Lobby) --lobbyPeers_;
    const int actor = room.nextActorNumber++;
    RoomMember& member = room.members[actor];
    member.actorNumber = actor;
    member.nickname = peer.nickname;
    member.userId = peer.userId;
    member.rejoinToken = splitmix(tokenState_) >> 1;  // fits the int64 field
    member.connection = peer.connection;
    room.activeConnections.push_back(peer.connection);
    room.expiring = false;
    peer.state = PeerState::Room;
    peer.room = &room;
    peer.actor = actor;
    if (created) room.masterActor = actor;
    ensureMaster(room, peer.connection);
    roomListDirty_ = true;
    sendJoined(peer, room, member, created);
    memberMessage(Op::PlayerJoined, member, /*rejoined=*/false);
    broadcast(room, Delivery::Reliable, peer.connection);
  }

  // A room whose master is not active gets the active member with the lowest actor number.
  void ensureMaster(ServerRoom& room, ConnectionId except) {
    if (room.isActive(room.masterActor)) return;
    const int previous = room.masterActor;
    for (const auto& [actor, member] : room.members) {
      if (member.active) {
        room.masterActor = actor;
        break;
      }
    }
    if (room.masterActor != previous && room.isActive(room.masterActor)) {
      sendFields(0, Op::MasterClientChanged,
                 {Value(std::int32_t{room.masterActor}), Value(std::int32_t{previous})}, false);
      broadcast(room, Delivery::Reliable, except);
    }
  }

  Value memberValue(const RoomMember& member) const {
    return Value(ValueArray{Value(std::int32_t{member.actorNumber}), Value(member.nickname),
                            Value(member.userId), Value(!member.active),
                            encodeProperties(member.properties)});
  }

  void memberMessage(Op op, const RoomMember& member, bool rejoined) {
    out_.clear();
    writeFieldMessage(out_, op, {memberValue(member), Value(rejoined)});
  }

  void sendJoined(const Peer& peer, const ServerRoom& room, const RoomMember& member,
                  bool created) {
    ValueArray members;
    for (const auto& [actor, m] : room.members) members.push_back(memberValue(m));
    ValueArray owners;
    for (const auto& [view, owner] : room.viewOwners) {
      owners.emplace_back(std::int32_t{view});
      owners.emplace_back(std::int32_t{owner});
    }
    sendFields(peer.connection, Op::JoinedRoom,
               {Value(room.name()), encodeRoomOptions(room.options),
                Value(std::int32_t{member.actorNumber}),
                Value(static_cast<std::int64_t>(member.rejoinToken)),
                Value(std::int32_t{room.masterActor}), Value(room.scene), Value(std::move(members)),
                Value(std::move(owners)), Value(created), Value(now_)});
    // Cached objects first, in creation order, then the call buffer in send order.
    std::vector<const NetworkObjectRecord*> objects;
    objects.reserve(room.objects.size());
    for (const auto& [view, object] : room.objects) objects.push_back(&object);
    std::sort(objects.begin(), objects.end(),
              [](const auto* a, const auto* b) { return a->order < b->order; });
    for (const auto* object : objects) {
      instantiatedMessage(*object);
      send(peer.connection, Delivery::Reliable);
    }
    for (const auto& call : room.bufferedCalls) {
      rpcMessage(call.senderActor, call.serverTime, call.viewId, call.method, call.args);
      send(peer.connection, Delivery::Reliable);
    }
  }

  Result onLeave(Peer& peer, Fields& f) {
    const bool becomeInactive = f.boolean(0);
    if (!f.ok()) return Result::Malformed;
    if (peer.state != PeerState::Room || !peer.room) return Result::Refused;
    leaveRoom(peer, becomeInactive);
    peer.state = PeerState::Master;
    sendFields(peer.connection, Op::LeftRoom, {});
    return Result::Ok;
  }

  void leaveRoom(Peer& peer, bool asInactive) {
    ServerRoom& room = *peer.room;
    RoomMember* member = room.member(peer.actor);
    peer.room = nullptr;
    peer.actor = 0;
    if (!member) return;
    if (asInactive && room.options.playerTtlMs != 0) {
      deactivate(room, *member);
    } else {
      removeMember(room, member->actorNumber);
    }
    afterDeparture(room);
  }

  void deactivate(ServerRoom& room, RoomMember& member) {
    member.active = false;
    member.inactiveSince = now_;
    std::erase(room.activeConnections, member.connection);
    member.connection = 0;
    if (room.options.playerTtlMs > 0)
      expiries_.push({now_ + room.options.playerTtlMs / 1000.0, room.name(), member.actorNumber});
    sendFields(0, Op::PlayerLeft, {Value(std::int32_t{member.actorNumber}), Value(true)}, false);
    broadcast(room, Delivery::Reliable, 0);
    ensureMaster(room, 0);
    roomListDirty_ = true;
  }

  void removeMember(ServerRoom& room, int actor) {
    RoomMember* member = room.member(actor);
    if (!member) return;
    const bool wasActive = member->active;
    if (wasActive) std::erase(room.activeConnections, member->connection);
    room.members.erase(actor);
    if (room.options.cleanupOnLeave) {
      std::vector<int> gone;
      for (const auto& [view, object] : room.objects)
        if (!object.roomObject && object.creatorActor == actor) gone.push_back(view);
      std::sort(gone.begin(), gone.end());
      for (int view : gone) destroyObject(room, view, 0);
      std::erase_if(room.bufferedCalls,
                    [&](const BufferedCall& c) { return c.senderActor == actor; });
    } else {
      // Objects stay; the master client acts for them from now on.
      std::vector<int> orphaned;
      for (const auto& [view, object] : room.objects)
        if (object.ownerActor == actor) orphaned.push_back(view);
      std::sort(orphaned.begin(), orphaned.end());
      for (int view : orphaned) setOwner(room, view, 0);
    }
    sendFields(0, Op::PlayerLeft, {Value(std::int32_t{actor}), Value(false)}, false);
    broadcast(room, Delivery::Reliable, 0);
    ensureMaster(room, 0);
    roomListDirty_ = true;
  }

  // Removes the room at once or arms its empty-room time-to-live.
  void afterDeparture(ServerRoom& room) {
    if (room.activeCount() > 0) return;
    if (room.options.emptyRoomTtlMs <= 0) {
      removeRoom(room.name());
      return;
    }
    room.expiring = true;
    room.expiresAt = now_ + room.options.emptyRoomTtlMs / 1000.0;
    expiries_.push({room.expiresAt, room.name(), 0});
  }

  void removeRoom(const std::string& name) {
    const std::string copy = name;  // name may live in the room
    directory_->remove(copy);
    roomListDirty_ = true;
  }

  void expire() {
    while (!expiries_.empty() && expiries_.top().at <= now_) {
      Expiry expiry = expiries_.top();
      expiries_.pop();
      ServerRoom* room = directory_->find(expiry.room);
      if (!room) continue;
      if (expiry.actor == 0) {
        if (room->expiring && room->expiresAt <= now_ && room->activeCount() == 0)
          removeRoom(expiry.room);
        continue;
      }
      RoomMember* member = room->member(expiry.actor);
      if (!member || member->active || room->options.playerTtlMs <= 0) continue;
      if (member->inactiveSince + room->options.playerTtlMs / 1000.0 > now_) continue;
      removeMember(*room, expiry.actor);
    }
  }

  // ---------------------------------------------------------------- room state

  // The peer's room, or nullptr (the message is then refused).
  ServerRoom* roomOf(const Peer& peer) const {
    return peer.state == PeerState::Room ? peer.room : nullptr;
  }

  static bool expectationsHold(const Properties& current, const Properties& expected) {
    for (const auto& [key, value] : expected) {
      auto it = current.find(key);
      if (value.isNull() ? it != current.end() : (it == current.end() || !(it->second == value)))
        return false;
    }
    return true;
  }

  static bool withinBudget(const Properties& table, std::size_t maxBytes) {
    if (table.size() > Limits::kMaxPropertiesPerTable) return false;
    std::vector<std::uint8_t> encoded;
    Writer(encoded).properties(table);
    return encoded.size() <= maxBytes;
  }

  static bool applyChanges(Properties& target, const Properties& changes, std::size_t maxBytes) {
    for (const auto& [key, value] : changes) {
      if (value.isNull()) {
        target.erase(key);
      } else {
        target.insert_or_assign(key, value);
      }
    }
    return withinBudget(target, maxBytes);
  }

  Result onSetRoomProperties(Peer& peer, Fields& f) {
    Properties changes, expected;
    bool hasExpected = false;
    if (!decodeProperties(f.at(0), changes) ||
        !optionalProperties(f.at(1), expected, hasExpected) || !f.ok())
      return Result::Malformed;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    // Any member may change room properties: the game's shared flags are written by whoever
    // acted.
    if (hasExpected && !expectationsHold(room->options.customProperties, expected))
      return refuse(peer, Operation::SetRoomProperties, ErrorCode::ExpectedValueMismatch,
                    "expected values differ");
    Properties updated = room->options.customProperties;
    if (!applyChanges(updated, changes, Limits::kMaxRoomPropertyBytes))
      return refuse(peer, Operation::SetRoomProperties, ErrorCode::LimitExceeded,
                    "too many or too big");
    room->options.customProperties = std::move(updated);
    for (const auto& key : room->options.lobbyProperties)
      if (changes.count(key)) roomListDirty_ = true;
    sendFields(0, Op::RoomPropertiesChanged,
               {Value(std::int32_t{peer.actor}), encodeProperties(changes)}, false);
    broadcast(*room, Delivery::Reliable, 0);
    return Result::Ok;
  }

  Result onSetPlayerProperties(Peer& peer, Fields& f) {
    const std::int32_t target = f.int32(0);
    Properties changes, expected;
    bool hasExpected = false;
    if (!f.ok() || !decodeProperties(f.at(1), changes) ||
        !optionalProperties(f.at(2), expected, hasExpected) || !f.ok())
      return Result::Malformed;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    if (target != peer.actor)
      return refuse(peer, Operation::SetPlayerProperties, ErrorCode::NotAllowed,
                    "only your own player");
    RoomMember* member = room->member(peer.actor);
    if (!member) return Result::Refused;
    if (hasExpected && !expectationsHold(member->properties, expected))
      return refuse(peer, Operation::SetPlayerProperties, ErrorCode::ExpectedValueMismatch,
                    "expected values differ");
    Properties updated = member->properties;
    if (!applyChanges(updated, changes, Limits::kMaxPlayerPropertyBytes))
      return refuse(peer, Operation::SetPlayerProperties, ErrorCode::LimitExceeded,
                    "too many or too big");
    member->properties = std::move(updated);
    sendFields(0, Op::PlayerPropertiesChanged,
               {Value(std::int32_t{peer.actor}), Value(std::int32_t{peer.actor}),
                encodeProperties(changes)},
               false);
    broadcast(*room, Delivery::Reliable, 0);
    return Result::Ok;
  }

  Result onSetRoomFlags(Peer& peer, Fields& f) {
    const Value& open = f.at(0);
    const Value& visible = f.at(1);
    if (!f.ok() || !(open.isNull() || open.is<bool>()) || !(visible.isNull() || visible.is<bool>()))
      return Result::Malformed;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    // Any member may close or hide the room.
    if (open.is<bool>()) room->options.isOpen = open.asBool();
    if (visible.is<bool>()) room->options.isVisible = visible.asBool();
    directory_->joinabilityChanged(*room);
    roomListDirty_ = true;
    sendFields(0, Op::RoomFlagsChanged,
               {Value(room->options.isOpen), Value(room->options.isVisible)}, false);
    broadcast(*room, Delivery::Reliable, 0);
    return Result::Ok;
  }

  Result onSetMaster(Peer& peer, Fields& f) {
    const std::int32_t newMaster = f.int32(0);
    const std::int32_t expectedMaster = f.int32(1);
    if (!f.ok()) return Result::Malformed;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    // Any member may ask, but only against the master it believes current.
    if (expectedMaster != room->masterActor)
      return refuse(peer, Operation::SetMasterClient, ErrorCode::ExpectedValueMismatch,
                    "master changed meanwhile");
    if (!room->isActive(newMaster))
      return refuse(peer, Operation::SetMasterClient, ErrorCode::InvalidRequest, "not active");
    if (newMaster == room->masterActor) return Result::Ok;
    const int previous = room->masterActor;
    room->masterActor = newMaster;
    sendFields(0, Op::MasterClientChanged,
               {Value(std::int32_t{newMaster}), Value(std::int32_t{previous})}, false);
    broadcast(*room, Delivery::Reliable, 0);
    return Result::Ok;
  }

  Result onLoadScene(Peer& peer, Fields& f) {
    std::string scene = f.string(0, Limits::kMaxTemplateLength);
    if (!f.ok()) return Result::Malformed;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    if (peer.actor != room->masterActor)
      return refuse(peer, Operation::LoadScene, ErrorCode::NotAllowed, "master client only");
    room->scene = std::move(scene);
    sendFields(0, Op::SceneChanged, {Value(room->scene)}, false);
    broadcast(*room, Delivery::Reliable, peer.connection);
    return Result::Ok;
  }

  // ---------------------------------------------------------------- calls and events

  void rpcMessage(int sender, double serverTime, int viewId, std::string_view method,
                  std::span<const std::uint8_t> args) {
    out_.clear();
    Writer w(out_);
    w.u8(kProtocolVersion);
    w.u8(static_cast<std::uint8_t>(Op::RpcCall));
    w.svarint(sender);
    w.f64(serverTime);
    w.svarint(viewId);
    w.string(method);
    w.raw(args);
  }

  Result onRpc(Peer& peer, Reader& reader) {
    const std::int64_t viewId = reader.svarint();
    const std::uint8_t targetByte = reader.u8();
    const std::int32_t targetActor = reader.i32();
    const std::string_view method = reader.string(Limits::kMaxMethodLength);
    const auto args = reader.skipValue();
    if (!reader.ok() || !reader.atEnd() || !validViewId(viewId) || targetByte >= kRpcTargetCount ||
        method.empty() || args.empty() || args[0] != static_cast<std::uint8_t>(ValueType::Array))
      return Result::Malformed;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    const auto target = static_cast<RpcTarget>(targetByte);
    const int view = static_cast<int>(viewId);
    if (isBuffered(target)) {
      if (room->bufferedCalls.size() >= Limits::kMaxBufferedCallsPerRoom)
        return refuse(peer, Operation::Rpc, ErrorCode::LimitExceeded, "call buffer full");
      room->bufferedCalls.push_back({view, peer.actor, std::string(method), now_,
                                     std::vector<std::uint8_t>(args.begin(), args.end())});
    }
    rpcMessage(peer.actor, now_, view, method, args);
    switch (target) {
      case RpcTarget::All:
      case RpcTarget::Others:
      case RpcTarget::AllBuffered:
      case RpcTarget::OthersBuffered:
        broadcast(*room, Delivery::Reliable, peer.connection);
        break;
      case RpcTarget::AllViaServer:
        broadcast(*room, Delivery::Reliable, 0);
        break;
      case RpcTarget::MasterClient:
        if (room->masterActor != peer.actor) sendToActor(*room, room->masterActor);
        break;
      case RpcTarget::Player:
        if (!room->isActive(targetActor)) return Result::Refused;
        if (targetActor != peer.actor) sendToActor(*room, targetActor);
        break;
    }
    return Result::Ok;
  }

  Result onRemoveBuffered(Peer& peer, Fields& f) {
    const std::int32_t viewId = f.int32(0);
    const std::string method = f.string(1, Limits::kMaxMethodLength);
    if (!f.ok() || !validViewId(viewId)) return Result::Malformed;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    // The owner, the master client, and for room objects any member (the game replaces the
    // buffered calls of shared items from whichever peer acted).
    if (room->ownerOf(viewId) != peer.actor && room->masterActor != peer.actor &&
        !room->isRoomView(viewId))
      return refuse(peer, Operation::RemoveBufferedRpcs, ErrorCode::NotAllowed, "not yours");
    std::erase_if(room->bufferedCalls, [&](const BufferedCall& call) {
      return call.viewId == viewId && (method.empty() || call.method == method);
    });
    return Result::Ok;
  }

  Result onRaiseEvent(Peer& peer, Reader& reader) {
    const std::uint8_t code = reader.u8();
    const std::uint8_t receivers = reader.u8();
    const std::uint8_t reliable = reader.u8();
    const std::uint64_t targetCount = reader.varint();
    if (!reader.ok() || receivers > 2 || reliable > 1 || targetCount > Limits::kMaxTargetActors)
      return Result::Malformed;
    std::int32_t targets[Limits::kMaxTargetActors];
    for (std::uint64_t i = 0; i < targetCount; ++i) targets[i] = reader.i32();
    const auto payload = reader.skipValue();
    if (!reader.ok() || !reader.atEnd()) return Result::Malformed;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    out_.clear();
    Writer w(out_);
    w.u8(kProtocolVersion);
    w.u8(static_cast<std::uint8_t>(Op::Event));
    w.svarint(peer.actor);
    w.u8(code);
    w.raw(payload);
    const Delivery delivery = reliable ? Delivery::Reliable : Delivery::Unreliable;
    if (targetCount > 0) {
      for (std::uint64_t i = 0; i < targetCount; ++i) sendToActor(*room, targets[i], delivery);
    } else if (receivers == static_cast<std::uint8_t>(ReceiverGroup::MasterClient)) {
      sendToActor(*room, room->masterActor, delivery);
    } else {
      const bool includeSender = receivers == static_cast<std::uint8_t>(ReceiverGroup::All);
      broadcast(*room, delivery, includeSender ? 0 : peer.connection);
    }
    return Result::Ok;
  }

  // ---------------------------------------------------------------- objects and ownership

  void instantiatedMessage(const NetworkObjectRecord& o) {
    out_.clear();
    writeFieldMessage(out_, Op::Instantiated,
                      {Value(std::int32_t{o.viewId}), Value(o.templateName), Value(o.position),
                       Value(o.rotation), o.data, Value(std::int32_t{o.creatorActor}),
                       Value(std::int32_t{o.ownerActor}), Value(o.roomObject)});
  }

  Result onInstantiate(Peer& peer, Fields& f) {
    NetworkObjectRecord o;
    o.viewId = f.int32(0);
    o.templateName = f.string(1, Limits::kMaxTemplateLength);
    const auto* position = f.at(2).get<Vector3>();
    const auto* rotation = f.at(3).get<Quaternion>();
    o.data = f.at(4);
    o.roomObject = f.boolean(5);
    if (!f.ok() || !position || !rotation || o.templateName.empty() || !validViewId(o.viewId))
      return Result::Malformed;
    o.position = *position;
    o.rotation = *rotation;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    const int range = o.viewId / Limits::kViewsPerActor;
    const bool idFits =
        o.viewId % Limits::kViewsPerActor != 0 &&
        (o.roomObject ? range == 0 && peer.actor == room->masterActor : range == peer.actor);
    if (!idFits || room->objects.count(o.viewId))
      return refuse(peer, Operation::Instantiate, ErrorCode::ViewIdInvalid, "view id not yours");
    if (room->objects.size() >= Limits::kMaxObjectsPerRoom)
      return refuse(peer, Operation::Instantiate, ErrorCode::LimitExceeded, "too many objects");
    o.creatorActor = peer.actor;
    o.ownerActor = o.roomObject ? 0 : peer.actor;
    o.order = room->nextObjectOrder++;
    room->viewOwners.erase(o.viewId);
    auto& stored = room->objects[o.viewId] = std::move(o);
    instantiatedMessage(stored);
    broadcast(*room, Delivery::Reliable, peer.connection);
    return Result::Ok;
  }

  // Whether actor may destroy the view, move its owner, or send its state.
  bool controls(const ServerRoom& room, int actor, int viewId) const {
    const int owner = room.ownerOf(viewId);
    if (owner == actor) return true;
    // The master client acts for the room and for owners who are gone.
    return actor == room.masterActor && (owner == 0 || !room.isActive(owner));
  }

  void destroyObject(ServerRoom& room, int viewId, ConnectionId except) {
    room.objects.erase(viewId);
    room.viewOwners.erase(viewId);
    std::erase_if(room.bufferedCalls, [&](const BufferedCall& c) { return c.viewId == viewId; });
    sendFields(0, Op::Destroyed, {Value(std::int32_t{viewId})}, false);
    broadcast(room, Delivery::Reliable, except);
  }

  Result onDestroy(Peer& peer, Fields& f) {
    const std::int32_t viewId = f.int32(0);
    if (!f.ok() || !validViewId(viewId)) return Result::Malformed;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    auto it = room->objects.find(viewId);
    if (it == room->objects.end())
      return refuse(peer, Operation::Destroy, ErrorCode::ViewIdInvalid, "no such object");
    const bool roomMasterActs = peer.actor == room->masterActor && it->second.roomObject;
    if (!controls(*room, peer.actor, viewId) && !roomMasterActs)
      return refuse(peer, Operation::Destroy, ErrorCode::NotAllowed, "not yours");
    destroyObject(*room, viewId, peer.connection);
    return Result::Ok;
  }

  void setOwner(ServerRoom& room, int viewId, int newOwner) {
    const int previous = room.ownerOf(viewId);
    if (auto it = room.objects.find(viewId); it != room.objects.end()) {
      it->second.ownerActor = newOwner;
    } else if (newOwner == viewId / Limits::kViewsPerActor) {
      room.viewOwners.erase(viewId);
    } else {
      room.viewOwners[viewId] = newOwner;
    }
    sendFields(
        0, Op::OwnershipChanged,
        {Value(std::int32_t{viewId}), Value(std::int32_t{previous}), Value(std::int32_t{newOwner})},
        false);
    broadcast(room, Delivery::Reliable, 0);
  }

  Result onTransfer(Peer& peer, Fields& f) {
    const std::int32_t viewId = f.int32(0);
    const std::int32_t newOwner = f.int32(1);
    if (!f.ok() || !validViewId(viewId) || newOwner < 0) return Result::Malformed;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    const int owner = room->ownerOf(viewId);
    auto object = room->objects.find(viewId);
    const int creator = object != room->objects.end() ? object->second.creatorActor
                                                      : viewId / Limits::kViewsPerActor;
    const bool allowed = controls(*room, peer.actor, viewId) ||
                         (peer.actor == room->masterActor && room->isRoomView(viewId)) ||
                         (owner == 0 && creator == peer.actor);
    if (!allowed || (newOwner != 0 && !room->member(newOwner))) {
      sendFields(peer.connection, Op::OwnershipFailed,
                 {Value(std::int32_t{viewId}), Value(std::int32_t{newOwner})});
      return Result::Refused;
    }
    setOwner(*room, viewId, newOwner);
    return Result::Ok;
  }

  Result onRequestOwnership(Peer& peer, Fields& f) {
    const std::int32_t viewId = f.int32(0);
    if (!f.ok() || !validViewId(viewId)) return Result::Malformed;
    ServerRoom* room = roomOf(peer);
    if (!room) return Result::Refused;
    int owner = room->ownerOf(viewId);
    if (owner == 0 || !room->isActive(owner)) owner = room->masterActor;
    sendFields(0, Op::OwnershipRequested,
               {Value(std::int32_t{viewId}), Value(std::int32_t{peer.actor})}, false);
    sendToActor(*room, owner);
    return Result::Ok;
  }

  Result onSerialize(Peer& peer, Reader& reader) {
    const std::uint64_t sequence = reader.varint();
    const std::uint64_t count = reader.varint();
    if (!reader.ok() || count == 0 || count > Limits::kMaxViewsPerSerialize)
      return Result::Malformed;
    const std::size_t bodyStart = reader.position();
    ServerRoom* room = roomOf(peer);
    bool allowed = room != nullptr;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::int64_t viewId = reader.svarint();
      const auto state = reader.skipValue();
      if (!reader.ok() || !validViewId(viewId) || state.empty() ||
          state[0] != static_cast<std::uint8_t>(ValueType::Array))
        return Result::Malformed;
      if (allowed && !controls(*room, peer.actor, static_cast<int>(viewId))) allowed = false;
    }
    if (!reader.atEnd()) return Result::Malformed;
    if (!allowed) return Result::Refused;
    out_.clear();
    Writer w(out_);
    w.u8(kProtocolVersion);
    w.u8(static_cast<std::uint8_t>(Op::Serialized));
    w.svarint(peer.actor);
    w.f64(now_);
    w.varint(sequence);
    w.varint(count);
    // The views and states were checked above; they travel on as they came.
    w.raw(reader.consumedSince(bodyStart));
    broadcast(*room, Delivery::Unreliable, peer.connection);
    return Result::Ok;
  }

  // ---------------------------------------------------------------- sending

  void sendFields(ConnectionId connection, Op op, const ValueArray& fields, bool sendNow = true) {
    out_.clear();
    writeFieldMessage(out_, op, fields);
    if (sendNow) send(connection, Delivery::Reliable);
  }

  void send(ConnectionId connection, Delivery delivery) {
    ++stats_.messagesOut;
    stats_.bytesOut += out_.size();
    transport_.send(connection, out_, delivery);
  }

  void sendToActor(const ServerRoom& room, int actor, Delivery delivery = Delivery::Reliable) {
    const RoomMember* member = room.member(actor);
    if (member && member->active) send(member->connection, delivery);
  }

  void broadcast(const ServerRoom& room, Delivery delivery, ConnectionId except) {
    for (ConnectionId connection : room.activeConnections)
      if (connection != except) send(connection, delivery);
  }

  ServerTransport& transport_;
  RelayConfig config_;
  std::unique_ptr<RoomDirectory> directory_;
  std::unordered_map<ConnectionId, Peer> peers_;
  std::priority_queue<Expiry, std::vector<Expiry>, std::greater<>> expiries_;
  std::vector<TransportEvent> events_;
  std::vector<std::uint8_t> out_;
  RelayStats stats_;
  std::uint64_t tokenState_ = 0;
  std::uint64_t nextRoomNumber_ = 1;
  int authenticatedPeers_ = 0;
  int lobbyPeers_ = 0;
  bool roomListDirty_ = true;
  double now_ = 0;
  double nextRoomListAt_ = 0;
  double nextTimeoutCheck_ = 0;
};

RelayCore::RelayCore(ServerTransport& transport, RelayConfig config,
                     std::unique_ptr<RoomDirectory> directory)
    : impl_(std::make_unique<Impl>(transport, std::move(config), std::move(directory))) {}

RelayCore::~RelayCore() = default;

void RelayCore::tick(double nowSeconds) {
  impl_->tick(nowSeconds);
}
void RelayCore::handle(const TransportEvent& event) {
  impl_->handle(event);
}
RelayStats RelayCore::stats() const {
  return impl_->stats();
}
const RelayConfig& RelayCore::config() const {
  return impl_->config();
}
RoomDirectory& RelayCore::directory() {
  return impl_->directory();
}
double RelayCore::now() const {
  return impl_->now();
}

}  // namespace kh::relay
