#pragma once
// Every message of the relay protocol, each kind defined once and used by both ends.
//
// Infrequent messages are structs whose static fields() lists their fields in wire order; one
// description drives the writer, the reader and the field count, so the client and the server
// cannot drift. On the wire such a message is the header, then one array value of its fields.
// A reader ignores fields beyond those it knows, so a field added at the end reaches old peers
// harmlessly.
//
// Frequent messages (ping, remote calls, events, serialised state) keep fixed hand-packed
// layouts so that the server checks and forwards them without building values. Each has one
// writer and one reader here; the reader of what the server forwards hands back spans of the
// payload, never copies.
//
// Reading tells three outcomes apart: Ok; Invalid, for a well-formed message that breaks a
// limit of the protocol (a name too long, too many keys), which the server answers as a refused
// request; and Malformed, for bytes that do not form the message at all, which are dropped.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relay/wire/codec.h"
#include "relay/wire/protocol.h"

namespace kh::relay {

enum class DecodeResult : std::uint8_t { Ok, Invalid, Malformed };

using ViewOwner = std::pair<std::int32_t, std::int32_t>;  // (view id, owner actor)

// A member of a room as the wire carries it.
struct MemberRecord {
  std::int32_t actorNumber = 0;
  std::string nickname;
  std::string userId;
  bool inactive = false;
  Properties properties;
};

// A field added at the end of a message after peers without it were out: where it is absent
// it reads as its default.
template <class T>
struct Trailing {
  T value{};
};

// Counts the fields of a description.
struct FieldCounter {
  std::size_t count = 0;
  template <class... A>
  void operator()(A&&...) {
    ++count;
  }
};

// The fields of a record in wire order. Messages describe themselves with a static fields();
// the records nested in them specialise this.
template <class T>
struct Layout;

template <class T>
requires requires(T& t, FieldCounter& c) {
  T::fields(t, c);
}
struct Layout<T> {
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    T::fields(m, f);
  }
};

template <>
struct Layout<RoomOptions> {
  template <class Self, class F>
  static void fields(Self& o, F& f) {
    f(o.maxPlayers);
    f(o.playerTtlMs);
    f(o.emptyRoomTtlMs);
    f(o.isOpen);
    f(o.isVisible);
    f(o.cleanupOnLeave);
    f(o.customProperties);
    f(o.lobbyProperties, ProtocolLimits::kMaxPropertiesPerTable,
      ProtocolLimits::kMaxPropertyKeyLength);
  }
};

template <>
struct Layout<RoomInfo> {
  template <class Self, class F>
  static void fields(Self& r, F& f) {
    f(r.name, ProtocolLimits::kMaxNameLength);
    f(r.playerCount);
    f(r.maxPlayers);
    f(r.isOpen);
    f(r.lobbyProperties);
  }
};

template <>
struct Layout<MemberRecord> {
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.actorNumber);
    f(m.nickname, ProtocolLimits::kMaxNameLength);
    f(m.userId, ProtocolLimits::kMaxNameLength);
    f(m.inactive);
    f(m.properties);
  }
};

template <class T>
concept Record = requires(T& t, FieldCounter& f) {
  Layout<T>::fields(t, f);
};

// Writes the fields of a record as one array value.
class FieldWriter {
 public:
  explicit FieldWriter(Writer& w) : w_(w) {}

  void operator()(const std::string& s, std::size_t maxLength);
  void operator()(const std::int32_t& v);
  void operator()(const std::int64_t& v);
  void operator()(const double& v);
  void operator()(const bool& v);
  void operator()(const std::optional<bool>& v);
  void operator()(const Value& v);
  void operator()(const Vector3& v);
  void operator()(const Quaternion& v);
  void operator()(const Properties& table);
  void operator()(const std::optional<Properties>& table);
  void operator()(const std::vector<std::string>& list, std::size_t maxCount,
                  std::size_t maxLength);
  void operator()(const std::vector<ViewOwner>& pairs);
  template <class T, class... A>
  void operator()(const Trailing<T>& field, A... limits) {
    (*this)(field.value, limits...);
  }
  template <Record R>
  void operator()(const R& record) {
    writeRecord(record);
  }
  template <Record R>
  void operator()(const std::vector<R>& records) {
    w_.u8(static_cast<std::uint8_t>(ValueType::Array));
    w_.varint(records.size());
    for (const R& r : records) writeRecord(r);
  }

