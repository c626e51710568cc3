#include "relay/client/client.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "relay/client/loopback_transport.h"
#include "relay/room/relay_core.h"
#include "relay/wire/messages.h"

namespace kh::relay {

namespace {

using Limits = ProtocolLimits;
// Pings twice a second keep the last thing heard from the relay at most half a second old, so a
// cut link is noticed within the silence limit plus half a second, before the relay hands this
// client's roles to others.
constexpr double kPingInterval = 0.5;
constexpr double kDefaultServerTimeout = 4.0;
constexpr std::size_t kMaxHeldMessages = 65536;
// The server-time estimate follows the pongs at most this fast (seconds per second), so the time
// the game reads never runs backwards; an error past kClockJump (a new link) is taken at once.
constexpr double kClockSlewRate = 0.1;
constexpr double kClockJump = 1.0;
// Relays a join may be sent through before it fails: a room that moves on as it is followed.
constexpr int kMaxRedirects = 3;
const std::string kEmpty;

// Moves the texts and properties out of the record, so the caller must not read those from it
// afterwards.
Player playerFrom(MemberRecord& m, int localActor) {
  Player p;
  p.actorNumber = m.actorNumber;
  p.nickname = std::move(m.nickname);
  p.userId = std::move(m.userId);
  p.isInactive = m.inactive;
  p.properties = std::move(m.properties);
  p.isLocal = p.actorNumber == localActor;
  return p;
}

// Merges a change set into a table: a null value removes its key, other values are added or
// replace the old one. {a: 1, b: 2} with changes {a: null, c: 3} becomes {b: 2, c: 3}.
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

// Counts inactive players too; they keep their entry while the room still holds a place for them.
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
    // Null and repeated registrations are ignored, so a listener gets a callback once.
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
      listeners_.push_back(listener);
  }

