#include "relay/room/relay_core.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <unordered_map>

#include "relay/directory/memory_room_directory.h"
#include "relay/wire/messages.h"

namespace kh::relay {

namespace {

using Limits = ProtocolLimits;

// Within what every transport carries, with room to spare.
constexpr std::size_t kMaxRoomListBytes = 128 * 1024;

// Malformed is counted without an answer. Refused is counted too, and where the request names an
// operation the peer is usually told the reason.
enum class Result { Ok, Malformed, Refused };

// The configured key comes first, then one derived from a nonzero tokenSeed, else fresh words from
// random_device. Each 32-bit word fills four bytes, lowest first: 0x11223344 becomes 44 33 22 11.
// The inner loop writes four bytes without a bound check, so the key size must stay a multiple of
// four.
SecretKey keyOf(const RelayConfig& config) {
  if (config.secret != SecretKey{}) return config.secret;
  if (config.tokenSeed != 0) return SecretRandom::keyFromSeed(config.tokenSeed);
  SecretKey key{};
  std::random_device entropy;
  for (std::size_t i = 0; i < key.size(); i += 4) {
    const std::uint32_t word = entropy();
    for (std::size_t b = 0; b < 4; ++b) key[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return key;
}

// A name of 64 secret bits, so that a room made by the server is found only by those told.
std::string secretName(const char* prefix, std::uint64_t bits) {
  // Prefix room- and bits 0xab give room-00000000000000ab: 16 padded digits, 21 characters and the
  // terminator. A prefix longer than 15 characters would not fit the 32 bytes, and the last digits
  // would be cut off.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%016llx", prefix, static_cast<unsigned long long>(bits));
  return buffer;
}

bool validViewId(std::int64_t viewId) {
  // The upper bound lets callers narrow the id to int afterwards, as onRpc and onSerialize do with
  // a cast. Zero and negative ids name no view.
  return viewId > 0 && viewId <= INT32_MAX;
}

// Values the options must hold beyond their types.
bool validOptions(const RoomOptions& o) {
  // playerTtlMs is not tested here: a negative one passes and keeps inactive players without a
  // timer, see deactivate. maxPlayers 0 passes too and takes the relay's own limit in create.
  return o.maxPlayers >= 0 && o.maxPlayers <= 0xffff && o.emptyRoomTtlMs >= 0;
}

MemberRecord recordOf(const RoomMember& member) {
  // Positional initialisation, so the order must match the fields of MemberRecord. The fourth
  // value is the inactive flag, hence the negation. The rejoin token is left out because this
  // record goes to other members too.
  return {member.actorNumber, member.nickname, member.userId, !member.active, member.properties};
}

}  // namespace

class RelayCore::Impl {
 public:
  Impl(ServerTransport& transport, RelayConfig config, std::unique_ptr<RoomDirectory> directory)
      : transport_(transport),
        config_(std::move(config)),
        directory_(std::move(directory)),
        secrets_(keyOf(config_)) {
    if (!directory_) directory_ = std::make_unique<MemoryRoomDirectory>();
    out_.reserve(1024);
  }

  void tick(double now) {
    now_ = std::max(now_, now);
    directory_->tick(now_, lobbyPeers_ > 0);
    events_.clear();
    transport_.poll(events_);
    for (const auto& event : events_) handleEvent(event);
    expire();
    if (config_.peerTimeoutSeconds > 0 && now_ >= nextTimeoutCheck_) {
      nextTimeoutCheck_ = now_ + 1.0;
      dropSilentPeers();
    }
    if (directory_->version() != listedVersion_) {
      listedVersion_ = directory_->version();  // other relays' rooms came or changed
      roomListDirty_ = true;
    }
    if (roomListDirty_ && now_ >= nextRoomListAt_) {
      nextRoomListAt_ = now_ + config_.roomListInterval;
      roomListDirty_ = false;
      if (lobbyPeers_ > 0) broadcastRoomList();
    }
    dropOverloaded();
    transport_.flush();
  }

  // Takes a single event outside a poll. It works with the time of the last tick and leaves the
  // timers, the room list and the final flush to the next one.
  void handle(const TransportEvent& event) {
    handleEvent(event);
    dropOverloaded();
  }

  void handleEvent(const TransportEvent& event) {
    switch (event.kind) {
      case TransportEvent::Kind::Connected: {
        // Dropping first lets the old peer leave its room and give back its user id and its share
        // of the counters before the entry is overwritten.
        if (peers_.count(event.connection)) dropPeer(event.connection, true);  // a stale one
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
    s.rooms = rooms_.size();
    s.peers = peers_.size();
    s.limits = config_.limits;
    for (const auto& [name, room] : rooms_) {
      s.members += room->members.size();
      s.bufferedCalls += room->bufferedCalls.size();
      s.objects += room->objects.size();
      s.viewOwners += room->viewOwners.size();
    }
    s.retainedBytes = retainedBytes_;
    s.expiries = expiries_.size();
    return s;
  }

  const RelayConfig& config() const { return config_; }
  RoomDirectory& directory() { return *directory_; }
  void forEachRoom(const std::function<void(const ServerRoom&)>& visit) const {
    for (const auto& [name, room] : rooms_) visit(*room);
  }
  double now() const { return now_; }

 private:
  // A peer starts in AwaitingHello and reaches Master with its hello. From there it can enter the
  // lobby or a room, a room also straight from the lobby, and leaving on request brings it back to
  // Master. lobbyPeers_ and authenticatedPeers_ follow these states, so code that changes a state
  // has to adjust them.
  enum class PeerState { AwaitingHello, Master, Lobby, Room };

  // What the core has handed the transport for one peer and cannot yet assume gone: the
  // transports keep their own queues out of sight, so the core keeps this account of them. It
  // drains at the speed every peer's link is assumed to have.
  struct SendAccount {
    double queued = 0;        // bytes
    double at = 0;            // core clock of the last update
    bool overloaded = false;  // past its budget: the peer is dropped at the end of the step
  };

  // room is borrowed from the directory. It stays valid while this peer is an active member,
  // because a room is removed only when it has no active member left.
  struct Peer {
    ConnectionId connection = 0;
    PeerState state = PeerState::AwaitingHello;
    std::string userId;         // held by no other connected peer
    std::string claimedUserId;  // as its hello named it, when another peer held that one
    std::string nickname;
    ServerRoom* room = nullptr;
    int actor = 0;
    double lastHeard = 0;
    SendAccount sent;
    int rejoinAttempts = 0;  // within the window that began at rejoinWindowStart
    double rejoinWindowStart = 0;
  };

  // What a time-to-live removes when it ends.
  struct ExpiryTarget {
    // The name and not a pointer, so that expire() can find out whether the room still exists.
    std::string room;
    int actor = 0;  // 0: the room itself
  };

  // ---------------------------------------------------------------- receiving

  void receive(const TransportEvent& event) {
    // Counted before the checks, so the totals include messages that are then dropped.
    ++stats_.messagesIn;
    stats_.bytesIn += event.payload.size();
    auto it = peers_.find(event.connection);
    if (it == peers_.end()) {
      ++stats_.droppedMalformed;
      return;
    }
    Peer& peer = it->second;
    // Whatever arrives is a sign of life, malformed bytes included. Both the silence timeout and
    // masterQuiet read this time.
    peer.lastHeard = now_;
    if (event.payload.size() > Limits::kMaxMessageBytes) {
      ++stats_.droppedMalformed;
      return;
    }
    // The reader works on event.payload in place, so the event has to outlive the handler.
    Reader reader(event.payload);
    Op op{};
    if (!readHeader(reader, op)) {
      ++stats_.droppedMalformed;
      return;
    }
    // A refused hello erases the peer, so after this call only the result may be used.
    const Result result = dispatch(peer, op, reader);
    if (result == Result::Malformed) ++stats_.droppedMalformed;
    if (result == Result::Refused) ++stats_.refused;
  }

  // Decodes the body as M and hands it to the handler. A request over a limit of the protocol
  // is answered as refused; bytes that are not the message are dropped.
  template <class M, class H>
  Result with(Peer& peer, Op op, Reader& reader, H handler) {
    // M selects both the decoder and the parameter type of the handler, so pairing a message with
    // the wrong handler does not compile.
    M message;
    switch (decode(reader, message)) {
      case DecodeResult::Ok:
        return (this->*handler)(peer, message);
      case DecodeResult::Invalid:
        return refuse(peer, op, ErrorCode::InvalidRequest, "over a limit of the protocol");
      case DecodeResult::Malformed:
        break;
    }
    return Result::Malformed;
  }

  Result dispatch(Peer& peer, Op op, Reader& reader) {
    using namespace msg;
    // These kinds skip the hello check below. Ping is answered in every state. Rpc, RaiseEvent and
    // Serialize refuse by themselves, because roomOf gives nullptr for a peer without a room.
    // Hello is the way out of AwaitingHello.
    switch (op) {
      case Op::Ping:
        return with<Ping>(peer, op, reader, &Impl::onPing);
      case Op::Rpc:
        return with<Rpc>(peer, op, reader, &Impl::onRpc);
      case Op::RaiseEvent:
        return with<RaiseEvent>(peer, op, reader, &Impl::onRaiseEvent);
      case Op::Serialize:
        return with<Serialize>(peer, op, reader, &Impl::onSerialize);
      case Op::Hello:
        return hello(peer, reader);
      default:
        break;
    }
    if (peer.state == PeerState::AwaitingHello) {
      // Nothing but the hello is taken before the hello.
      const auto body = reader.skipValue();
      // Even a refusal needs a well-formed body: one complete Array value with nothing after it.
      // Other bytes count as malformed and get no answer.
      if (!reader.ok() || !reader.atEnd() || body.empty() ||
          body[0] != static_cast<std::uint8_t>(ValueType::Array))
        return Result::Malformed;
      return refuse(peer, op, ErrorCode::WrongState, "hello first");
    }
    switch (op) {
      case Op::JoinLobby:
        return with<JoinLobby>(peer, op, reader, &Impl::onJoinLobby);
      case Op::LeaveLobby:
        return with<LeaveLobby>(peer, op, reader, &Impl::onLeaveLobby);
      case Op::CreateRoom:
        return with<CreateRoom>(peer, op, reader, &Impl::onCreateRoom);
      case Op::JoinRoom:
        return with<JoinRoom>(peer, op, reader, &Impl::onJoin);
      case Op::JoinRandomRoom:
        return with<JoinRandomRoom>(peer, op, reader, &Impl::onJoinRandom);
      case Op::JoinOrCreateRoom:
        return with<JoinOrCreateRoom>(peer, op, reader, &Impl::onJoinOrCreateRoom);
      case Op::JoinRandomOrCreateRoom:
        return with<JoinRandomOrCreateRoom>(peer, op, reader, &Impl::onJoinRandomOrCreate);
      case Op::RejoinRoom:
        return with<RejoinRoom>(peer, op, reader, &Impl::onRejoin);
      case Op::LeaveRoom:
        return with<LeaveRoom>(peer, op, reader, &Impl::onLeave);
      case Op::SetRoomProperties:
        return with<SetRoomProperties>(peer, op, reader, &Impl::onSetRoomProperties);
      case Op::SetPlayerProperties:
        return with<SetPlayerProperties>(peer, op, reader, &Impl::onSetPlayerProperties);
      case Op::SetRoomFlags:
        return with<SetRoomFlags>(peer, op, reader, &Impl::onSetRoomFlags);
      case Op::SetMasterClient:
        return with<SetMasterClient>(peer, op, reader, &Impl::onSetMaster);
      case Op::RemoveBufferedRpcs:
        return with<RemoveBufferedRpcs>(peer, op, reader, &Impl::onRemoveBuffered);
      case Op::Instantiate:
        return with<Instantiate>(peer, op, reader, &Impl::onInstantiate);
      case Op::Destroy:
        return with<Destroy>(peer, op, reader, &Impl::onDestroy);
      case Op::TransferOwnership:
        return with<TransferOwnership>(peer, op, reader, &Impl::onTransfer);
      case Op::RequestOwnership:
        return with<RequestOwnership>(peer, op, reader, &Impl::onRequestOwnership);
      case Op::LoadScene:
        return with<LoadScene>(peer, op, reader, &Impl::onLoadScene);
      default:
        return Result::Malformed;
    }
  }

  // ---------------------------------------------------------------- connection

  Result hello(Peer& peer, Reader& reader) {
    msg::Hello m;
    const DecodeResult decoded = decode(reader, m);
    if (decoded == DecodeResult::Malformed) return Result::Malformed;
    // A second hello names no operation to answer; it is counted.
    if (peer.state != PeerState::AwaitingHello) return Result::Refused;
    // Fields over their limits can match nothing the server serves.
    if (decoded == DecodeResult::Invalid) {
      // A region that is too long gets the same cause as a wrong region in onHello; other fields
      // over their limits are reported like a wrong application id.
      return refuseHello(peer, m.region.size() > Limits::kMaxAppFieldLength
                                   ? DisconnectCause::InvalidRegion
                                   : DisconnectCause::InvalidAuthentication);
    }
    return onHello(peer, m);
  }

  // Tells the peer why and closes its connection.
  Result refuseHello(Peer& peer, DisconnectCause cause) {
    msg::Refused answer;
    answer.cause = static_cast<std::int32_t>(cause);
    sendMessage(peer.connection, answer);
    // Copied first because the erase below destroys peer. Before its hello a peer has no room, no
    // user id and no share in the counters, so a plain erase is enough and dropPeer is not needed.
    const ConnectionId connection = peer.connection;
    close(connection);
    peers_.erase(connection);
    return Result::Refused;
  }

  Result onHello(Peer& peer, msg::Hello& m) {
    // The first failing check names the cause. An empty region accepts whatever this server has,
    // and maxUsers 0 sets no cap. With maxUsers 100 and 100 peers past their hello, the next hello
    // is refused; connections still waiting for theirs do not count.
    DisconnectCause refusal = DisconnectCause::None;
    if (m.appId != config_.appId || m.appVersion != config_.appVersion) {
      refusal = DisconnectCause::InvalidAuthentication;
    } else if (!m.region.empty() && m.region != config_.region) {
      refusal = DisconnectCause::InvalidRegion;
    } else if (config_.maxUsers > 0 && authenticatedPeers_ >= config_.maxUsers) {
      refusal = DisconnectCause::MaxUsersReached;
    }
    if (refusal != DisconnectCause::None) return refuseHello(peer, refusal);
    // A user id names one connected peer. A second hello with one in use gets an id of its
    // own; it may still rejoin the first one's player with that player's token.
    if (!m.userId.empty() && userIds_.count(m.userId)) {
      peer.claimedUserId = std::move(m.userId);
      // A moved-from string has no specified content, so it is cleared for the loop below to make
      // up a new id.
      m.userId.clear();
    }
    while (m.userId.empty() || userIds_.count(m.userId))
      m.userId = secretName("u", secrets_.next());
    peer.userId = std::move(m.userId);
    // Written together with peer.userId; releaseUserId is the counterpart that removes the entry.
    userIds_.emplace(peer.userId, peer.connection);
    peer.nickname = std::move(m.nickname);
    peer.state = PeerState::Master;
    ++authenticatedPeers_;
    msg::Welcome welcome;
    welcome.userId = peer.userId;
    welcome.region = config_.region;
    welcome.serverTime = now_;
    welcome.serializationRate = config_.serializationRate;
    sendMessage(peer.connection, welcome);
    return Result::Ok;
  }

  Result onPing(Peer& peer, msg::Ping& m) {
    // Echoes the client's own time beside the server's, from which the client can work out the
    // round trip and the clock offset. It needs neither a hello nor a room.
    out_.clear();
    encodeTo(out_, msg::Pong{m.clientTime, now_});
    send(peer.connection, Delivery::Unreliable);
    return Result::Ok;
  }

  void dropSilentPeers() {
    // The ids are collected first because dropPeer erases from peers_, which would invalidate the
    // iterator of this loop.
    std::vector<ConnectionId> silent;
    for (const auto& [id, peer] : peers_)
      if (now_ - peer.lastHeard > config_.peerTimeoutSeconds) silent.push_back(id);
    for (ConnectionId id : silent) {
      close(id);
      dropPeer(id, true);
    }
  }

  // Undoes what the peer's state has added: its place in the room, the lobby count, the count of
  // peers past their hello and its user id. asInactive keeps the player for a rejoin if the room's
  // playerTtlMs is not 0. An unknown connection is ignored, so a Disconnected event that arrives
  // after the relay itself closed the link has no effect.
  void dropPeer(ConnectionId connection, bool asInactive) {
    auto it = peers_.find(connection);
    if (it == peers_.end()) return;
    Peer& peer = it->second;
    if (peer.state == PeerState::Room && peer.room) leaveRoom(peer, asInactive);
    if (peer.state == PeerState::Lobby) --lobbyPeers_;
    if (peer.state != PeerState::AwaitingHello) --authenticatedPeers_;
    releaseUserId(peer);
    peers_.erase(it);
  }

  void releaseUserId(const Peer& peer) {
    auto held = userIds_.find(peer.userId);
    // The connection is compared so that a peer can free its own entry and no other.
    if (held != userIds_.end() && held->second == peer.connection) userIds_.erase(held);
  }

  // ---------------------------------------------------------------- lobby

  Result onJoinLobby(Peer& peer, msg::JoinLobby&) {
    if (peer.state != PeerState::Master)
      return refuse(peer, Operation::JoinLobby, ErrorCode::WrongState, "not on the master");
    peer.state = PeerState::Lobby;
    ++lobbyPeers_;
    sendMessage(peer.connection, msg::LobbyJoined{});
    // The newcomer gets the list now, outside the interval; later changes reach it through
    // broadcastRoomList.
    buildRoomList();
    send(peer.connection, Delivery::Reliable);
    return Result::Ok;
  }

  Result onLeaveLobby(Peer& peer, msg::LeaveLobby&) {
    if (peer.state != PeerState::Lobby)
      return refuse(peer, Operation::LeaveLobby, ErrorCode::WrongState, "not in the lobby");
    peer.state = PeerState::Master;
    --lobbyPeers_;
    sendMessage(peer.connection, msg::LobbyLeft{});
    return Result::Ok;
  }

  // The lobby's list, kept to what every client can read: rooms whose entries would take it
  // past the reader's element limit or kMaxRoomListBytes are left out.
  void buildRoomList() {
    msg::RoomList list;
    std::size_t elements = 1, bytes = 0;
    const std::size_t maxElements = CodecLimits{}.maxTotalElements;
    directory_->forEachVisible(config_.maxRoomListEntries, [&](const RoomListing& room) {
      if (list.rooms.size() >= config_.maxRoomListEntries) return;
      RoomInfo info = room.info();
      std::size_t entryElements = 6 + info.lobbyProperties.size();
      std::size_t entryBytes = 16 + info.name.size();
      for (const auto& [key, value] : info.lobbyProperties) {
        entryElements += elementCount(value);
        entryBytes += 2 + key.size() + encodedSize(value);
      }
      if (elements + entryElements > maxElements || bytes + entryBytes > kMaxRoomListBytes) return;
      elements += entryElements;
      bytes += entryBytes;
      list.rooms.push_back(std::move(info));
    });
    out_.clear();
    encodeTo(out_, list);
  }

  void broadcastRoomList() {
    // Encoded once for the whole lobby; send() reads out_ without changing it.
    buildRoomList();
    for (const auto& [id, peer] : peers_)
      if (peer.state == PeerState::Lobby) send(id, Delivery::Reliable);
  }

  // ---------------------------------------------------------------- matchmaking

  bool canMatchmake(const Peer& peer) const {
    // A peer that is in a room has to leave it before it can create or join another.
    return peer.state == PeerState::Master || peer.state == PeerState::Lobby;
  }

  void fail(const Peer& peer, Operation operation, ErrorCode code, std::string_view message) {
    msg::OperationFailed answer;
    answer.operation = static_cast<std::int32_t>(operation);
    answer.code = static_cast<std::int32_t>(code);
    answer.message = std::string(message);
    sendMessage(peer.connection, answer);
  }

  Result refuse(const Peer& peer, Operation operation, ErrorCode code, std::string_view message) {
    // The overload for a raw Op below does not add to this counter; its callers report invalid
    // requests and wrong states, not limits.
    if (code == ErrorCode::LimitExceeded) ++stats_.limitRefusals;
    fail(peer, operation, code, message);
    return Result::Refused;
  }

  // A request of a kind that names no operation is counted without an answer.
  Result refuse(const Peer& peer, Op op, ErrorCode code, std::string_view message) {
    // OperationFailed has to name an operation, so a kind that operationOf cannot map leaves
    // nothing to answer with.
    Operation operation{};
    if (operationOf(op, operation)) fail(peer, operation, code, message);
    return Result::Refused;
  }

  Result onCreateRoom(Peer& peer, msg::CreateRoom& m) {
    return create(peer, m.name, m.options, Operation::CreateRoom);
  }

  Result onJoinOrCreateRoom(Peer& peer, msg::JoinOrCreateRoom& m) {
    return create(peer, m.name, m.options, Operation::JoinOrCreateRoom);
  }

  // Why a room with these options may not be made here; nullopt when it may.
  struct Refusal {
    ErrorCode code;
    const char* message;
  };
  std::optional<Refusal> creationRefusal(const RoomOptions& options) const {
    const RelayLimits& limits = config_.limits;
    if (options.maxPlayers > limits.maxMembers)
      return Refusal{ErrorCode::LimitExceeded, "too many players"};
    if (options.emptyRoomTtlMs > limits.maxEmptyRoomTtlMs)
      return Refusal{ErrorCode::LimitExceeded, "empty-room lifetime too long"};
    if (rooms_.size() >= limits.maxRooms)
      return Refusal{ErrorCode::LimitExceeded, "too many rooms"};
    if (!withinBudget(options.customProperties, limits.maxRoomPropertyBytes,
                      limits.maxRoomPropertyElements))
      return Refusal{ErrorCode::LimitExceeded, "room properties too big"};
    return std::nullopt;
  }

  Result refuse(const Peer& peer, Operation operation, const Refusal& refusal) {
    return refuse(peer, operation, refusal.code, refusal.message);
  }

  // A name the server makes, free here and in the directory as far as this relay knows.
  std::string freshRoomName() {
    std::string name;
    do {
      name = secretName("room-", secrets_.next());
    } while (localRoom(name));
    return name;
  }

  Result create(Peer& peer, std::string& name, RoomOptions& options, Operation operation) {
    if (!validOptions(options))
      return refuse(peer, operation, ErrorCode::InvalidRequest, "room options out of range");
    if (!canMatchmake(peer)) return refuse(peer, operation, ErrorCode::WrongState, "not ready");
    if (operation == Operation::JoinOrCreateRoom) {
      if (name.empty()) return refuse(peer, operation, ErrorCode::InvalidRequest, "no name");
      if (ServerRoom* existing = localRoom(name)) {
        return joinExisting(peer, *existing, operation);
      }
    }
    if (auto refusal = creationRefusal(options)) return refuse(peer, operation, *refusal);
    if (name.empty()) name = freshRoomName();
    if (localRoom(name))
      return refuse(peer, operation, ErrorCode::RoomNameInUse, "room name in use");
    // The name is claimed in the directory, so that no other relay makes a room of it too.
    const RoomListing listing = listingFor(name, options, {}, /*members=*/1);
    ClaimOutcome claimed = directory_->claim(listing);
    if (!claimed.claimed && isStale(claimed.holder)) claimed = directory_->claim(listing);
    if (!claimed.claimed) {
      if (operation == Operation::JoinOrCreateRoom && !isStale(claimed.holder))
        return redirect(peer, operation, claimed.holder);
      return refuse(peer, operation, ErrorCode::RoomNameInUse, "room name in use");
    }
    return openRoom(peer, name, options, {}, operation);
  }

  // Makes the room of a claimed listing and puts the peer in it as its first member.
  Result openRoom(Peer& peer, const std::string& name, RoomOptions& options,
                  std::vector<std::string> matchedKeys, Operation operation) {
    auto& slot = rooms_[name];
    slot = std::make_unique<ServerRoom>(name);
    ServerRoom* room = slot.get();
    room->memberCap = memberCapOf(options);
    room->options = std::move(options);
    room->matchedKeys = std::move(matchedKeys);
    // Drop null values so a created room holds only real properties.
    std::erase_if(room->options.customProperties,
                  [](const auto& kv) { return kv.second.isNull(); });
    roomListDirty_ = true;
    return addMember(peer, *room, /*created=*/true, operation);
  }

  int memberCapOf(const RoomOptions& options) const {
    return options.maxPlayers > 0 ? options.maxPlayers : config_.limits.maxMembers;
  }

  Result joinExisting(Peer& peer, ServerRoom& room, Operation operation) {
    // Visibility is not tested: a hidden room can still be joined by its name.
    if (!room.options.isOpen) return refuse(peer, operation, ErrorCode::RoomClosed, "closed");
    if (room.isFull()) return refuse(peer, operation, ErrorCode::RoomFull, "full");
    return addMember(peer, room, /*created=*/false, operation);
  }

  Result onJoin(Peer& peer, msg::JoinRoom& m) {
    if (!canMatchmake(peer))
      return refuse(peer, Operation::JoinRoom, ErrorCode::WrongState, "not ready");
    if (ServerRoom* room = localRoom(m.name)) return joinExisting(peer, *room, Operation::JoinRoom);
    if (auto elsewhere = remoteRoom(m.name)) return redirect(peer, Operation::JoinRoom, *elsewhere);
    return refuse(peer, Operation::JoinRoom, ErrorCode::RoomNotFound, "no such room");
  }

  // Join-random through the directory, with a listing to claim when nothing fits. A room found
  // here is joined, one found on another relay is where the peer is sent.
  // Nothing fitting and nothing made is answered with whenNone.
  Result joinRandom(Peer& peer, Operation operation, const RoomQuery& query,
                    const RoomListing* create, RoomOptions* options,
                    std::vector<std::string> matchedKeys,
                    Refusal whenNone = {ErrorCode::NoMatchFound, "no match found"}) {
    // A listing that names this relay for a room it no longer holds is left from before a
    // restart; it goes, and the directory is asked again.
    for (int attempt = 0; attempt < 4; ++attempt) {
      MatchOutcome outcome = directory_->match(query, create);
      switch (outcome.kind) {
        case MatchOutcome::Kind::None:
          return refuse(peer, operation, whenNone);
        case MatchOutcome::Kind::NameTaken:
          if (isStale(outcome.room)) continue;
          return refuse(peer, operation, ErrorCode::RoomNameInUse, "room name in use");
        case MatchOutcome::Kind::Created:
          return openRoom(peer, create->name, *options, std::move(matchedKeys), operation);
        case MatchOutcome::Kind::Found:
          if (ServerRoom* room = localRoom(outcome.room.name)) {
            if (room->options.isOpen && !room->isFull())
              return addMember(peer, *room, /*created=*/false, operation);
            listingChanged(*room);  // the listing ran ahead of the room
            continue;
          }
          if (isStale(outcome.room)) continue;
          return redirect(peer, operation, outcome.room);
      }
    }
    return refuse(peer, operation, whenNone);
  }

  Result onJoinRandom(Peer& peer, msg::JoinRandomRoom& m) {
    if (!canMatchmake(peer))
      return refuse(peer, Operation::JoinRandomRoom, ErrorCode::WrongState, "not ready");
    const RoomQuery query{std::move(m.expected), m.expectedMaxPlayers};
    return joinRandom(peer, Operation::JoinRandomRoom, query, nullptr, nullptr, {});
  }

  // One step: a room that fits is joined; else one is made that the next such request finds.
  Result onJoinRandomOrCreate(Peer& peer, msg::JoinRandomOrCreateRoom& m) {
    constexpr Operation operation = Operation::JoinRandomOrCreateRoom;
    if (!canMatchmake(peer)) return refuse(peer, operation, ErrorCode::WrongState, "not ready");
    const RoomQuery query{m.expected, m.expectedMaxPlayers};
    // The room made holds what was expected, or the next asker would not find it.
    RoomOptions& options = m.options;
    std::optional<Refusal> refusal;
    if (!validOptions(options))
      refusal = Refusal{ErrorCode::InvalidRequest, "room options out of range"};
    if (m.expectedMaxPlayers > 0) {
      if (options.maxPlayers != 0 && options.maxPlayers != m.expectedMaxPlayers)
        refusal = Refusal{ErrorCode::InvalidRequest, "options differ from expected"};
      options.maxPlayers = m.expectedMaxPlayers;
    }
    std::vector<std::string> matchedKeys;
    for (const auto& [key, value] : m.expected) {
      auto [it, added] = options.customProperties.try_emplace(key, value);
      if (!added && !(it->second == value))
        refusal = Refusal{ErrorCode::InvalidRequest, "options differ from expected"};
      matchedKeys.push_back(key);
    }
    if (!refusal) refusal = creationRefusal(options);
    // Nothing may be made: a room that fits is still joined.
    if (refusal) return joinRandom(peer, operation, query, nullptr, nullptr, {}, *refusal);
    std::string name = m.name.empty() ? freshRoomName() : m.name;
    if (localRoom(name))
      return refuse(peer, operation, ErrorCode::RoomNameInUse, "room name in use");
    const RoomListing listing = listingFor(name, options, matchedKeys, /*members=*/1);
    return joinRandom(peer, operation, query, &listing, &options, std::move(matchedKeys));
  }

  // Tokens are secret, but guessing them must stay slow too: so many attempts per connection
  // within each window.
  bool rejoinAllowed(Peer& peer) {
    const RelayLimits& limits = config_.limits;
    // The window starts with its first attempt, and refused attempts count too. With
    // maxRejoinAttempts 5, the sixth attempt within rejoinWindowSeconds is refused, and the first
    // one after that span opens a new window with a count of 1.
    if (peer.rejoinAttempts == 0 || now_ - peer.rejoinWindowStart >= limits.rejoinWindowSeconds) {
      peer.rejoinWindowStart = now_;
      peer.rejoinAttempts = 0;
    }
    return ++peer.rejoinAttempts <= limits.maxRejoinAttempts;
  }

  bool roomRejoinAllowed(ServerRoom& room) {
    const RelayLimits& limits = config_.limits;
    // Counts failures from all connections together. This method only tests the count; onRejoin
    // raises it when no member matches. With a limit of 10, ten failures are let through and the
    // next attempt is refused, even one with the right token, until the window ends.
    if (room.failedRejoins == 0 ||
        now_ - room.failedRejoinWindowStart >= limits.rejoinWindowSeconds) {
      room.failedRejoinWindowStart = now_;
      room.failedRejoins = 0;
    }
    return room.failedRejoins < limits.maxFailedRejoinsPerRoom;
  }

  Result onRejoin(Peer& peer, msg::RejoinRoom& m) {
    if (!canMatchmake(peer))
      return refuse(peer, Operation::RejoinRoom, ErrorCode::WrongState, "not ready");
    if (!rejoinAllowed(peer))
      return refuse(peer, Operation::RejoinRoom, ErrorCode::LimitExceeded, "too many rejoins");
    const std::string name = m.name;
    ServerRoom* room = localRoom(name);
    if (!room) {
      if (auto elsewhere = remoteRoom(name))
        return redirect(peer, Operation::RejoinRoom, *elsewhere);
      return refuse(peer, Operation::RejoinRoom, ErrorCode::RoomNotFound, "no such room");
    }
    if (!roomRejoinAllowed(*room))
      return refuse(peer, Operation::RejoinRoom, ErrorCode::LimitExceeded, "too many rejoins");
    RoomMember* member = nullptr;
    for (auto& [actor, candidate] : room->members)
      if (candidate.rejoinToken == static_cast<std::uint64_t>(m.token) &&
          (candidate.userId == peer.userId || candidate.userId == peer.claimedUserId))
        member = &candidate;
    if (!member) {
      ++room->failedRejoins;
      return refuse(peer, Operation::RejoinRoom, ErrorCode::NotInactivePlayer, "not a member");
    }
    if (!answerFits(*room, *member)) return unsendable(peer, Operation::RejoinRoom);
    if (member->active) {
      // The old link has not timed out yet; the new one replaces it.
      auto old = peers_.find(member->connection);
      if (old != peers_.end()) {
        const ConnectionId oldConnection = member->connection;
        deactivate(*room, *member);
        old->second.state = PeerState::Master;
        old->second.room = nullptr;
        close(oldConnection);
        dropPeer(oldConnection, false);
        room = localRoom(name);
        member = room ? room->member(member->actorNumber) : nullptr;
        if (!member)
          return refuse(peer, Operation::RejoinRoom, ErrorCode::RoomNotFound, "room gone");
      }
    }
    if (peer.state == PeerState::Lobby) --lobbyPeers_;
    // Back as itself: the player's id is this peer's again, unless another peer holds it now.
    if (member->userId != peer.userId && !userIds_.count(member->userId)) {
      releaseUserId(peer);
      peer.userId = member->userId;
      userIds_.emplace(peer.userId, peer.connection);
    }
    member->active = true;
    member->connection = peer.connection;
    member->nickname = peer.nickname.empty() ? member->nickname : peer.nickname;
    disarm(member->expiry);
    room->activeConnections.push_back(peer.connection);
    disarm(room->expiry);
    peer.state = PeerState::Room;
    peer.room = room;
    peer.actor = member->actorNumber;
    listingChanged(*room);
    ensureMaster(*room, peer.connection);
    sendJoined(peer, *room, *member, /*created=*/false);
    memberMessage(*member, /*rejoined=*/true);
    broadcast(*room, Delivery::Reliable, peer.connection);
    return Result::Ok;
  }

  Result addMember(Peer& peer, ServerRoom& room, bool created, Operation operation) {
    const int actor = room.nextActorNumber;
    RoomMember& member = room.members[actor];
    member.actorNumber = actor;
    member.nickname = peer.nickname;
    member.userId = peer.userId;
    if (!answerFits(room, member)) {
      room.members.erase(actor);
      if (created) removeRoom(room);
      return unsendable(peer, operation);
    }
    ++room.nextActorNumber;
    if (peer.state == PeerState::Lobby) --lobbyPeers_;
    member.rejoinToken = secrets_.next() >> 1;  // fits the int64 field
    member.connection = peer.connection;
    room.activeConnections.push_back(peer.connection);
    disarm(room.expiry);
    peer.state = PeerState::Room;
    peer.room = &room;
    peer.actor = actor;
    if (created) room.masterActor = actor;
    ensureMaster(room, peer.connection);
    listingChanged(room);
    sendJoined(peer, room, member, created);
    memberMessage(member, /*rejoined=*/false);
    broadcast(room, Delivery::Reliable, peer.connection);
    return Result::Ok;
  }

  void masterChangedMessage(int newMaster, int previous) {
    msg::MasterClientChanged m;
    m.newMaster = newMaster;
    m.previous = previous;
    encodeMessage(m);
  }

  // A room whose master is not active gets the active member with the lowest actor number.
  void ensureMaster(ServerRoom& room, ConnectionId except) {
    // With master 1 gone, 2 inactive and 3 active, 3 becomes master. If nobody is active the old
    // number stays, and the next member to join or come back passes through here and takes over,
    // unless it is that master itself.
    if (room.isActive(room.masterActor)) return;
    const int previous = room.masterActor;
    for (const auto& [actor, member] : room.members) {
      if (member.active) {
        room.masterActor = actor;
        break;
      }
    }
    if (room.masterActor != previous && room.isActive(room.masterActor)) {
      masterChangedMessage(room.masterActor, previous);
      broadcast(room, Delivery::Reliable, except);
    }
  }

  void memberMessage(const RoomMember& member, bool rejoined) {
    msg::PlayerJoined m;
    m.member = recordOf(member);
    m.rejoined = rejoined;
    encodeMessage(m);
  }

  msg::JoinedRoom joinAnswer(const ServerRoom& room, const RoomMember& member, bool created) const {
    msg::JoinedRoom m;
    m.name = room.name();
    m.options = room.options;
    m.actorNumber = member.actorNumber;
    // The token goes to its own player in this answer and nowhere else; the records of the members
    // do not hold it.
    m.rejoinToken = static_cast<std::int64_t>(member.rejoinToken);
    m.masterActor = room.masterActor;
    m.scene = room.scene;
    m.members.reserve(room.members.size());
    for (const auto& [actor, other] : room.members) m.members.push_back(recordOf(other));
    m.viewOwners.assign(room.viewOwners.begin(), room.viewOwners.end());
    m.created = created;
    m.serverTime = now_;
    return m;
  }

  // Whether the joiner could read the join answer: the limits are chosen so that it always
  // can; this holds the line when they are set otherwise.
  bool answerFits(const ServerRoom& room, const RoomMember& member) {
    // Uses scratch_ and not out_, so a message already encoded there survives the check. The
    // answer is really encoded and tested for decoding, not estimated.
    scratch_.clear();
    encodeTo(scratch_, joinAnswer(room, member, false));
    return scratch_.size() <= kMaxMessageBytes && decodable(scratch_);
  }

  Result unsendable(const Peer& peer, Operation operation) {
    // The same request also adds to limitRefusals in refuse() and to refused in receive().
    ++stats_.unsendable;
    return refuse(peer, operation, ErrorCode::LimitExceeded, "the room is too big to send");
  }

  void sendJoined(const Peer& peer, const ServerRoom& room, const RoomMember& member,
                  bool created) {
    // The answer, the objects and the calls travel reliably in this order. A buffered call may
    // address the view of a cached object, so the object has to be there before the call.
    sendMessage(peer.connection, joinAnswer(room, member, created));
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
      // serverTime is when the call was first made, not now, so the joiner can tell how old it is.
      out_.clear();
      encodeRpcCall(out_, call.senderActor, call.serverTime, call.viewId, call.method, call.args);
      send(peer.connection, Delivery::Reliable);
    }
  }

  Result onLeave(Peer& peer, msg::LeaveRoom& m) {
    if (peer.state != PeerState::Room || !peer.room)
      return refuse(peer, Operation::LeaveRoom, ErrorCode::NotInRoom, "not in a room");
    leaveRoom(peer, m.becomeInactive);
    // The leaver is out of activeConnections by now, so it got no PlayerLeft about itself;
    // LeftRoom is what tells it that it is out. The room may no longer exist at this point.
    peer.state = PeerState::Master;
    sendMessage(peer.connection, msg::LeftRoom{});
    return Result::Ok;
  }

  void leaveRoom(Peer& peer, bool asInactive) {
    ServerRoom& room = *peer.room;
    RoomMember* member = room.member(peer.actor);
    // Cleared first, because afterDeparture may destroy the room this points to.
    peer.room = nullptr;
    peer.actor = 0;
    if (!member) return;
    // A playerTtlMs of 0 removes the player at once, one above 0 keeps it for that time, and one
    // below 0 keeps it as long as the room exists.
    if (asInactive && room.options.playerTtlMs != 0) {
      deactivate(room, *member);
    } else {
      removeMember(room, member->actorNumber);
    }
    afterDeparture(room);
  }

  void playerLeftMessage(int actor, bool inactive) {
    msg::PlayerLeft m;
    m.actorNumber = actor;
    m.inactive = inactive;
    encodeMessage(m);
  }

  void deactivate(ServerRoom& room, RoomMember& member) {
    member.active = false;
    member.inactiveSince = now_;
    std::erase(room.activeConnections, member.connection);
    member.connection = 0;
    if (room.options.playerTtlMs > 0)
      arm(member.expiry, now_ + room.options.playerTtlMs / 1000.0, room, member.actorNumber);
    playerLeftMessage(member.actorNumber, true);
    broadcast(room, Delivery::Reliable, 0);
    ensureMaster(room, 0);
    listingChanged(room);
  }

  void removeMember(ServerRoom& room, int actor) {
    RoomMember* member = room.member(actor);
    if (!member) return;
    const bool wasActive = member->active;
    if (wasActive) std::erase(room.activeConnections, member->connection);
    disarm(member->expiry);
    room.members.erase(actor);
    if (room.options.cleanupOnLeave) {
      std::vector<int> gone;
      for (const auto& [view, object] : room.objects)
        if (!object.roomObject && object.creatorActor == actor) gone.push_back(view);
      std::sort(gone.begin(), gone.end());
      for (int view : gone) destroyObject(room, view, 0);
      eraseBuffered(room, [&](const BufferedCall& c) { return c.senderActor == actor; });
    } else {
      // Objects stay; the master client acts for them from now on.
      std::vector<int> orphaned;
      for (const auto& [view, object] : room.objects)
        if (object.ownerActor == actor) orphaned.push_back(view);
      std::sort(orphaned.begin(), orphaned.end());
      for (int view : orphaned) setOwner(room, view, 0);
    }
    playerLeftMessage(actor, false);
    broadcast(room, Delivery::Reliable, 0);
    ensureMaster(room, 0);
    listingChanged(room);
  }

  // Removes the room at once or arms its empty-room time-to-live.
  void afterDeparture(ServerRoom& room) {
    // Inactive players do not hold the room: with emptyRoomTtlMs 0 it goes at once, even while
    // their own times-to-live still run. 30000 ms at core time 100 sets its end to 130.0. When
    // removeRoom has run, the caller's reference to the room is dead.
    if (room.activeCount() > 0) return;
    if (room.options.emptyRoomTtlMs <= 0) {
      removeRoom(room);
      return;
    }
    arm(room.expiry, now_ + room.options.emptyRoomTtlMs / 1000.0, room, 0);
  }

  void removeRoom(ServerRoom& room) {
    disarm(room.expiry);
    for (auto& [actor, member] : room.members) disarm(member.expiry);
    retainedBytes_ -= room.bufferedBytes + room.objectBytes;
    const std::string name = room.name();  // the room owns its name
    rooms_.erase(name);
    directory_->release(name);
    roomListDirty_ = true;
  }

  // One timer per room and per inactive player at most: arming again replaces it, and a room
  // or player that comes back or goes takes its timer with it.
  void arm(ExpiryHandle& handle, double at, const ServerRoom& room, int actor) {
    disarm(handle);
    // Serial 0 marks a handle without a timer, which is why nextExpiry_ starts at 1. The serial
    // also keeps two timers with the same end apart as map keys, in the order in which they were
    // armed.
    handle = {at, nextExpiry_++};
    expiries_.emplace(std::pair(handle.at, handle.serial), ExpiryTarget{room.name(), actor});
  }

  void disarm(ExpiryHandle& handle) {
    if (handle.serial == 0) return;
    // The handle holds the exact key of its entry, so the timer is found without searching the
    // others.
    expiries_.erase(std::pair(handle.at, handle.serial));
    handle = {};
  }

  void expire() {
    while (!expiries_.empty() && expiries_.begin()->first.first <= now_) {
      const ExpiryTarget target = std::move(expiries_.begin()->second);
      expiries_.erase(expiries_.begin());
      ServerRoom* room = localRoom(target.room);
      if (!room) continue;
      if (target.actor == 0) {
        room->expiry = {};
        if (room->activeCount() == 0) removeRoom(*room);
        continue;
      }
      RoomMember* member = room->member(target.actor);
      if (!member) continue;
      member->expiry = {};
      if (!member->active) removeMember(*room, target.actor);
    }
  }

  // ---------------------------------------------------------------- rooms and the directory

  ServerRoom* localRoom(std::string_view name) {
    auto it = rooms_.find(name);
    return it == rooms_.end() ? nullptr : it->second.get();
  }

  // A listing that names this relay for a room it does not hold is left from an earlier run
  // of it at the same address: it goes.
  bool isStale(const RoomListing& listing) {
    if (listing.relay != directory_->relayAddress() || localRoom(listing.name)) return false;
    directory_->release(listing.name);
    return true;
  }

  // The listing of a room another relay holds.
  std::optional<RoomListing> remoteRoom(const std::string& name) {
    std::optional<RoomListing> listing = directory_->find(name);
    if (listing && isStale(*listing)) listing.reset();
    return listing;
  }

  static void copyListed(const Properties& from, const std::vector<std::string>& keys,
                         Properties& to) {
    for (const auto& key : keys)
      if (auto it = from.find(key); it != from.end()) to.insert(*it);
  }

  RoomListing listingFor(const std::string& name, const RoomOptions& options,
                         const std::vector<std::string>& matchedKeys, int members) const {
    RoomListing listing;
    listing.name = name;
    listing.relay = directory_->relayAddress();
    copyListed(options.customProperties, options.lobbyProperties, listing.lobbyProperties);
    copyListed(options.customProperties, matchedKeys, listing.matchedProperties);
    for (const auto& [key, value] : listing.lobbyProperties) listing.matchedProperties.erase(key);
    listing.activePlayers = members;
    listing.members = members;
    listing.capacity = memberCapOf(options);
    listing.maxPlayers = options.maxPlayers;
    listing.open = options.isOpen;
    listing.visible = options.isVisible;
    return listing;
  }

  RoomListing listingOf(const ServerRoom& room) const {
    RoomListing listing = listingFor(room.name(), room.options, room.matchedKeys, 0);
    listing.activePlayers = room.activeCount();
    listing.members = room.memberCount();
    listing.capacity = room.memberCap;
    return listing;
  }

  // Whether a change of these properties changes the room's listing.
  static bool listsAny(const ServerRoom& room, const Properties& changes) {
    for (const auto& [key, value] : changes) {
      const auto& lobby = room.options.lobbyProperties;
      if (std::find(lobby.begin(), lobby.end(), key) != lobby.end() ||
          std::find(room.matchedKeys.begin(), room.matchedKeys.end(), key) !=
              room.matchedKeys.end())
        return true;
    }
    return false;
  }

  void listingChanged(const ServerRoom& room) {
    directory_->update(listingOf(room));
    roomListDirty_ = true;
  }

  // The room lives on another relay: the peer is told where, and its client goes there.
  Result redirect(const Peer& peer, Operation operation, const RoomListing& listing) {
    msg::Redirect answer;
    answer.operation = static_cast<std::int32_t>(operation);
    answer.address = listing.relay;
    answer.room = listing.name;
    sendMessage(peer.connection, answer);
    ++stats_.redirects;
    return Result::Ok;
  }

  // ---------------------------------------------------------------- what a room keeps

  void addBuffered(ServerRoom& room, BufferedCall call) {
    // The size is read before the call is moved away. bufferedBytes and retainedBytes_ have to
    // move together with the list, so calls are added here and taken out through eraseBuffered, or
    // with the whole room in removeRoom.
    room.bufferedBytes += call.bytes();
    retainedBytes_ += call.bytes();
    room.bufferedCalls.push_back(std::move(call));
  }

  template <class Pred>
  void eraseBuffered(ServerRoom& room, Pred pred) {
    std::erase_if(room.bufferedCalls, [&](const BufferedCall& call) {
      if (!pred(call)) return false;
      // Counted down inside the predicate, while the call still exists. erase_if applies the
      // predicate once to each element, so nothing is taken off twice.
      room.bufferedBytes -= call.bytes();
      retainedBytes_ -= call.bytes();
      return true;
    });
  }

  bool retains(std::size_t bytes) const {
    // The limits per room bound one room; this bounds the sum over the rooms. Reaching
    // maxRetainedBytes exactly is still allowed.
    return retainedBytes_ + bytes <= config_.limits.maxRetainedBytes;
  }

  // ---------------------------------------------------------------- room state

  // The peer's room, or nullptr (the message is then refused).
  ServerRoom* roomOf(const Peer& peer) const {
    return peer.state == PeerState::Room ? peer.room : nullptr;
  }

  Result notInRoom(const Peer& peer, Operation operation) {
    return refuse(peer, operation, ErrorCode::NotInRoom, "not in a room");
  }

  Result badView(const Peer& peer, Operation operation) {
    return refuse(peer, operation, ErrorCode::ViewIdInvalid, "no such view id");
  }

  static bool expectationsHold(const Properties& current, const Properties& expected) {
    for (const auto& [key, value] : expected) {
      auto it = current.find(key);
      // Expected {a: null, b: 2} holds for {b: 2} and fails for {a: 1, b: 2} and for {b: 3}. An
      // empty expectation holds.
      if (value.isNull() ? it != current.end() : (it == current.end() || !(it->second == value)))
        return false;
    }
    return true;
  }

  // A table the relay can hand on inside every message that carries it: within its bytes and
  // elements, and no value deeper than those messages leave room for.
  static bool withinBudget(const Properties& table, std::size_t maxBytes, std::size_t maxElements) {
    // The cheap tests come first, and encoding the whole table to learn its bytes comes last. The
    // element count is one for each key plus what elementCount finds in its value.
    if (table.size() > ProtocolLimits::kMaxPropertiesPerTable) return false;
    std::size_t elements = table.size();
    for (const auto& [key, value] : table) {
      if (nesting(value) > ProtocolLimits::kMaxPropertyValueDepth) return false;
      elements += elementCount(value);
    }
    if (elements > maxElements) return false;
    std::vector<std::uint8_t> encoded;
    Writer(encoded).properties(table);
    return encoded.size() <= maxBytes;
  }

  static bool applyChanges(Properties& target, const Properties& changes, std::size_t maxBytes,
                           std::size_t maxElements) {
    // Changes target in place and judges the resulting table, not the change. When it returns
    // false target is already altered, which is why both callers pass a copy and store it only on
    // success.
    for (const auto& [key, value] : changes) {
      if (value.isNull()) {
        target.erase(key);
      } else {
        target.insert_or_assign(key, value);
      }
    }
    return withinBudget(target, maxBytes, maxElements);
  }

  Result onSetRoomProperties(Peer& peer, msg::SetRoomProperties& m) {
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::SetRoomProperties);
    // Any member may change room properties: the game's shared flags are written by whoever
    // acted.
    if (m.expected && !expectationsHold(room->options.customProperties, *m.expected))
      return refuse(peer, Operation::SetRoomProperties, ErrorCode::ExpectedValueMismatch,
                    "expected values differ");
    Properties updated = room->options.customProperties;
    if (!applyChanges(updated, m.changes, config_.limits.maxRoomPropertyBytes,
                      config_.limits.maxRoomPropertyElements))
      return refuse(peer, Operation::SetRoomProperties, ErrorCode::LimitExceeded,
                    "too many or too big");
    room->options.customProperties = std::move(updated);
    if (listsAny(*room, m.changes)) listingChanged(*room);
    msg::RoomPropertiesChanged changed;
    changed.senderActor = peer.actor;
    changed.changes = std::move(m.changes);
    encodeMessage(changed);
    broadcast(*room, Delivery::Reliable, 0);
    return Result::Ok;
  }

  Result onSetPlayerProperties(Peer& peer, msg::SetPlayerProperties& m) {
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::SetPlayerProperties);
    // Stricter than for room properties, which any member may set.
    if (m.target != peer.actor)
      return refuse(peer, Operation::SetPlayerProperties, ErrorCode::NotAllowed,
                    "only your own player");
    RoomMember* member = room->member(peer.actor);
    if (!member) return notInRoom(peer, Operation::SetPlayerProperties);
    if (m.expected && !expectationsHold(member->properties, *m.expected))
      return refuse(peer, Operation::SetPlayerProperties, ErrorCode::ExpectedValueMismatch,
                    "expected values differ");
    Properties updated = member->properties;
    if (!applyChanges(updated, m.changes, config_.limits.maxPlayerPropertyBytes,
                      config_.limits.maxPlayerPropertyElements))
      return refuse(peer, Operation::SetPlayerProperties, ErrorCode::LimitExceeded,
                    "too many or too big");
    member->properties = std::move(updated);
    msg::PlayerPropertiesChanged changed;
    changed.senderActor = peer.actor;
    changed.target = peer.actor;
    changed.changes = std::move(m.changes);
    encodeMessage(changed);
    broadcast(*room, Delivery::Reliable, 0);
    return Result::Ok;
  }

  Result onSetRoomFlags(Peer& peer, msg::SetRoomFlags& m) {
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::SetRoomFlags);
    if (peer.actor != room->masterActor)
      return refuse(peer, Operation::SetRoomFlags, ErrorCode::NotAllowed, "master client only");
    if (m.open) room->options.isOpen = *m.open;
    if (m.visible) room->options.isVisible = *m.visible;
    listingChanged(*room);
    msg::RoomFlagsChanged changed;
    changed.open = room->options.isOpen;
    changed.visible = room->options.isVisible;
    encodeMessage(changed);
    broadcast(*room, Delivery::Reliable, 0);
    return Result::Ok;
  }