  template <Record R>
  void writeRecord(const R& record) {
    FieldCounter counter;
    Layout<R>::fields(record, counter);
    w_.u8(static_cast<std::uint8_t>(ValueType::Array));
    w_.varint(counter.count);
    Layout<R>::fields(record, *this);
  }

 private:
  Writer& w_;
};

// Reads the fields of a record from one array value. Fails once and stays failed; a field
// over a protocol limit marks the record invalid but reading goes on, so the rest is checked.
class FieldReader {
 public:
  // At the record's array tag, depth levels inside the message.
  FieldReader(Reader& r, std::size_t depth);

  void operator()(std::string& s, std::size_t maxLength);
  void operator()(std::int32_t& v);
  void operator()(std::int64_t& v);
  void operator()(double& v);
  void operator()(bool& v);
  void operator()(std::optional<bool>& v);
  void operator()(Value& v);
  void operator()(Vector3& v);
  void operator()(Quaternion& v);
  void operator()(Properties& table);
  void operator()(std::optional<Properties>& table);
  void operator()(std::vector<std::string>& list, std::size_t maxCount, std::size_t maxLength);
  void operator()(std::vector<ViewOwner>& pairs);
  template <class T, class... A>
  void operator()(Trailing<T>& field, A... limits) {
    if (ok_ && remaining_ == 0) return;
    (*this)(field.value, limits...);
  }
  template <Record R>
  void operator()(R& record) {
    if (take(ValueType::Array)) readRecord(record, depth_ + 1);
  }
  template <Record R>
  void operator()(std::vector<R>& records) {
    std::uint64_t n = 0;
    if (!take(ValueType::Array) || !r_.count(n)) return fail();
    records.resize(n);
    for (R& record : records) {
      if (!r_.within(depth_ + 2) || r_.u8() != static_cast<std::uint8_t>(ValueType::Array))
        return fail();
      readRecord(record, depth_ + 2);
    }
  }

  // Skips fields beyond those described.
  void finish();
  DecodeResult result() const;

 private:
  struct Body {};
  FieldReader(Reader& r, std::size_t depth, Body);  // the tag is read already

  template <Record R>
  void readRecord(R& record, std::size_t depth) {
    FieldReader inner(r_, depth, Body{});
    Layout<R>::fields(record, inner);
    inner.finish();
    if (inner.invalid_) invalid_ = true;
    if (!inner.ok_) fail();
  }
  // The next field is there, within the depth limit, and of this type.
  bool take(ValueType type);
  bool readTable(Properties& table, std::size_t depth);
  void fail() { ok_ = false; }

  Reader& r_;
  std::size_t depth_;
  std::uint64_t remaining_ = 0;
  bool ok_ = true;
  bool invalid_ = false;
};

// ---------------------------------------------------------------- header

void writeHeader(std::vector<std::uint8_t>& out, Op op);
// Reads the version and the message kind; leaves the reader at the body.
bool readHeader(Reader& reader, Op& op);

// ---------------------------------------------------------------- infrequent messages

namespace msg {

// Client to server.

struct Hello {
  static constexpr Op kOp = Op::Hello;
  std::string appId, appVersion, region, nickname, userId;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.appId, ProtocolLimits::kMaxAppFieldLength);
    f(m.appVersion, ProtocolLimits::kMaxAppFieldLength);
    f(m.region, ProtocolLimits::kMaxAppFieldLength);
    f(m.nickname, ProtocolLimits::kMaxNameLength);
    f(m.userId, ProtocolLimits::kMaxNameLength);
  }
};