  void removeListener(ClientListener* listener) {
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) return;
    // During a dispatch the entry is emptied instead of erased: erasing would shift the positions
    // notify() is walking, and a listener could be skipped.
    if (dispatching_ > 0) {
      *it = nullptr;  // compacted once the dispatch ends
    } else {
      listeners_.erase(it);
    }
  }

  template <class F>
  void notify(F&& f) {
    // Counts nested dispatches, since a callback may trigger another notification. The outermost
    // one alone compacts the list, when no walk is left that could be upset. The walk goes by
    // index because adding a listener may move the vector's storage.
    ++dispatching_;
    // Listeners added during the dispatch are reached from the next callback on.
    for (std::size_t i = 0; i < listeners_.size(); ++i)
      if (ClientListener* l = listeners_[i]) f(*l);
    if (--dispatching_ == 0) std::erase(listeners_, nullptr);
  }

  // ---------------------------------------------------------------- connection

  // A connection already open to the same place serves; any other is closed first, and
  // offline mode is left.
  bool connect(const AppSettings& settings) {
    if (!online_) return false;
    if (offline_) leaveOffline();
    if (state_ != ClientState::Disconnected) {
      if (reuse(settings)) return true;
      closeLink();
      if (state_ != ClientState::Disconnected) return true;  // a listener connected meanwhile
    }
    settings_ = settings;
    hasSettings_ = true;
    linkAddress_ = settings.serverAddress;
    return openLink();
  }

  // Whether the open link serves a connect with these settings; it then ends up on the master
  // and says so again, as a new connection would.
  bool reuse(const AppSettings& settings) {
    // Nickname and user id count as part of the place because the server learns them from the
    // hello alone; after a change of either, a new connection is needed to introduce this client
    // again.
    const bool samePlace = settings.serverAddress == settings_.serverAddress &&
                           settings.appId == settings_.appId &&
                           settings.appVersion == settings_.appVersion &&
                           settings.fixedRegion == settings_.fixedRegion &&
                           nickname_ == helloNickname_ && userId_ == helloUserId_;
    if (!samePlace || localCause_ != DisconnectCause::None) return false;
    switch (state_) {
      case ClientState::Connecting:
      case ClientState::Leaving:
        return true;  // on the master soon, and told so then
      case ClientState::ConnectedToMaster:
      case ClientState::JoiningLobby:
      case ClientState::InLobby:
        connectedNotice_ = true;  // at the next service, as callbacks come
        return true;
      case ClientState::InRoom:
        // The server's answer to the leave puts this client on the master, and onLeftRoom() then
        // reports that like a fresh connection.
        return leaveRoom(false);
      default:
        // A join under way, for one, is not waited for; connect() then closes the link and opens
        // another.
        return false;
    }
  }

  bool openLink() {
    localCause_ = DisconnectCause::None;
    refusedCause_ = DisconnectCause::None;
    refusedReason_.clear();
    inbox_.clear();
    hop_.reset();
    if (!online_->connect(linkAddress_)) return false;
    link_ = online_.get();
    state_ = ClientState::Connecting;
    helloNickname_ = nickname_;
    helloUserId_ = userId_;
    return true;
  }

  // Ends the online link at once and reports it (cause DisconnectByClientLogic) before
  // returning, so that another can open. A room is left rather than dropped; whatever the old
  // connection still had in flight is discarded.
  void closeLink() {
    if (!link_ || offline_) return;
    if (state_ == ClientState::InRoom) sendMessage(msg::LeaveRoom{false});
    if (localCause_ == DisconnectCause::None)
      localCause_ = DisconnectCause::DisconnectByClientLogic;
    link_->disconnect();
    // Flushed so that the leave message and the close go out before this link is dropped, then
    // polled once to see whether the transport reports the close straight away.
    link_->flush();
    events_.clear();
    link_->poll(events_);
    bool reported = false;
    // The report may also wait unhandled in the inbox from an earlier poll. If it is in neither
    // place, pollLink() discards events until it comes.
    for (const auto& e : inbox_) reported |= e.kind == TransportEvent::Kind::Disconnected;
    for (const auto& e : events_) reported |= e.kind == TransportEvent::Kind::Disconnected;
    inbox_.clear();
    events_.clear();
    // A transport that reports the close later: that report is not the next link's.
    awaitingClose_ = !reported;
    onLinkDown(DisconnectReason::ClosedLocally);
  }

  void disconnect() {
    // Offline there is no transport report to wait for, so the listeners are told here.
    if (offline_) {
      leaveOffline();
      lastCause_ = DisconnectCause::DisconnectByClientLogic;
      notify([](ClientListener& l) { l.onDisconnected(DisconnectCause::DisconnectByClientLogic); });
      return;
    }
    if (!link_ || state_ == ClientState::Disconnected) return;
    // Noted before the close, so that onLinkDown() reports this cause and not the transport's
    // reason. The state does not change yet: it does when the transport's report is handled in a
    // later service().
    localCause_ = DisconnectCause::DisconnectByClientLogic;
    pendingRejoin_ = false;
    link_->disconnect();
  }

  bool reconnect() {
    // Needs an earlier connect(), whose settings are used again, and a client that is fully
    // disconnected.
    if (offline_ || state_ != ClientState::Disconnected || !hasSettings_ || !online_) return false;
    return openLink();
  }

  bool reconnectAndRejoin() {
    // The room name survives a lost link and a leave as inactive, but a plain leave clears it, and
    // then there is nothing to rejoin. The rejoin itself waits for onWelcome().
    if (lastRoomName_.empty() || !reconnect()) return false;
    pendingRejoin_ = true;
    return true;
  }

  void setOfflineMode(bool offline) {
    if (offline == offline_) return;
    if (offline) {
      // An online connection is ended and reported first, so the two modes do not overlap.
      closeLink();
      if (state_ != ClientState::Disconnected) return;  // a listener connected meanwhile
      offline_ = true;
      // Built from the bottom up: the network, the core on its server end, then this client's end.
      // leaveOffline() takes them down in reverse.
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
      // Runs connect, hello and welcome at once, so unless the queue is held this client is on the
      // master when the call returns.
      pump();
    } else {
      leaveOffline();
    }
  }

  void leaveOffline() {
    if (!offline_) return;
    // Cleared first, so that a pump() further up the call stack stops before it touches the
    // objects released below.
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

  template <class M>
  bool sendMessage(const M& message) {
    if (!link_) return false;
    // One buffer serves the outgoing messages, so a message must be handed to the link before the
    // next is encoded.
    out_.clear();
    encodeTo(out_, message);
    return sendOut(Delivery::Reliable);
  }

  bool sendOut(Delivery delivery) {
    if (!link_) return false;
    link_->send(out_, delivery);
    // Offline the local room answers before this returns, unless a pump() further up is already
    // running; that one then delivers the answer.
    if (offline_) pump();
    return true;
  }

  // ---------------------------------------------------------------- matchmaking

  bool ready() const {
    // Joins start from the master or a lobby, not while another join or a leave is under way.
    return state_ == ClientState::ConnectedToMaster || state_ == ClientState::InLobby;
  }

  bool joinLobby() {
    if (state_ != ClientState::ConnectedToMaster) return false;
    // Set before sending: offline the answer may be handled inside sendMessage(), and setting the
    // state afterwards would overwrite the result.
    state_ = ClientState::JoiningLobby;
    return sendMessage(msg::JoinLobby{});
  }

  bool leaveLobby() {
    if (state_ != ClientState::InLobby) return false;
    // The state stays InLobby until the server confirms; onLobbyLeft() changes it.
    return sendMessage(msg::LeaveLobby{});
  }

  template <class M>
  bool startJoin(const M& request) {
    if (!ready()) return false;
    stateBeforeJoin_ = state_;
    state_ = ClientState::Joining;
    operationOf(M::kOp, joining_);
    hop_.reset();
    if (!sendMessage(request)) return false;
    joinRequest_ = out_;  // asked again of the relay a redirect leads to, when need be
    return true;
  }

  bool createRoom(const std::string& name, const RoomOptions& options) {
    // An empty name is accepted here, unlike when joining by name; the offline random join uses
    // that.
    if (name.size() > Limits::kMaxNameLength) return false;
    return startJoin(msg::CreateRoom{name, options});
  }

  bool joinRoom(const std::string& name) {
    if (name.empty() || name.size() > Limits::kMaxNameLength) return false;
    return startJoin(msg::JoinRoom{name});
  }

  bool joinRandomRoom(const Properties& expected, int expectedMaxPlayers) {
    if (offline_) {
      // Offline there is nothing to find: the local room is made at once.
      RoomOptions options;
      options.maxPlayers = std::max(0, expectedMaxPlayers);
      return createRoom("", options);
    }
    return startJoin(msg::JoinRandomRoom{expected, expectedMaxPlayers});
  }

  bool joinOrCreateRoom(const std::string& name, const RoomOptions& options) {
    if (name.empty() || name.size() > Limits::kMaxNameLength) return false;
    return startJoin(msg::JoinOrCreateRoom{name, options});
  }

  bool joinRandomOrCreateRoom(const Properties& expected, int expectedMaxPlayers,
                              const RoomOptions& options, const std::string& name) {
    if (name.size() > Limits::kMaxNameLength) return false;
    return startJoin(msg::JoinRandomOrCreateRoom{expected, expectedMaxPlayers, name, options});
  }

  bool rejoinRoom(const std::string& name) {
    // The token proves a place in the room joined last, so for another name 0 goes out instead.
    const std::int64_t token = name == lastRoomName_ ? lastToken_ : 0;
    return startJoin(msg::RejoinRoom{name, token});
  }

  bool leaveRoom(bool becomeInactive) {
    if (state_ != ClientState::InRoom) return false;
    // As with joins, the state changes before the send because the answer may come inside it.
    state_ = ClientState::Leaving;
    // Leaving for good forgets the room, so reconnectAndRejoin() refuses afterwards. Leaving as
    // inactive keeps name and token for a return.
    if (!becomeInactive) lastRoomName_.clear();
    return sendMessage(msg::LeaveRoom{becomeInactive});
  }

  // ---------------------------------------------------------------- room operations

  bool inRoom() const { return state_ == ClientState::InRoom && room_.has_value(); }
  bool isMaster() const { return inRoom() && room_->masterActor == localActor_; }

  // Checks a change set before it is sent: it must hold something, stay within the table limit and
  // have keys that are neither empty nor too long. One bad key refuses the whole set.
  static bool validChanges(const Properties& changes) {
    if (changes.empty() || changes.size() > Limits::kMaxPropertiesPerTable) return false;
    for (const auto& [key, v] : changes)
      if (key.empty() || key.size() > Limits::kMaxPropertyKeyLength) return false;
    return true;
  }

  static std::optional<Properties> optional(const Properties* expected) {
    // A null pointer stands for a change without expected values and is sent as absent, which
    // differs from an empty table.
    return expected ? std::optional<Properties>(*expected) : std::nullopt;
  }

  bool setRoomProperties(const Properties& changes, const Properties* expected) {
    if (!inRoom() || !validChanges(changes)) return false;
    // The local table is left as it is; it changes in onRoomProperties() when the server announces
    // the change.
    return sendMessage(msg::SetRoomProperties{changes, optional(expected)});
  }

  bool setPlayerProperties(const Properties& changes, const Properties* expected) {
    if (!inRoom() || !validChanges(changes)) return false;
    return sendMessage(msg::SetPlayerProperties{localActor_, changes, optional(expected)});
  }

  bool setRoomFlags(std::optional<bool> open, std::optional<bool> visible) {
    if (!isMaster()) return false;
    return sendMessage(msg::SetRoomFlags{open, visible});
  }

  bool setMasterClient(int actor) {
    if (!inRoom() || !room_->player(actor)) return false;
    if (!isMaster() && actor != localActor_) return false;  // the master's to hand on
    // Sends the master this client knows of along with the new one, so the request says which
    // state it was based on.
    return sendMessage(msg::SetMasterClient{actor, room_->masterActor});
  }

  bool loadScene(const std::string& scene) {
    if (!isMaster() || scene.size() > Limits::kMaxTemplateLength) return false;
    // The master records and announces the scene at once instead of waiting for the server.
    room_->scene = scene;
    notify([&](ClientListener& l) { l.onLoadScene(scene); });
    return sendMessage(msg::LoadScene{scene});
  }

  bool rpc(int viewId, std::string_view method, RpcTarget target, const ValueArray& args,
           int targetActor) {
    if (!inRoom() || viewId <= 0 || method.empty() || method.size() > Limits::kMaxMethodLength)
      return false;
    // Decides where the call runs. A call to everyone runs here and goes out too. One to the
    // master by the master itself, or to this very player, stays here and is not sent. For other
    // targets the local listeners hear nothing from this method.
    const bool runHere = target == RpcTarget::All || target == RpcTarget::AllBuffered ||
                         (target == RpcTarget::MasterClient && isMaster()) ||
                         (target == RpcTarget::Player && targetActor == localActor_);
    const bool onlyHere = (target == RpcTarget::MasterClient && isMaster()) ||
                          (target == RpcTarget::Player && targetActor == localActor_);
    bool sent = true;
    if (!onlyHere) {
      out_.clear();
      encodeRpc(out_, viewId, target, targetActor, method, args);
      // Too large a call is refused before the local copy runs, so it does not happen here while
      // the others miss it.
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
      // Points at the caller's arguments, so listeners may use them during the callback but must
      // not keep the pointer.
      call.args = &args;
      notify([&](ClientListener& l) { l.onRpc(call); });
    }
    return sent;
  }

  bool removeBufferedRpcs(int viewId, std::string_view method) {
    if (!inRoom() || viewId <= 0 || method.size() > Limits::kMaxMethodLength) return false;
    return sendMessage(msg::RemoveBufferedRpcs{viewId, std::string(method)});
  }

  bool raiseEvent(std::uint8_t code, const Value& payload, const Client::EventOptions& options) {
    if (!inRoom() || options.targetActors.size() > Limits::kMaxTargetActors) return false;
    out_.clear();
    encodeRaiseEvent(out_, code, options.receivers, options.reliable, options.targetActors,
                     payload);
    // The limit applies to the encoded message, so it can be checked only after encoding.
    if (out_.size() > Limits::kMaxMessageBytes) return false;
    return sendOut(options.reliable ? Delivery::Reliable : Delivery::Unreliable);
  }

  // ---------------------------------------------------------------- views and objects

  bool viewInUse(int viewId) const {
    // An id counts as taken when an object has it, when it was handed out without an object yet,
    // or when the room named an owner for it.
    return objects_.count(viewId) || allocated_.count(viewId) || viewOwners_.count(viewId);
  }

  // Hands out the lowest free id in an actor's block, or 0 when the block is full or the actor
  // number is out of range. The upper bound keeps the multiplication below from overflowing. Actor
  // 0 stands for the room itself.
  int allocateViewId(int actor) {
    if (actor < 0 || actor > INT32_MAX / Limits::kViewsPerActor - 1) return 0;
    for (int n = 1; n < Limits::kViewsPerActor; ++n) {
      // The id carries its first owner: dividing by the block size gives the actor back, which
      // ownerOf() relies on. If the block were 1000, actor 3 would get 3001 to 3999. The multiple
      // itself is not handed out.
      const int id = actor * Limits::kViewsPerActor + n;
      if (!viewInUse(id)) {
        allocated_.insert(id);
        return id;
      }
    }
    return 0;
  }

  // Creates a networked object without waiting for the server: it is entered in the table, sent,
  // and announced to this client's listeners within the call. Returns the new view id, or 0 when
  // the client is in no room, the name is empty or too long, a room object is asked for by someone
  // other than the master, or no id is free.
  int instantiate(const std::string& name, Vector3 position, Quaternion rotation, const Value& data,
                  bool roomObject) {
    if (!inRoom() || name.empty() || name.size() > Limits::kMaxTemplateLength) return 0;
    if (roomObject && !isMaster()) return 0;
    const int viewId = allocateViewId(roomObject ? 0 : localActor_);
    if (viewId == 0) return 0;
    // The object table holds the id from here on, so the reservation would be a second record of
    // the same thing.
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
    sendMessage(msg::Instantiate{viewId, name, position, rotation, data, roomObject});
    const NetworkObject copy = o;
    notify([&](ClientListener& l) { l.onInstantiate(copy); });
    return viewId;
  }

  int ownerOf(int viewId) const {
    // The object's own record comes first, then an owner the room announced for a view without an
    // object, and last the actor the id was made for. Ids from the room's block give 0.
    if (auto it = objects_.find(viewId); it != objects_.end()) return it->second.ownerActor;
    if (auto it = viewOwners_.find(viewId); it != viewOwners_.end()) return it->second;
    return viewId / Limits::kViewsPerActor;
  }

  // Tells whether this client controls a view. Besides its own views, the master looks after those
  // that belong to the room, to a player no longer listed or to an inactive one, so they do not
  // stand still.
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
    // The second test lets the master remove a room object even after its ownership went to
    // another active player.
    if (!isMine(viewId) && !(isMaster() && it->second.roomObject)) return false;
    objects_.erase(it);
    sendMessage(msg::Destroy{viewId});
    notify([&](ClientListener& l) { l.onNetworkObjectDestroyed(viewId); });
    return true;
  }

  bool transferOwnership(int viewId, int newOwner) {
    if (!inRoom() || viewId <= 0 || newOwner < 0) return false;
    // A request only: the recorded owner changes in onOwnershipChanged(), when the server
    // announces it.
    return sendMessage(msg::TransferOwnership{viewId, newOwner});
  }

  bool requestOwnership(int viewId) {
    if (!inRoom() || viewId <= 0) return false;
    return sendMessage(msg::RequestOwnership{viewId});
  }

  // ---------------------------------------------------------------- pumping

  void service(double now) {
    now_ = std::max(now_, now);
    if (offline_) {
      pump();
      return;
    }
    if (!link_) return;
    slewClock();
    // A gap between services is this client's own, not silence of the server.
    if (now_ - servicedAt_ > serverTimeout_ / 2) heardAt_ = now_;
    servicedAt_ = now_;
    pollLink();
    if (paused_) {
      if (now_ - pausedAt_ > keepAliveSeconds_ || inbox_.size() > kMaxHeldMessages) {
        if (state_ != ClientState::Disconnected && localCause_ == DisconnectCause::None) {
          localCause_ = DisconnectCause::ClientTimeout;
          link_->disconnect();
        }
      }
    }
    // The relay's acknowledgements count as hearing it: for seconds after a burst of connects the
    // transport's throttle holds back unreliable sends such as the pongs, while the link stands.
    if (const double quiet = link_->secondsSinceAcknowledged(); linkUp_ && quiet >= 0) {
      heardAt_ = std::max(heardAt_, now_ - quiet);
    }
    if (linkUp_ && !paused_ && serverTimeout_ > 0 && now_ - heardAt_ > serverTimeout_ &&
        localCause_ == DisconnectCause::None) {
      // Nothing, not even a pong, for so long: the link is lost, whatever this client sent.
      localCause_ = DisconnectCause::ServerTimeout;
      link_->disconnect();
      pollLink();
    }
    sendPingIfDue();
    drain();
    if (connectedNotice_ && !paused_ && queueRunning_) {
      connectedNotice_ = false;
      if (onMaster()) notify([](ClientListener& l) { l.onConnectedToMaster(); });
    }
  }

  void pollLink() {
    events_.clear();
    link_->poll(events_);
    for (auto& e : events_) {
      if (awaitingClose_) {
        // The rest of a link closed before: up to its report, nothing of it counts.
        if (e.kind == TransportEvent::Kind::Disconnected) awaitingClose_ = false;
        continue;
      }
      // Anything received counts as a sign of life, not just pongs.
      heardAt_ = now_;
      inbox_.push_back(std::move(e));
    }
  }

  bool onMaster() const {
    return state_ == ClientState::ConnectedToMaster || state_ == ClientState::JoiningLobby ||
           state_ == ClientState::InLobby;
  }

  void sendPingIfDue() {
    if (state_ == ClientState::Disconnected || state_ == ClientState::Connecting) return;
    // Unreliable is enough for a ping: a lost one is followed by another a second later, while a
    // late repeat would measure the wrong time.
    if (now_ < nextPingAt_) return;
    nextPingAt_ = now_ + kPingInterval;
    out_.clear();
    encodeTo(out_, msg::Ping{now_});
    link_->send(out_, Delivery::Unreliable);
  }

  // Runs what waits in the inbox unless the queue is held.
  void drain() {
    // A listener may call something that drains again; events would then be handled inside one
    // another and out of order. The outer loop picks up what was added.
    if (draining_) return;
    draining_ = true;
    while (!inbox_.empty() && queueRunning_ && !paused_) {
      // Taken out before it is handled, since a handler may close the link and clear the inbox.
      // The loop tests its conditions again after each event, so a handler that pauses the queue
      // holds back the rest.
      TransportEvent e = std::move(inbox_.front());
      inbox_.pop_front();
      handle(e);
    }
    draining_ = false;
  }

  // Offline: the local room answers at once, so run both sides until nothing is left.
  void pump() {
    // Sends made by listeners during a pump come back here; the running loop collects their
    // answers, so a nested one is not needed.
    if (pumping_) return;
    pumping_ = true;
    // The bound stops client and room from answering each other forever, for example when a
    // listener replies to its own events. A callback may also leave offline mode, which ends the
    // loop.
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
      // Keeps an even beat at 10 a second: due at 5.0 and called at 5.03, the next is due at 5.1,
      // not 5.13. After a stall, due at 5.0 and called at 6.0, the beat starts afresh at 6.1
      // instead of catching up on missed rounds.
      nextSerializeAt_ = std::max(nextSerializeAt_ + interval, now_ - interval * 0.5);
      if (nextSerializeAt_ <= now_) nextSerializeAt_ = now_ + interval;
      serializeViews();
    }
    flush();
  }

  // Gathers the states of the views this client controls into one message. Listeners append to a
  // shared array for the view, so several components can add entries, and a view for which nobody
  // writes is left out.
  void serializeViews() {
    body_.clear();
    std::size_t count = 0;
    ValueArray state;
    for (int viewId : serialized_) {
      if (!isMine(viewId) || count >= Limits::kMaxViewsPerSerialize) continue;
      state.clear();
      notify([&](ClientListener& l) { l.onSerializeView(viewId, state); });
      if (state.empty()) continue;
      appendViewState(body_, viewId, state);
      ++count;
    }
    if (count == 0) return;
    out_.clear();
    // The sequence number lets receivers tell old states from new ones, since unreliable messages
    // may overtake each other.
    encodeSerialize(out_, ++sendSequence_, count, body_);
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
        // Messages that are malformed, of an unknown kind or refused by their handler are counted
        // and otherwise ignored; the connection stays up.
        if (!receive(e.payload)) ++dropped_;
        break;
    }
  }

  void onLinkUp() {
    linkUp_ = true;
    heardAt_ = now_;
    if (!hop_) notify([](ClientListener& l) { l.onConnected(); });
    sendMessage(msg::Hello{settings_.appId, settings_.appVersion,
                           offline_ ? std::string() : settings_.fixedRegion, nickname_, userId_});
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
    linkUp_ = false;
    pendingRejoin_ = false;
    hop_.reset();
    quietLobby_ = false;
    resetRoom();
    inLobbyList_.clear();
    lastCause_ = cause;
    lastReason_ = refusedCause_ != DisconnectCause::None ? refusedReason_ : std::string();
    notify([&](ClientListener& l) { l.onDisconnected(cause); });
  }

  // Forgets what belongs to one room. The serialised views stay registered, because components add
  // them on their own and may do so before a room is joined.
  void resetRoom() {
    room_.reset();
    objects_.clear();
    allocated_.clear();
    viewOwners_.clear();
    lastSequence_.clear();
    localActor_ = 0;
  }

  // Decodes the body as M and hands it to the handler; false: dropped as malformed.
  template <class M, class H>
  bool with(Reader& reader, H handler) {
    M message;
    if (decode(reader, message) != DecodeResult::Ok) return false;
    return (this->*handler)(message);
  }

  bool receive(std::span<const std::uint8_t> payload) {
    using namespace msg;
    Reader reader(payload);
    Op op{};
    if (!readHeader(reader, op)) return false;
    switch (op) {
      case Op::Pong:
        return with<Pong>(reader, &Impl::onPong);
      case Op::RpcCall:
        return with<msg::RpcCall>(reader, &Impl::onRpcCall);
      case Op::Event:
        return with<Event>(reader, &Impl::onEvent);
      case Op::Serialized:
        return with<Serialized>(reader, &Impl::onSerialized);
      case Op::Welcome:
        return with<Welcome>(reader, &Impl::onWelcome);
      case Op::Refused:
        return with<Refused>(reader, &Impl::onRefused);
      case Op::LobbyJoined:
        return with<LobbyJoined>(reader, &Impl::onLobbyJoined);
      case Op::LobbyLeft:
        return with<LobbyLeft>(reader, &Impl::onLobbyLeft);
      case Op::RoomList:
        return with<RoomList>(reader, &Impl::onRoomList);
      case Op::JoinedRoom:
        if (with<JoinedRoom>(reader, &Impl::onJoinedRoom)) return true;
        unreadableJoinAnswer();
        return false;
      case Op::OperationFailed:
        return with<OperationFailed>(reader, &Impl::onOperationFailed);
      case Op::LeftRoom:
        return with<LeftRoom>(reader, &Impl::onLeftRoom);
      case Op::Redirect:
        return with<Redirect>(reader, &Impl::onRedirect);
      case Op::PlayerJoined:
        return with<PlayerJoined>(reader, &Impl::onPlayerJoined);
      case Op::PlayerLeft:
        return with<PlayerLeft>(reader, &Impl::onPlayerLeft);
      case Op::RoomPropertiesChanged:
        return with<RoomPropertiesChanged>(reader, &Impl::onRoomProperties);
      case Op::PlayerPropertiesChanged:
        return with<PlayerPropertiesChanged>(reader, &Impl::onPlayerProperties);
      case Op::RoomFlagsChanged:
        return with<RoomFlagsChanged>(reader, &Impl::onRoomFlags);
      case Op::MasterClientChanged:
        return with<MasterClientChanged>(reader, &Impl::onMasterChanged);
      case Op::Instantiated:
        return with<Instantiated>(reader, &Impl::onInstantiated);
      case Op::Destroyed:
        return with<Destroyed>(reader, &Impl::onDestroyed);
      case Op::OwnershipChanged:
        return with<OwnershipChanged>(reader, &Impl::onOwnershipChanged);
      case Op::OwnershipRequested:
        return with<OwnershipRequested>(reader, &Impl::onOwnershipRequested);
      case Op::OwnershipFailed:
        return with<OwnershipFailed>(reader, &Impl::onOwnershipFailed);
      case Op::SceneChanged:
        return with<SceneChanged>(reader, &Impl::onSceneChanged);
      default:
        return false;
    }
  }

  // Room traffic is for the room this client is in or leaving; what comes late for a room left
  // is ignored.
  bool inCurrentRoom() const {
    return room_.has_value() && (state_ == ClientState::InRoom || state_ == ClientState::Leaving);
  }

  // Finds a player for a callback even when the room does not list it; the stub then carries the
  // actor number alone.
  Player playerOrStub(int actor) const {
    if (room_)
      if (const Player* p = room_->player(actor)) return *p;
    Player stub;
    stub.actorNumber = actor;
    return stub;
  }

  bool onWelcome(msg::Welcome& m) {
    userId_ = std::move(m.userId);
    helloUserId_ = userId_;
    region_ = std::move(m.region);
    setClock(m.serverTime - now_);
    haveClock_ = offline_;  // the first pong refines it online
    serverRate_ = m.serializationRate;
    state_ = ClientState::ConnectedToMaster;
    nextPingAt_ = now_;
    if (offline_) setClock(0);
    if (hop_) {
      // On the relay the room lives on: the join goes on there, out of the game's sight.
      state_ = ClientState::Joining;
      if (joining_ == Operation::RejoinRoom) {
        sendMessage(msg::RejoinRoom{hop_->room, hop_->room == lastRoomName_ ? lastToken_ : 0});
      } else {
        sendMessage(msg::JoinRoom{hop_->room});
      }
      return true;
    }
    notify([](ClientListener& l) { l.onConnectedToMaster(); });
    if (pendingRejoin_ && state_ == ClientState::ConnectedToMaster) {
      pendingRejoin_ = false;
      rejoinRoom(lastRoomName_);
    }
    return true;
  }

  bool onRefused(msg::Refused& m) {
    // The refusal is only noted; onLinkDown() reports it when the link closes.
    refusedCause_ = static_cast<DisconnectCause>(m.cause);
    refusedReason_ = std::move(m.reason.value);
    return true;
  }

  bool onLobbyJoined(msg::LobbyJoined&) {
    if (quietLobby_) {
      quietLobby_ = false;  // back in the lobby after a join elsewhere failed; the game never left
      return true;
    }
    state_ = ClientState::InLobby;
    notify([](ClientListener& l) { l.onJoinedLobby(); });
    return true;
  }

  bool onLobbyLeft(msg::LobbyLeft&) {
    state_ = ClientState::ConnectedToMaster;
    notify([](ClientListener& l) { l.onLeftLobby(); });
    return true;
  }

  void setClock(double offset) {
    clockOffset_ = offset;
    targetOffset_ = offset;
    slewedAt_ = now_;
  }

  void slewClock() {
    const double elapsed = now_ - slewedAt_;
    slewedAt_ = now_;
    const double error = targetOffset_ - clockOffset_;
    if (std::abs(error) > kClockJump) {
      clockOffset_ = targetOffset_;
      return;
    }
    const double step = kClockSlewRate * elapsed;
    clockOffset_ += std::clamp(error, -step, step);
  }

  bool onPong(msg::Pong& m) {
    if (m.clientTime > now_) return false;
    const double rtt = now_ - m.clientTime;
    const double offset = m.serverTime + rtt / 2 - now_;
    if (!haveClock_ || rtt <= bestRtt_ * 1.5) {
      if (haveClock_) {
        targetOffset_ += 0.25 * (offset - targetOffset_);
      } else {
        setClock(offset);
      }
      bestRtt_ = haveClock_ ? std::min(bestRtt_, rtt) : rtt;
      haveClock_ = true;
    }
    rttMs_ = rttMs_ < 0 ? rtt * 1000 : rttMs_ + 0.2 * (rtt * 1000 - rttMs_);
    return true;
  }

  bool onRoomList(msg::RoomList& m) {
    // The received list replaces the old one as a whole, so rooms missing from it are gone.
    inLobbyList_ = std::move(m.rooms);
    notify([&](ClientListener& l) { l.onRoomListUpdate(inLobbyList_); });
    return true;
  }

  bool onJoinedRoom(msg::JoinedRoom& m) {
    Room room;
    room.name = std::move(m.name);
    room.masterActor = m.masterActor;
    room.scene = std::move(m.scene);
    RoomOptions& options = m.options;
    room.maxPlayers = options.maxPlayers;
    room.playerTtlMs = options.playerTtlMs;
    room.emptyRoomTtlMs = options.emptyRoomTtlMs;
    room.isOpen = options.isOpen;
    room.isVisible = options.isVisible;
    room.cleanupOnLeave = options.cleanupOnLeave;
    room.lobbyProperties = std::move(options.lobbyProperties);
    room.properties = std::move(options.customProperties);
    for (auto& member : m.members) {
      Player p = playerFrom(member, m.actorNumber);
      room.players[p.actorNumber] = std::move(p);
    }
    resetRoom();
    for (const auto& [view, owner] : m.viewOwners) viewOwners_[view] = owner;
    if (!haveClock_) setClock(m.serverTime - now_);
    localActor_ = m.actorNumber;
    room_ = std::move(room);
    // A rejoined player is itself again: its id is the one the room knows.
    if (const Player* self = room_->player(localActor_); self && !self->userId.empty())
      userId_ = helloUserId_ = self->userId;
    lastRoomName_ = room_->name;
    lastToken_ = m.rejoinToken;
    state_ = ClientState::InRoom;
    hop_.reset();
    nextSerializeAt_ = now_;
    if (m.created) notify([](ClientListener& l) { l.onCreatedRoom(); });
    notify([](ClientListener& l) { l.onJoinedRoom(); });
    if (autoSyncScene_ && !room_->scene.empty() && !isMaster()) {
      const std::string scene = room_->scene;
      notify([&](ClientListener& l) { l.onLoadScene(scene); });
    }
    return true;
  }

  // A room this client cannot read is no room to be in: the join is reported failed and the
  // server told that this client left.
  void unreadableJoinAnswer() {
    if (state_ != ClientState::Joining) return;
    // Sent while still Joining, so the server is told first and listeners may start another join
    // when they hear of the failure.
    sendMessage(msg::LeaveRoom{false});
    failed(joining_, ErrorCode::UnreadableAnswer, "the join answer could not be read");
  }

  bool onOperationFailed(msg::OperationFailed& m) {
    const auto operation = static_cast<Operation>(m.operation);
    const auto code = static_cast<ErrorCode>(m.code);
    if (hop_ && state_ == ClientState::Joining &&
        (operation == joining_ || operation == Operation::JoinRoom)) {
      hopFailed(code, m.message);
      return true;
    }
    failed(operation, code, m.message);
    return true;
  }

  // ---------------------------------------------------------------- redirects

  // The room asked for lives on another relay: the client goes there and joins it, and the
  // game sees only the join's answer. A room gone or filled meanwhile makes a join-random or a
  // join-or-create ask the new relay afresh.
  bool onRedirect(msg::Redirect& m) {
    if (state_ != ClientState::Joining || offline_ || !online_) return true;  // nothing asked
    const int hops = hop_ ? hop_->hops : 0;
    const std::string address = resolve(m.address);
    if (hops >= kMaxRedirects || address.empty() || m.room.empty()) {
      hopFailed(ErrorCode::RoomNotFound, "the room could not be followed to its relay");
      return true;
    }
    const bool fromLobby = hop_ ? hop_->fromLobby : stateBeforeJoin_ == ClientState::InLobby;
    // The link to this relay closes without a word to the game.
    link_->disconnect();
    link_->flush();
    events_.clear();
    link_->poll(events_);
    bool reported = false;
    for (const auto& e : events_) reported |= e.kind == TransportEvent::Kind::Disconnected;
    events_.clear();
    inbox_.clear();
    awaitingClose_ = !reported;
    link_ = nullptr;
    linkUp_ = false;
    hop_ = Hop{m.room, hops + 1, fromLobby};
    linkAddress_ = address;
    state_ = ClientState::Connecting;
    if (!online_->connect(linkAddress_)) {
      onLinkDown(DisconnectReason::ConnectFailed);
      return true;
    }
    link_ = online_.get();
    return true;
  }

  // ":port" names the host this client reached the relay on.
  std::string resolve(const std::string& address) const {
    if (address.empty() || address.front() != ':') return address;
    const std::size_t colon = linkAddress_.rfind(':');
    if (colon == std::string::npos) return {};
    return linkAddress_.substr(0, colon) + address;
  }

  void hopFailed(ErrorCode code, const std::string& message) {
    const bool retry = joining_ != Operation::JoinRoom && joining_ != Operation::RejoinRoom &&
                       (code == ErrorCode::RoomFull || code == ErrorCode::RoomClosed ||
                        code == ErrorCode::RoomNotFound) &&
                       hop_ && !hop_->retried && !joinRequest_.empty();
    if (retry) {
      hop_->retried = true;
      out_ = joinRequest_;
      sendOut(Delivery::Reliable);
      return;
    }
    const bool fromLobby = hop_ && hop_->fromLobby;
    hop_.reset();
    if (fromLobby) {
      // This relay holds the client on its master; the game still believes it in the lobby.
      quietLobby_ = true;
      sendMessage(msg::JoinLobby{});
    }
    failed(joining_, code, message);
  }

  // Reports a failure through the callback for its kind; a rejoin is reported like a join. The
  // state goes back before the listeners are told, so they can try again at once, and only if the
  // client still waits for that operation, so a late failure does not disturb a newer state.
  void failed(Operation operation, ErrorCode code, const std::string& message) {
    switch (operation) {
      case Operation::CreateRoom:
      case Operation::JoinOrCreateRoom:
      case Operation::JoinRandomOrCreateRoom:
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
      case Operation::JoinLobby:
        if (state_ == ClientState::JoiningLobby) state_ = ClientState::ConnectedToMaster;
        notify([&](ClientListener& l) { l.onOperationFailed(operation, code); });
        break;
      case Operation::LeaveRoom:
        // The server holds this client in no room: it is on the master already.
        notify([&](ClientListener& l) { l.onOperationFailed(operation, code); });
        // Takes the path of a confirmed leave, so listeners see the usual callbacks and the client
        // does not stay in Leaving.
        if (state_ == ClientState::Leaving) {
          msg::LeftRoom left;
          onLeftRoom(left);
        }
        break;
      default:
        notify([&](ClientListener& l) { l.onOperationFailed(operation, code); });
    }
  }

  bool onLeftRoom(msg::LeftRoom&) {
    if (!inRoom() && state_ != ClientState::Leaving) return true;  // late traffic of a room left
    resetRoom();
    state_ = ClientState::ConnectedToMaster;
    notify([](ClientListener& l) { l.onLeftRoom(); });
    // A listener may have joined or disconnected from onLeftRoom(); the master is then no longer
    // where this client is.
    if (state_ == ClientState::ConnectedToMaster)
      notify([](ClientListener& l) { l.onConnectedToMaster(); });
    return true;
  }

  bool onPlayerJoined(msg::PlayerJoined& m) {
    if (!inCurrentRoom()) return true;
    Player p = playerFrom(m.member, localActor_);
    // Replaces an entry with the same number, so a player who returns is no longer marked
    // inactive.
    room_->players[p.actorNumber] = p;
    notify([&](ClientListener& l) { l.onPlayerEnteredRoom(p); });
    return true;
  }

  bool onPlayerLeft(msg::PlayerLeft& m) {
    if (!inCurrentRoom()) return true;
    auto it = room_->players.find(m.actorNumber);
    if (it == room_->players.end()) return true;
    // Copied because the entry may be erased below, while the listeners still need the player.
    Player p = it->second;
    p.isInactive = m.inactive;
    if (m.inactive) {
      // An inactive player stays listed and can return; meanwhile isMine() gives the master
      // control of its views.
      it->second.isInactive = true;
    } else {
      room_->players.erase(it);
    }
    notify([&](ClientListener& l) { l.onPlayerLeftRoom(p); });
    return true;
  }

  bool onRoomProperties(msg::RoomPropertiesChanged& m) {
    if (!inCurrentRoom()) return true;
    applyChanges(room_->properties, m.changes);
    notify([&](ClientListener& l) { l.onRoomPropertiesUpdate(m.changes); });
    return true;
  }

  bool onPlayerProperties(msg::PlayerPropertiesChanged& m) {
    if (!inCurrentRoom()) return true;
    auto it = room_->players.find(m.target);
    if (it == room_->players.end()) return true;
    applyChanges(it->second.properties, m.changes);
    const Player p = it->second;
    notify([&](ClientListener& l) { l.onPlayerPropertiesUpdate(p, m.changes); });
    return true;
  }

  bool onRoomFlags(msg::RoomFlagsChanged& m) {
    if (!inCurrentRoom()) return true;
    // Flags are only stored; no listener is called for them.
    room_->isOpen = m.open;
    room_->isVisible = m.visible;
    return true;
  }

  bool onMasterChanged(msg::MasterClientChanged& m) {
    if (!inCurrentRoom()) return true;
    // Set before the notification, so isMaster() gives the new answer inside the callback.
    room_->masterActor = m.newMaster;
    const Player p = playerOrStub(m.newMaster);
    notify([&](ClientListener& l) { l.onMasterClientSwitched(p); });
    return true;
  }

  bool onInstantiated(msg::Instantiated& m) {
    if (!inCurrentRoom()) return true;
    // An id already known is skipped, so an object that instantiate() entered itself is neither
    // replaced nor announced twice.
    if (objects_.count(m.viewId)) return true;
    NetworkObject o;
    o.viewId = m.viewId;
    o.templateName = std::move(m.templateName);
    o.position = m.position;
    o.rotation = m.rotation;
    o.data = std::move(m.data);
    o.creatorActor = m.creatorActor;
    o.ownerActor = m.ownerActor;
    o.roomObject = m.roomObject;
    // The object's record now holds the id and its owner; the other two tables must not keep a
    // second version.
    allocated_.erase(o.viewId);
    viewOwners_.erase(o.viewId);
    objects_[o.viewId] = o;
    notify([&](ClientListener& l) { l.onInstantiate(o); });
    return true;
  }

  bool onDestroyed(msg::Destroyed& m) {
    if (!inCurrentRoom()) return true;
    const int viewId = m.viewId;
    // Listeners are told even if no object was known, so what they attached to the view can still
    // be cleaned up.
    objects_.erase(viewId);
    viewOwners_.erase(viewId);
    notify([&](ClientListener& l) { l.onNetworkObjectDestroyed(viewId); });
    return true;
  }

  bool onOwnershipChanged(msg::OwnershipChanged& m) {
    if (!inCurrentRoom()) return true;
    const int viewId = m.viewId, previous = m.previousOwner, owner = m.newOwner;
    // An object keeps its owner in its record. For a bare view the table holds an owner only where
    // it differs from the one the id implies, so going back to that one removes the entry.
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

  bool onOwnershipRequested(msg::OwnershipRequested& m) {
    if (!inCurrentRoom()) return true;
    const Player who = playerOrStub(m.requester);
    notify([&](ClientListener& l) { l.onOwnershipRequest(m.viewId, who); });
    return true;
  }

  bool onOwnershipFailed(msg::OwnershipFailed& m) {
    if (!inCurrentRoom()) return true;
    notify([&](ClientListener& l) { l.onOwnershipTransferFailed(m.viewId, m.requestedOwner); });
    return true;
  }

  bool onSceneChanged(msg::SceneChanged& m) {
    if (!inCurrentRoom()) return true;
    // Stored even without automatic scene loading, so the current room still names the right
    // scene.
    room_->scene = m.scene;
    if (autoSyncScene_) notify([&](ClientListener& l) { l.onLoadScene(m.scene); });
    return true;
  }

  bool onRpcCall(msg::RpcCall& m) {
    // Calls, events and states stop as soon as a leave was asked for; unlike membership messages,
    // they are not accepted while Leaving.
    if (!inRoom()) return true;
    RpcCall call;
    call.senderActor = m.senderActor;
    call.serverTime = m.serverTime;
    call.viewId = m.viewId;
    call.method = std::move(m.method);
    // Points into the decoded message, which ends with this call; a listener that needs the
    // arguments later must copy them.
    call.args = &m.args;
    notify([&](ClientListener& l) { l.onRpc(call); });
    return true;
  }

  bool onEvent(msg::Event& m) {
    if (!inRoom()) return true;
    EventData event;
    event.senderActor = m.senderActor;
    event.code = m.code;
    event.payload = &m.payload;
    notify([&](ClientListener& l) { l.onEvent(event); });
    return true;
  }

  bool onSerialized(msg::Serialized& m) {
    if (!inRoom()) return true;
    for (const auto& view : m.views) {
      // A listener may leave the room from the callback, and the remaining states then belong to
      // no room.
      if (!inRoom()) break;
      // Drop states older than one already applied from the same sender.
      auto& last = lastSequence_[view.viewId];
      // After sequence 7 from actor 2, a 6 or another 7 from actor 2 is skipped. A different
      // sender is accepted whatever its number, because peers count separately and a view may
      // change hands.
      if (last.first == m.senderActor && m.sequence <= last.second) continue;
      // Updated before the listeners run: a callback may reset the room and clear this table,
      // after which the reference must not be touched.
      last = {m.senderActor, m.sequence};
      notify([&](ClientListener& l) {
        l.onDeserializeView(view.viewId, m.senderActor, view.state, m.serverTime);
      });
    }
    return true;
  }

  // ---------------------------------------------------------------- state

  int serializationRate() const { return rateOverride_ > 0 ? rateOverride_ : serverRate_; }
  double serverTime() const { return offline_ ? now_ : now_ + clockOffset_; }
  // Prefers the smoothed value from the pongs and falls back on the transport's own figure until
  // there is one.
  int ping() const {
    if (offline_) return 0;
    if (rttMs_ >= 0) return static_cast<int>(std::lround(rttMs_));
    return link_ ? static_cast<int>(std::lround(link_->roundTripMs())) : 0;
  }

  std::unique_ptr<ClientTransport> online_;
  // Declared in the order they depend on each other, so on destruction the link goes first and the
  // network last.
  std::unique_ptr<LoopbackNetwork> loopback_;
  std::unique_ptr<RelayCore> offlineCore_;
  std::unique_ptr<LoopbackClientTransport> offlineLink_;
  // Points at whichever of the two transports is in use, without owning it; null while
  // disconnected.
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
  Operation joining_ = Operation::JoinRoom;  // what the join under way asked for
  DisconnectCause lastCause_ = DisconnectCause::None;
  DisconnectCause localCause_ = DisconnectCause::None;
  DisconnectCause refusedCause_ = DisconnectCause::None;
  std::string refusedReason_;
  std::string lastReason_;
  bool offline_ = false;
  bool awaitingClose_ = false;  // a closed link's report is still to come
  bool linkUp_ = false;         // the transport's link is up (the hello may be under way)
  double serverTimeout_ = kDefaultServerTimeout;
  double heardAt_ = 0;            // when the link last brought anything
  double servicedAt_ = 0;         // the last service()
  bool connectedNotice_ = false;  // a reused connection says it is on the master again
  std::string helloNickname_;     // as the open connection introduced itself
  std::string helloUserId_;
  bool autoSyncScene_ = false;
  bool pendingRejoin_ = false;
  // A join followed to the relay that holds its room.
  struct Hop {
    std::string room;
    int hops = 0;
    bool fromLobby = false;  // the join was asked from the lobby
    bool retried = false;    // the first request was asked again of this relay
  };
  std::optional<Hop> hop_;
  std::string linkAddress_;  // where the link goes: the settings' server, or a relay sent to
  std::vector<std::uint8_t> joinRequest_;  // the join under way, as it was sent
  bool quietLobby_ = false;                // a lobby entry the game is not to hear of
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
  // Owners of views that have no object here, kept where the room named one.
  std::unordered_map<int, int> viewOwners_;
  // Ids handed out by allocateViewId() without an object; they stay reserved until an object takes
  // them or the room is reset.
  std::set<int> allocated_;
  // Views that want their state sent. Control is checked at each sending, so views of other peers
  // may be listed as well.
  std::set<int> serialized_;
  // By view id: the last accepted sender and its sequence number.
  std::unordered_map<int, std::pair<int, std::uint64_t>> lastSequence_;
  std::uint64_t sendSequence_ = 0;
  double nextSerializeAt_ = 0;

  double now_ = 0;
  double clockOffset_ = 0;
  double targetOffset_ = 0;  // where the pongs put the offset; clockOffset_ slews towards it
  double slewedAt_ = 0;
  bool haveClock_ = false;
  double bestRtt_ = 0;
  double rttMs_ = -1;
  double nextPingAt_ = 0;
  std::uint64_t dropped_ = 0;

  // Received events wait here in order until the queue runs; events_ is just the scratch space of
  // a single poll.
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
  // Too long a nickname is cut to the limit, whereas setUserId() leaves the old id in place when
  // the new one is too long. A change reaches the server with the next hello.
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
void Client::setServerTimeout(double seconds) {
  // Negative values become 0, which switches the check off.
  impl_->serverTimeout_ = std::max(0.0, seconds);
}
void Client::setApplicationPaused(bool paused) {
  if (paused && !impl_->paused_) impl_->pausedAt_ = impl_->now_;
  if (!paused && impl_->paused_) impl_->heardAt_ = impl_->now_;  // a pause is no silence
  impl_->paused_ = paused;  // what waits is delivered by the next service()
}
void Client::setSerializationRate(int perSecond) {
  // 0 or less goes back to the rate the server named in its welcome.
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
// Counts Joining, JoiningLobby and Leaving as connected; isConnectedAndReady() leaves those out,
// since a request under way blocks others.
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
const std::string& Client::lastDisconnectReason() const {
  return impl_->lastReason_;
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
bool Client::joinRandomOrCreateRoom(const Properties& expected, int expectedMaxPlayers,
                                    const RoomOptions& options, const std::string& name) {
  return impl_->joinRandomOrCreateRoom(expected, expectedMaxPlayers, options, name);
}
bool Client::rejoinRoom(const std::string& name) {
  return impl_->rejoinRoom(name);
}
bool Client::leaveRoom(bool becomeInactive) {
  return impl_->leaveRoom(becomeInactive);
}

const Room* Client::currentRoom() const {
  // The pointer holds until the room is left, replaced or lost. While Leaving it is still set
  // although inRoom() is already false.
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
  return impl_->setRoomProperties(changes, expected);
}
bool Client::setLocalPlayerProperties(const Properties& changes, const Properties* expected) {
  return impl_->setPlayerProperties(changes, expected);
}
bool Client::setRoomOpen(bool open) {
  // The flag left empty goes out as absent, so opening a room does not touch its visibility.
  return impl_->setRoomFlags(open, std::nullopt);
}
bool Client::setRoomVisible(bool visible) {
  return impl_->setRoomFlags(std::nullopt, visible);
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
  // Actor 0 is refused here because its block belongs to the room; allocateRoomViewId() serves
  // that one, for the master alone, so that two peers do not pick the same id.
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
  // Points into the object table and is good until the object is destroyed or the room is reset,
  // so it should not be kept across callbacks.
  return it == impl_->objects_.end() ? nullptr : &it->second;
}
void Client::addSerializedView(int viewId) {
  // Adding a view twice changes nothing. The entry survives leaving a room and must be removed by
  // whoever added it.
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