  // Whether the relay has heard nothing from the room's master for the quiet time.
  bool masterQuiet(const ServerRoom& room) const {
    // A master without a connected peer counts as quiet. With masterQuietSeconds 5 and its last
    // message at 100, the answer becomes true at 105.
    const RoomMember* master = room.member(room.masterActor);
    auto it = master ? peers_.find(master->connection) : peers_.end();
    return it == peers_.end() || now_ - it->second.lastHeard >= config_.masterQuietSeconds;
  }

  Result onSetMaster(Peer& peer, msg::SetMasterClient& m) {
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::SetMasterClient);
    // Only against the master the sender believes current.
    if (m.expectedMaster != room->masterActor)
      return refuse(peer, Operation::SetMasterClient, ErrorCode::ExpectedValueMismatch,
                    "master changed meanwhile");
    // The master hands the role to whom it likes; anyone else takes it only for itself, from a
    // master that has stopped answering.
    if (peer.actor != room->masterActor && (m.newMaster != peer.actor || !masterQuiet(*room)))
      return refuse(peer, Operation::SetMasterClient, ErrorCode::NotAllowed,
                    "the master has not handed the role over");
    if (!room->isActive(m.newMaster))
      return refuse(peer, Operation::SetMasterClient, ErrorCode::InvalidRequest, "not active");
    // Naming the present master again succeeds without a broadcast, since nothing changes.
    if (m.newMaster == room->masterActor) return Result::Ok;
    const int previous = room->masterActor;
    room->masterActor = m.newMaster;
    masterChangedMessage(m.newMaster, previous);
    broadcast(*room, Delivery::Reliable, 0);
    return Result::Ok;
  }