template <Op op>
struct Empty {
  static constexpr Op kOp = op;
  template <class Self, class F>
  static void fields(Self&, F&) {}
};
using JoinLobby = Empty<Op::JoinLobby>;
using LeaveLobby = Empty<Op::LeaveLobby>;

// Create, and join-or-create by name: the same fields.
template <Op op>
struct RoomRequest {
  static constexpr Op kOp = op;
  std::string name;  // create: empty lets the server name the room
  RoomOptions options;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.name, ProtocolLimits::kMaxNameLength);
    f(m.options);
  }
};
using CreateRoom = RoomRequest<Op::CreateRoom>;
using JoinOrCreateRoom = RoomRequest<Op::JoinOrCreateRoom>;

struct JoinRoom {
  static constexpr Op kOp = Op::JoinRoom;
  std::string name;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.name, ProtocolLimits::kMaxNameLength);
  }
};

struct JoinRandomRoom {
  static constexpr Op kOp = Op::JoinRandomRoom;
  Properties expected;
  std::int32_t expectedMaxPlayers = 0;  // 0: any size
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.expected);
    f(m.expectedMaxPlayers);
  }
};

// Joins an open room that fits, else creates one with these options, in one step of the relay,
// so that two players who ask at once meet in one room.
struct JoinRandomOrCreateRoom {
  static constexpr Op kOp = Op::JoinRandomOrCreateRoom;
  Properties expected;
  std::int32_t expectedMaxPlayers = 0;  // 0: any size
  std::string name;                     // of a created room; empty lets the server name it
  RoomOptions options;                  // of a created room, which also holds what is expected
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.expected);
    f(m.expectedMaxPlayers);
    f(m.name, ProtocolLimits::kMaxNameLength);
    f(m.options);
  }
};

struct RejoinRoom {
  static constexpr Op kOp = Op::RejoinRoom;
  std::string name;
  std::int64_t token = 0;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.name, ProtocolLimits::kMaxNameLength);
    f(m.token);
  }
};

struct LeaveRoom {
  static constexpr Op kOp = Op::LeaveRoom;
  bool becomeInactive = false;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.becomeInactive);
  }
};

struct SetRoomProperties {
  static constexpr Op kOp = Op::SetRoomProperties;
  Properties changes;
  std::optional<Properties> expected;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.changes);
    f(m.expected);
  }
};

struct SetPlayerProperties {
  static constexpr Op kOp = Op::SetPlayerProperties;
  std::int32_t target = 0;
  Properties changes;
  std::optional<Properties> expected;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.target);
    f(m.changes);
    f(m.expected);
  }
};

// Either flag may be left out (null).
struct SetRoomFlags {
  static constexpr Op kOp = Op::SetRoomFlags;
  std::optional<bool> open, visible;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.open);
    f(m.visible);
  }
};

struct SetMasterClient {
  static constexpr Op kOp = Op::SetMasterClient;
  std::int32_t newMaster = 0;
  std::int32_t expectedMaster = 0;  // the master the sender believes current
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.newMaster);
    f(m.expectedMaster);
  }
};

struct RemoveBufferedRpcs {
  static constexpr Op kOp = Op::RemoveBufferedRpcs;
  std::int32_t viewId = 0;
  std::string method;  // empty: every buffered call of the view
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.viewId);
    f(m.method, ProtocolLimits::kMaxMethodLength);
  }
};

struct Instantiate {
  static constexpr Op kOp = Op::Instantiate;
  std::int32_t viewId = 0;
  std::string templateName;
  Vector3 position;
  Quaternion rotation;
  Value data;
  bool roomObject = false;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.viewId);
    f(m.templateName, ProtocolLimits::kMaxTemplateLength);
    f(m.position);
    f(m.rotation);
    f(m.data);
    f(m.roomObject);
  }
};

