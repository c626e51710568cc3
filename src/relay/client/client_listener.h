#pragma once
// Callbacks of the relay client. Every callback runs inside Client::service() (or, in offline
// mode, inside the call that caused it), so the game receives them on its main thread.
// Override only what you need; every method has an empty default.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "relay/wire/protocol.h"
#include "relay/wire/value.h"

namespace kh::relay {

struct Player {
  int actorNumber = 0;
  std::string nickname;
  std::string userId;
  bool isInactive = false;  // dropped, may rejoin within the room's player time-to-live
  bool isLocal = false;
  Properties properties;
};

struct RpcCall {
  int viewId = 0;
  std::string method;
  int senderActor = 0;  // stamped by the server; the local actor for the sender's own copy
  double serverTime = 0;
  const ValueArray* args = nullptr;  // valid during the callback
};

struct EventData {
  std::uint8_t code = 0;
  int senderActor = 0;             // 0 for events of the server itself
  const Value* payload = nullptr;  // valid during the callback
};

struct NetworkObject {
  int viewId = 0;
  std::string templateName;
  Vector3 position;
  Quaternion rotation;
  Value data;
  int ownerActor = 0;  // 0: owned by the room
  int creatorActor = 0;
  bool roomObject = false;
};

class ClientListener {
 public:
  virtual ~ClientListener() = default;

  // Connection.
  virtual void onConnected() {}
  virtual void onConnectedToMaster() {}
  virtual void onDisconnected(DisconnectCause cause) { (void)cause; }
  // Matchmaking.
  virtual void onJoinedLobby() {}
  virtual void onLeftLobby() {}
  virtual void onRoomListUpdate(const std::vector<RoomInfo>& rooms) { (void)rooms; }
  virtual void onCreatedRoom() {}
  virtual void onCreateRoomFailed(ErrorCode code, const std::string& message) {
    (void)code, (void)message;
  }
  virtual void onJoinedRoom() {}
  virtual void onJoinRoomFailed(ErrorCode code, const std::string& message) {
    (void)code, (void)message;
  }
  virtual void onJoinRandomFailed(ErrorCode code, const std::string& message) {
    (void)code, (void)message;
  }
  virtual void onLeftRoom() {}
  // In the room.
  virtual void onPlayerEnteredRoom(const Player& player) { (void)player; }
  // player.isInactive tells whether it may come back.
  virtual void onPlayerLeftRoom(const Player& player) { (void)player; }
  virtual void onMasterClientSwitched(const Player& newMaster) { (void)newMaster; }
  virtual void onRoomPropertiesUpdate(const Properties& changed) { (void)changed; }
  virtual void onPlayerPropertiesUpdate(const Player& target, const Properties& changed) {
    (void)target, (void)changed;
  }
  // A request that the server refused after accepting it locally (properties, master switch...).
  virtual void onOperationFailed(Operation operation, ErrorCode code) {
    (void)operation, (void)code;
  }
  // The master client asked everybody to load a scene (automatic scene synchronisation).
  virtual void onLoadScene(const std::string& sceneName) { (void)sceneName; }
  // Calls, events, objects and state.
  virtual void onRpc(const RpcCall& call) { (void)call; }
  virtual void onEvent(const EventData& event) { (void)event; }
  virtual void onInstantiate(const NetworkObject& object) { (void)object; }
  virtual void onNetworkObjectDestroyed(int viewId) { (void)viewId; }
  // Asked at the serialisation rate for every registered view this peer controls; append the
  // state to out (nothing appended: nothing sent for that view).
  virtual void onSerializeView(int viewId, ValueArray& out) { (void)viewId, (void)out; }
  virtual void onDeserializeView(int viewId, int senderActor, const ValueArray& state,
                                 double serverTime) {
    (void)viewId, (void)senderActor, (void)state, (void)serverTime;
  }
  // Ownership.
  virtual void onOwnershipRequest(int viewId, const Player& requester) {
    (void)viewId, (void)requester;
  }
  virtual void onOwnershipTransferred(int viewId, int previousOwner, int newOwner) {
    (void)viewId, (void)previousOwner, (void)newOwner;
  }
  virtual void onOwnershipTransferFailed(int viewId, int requestedOwner) {
    (void)viewId, (void)requestedOwner;
  }
};

}  // namespace kh::relay