  Result onLoadScene(Peer& peer, msg::LoadScene& m) {
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::LoadScene);
    if (peer.actor != room->masterActor)
      return refuse(peer, Operation::LoadScene, ErrorCode::NotAllowed, "master client only");
    // Stored so that later joiners get the scene in their join answer; the present members are
    // told below, except the sender.
    room->scene = std::move(m.scene);
    encodeMessage(msg::SceneChanged{room->scene});
    broadcast(*room, Delivery::Reliable, peer.connection);
    return Result::Ok;
  }

  // ---------------------------------------------------------------- calls and events

  Result onRpc(Peer& peer, msg::Rpc& m) {
    if (!validViewId(m.viewId))
      return refuse(peer, Operation::Rpc, ErrorCode::ViewIdInvalid, "no such view id");
    if (m.target >= kRpcTargetCount || m.method.empty() ||
        m.method.size() > Limits::kMaxMethodLength)
      return refuse(peer, Operation::Rpc, ErrorCode::InvalidRequest, "bad target or method");
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::Rpc);
    const auto target = static_cast<RpcTarget>(m.target);
    const int view = static_cast<int>(m.viewId);
    if (isBuffered(target)) {
      // The call is refused when the room's count, the room's bytes or the relay-wide bytes would
      // pass their limit. It then goes to nobody, so present members do not see a call that later
      // joiners would miss.
      const std::size_t bytes = m.method.size() + m.args.size();
      if (room->bufferedCalls.size() >= config_.limits.maxBufferedCalls ||
          room->bufferedBytes + bytes > config_.limits.maxBufferedBytes || !retains(bytes))
        return refuse(peer, Operation::Rpc, ErrorCode::LimitExceeded, "call buffer full");
      // method and args lie in the received payload, while the buffered call outlives it and needs
      // copies of its own.
      addBuffered(*room, {view, peer.actor, std::string(m.method), now_,
                          std::vector<std::uint8_t>(m.args.begin(), m.args.end())});
    }
    out_.clear();
    encodeRpcCall(out_, peer.actor, now_, view, m.method, m.args);
    switch (target) {
      case RpcTarget::All:
      case RpcTarget::Others:
      case RpcTarget::AllBuffered:
      case RpcTarget::OthersBuffered:
        // For All the sender runs its own copy and for Others it runs none, so in both cases
        // nothing goes back to it. With AllViaServer it gets the call from here, in the same order
        // as the others.
        broadcast(*room, Delivery::Reliable, peer.connection);
        break;
      case RpcTarget::AllViaServer:
        broadcast(*room, Delivery::Reliable, 0);
        break;
      case RpcTarget::MasterClient:
        // A master that calls itself gets nothing over the wire, and neither does a player that
        // names itself as the target below.
        if (room->masterActor != peer.actor) sendToActor(*room, room->masterActor);
        break;
      case RpcTarget::Player:
        if (!room->isActive(m.targetActor))
          return refuse(peer, Operation::Rpc, ErrorCode::InvalidRequest, "no such player");
        if (m.targetActor != peer.actor) sendToActor(*room, m.targetActor);
        break;
    }
    return Result::Ok;
  }

  Result onRemoveBuffered(Peer& peer, msg::RemoveBufferedRpcs& m) {
    if (!validViewId(m.viewId)) return badView(peer, Operation::RemoveBufferedRpcs);
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::RemoveBufferedRpcs);
    // The owner, the master client, and for room objects any member (the game replaces the
    // buffered calls of shared items from whichever peer acted).
    if (room->ownerOf(m.viewId) != peer.actor && room->masterActor != peer.actor &&
        !room->isRoomView(m.viewId))
      return refuse(peer, Operation::RemoveBufferedRpcs, ErrorCode::NotAllowed, "not yours");
    // An empty method matches the view's calls whatever their name. Finding none is still Ok, and
    // the members are not told of the removal.
    eraseBuffered(*room, [&](const BufferedCall& call) {
      return call.viewId == m.viewId && (m.method.empty() || call.method == m.method);
    });
    return Result::Ok;
  }

  Result onRaiseEvent(Peer& peer, msg::RaiseEvent& m) {
    // Tested first because the code below would treat an unknown number like Others.
    if (m.receivers > static_cast<std::uint8_t>(ReceiverGroup::MasterClient))
      return refuse(peer, Operation::RaiseEvent, ErrorCode::InvalidRequest, "no such receivers");
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::RaiseEvent);
    out_.clear();
    encodeEvent(out_, peer.actor, m.code, m.payload);
    const Delivery delivery = m.reliable ? Delivery::Reliable : Delivery::Unreliable;
    if (m.targetCount > 0) {
      // An actor named twice still gets one copy.
      const auto targets = std::span(m.targets).first(m.targetCount);
      // Targets 3, 1, 3 are sorted to 1, 3, 3 and cut down to 1, 3. Actors that are unknown or
      // inactive are passed over by sendToActor.
      std::sort(targets.begin(), targets.end());
      const auto end = std::unique(targets.begin(), targets.end());
      for (auto it = targets.begin(); it != end; ++it) sendToActor(*room, *it, delivery);
    } else if (m.receivers == static_cast<std::uint8_t>(ReceiverGroup::MasterClient)) {
      // Unlike an Rpc to the master client, an event that the master raises for this group comes
      // back to it.
      sendToActor(*room, room->masterActor, delivery);
    } else {
      const bool includeSender = m.receivers == static_cast<std::uint8_t>(ReceiverGroup::All);
      broadcast(*room, delivery, includeSender ? 0 : peer.connection);
    }
    return Result::Ok;
  }

  // ---------------------------------------------------------------- objects and ownership

  void instantiatedMessage(const NetworkObjectRecord& o) {
    // Serves both the live broadcast and the replay to a joiner. ownerActor is the present owner,
    // so a joiner sees earlier transfers, while position, rotation and data are still those of the
    // creation.
    msg::Instantiated m;
    m.viewId = o.viewId;
    m.templateName = o.templateName;
    m.position = o.position;
    m.rotation = o.rotation;
    m.data = o.data;
    m.creatorActor = o.creatorActor;
    m.ownerActor = o.ownerActor;
    m.roomObject = o.roomObject;
    encodeMessage(m);
  }

  Result onInstantiate(Peer& peer, msg::Instantiate& m) {
    if (!validViewId(m.viewId)) return badView(peer, Operation::Instantiate);
    if (m.templateName.empty())
      return refuse(peer, Operation::Instantiate, ErrorCode::InvalidRequest, "no template");
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::Instantiate);
    // With 1000 views per actor, id 3007 lies in range 3 and only actor 3 may use it. Id 7 lies in
    // range 0, which is for room objects and open to the master client alone. Multiples such as
    // 3000 are refused.
    const int range = m.viewId / Limits::kViewsPerActor;
    const bool idFits =
        m.viewId % Limits::kViewsPerActor != 0 &&
        (m.roomObject ? range == 0 && peer.actor == room->masterActor : range == peer.actor);
    if (!idFits || room->objects.count(m.viewId))
      return refuse(peer, Operation::Instantiate, ErrorCode::ViewIdInvalid, "view id not yours");
    const std::size_t bytes = m.templateName.size() + encodedSize(m.data);
    if (room->objects.size() >= config_.limits.maxObjects ||
        room->objectBytes + bytes > config_.limits.maxObjectBytes || !retains(bytes))
      return refuse(peer, Operation::Instantiate, ErrorCode::LimitExceeded, "too many objects");
    NetworkObjectRecord o;
    o.viewId = m.viewId;
    o.templateName = std::move(m.templateName);
    o.position = m.position;
    o.rotation = m.rotation;
    o.data = std::move(m.data);
    o.roomObject = m.roomObject;
    o.creatorActor = peer.actor;
    // A room object starts without an owner, so controls() leaves it to the master client.
    o.ownerActor = o.roomObject ? 0 : peer.actor;
    // The running number lets sendJoined replay the objects in the order of their creation.
    o.order = room->nextObjectOrder++;
    // Kept so that destroyObject takes off the totals exactly what is added here.
    o.bytes = bytes;
    room->objectBytes += bytes;
    retainedBytes_ += bytes;
    // From now on the object itself carries its owner, so a record made before the view was
    // instantiated must not remain beside it.
    room->viewOwners.erase(o.viewId);
    auto& stored = room->objects[o.viewId] = std::move(o);
    instantiatedMessage(stored);
    broadcast(*room, Delivery::Reliable, peer.connection);
    return Result::Ok;
  }

  // Whether actor may destroy the view, move its owner, or send its state.
  bool controls(const ServerRoom& room, int actor, int viewId) const {
    const int owner = room.ownerOf(viewId);
    // While owner 3 is active, 3 alone passes and even the master client does not. Once 3 is
    // inactive or gone, the master client passes as well.
    if (owner == actor) return true;
    // The master client acts for the room and for owners who are gone.
    return actor == room.masterActor && (owner == 0 || !room.isActive(owner));
  }

  void destroyObject(ServerRoom& room, int viewId, ConnectionId except) {
    if (auto it = room.objects.find(viewId); it != room.objects.end()) {
      room.objectBytes -= it->second.bytes;
      retainedBytes_ -= it->second.bytes;
      room.objects.erase(it);
    }
    room.viewOwners.erase(viewId);
    // Calls on a view that no longer exists would otherwise be replayed to later joiners.
    eraseBuffered(room, [&](const BufferedCall& c) { return c.viewId == viewId; });
    encodeMessage(msg::Destroyed{viewId});
    broadcast(room, Delivery::Reliable, except);
  }

  Result onDestroy(Peer& peer, msg::Destroy& m) {
    if (!validViewId(m.viewId)) return badView(peer, Operation::Destroy);
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::Destroy);
    auto it = room->objects.find(m.viewId);
    if (it == room->objects.end())
      return refuse(peer, Operation::Destroy, ErrorCode::ViewIdInvalid, "no such object");
    // The master client may destroy a room object even while another active player owns it, a case
    // in which controls() says no.
    const bool roomMasterActs = peer.actor == room->masterActor && it->second.roomObject;
    if (!controls(*room, peer.actor, m.viewId) && !roomMasterActs)
      return refuse(peer, Operation::Destroy, ErrorCode::NotAllowed, "not yours");
    destroyObject(*room, m.viewId, peer.connection);
    return Result::Ok;
  }

  void setOwner(ServerRoom& room, int viewId, int newOwner) {
    // The owner is kept in one of three places: in the object if there is one, else in viewOwners,
    // or nowhere when it is the actor of the view's own range. A bare view 3007 given to actor 5
    // gets a record, and given back to actor 3 it loses that record.
    const int previous = room.ownerOf(viewId);
    if (auto it = room.objects.find(viewId); it != room.objects.end()) {
      it->second.ownerActor = newOwner;
    } else if (newOwner == viewId / Limits::kViewsPerActor) {
      room.viewOwners.erase(viewId);
    } else {
      room.viewOwners[viewId] = newOwner;
    }
    encodeMessage(msg::OwnershipChanged{viewId, previous, newOwner});
    broadcast(room, Delivery::Reliable, 0);
  }

  Result onTransfer(Peer& peer, msg::TransferOwnership& m) {
    if (!validViewId(m.viewId)) return badView(peer, Operation::TransferOwnership);
    if (m.newOwner < 0)
      return refuse(peer, Operation::TransferOwnership, ErrorCode::InvalidRequest, "no owner");
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::TransferOwnership);
    const int owner = room->ownerOf(m.viewId);
    auto object = room->objects.find(m.viewId);
    // A view without an object counts as created by the actor of its range, so 3007 belongs to
    // actor 3.
    const int creator = object != room->objects.end() ? object->second.creatorActor
                                                      : m.viewId / Limits::kViewsPerActor;
    // Three ways to be allowed: controlling the view, being the master client for a room view even
    // while a player owns it, or having created a view that nobody owns now.
    const bool allowed = controls(*room, peer.actor, m.viewId) ||
                         (peer.actor == room->masterActor && room->isRoomView(m.viewId)) ||
                         (owner == 0 && creator == peer.actor);
    // The new owner has to be a member but may be inactive; 0 gives the view to nobody.
    if (!allowed || (m.newOwner != 0 && !room->member(m.newOwner))) {
      // This refusal goes out as OwnershipFailed, which names the view and the wanted owner, in
      // place of OperationFailed.
      sendMessage(peer.connection, msg::OwnershipFailed{m.viewId, m.newOwner});
      return Result::Refused;
    }
    // A moved owner of a view never instantiated is a record of its own.
    const bool newRecord = object == room->objects.end() &&
                           m.newOwner != m.viewId / Limits::kViewsPerActor &&
                           !room->viewOwners.count(m.viewId);
    // Changing a record that exists, or going back to the actor of the view's range, adds nothing
    // and so passes even at maxViewOwners.
    if (newRecord && room->viewOwners.size() >= config_.limits.maxViewOwners)
      return refuse(peer, Operation::TransferOwnership, ErrorCode::LimitExceeded,
                    "too many owner records");
    setOwner(*room, m.viewId, m.newOwner);
    return Result::Ok;
  }

  Result onRequestOwnership(Peer& peer, msg::RequestOwnership& m) {
    if (!validViewId(m.viewId)) return badView(peer, Operation::RequestOwnership);
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::RequestOwnership);
    int owner = room->ownerOf(m.viewId);
    // No owner is changed here; the request is only handed to someone who can answer it with a
    // transfer. The master client stands in for an owner who is absent or inactive.
    if (owner == 0 || !room->isActive(owner)) owner = room->masterActor;
    encodeMessage(msg::OwnershipRequested{m.viewId, peer.actor});
    sendToActor(*room, owner);
    return Result::Ok;
  }

  Result onSerialize(Peer& peer, msg::Serialize& m) {
    if (m.count == 0)
      return refuse(peer, Operation::Serialize, ErrorCode::InvalidRequest, "no views");
    // One bad id refuses the whole batch, so a message is not forwarded in part. The ids are
    // tested in a loop of their own before the one below narrows them to int.
    for (std::size_t i = 0; i < m.count; ++i)
      if (!validViewId(m.views[i])) return badView(peer, Operation::Serialize);
    ServerRoom* room = roomOf(peer);
    if (!room) return notInRoom(peer, Operation::Serialize);
    for (std::size_t i = 0; i < m.count; ++i)
      if (!controls(*room, peer.actor, static_cast<int>(m.views[i])))
        return refuse(peer, Operation::Serialize, ErrorCode::NotAllowed, "not yours");
    out_.clear();
    // The views and states were checked on reading; they travel on as they came.
    encodeSerialized(out_, peer.actor, now_, m.sequence, m.count, m.body);
    // States may be lost on this channel or come late; the sequence number and the relay's time
    // travel along with them.
    broadcast(*room, Delivery::Unreliable, peer.connection);
    return Result::Ok;
  }

  // ---------------------------------------------------------------- sending

  // Encodes a message into the output buffer, to send to one or many.
  template <class M>
  void encodeMessage(const M& message) {
    out_.clear();
    encodeTo(out_, message);
  }

  template <class M>
  void sendMessage(ConnectionId connection, const M& message) {
    encodeMessage(message);
    send(connection, Delivery::Reliable);
  }

  // Sends the output buffer to one peer, within the budget of its queue.
  void send(ConnectionId connection, Delivery delivery) {
    auto it = peers_.find(connection);
    if (it == peers_.end()) return;
    SendAccount& account = it->second.sent;
    // Once marked, the peer gets nothing more in this step, and it is not listed in overloaded_ a
    // second time.
    if (account.overloaded) return;
    const RelayLimits& limits = config_.limits;
    // The estimate sinks with time: 1000 bytes at a drain of 400 per second are 600 one second
    // later. With a budget of 1200, a message of 600 bytes then still fits, while one of 700 marks
    // the peer as overloaded.
    account.queued =
        std::max(0.0, account.queued - (now_ - account.at) * limits.queueDrainBytesPerSecond);
    account.at = now_;
    if (account.queued + static_cast<double>(out_.size()) >
        static_cast<double>(limits.maxQueuedBytes)) {
      // The peer is only marked, because a caller may be looping over activeConnections or peers_,
      // and dropping it here would change them under the loop.
      account.overloaded = true;
      overloaded_.push_back(connection);
      return;
    }
    account.queued += static_cast<double>(out_.size());
    ++stats_.messagesOut;
    stats_.bytesOut += out_.size();
    transport_.send(connection, out_, delivery);
  }

  // A peer whose queue passed its budget gets the reason, is disconnected, and leaves its room
  // as if its link had dropped.
  void dropOverloaded() {
    while (!overloaded_.empty()) {
      // Moved into a local list, because dropping a peer broadcasts to its room and may overload
      // others, which then land in overloaded_ for the next round. The peers handled are erased,
      // so the rounds come to an end.
      const std::vector<ConnectionId> overloaded = std::move(overloaded_);
      overloaded_.clear();
      for (ConnectionId connection : overloaded) {
        auto it = peers_.find(connection);
        if (it == peers_.end()) continue;
        it->second.sent = SendAccount{};  // room for the notice
        msg::Refused notice;
        notice.cause = static_cast<std::int32_t>(DisconnectCause::DisconnectByServerLogic);
        notice.reason.value = "too much to send: the queue passed its budget";
        sendMessage(connection, notice);
        ++stats_.overloadDisconnects;
        close(connection);
        dropPeer(connection, true);
      }
    }
  }

  // What was sent to the peer still goes out first.
  void close(ConnectionId connection) {
    transport_.flush();
    transport_.disconnect(connection);
  }

  void sendToActor(const ServerRoom& room, int actor, Delivery delivery = Delivery::Reliable) {
    const RoomMember* member = room.member(actor);
    // Unknown and inactive actors are skipped without a word; a handler that owes the sender an
    // answer has to test isActive first, as onRpc does.
    if (member && member->active) send(member->connection, delivery);
  }

  void broadcast(const ServerRoom& room, Delivery delivery, ConnectionId except) {
    // except 0 leaves nobody out, which relies on no connection having the id 0. Inactive members
    // are not in this list.
    for (ConnectionId connection : room.activeConnections)
      if (connection != except) send(connection, delivery);
  }

  ServerTransport& transport_;
  RelayConfig config_;
  std::unique_ptr<RoomDirectory> directory_;
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The rooms this relay holds; the directory lists them for every relay.
  std::unordered_map<std::string, std::unique_ptr<ServerRoom>, StringHash, std::equal_to<>> rooms_;
  std::uint64_t listedVersion_ = 0;
  // Handlers hold a reference to one peer while others are erased. unordered_map keeps references
  // to the remaining elements valid, so a container that moves its elements would not do here.
  std::unordered_map<ConnectionId, Peer> peers_;
  std::unordered_map<std::string, ConnectionId> userIds_;  // of the peers past their hello
  std::map<std::pair<double, std::uint64_t>, ExpiryTarget> expiries_;  // by end, then serial
  std::uint64_t nextExpiry_ = 1;
  std::size_t retainedBytes_ = 0;  // buffered calls and cached objects of every room
  // Cleared and refilled by each tick, which keeps its capacity.
  std::vector<TransportEvent> events_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> scratch_;
  std::vector<ConnectionId> overloaded_;  // peers past their queue budget
  RelayStats stats_;
  // One source for made-up user ids, made-up room names and rejoin tokens.
  SecretRandom secrets_;
  // Raised in onHello and lowered in dropPeer; maxUsers is tested against it.
  int authenticatedPeers_ = 0;
  // While this is 0 no list is built for the lobby, so a path into the lobby that forgot to raise
  // it could leave the peers there without updates.
  int lobbyPeers_ = 0;
  bool roomListDirty_ = true;
  double now_ = 0;
  double nextRoomListAt_ = 0;
  double nextTimeoutCheck_ = 0;
};

// The core keeps a reference to the transport without owning it, so the transport has to outlive
// the core. The directory is taken over.
RelayCore::RelayCore(ServerTransport& transport, RelayConfig config,
                     std::unique_ptr<RoomDirectory> directory)
    : impl_(std::make_unique<Impl>(transport, std::move(config), std::move(directory))) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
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
void RelayCore::forEachRoom(const std::function<void(const ServerRoom&)>& visit) const {
  impl_->forEachRoom(visit);
}
double RelayCore::now() const {
  return impl_->now();
}

}  // namespace kh::relay