// One view id: destroy, request ownership; and the server's destroyed.
template <Op op>
struct ViewMessage {
  static constexpr Op kOp = op;
  std::int32_t viewId = 0;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.viewId);
  }
};
using Destroy = ViewMessage<Op::Destroy>;
using RequestOwnership = ViewMessage<Op::RequestOwnership>;

struct TransferOwnership {
  static constexpr Op kOp = Op::TransferOwnership;
  std::int32_t viewId = 0;
  std::int32_t newOwner = 0;  // 0: nobody (the room)
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.viewId);
    f(m.newOwner);
  }
};

// A scene name: the master's load, and the server's change.
template <Op op>
struct SceneMessage {
  static constexpr Op kOp = op;
  std::string scene;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.scene, ProtocolLimits::kMaxTemplateLength);
  }
};
using LoadScene = SceneMessage<Op::LoadScene>;

// Server to client.

struct Welcome {
  static constexpr Op kOp = Op::Welcome;
  std::string userId;
  std::string region;
  double serverTime = 0;
  std::int32_t serializationRate = 0;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.userId, ProtocolLimits::kMaxNameLength);
    f(m.region, ProtocolLimits::kMaxAppFieldLength);
    f(m.serverTime);
    f(m.serializationRate);
  }
};

// Followed by the server closing the connection.
struct Refused {
  static constexpr Op kOp = Op::Refused;
  static constexpr std::size_t kMaxReasonLength = 256;
  std::int32_t cause = 0;  // a DisconnectCause
  Trailing<std::string> reason;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.cause);
    f(m.reason, kMaxReasonLength);
  }
};

using LobbyJoined = Empty<Op::LobbyJoined>;
using LobbyLeft = Empty<Op::LobbyLeft>;
using LeftRoom = Empty<Op::LeftRoom>;

struct RoomList {
  static constexpr Op kOp = Op::RoomList;
  std::vector<RoomInfo> rooms;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.rooms);
  }
};

struct JoinedRoom {
  static constexpr Op kOp = Op::JoinedRoom;
  std::string name;
  RoomOptions options;
  std::int32_t actorNumber = 0;  // the joiner's
  std::int64_t rejoinToken = 0;
  std::int32_t masterActor = 0;
  std::string scene;
  std::vector<MemberRecord> members;
  std::vector<ViewOwner> viewOwners;  // views not instantiated whose owner moved
  bool created = false;
  double serverTime = 0;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.name, ProtocolLimits::kMaxNameLength);
    f(m.options);
    f(m.actorNumber);
    f(m.rejoinToken);
    f(m.masterActor);
    f(m.scene, ProtocolLimits::kMaxTemplateLength);
    f(m.members);
    f(m.viewOwners);
    f(m.created);
    f(m.serverTime);
  }
};

struct OperationFailed {
  static constexpr Op kOp = Op::OperationFailed;
  static constexpr std::size_t kMaxMessageLength = 256;
  std::int32_t operation = 0;  // an Operation
  std::int32_t code = 0;       // an ErrorCode
  std::string message;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.operation);
    f(m.code);
    f(m.message, kMaxMessageLength);
  }
};

struct PlayerJoined {
  static constexpr Op kOp = Op::PlayerJoined;
  MemberRecord member;
  bool rejoined = false;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.member);
    f(m.rejoined);
  }
};

struct PlayerLeft {
  static constexpr Op kOp = Op::PlayerLeft;
  std::int32_t actorNumber = 0;
  bool inactive = false;  // may come back
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.actorNumber);
    f(m.inactive);
  }
};

struct RoomPropertiesChanged {
  static constexpr Op kOp = Op::RoomPropertiesChanged;
  std::int32_t senderActor = 0;
  Properties changes;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.senderActor);
    f(m.changes);
  }
};

