#pragma once
// The relay protocol: message kinds, shared enumerations, room options and size limits. Every
// message starts with the protocol version and the message kind; messages.h defines the body
// of each kind.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "relay/wire/value.h"

namespace kh::relay {

inline constexpr std::uint8_t kProtocolVersion = 1;

// Bounds of the protocol itself, which both ends hold to. What the relay keeps per room and
// per peer is bounded by its own configurable limits (RelayLimits).
struct ProtocolLimits {
  static constexpr std::size_t kMaxMessageBytes = 64 * 1024;
  static constexpr std::size_t kMaxNameLength = 64;         // room names, nicknames, user ids
  static constexpr std::size_t kMaxMethodLength = 64;       // remote call method names
  static constexpr std::size_t kMaxTemplateLength = 128;    // networked object template names
  static constexpr std::size_t kMaxPropertyKeyLength = 64;  // custom property keys
  static constexpr std::size_t kMaxPropertiesPerTable = 256;
  // Levels of containers a property value may hold. The relay sends property values back up
  // to four levels inside other messages (a member's table in the join answer, a room's in the
  // lobby list), so a value must leave those levels free under the reader's depth limit.
  static constexpr std::size_t kMaxPropertyValueDepth = 8;
  static constexpr std::size_t kMaxAppFieldLength = 64;  // application id, version, region
  static constexpr std::size_t kMaxAddressLength = 128;  // a relay's "host:port"
  static constexpr std::size_t kMaxTargetActors = 64;
  static constexpr std::size_t kMaxViewsPerSerialize = 256;
  static constexpr int kViewsPerActor = 1000;  // view id = actor * 1000 + n, n in 1..999
};

enum class Op : std::uint8_t {
  // client to server
  Hello = 1,
  Ping,
  JoinLobby,
  LeaveLobby,
  CreateRoom,
  JoinRoom,
  JoinRandomRoom,
  JoinOrCreateRoom,
  RejoinRoom,
  LeaveRoom,
  SetRoomProperties,
  SetPlayerProperties,
  SetRoomFlags,
  SetMasterClient,
  Rpc,
  RemoveBufferedRpcs,
  RaiseEvent,
  Instantiate,
  Destroy,
  TransferOwnership,
  RequestOwnership,
  Serialize,
  LoadScene,
  JoinRandomOrCreateRoom,
  // server to client
  Welcome = 64,
  Pong,
  Refused,  // followed by the server closing the connection
  LobbyJoined,
  LobbyLeft,
  RoomList,
  JoinedRoom,
  OperationFailed,
  PlayerJoined,
  PlayerLeft,
  RoomPropertiesChanged,
  PlayerPropertiesChanged,
  RoomFlagsChanged,
  MasterClientChanged,
  RpcCall,
  Event,
  Instantiated,
  Destroyed,
  OwnershipChanged,
  OwnershipRequested,
  OwnershipFailed,
  Serialized,
  SceneChanged,
  LeftRoom,
  Redirect,  // the room asked for lives on another relay
};

// Delivery targets of remote calls.
enum class RpcTarget : std::uint8_t {
  All,             // everybody; the sender runs its own copy at once
  Others,          // everybody but the sender
  MasterClient,    // the current master client only
  Player,          // one player named by the sender
  AllBuffered,     // as All, and stored in the room for later joiners
  OthersBuffered,  // as Others, and stored in the room
  AllViaServer,    // everybody; the sender's own copy comes back through the server
};
inline constexpr std::uint8_t kRpcTargetCount = 7;

enum class ReceiverGroup : std::uint8_t { Others, All, MasterClient };

// Numeric values are part of the game's contract (it tests 4, 5, 6, 7, 8, 11, 12 and 15).
enum class DisconnectCause : std::int32_t {
  None = 0,
  ConnectFailed = 1,
  ServerAddressInvalid = 3,
  Exception = 4,
  ServerTimeout = 5,
  ClientTimeout = 6,
  DisconnectByServerLogic = 7,
  DisconnectByServerReasonUnknown = 8,
  InvalidAuthentication = 9,  // wrong application id or version
  AuthenticationTicketExpired = 11,
  MaxUsersReached = 12,
  InvalidRegion = 13,
  OperationNotAllowedInCurrentState = 14,
  DisconnectByClientLogic = 15,
};

// Why an operation was refused.
enum class ErrorCode : std::int32_t {
  Ok = 0,
  InvalidRequest = 1,
  NotAllowed = 2,  // authority: not the owner, not this player, not the master
  NotInRoom = 3,
  RoomFull = 4,
  RoomClosed = 5,
  RoomNotFound = 6,
  RoomNameInUse = 7,
  NoMatchFound = 8,
  ExpectedValueMismatch = 9,
  NotInactivePlayer = 10,  // a rejoin found no inactive player of this user
  LimitExceeded = 11,      // too many objects, calls or properties
  ViewIdInvalid = 12,
  WrongState = 13,
  UnreadableAnswer = 14,  // the client could not decode the server's answer
};

// Which request an OperationFailed answers.
enum class Operation : std::uint8_t {
  CreateRoom = 1,
  JoinRoom,
  JoinRandomRoom,
  JoinOrCreateRoom,
  RejoinRoom,
  SetRoomProperties,
  SetPlayerProperties,
  SetRoomFlags,
  SetMasterClient,
  Rpc,
  RemoveBufferedRpcs,
  RaiseEvent,
  Instantiate,
  Destroy,
  TransferOwnership,
  RequestOwnership,
  Serialize,
  LoadScene,
  JoinLobby,
  LeaveLobby,
  LeaveRoom,
  JoinRandomOrCreateRoom,
};

// The operation a request of this kind names; false for those that name none (hello, ping).
bool operationOf(Op op, Operation& out);

struct RoomOptions {
  int maxPlayers = 0;          // 0: no limit
  int playerTtlMs = 0;         // how long a dropped player stays inactive; < 0: for ever
  int emptyRoomTtlMs = 0;      // how long a room without active players stays
  bool isOpen = true;          // joinable
  bool isVisible = true;       // listed in the lobby and found by join-random
  bool cleanupOnLeave = true;  // a player's objects and buffered calls go when it leaves
  Properties customProperties;
  std::vector<std::string> lobbyProperties;  // keys of customProperties shown in the lobby
};

// Room list entry seen in the lobby.
struct RoomInfo {
  std::string name;
  int playerCount = 0;
  int maxPlayers = 0;
  bool isOpen = true;
  Properties lobbyProperties;
};

bool isBuffered(RpcTarget target);

}  // namespace kh::relay
