/*
 * Classifies protocol enumerators by explicit comparison: which call targets the room stores for
 * later joiners, and which request kind corresponds to which operation code. Both functions are
 * pure and keep no state.
 */
#include "relay/wire/protocol.h"

namespace kh::relay {

// Names both stored targets one by one, so a new one counts as unbuffered until added here.
// AllViaServer, though numbered after them, yields false.
bool isBuffered(RpcTarget target) {
  return target == RpcTarget::AllBuffered || target == RpcTarget::OthersBuffered;
}

// Maps case by case because the two enums number the same requests differently: Op::JoinLobby is
// 3, while Operation 3 is JoinRandomRoom, so a cast would name the wrong request.
bool operationOf(Op op, Operation& out) {
  switch (op) {
    case Op::JoinLobby:
      out = Operation::JoinLobby;
      return true;
    case Op::LeaveLobby:
      out = Operation::LeaveLobby;
      return true;
    case Op::CreateRoom:
      out = Operation::CreateRoom;
      return true;
    case Op::JoinRoom:
      out = Operation::JoinRoom;
      return true;
    case Op::JoinRandomRoom:
      out = Operation::JoinRandomRoom;
      return true;
    case Op::JoinOrCreateRoom:
      out = Operation::JoinOrCreateRoom;
      return true;
    case Op::RejoinRoom:
      out = Operation::RejoinRoom;
      return true;
    case Op::LeaveRoom:
      out = Operation::LeaveRoom;
      return true;
    case Op::SetRoomProperties:
      out = Operation::SetRoomProperties;
      return true;
    case Op::SetPlayerProperties:
      out = Operation::SetPlayerProperties;
      return true;
    case Op::SetRoomFlags:
      out = Operation::SetRoomFlags;
      return true;
    case Op::SetMasterClient:
      out = Operation::SetMasterClient;
      return true;
    case Op::Rpc:
      out = Operation::Rpc;
      return true;
    case Op::RemoveBufferedRpcs:
      out = Operation::RemoveBufferedRpcs;
      return true;
    case Op::RaiseEvent:
      out = Operation::RaiseEvent;
      return true;
    case Op::Instantiate:
      out = Operation::Instantiate;
      return true;
    case Op::Destroy:
      out = Operation::Destroy;
      return true;
    case Op::TransferOwnership:
      out = Operation::TransferOwnership;
      return true;
    case Op::RequestOwnership:
      out = Operation::RequestOwnership;
      return true;
    case Op::Serialize:
      out = Operation::Serialize;
      return true;
    case Op::LoadScene:
      out = Operation::LoadScene;
      return true;
    case Op::JoinRandomOrCreateRoom:
      out = Operation::JoinRandomOrCreateRoom;
      return true;
    // Hello, Ping, server-to-client kinds and unknown bytes end here with out untouched, so read
    // out only after true. A request kind added without its own case also falls through to false.
    default:
      return false;
  }
}

}  // namespace kh::relay