struct PlayerPropertiesChanged {
  static constexpr Op kOp = Op::PlayerPropertiesChanged;
  std::int32_t senderActor = 0;
  std::int32_t target = 0;
  Properties changes;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.senderActor);
    f(m.target);
    f(m.changes);
  }
};

struct RoomFlagsChanged {
  static constexpr Op kOp = Op::RoomFlagsChanged;
  bool open = true, visible = true;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.open);
    f(m.visible);
  }
};

struct MasterClientChanged {
  static constexpr Op kOp = Op::MasterClientChanged;
  std::int32_t newMaster = 0;
  std::int32_t previous = 0;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.newMaster);
    f(m.previous);
  }
};

struct Instantiated {
  static constexpr Op kOp = Op::Instantiated;
  std::int32_t viewId = 0;
  std::string templateName;
  Vector3 position;
  Quaternion rotation;
  Value data;
  std::int32_t creatorActor = 0;
  std::int32_t ownerActor = 0;
  bool roomObject = false;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.viewId);
    f(m.templateName, ProtocolLimits::kMaxTemplateLength);
    f(m.position);
    f(m.rotation);
    f(m.data);
    f(m.creatorActor);
    f(m.ownerActor);
    f(m.roomObject);
  }
};

using Destroyed = ViewMessage<Op::Destroyed>;

struct OwnershipChanged {
  static constexpr Op kOp = Op::OwnershipChanged;
  std::int32_t viewId = 0;
  std::int32_t previousOwner = 0;
  std::int32_t newOwner = 0;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.viewId);
    f(m.previousOwner);
    f(m.newOwner);
  }
};

struct OwnershipRequested {
  static constexpr Op kOp = Op::OwnershipRequested;
  std::int32_t viewId = 0;
  std::int32_t requester = 0;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.viewId);
    f(m.requester);
  }
};

struct OwnershipFailed {
  static constexpr Op kOp = Op::OwnershipFailed;
  std::int32_t viewId = 0;
  std::int32_t requestedOwner = 0;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.viewId);
    f(m.requestedOwner);
  }
};

using SceneChanged = SceneMessage<Op::SceneChanged>;

// The answer to a join whose room lives on another relay: the client goes to address and
// joins room there ("host:port"; ":port" for the host it reached this relay on).
struct Redirect {
  static constexpr Op kOp = Op::Redirect;
  std::int32_t operation = 0;  // the Operation it answers
  std::string address;
  std::string room;
  template <class Self, class F>
  static void fields(Self& m, F& f) {
    f(m.operation);
    f(m.address, ProtocolLimits::kMaxAddressLength);
    f(m.room, ProtocolLimits::kMaxNameLength);
  }
};

template <class M>
concept FieldMessage = Record<M> && requires {
  M::kOp;
};

}  // namespace msg

// Appends the whole message, header included.
// The deepest a property value travels is four levels down: a member's table inside the join
// answer, a room's inside the lobby list (list or options, record, table, value).
static_assert(ProtocolLimits::kMaxPropertyValueDepth + 4 <= CodecLimits{}.maxDepth);

template <msg::FieldMessage M>
void encodeTo(std::vector<std::uint8_t>& out, const M& message) {
  writeHeader(out, M::kOp);
  Writer w(out);
  FieldWriter(w).writeRecord(message);
}

template <msg::FieldMessage M>
std::vector<std::uint8_t> encode(const M& message) {
  std::vector<std::uint8_t> out;
  encodeTo(out, message);
  return out;
}

// Reads the body that follows the header; the message must end with it.
template <msg::FieldMessage M>
DecodeResult decode(Reader& body, M& message) {
  FieldReader f(body, 0);
  Layout<M>::fields(message, f);
  f.finish();
  if (f.result() == DecodeResult::Ok && !body.atEnd()) return DecodeResult::Malformed;
  return f.result();
}

// ---------------------------------------------------------------- frequent messages

namespace msg {

// Client to server, answered by a pong with the server's clock.
struct Ping {
  double clientTime = 0;
};
struct Pong {
  double clientTime = 0;  // echoed
  double serverTime = 0;
};

// A remote call from a client. The reader hands back the method and the encoded argument
// array as spans of the payload; the values themselves are only checked.
struct Rpc {
  std::int64_t viewId = 0;
  std::uint8_t target = 0;  // an RpcTarget, not yet checked
  std::int32_t targetActor = 0;
  std::string_view method;
  std::span<const std::uint8_t> args;  // one array value
};

// A remote call forwarded by the server, stamped with its sender and the server's clock.
struct RpcCall {
  std::int32_t senderActor = 0;
  double serverTime = 0;
  std::int32_t viewId = 0;
  std::string method;
  ValueArray args;
};

struct RaiseEvent {
  std::uint8_t code = 0;
  std::uint8_t receivers = 0;  // a ReceiverGroup, not yet checked
  bool reliable = true;
  std::size_t targetCount = 0;  // more than kMaxTargetActors: Invalid
  std::array<std::int32_t, ProtocolLimits::kMaxTargetActors> targets{};
  std::span<const std::uint8_t> payload;  // one value
};

struct Event {
  std::int32_t senderActor = 0;  // 0: the server
  std::uint8_t code = 0;
  Value payload;
};

// Serialised states of views. The client writes the views one by one into a body; the server
// checks each and forwards the body as it came.
struct Serialize {
  std::uint64_t sequence = 0;
  std::size_t count = 0;  // more than kMaxViewsPerSerialize: Invalid
  std::array<std::int64_t, ProtocolLimits::kMaxViewsPerSerialize> views{};
  std::span<const std::uint8_t> body;  // the views and their states
};

struct ViewState {
  std::int32_t viewId = 0;
  ValueArray state;
};
struct Serialized {
  std::int32_t senderActor = 0;
  double serverTime = 0;
  std::uint64_t sequence = 0;
  std::vector<ViewState> views;
};

}  // namespace msg

void encodeTo(std::vector<std::uint8_t>& out, const msg::Ping& m);
DecodeResult decode(Reader& body, msg::Ping& m);
void encodeTo(std::vector<std::uint8_t>& out, const msg::Pong& m);
DecodeResult decode(Reader& body, msg::Pong& m);

void encodeRpc(std::vector<std::uint8_t>& out, std::int32_t viewId, RpcTarget target,
               std::int32_t targetActor, std::string_view method, const ValueArray& args);
DecodeResult decode(Reader& body, msg::Rpc& m);

void encodeRpcCall(std::vector<std::uint8_t>& out, std::int32_t senderActor, double serverTime,
                   std::int32_t viewId, std::string_view method,
                   std::span<const std::uint8_t> encodedArgs);
DecodeResult decode(Reader& body, msg::RpcCall& m);

void encodeRaiseEvent(std::vector<std::uint8_t>& out, std::uint8_t code, ReceiverGroup receivers,
                      bool reliable, std::span<const int> targetActors, const Value& payload);
DecodeResult decode(Reader& body, msg::RaiseEvent& m);

void encodeEvent(std::vector<std::uint8_t>& out, std::int32_t senderActor, std::uint8_t code,
                 std::span<const std::uint8_t> encodedPayload);
DecodeResult decode(Reader& body, msg::Event& m);

// One view of a serialise body.
void appendViewState(std::vector<std::uint8_t>& body, std::int32_t viewId, const ValueArray& state);
void encodeSerialize(std::vector<std::uint8_t>& out, std::uint64_t sequence, std::size_t count,
                     std::span<const std::uint8_t> body);
DecodeResult decode(Reader& body, msg::Serialize& m);

void encodeSerialized(std::vector<std::uint8_t>& out, std::int32_t senderActor, double serverTime,
                      std::uint64_t sequence, std::size_t count,
                      std::span<const std::uint8_t> body);
DecodeResult decode(Reader& body, msg::Serialized& m);

}  // namespace kh::relay
