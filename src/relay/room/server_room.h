#pragma once
// The state of one room on the relay: members, properties, master client, networked objects,
// view ownership, the call buffer and the scene. RelayCore changes it; nothing else does.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "relay/transport/transport.h"
#include "relay/wire/protocol.h"

namespace kh::relay {

// A pending time-to-live: when it ends and its number among the relay's timers; serial 0 when
// none is armed.
struct ExpiryHandle {
  double at = 0;
  std::uint64_t serial = 0;
};

struct RoomMember {
  int actorNumber = 0;
  std::string nickname;
  std::string userId;
  std::uint64_t rejoinToken = 0;  // secret handed to this member, required to rejoin
  Properties properties;
  bool active = true;
  double inactiveSince = 0;
  ConnectionId connection = 0;  // valid while active
  ExpiryHandle expiry;          // the player time-to-live while inactive
};

struct NetworkObjectRecord {
  int viewId = 0;
  std::string templateName;
  Vector3 position;
  Quaternion rotation;
  Value data;
  int creatorActor = 0;
  int ownerActor = 0;  // 0: the room (the master client acts for it)
  bool roomObject = false;
  std::uint64_t order = 0;  // instantiation order, for replay to joiners
  std::size_t bytes = 0;    // of its template name and encoded data, against the room's budget
};

struct BufferedCall {
  int viewId = 0;
  int senderActor = 0;
  std::string method;
  double serverTime = 0;
  std::vector<std::uint8_t> args;  // the encoded argument array, checked on arrival

  std::size_t bytes() const { return method.size() + args.size(); }
};

class ServerRoom {
 public:
  explicit ServerRoom(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  RoomOptions options;
  int masterActor = 0;
  int nextActorNumber = 1;
  std::string scene;
  std::uint64_t nextObjectOrder = 1;
  int memberCap = 0;    // members it holds, inactive ones included: its size or the relay's cap
  ExpiryHandle expiry;  // the empty-room time-to-live while no member is active
  std::size_t bufferedBytes = 0;  // of bufferedCalls
  std::size_t objectBytes = 0;    // of objects
  int failedRejoins = 0;          // within the window that started at failedRejoinWindowStart
  double failedRejoinWindowStart = 0;
  // Keys a room made by join-random was made to hold: listed for matching, not for the lobby.
  std::vector<std::string> matchedKeys;

  std::map<int, RoomMember> members;  // by actor number, ascending
  std::vector<ConnectionId> activeConnections;
  std::unordered_map<int, NetworkObjectRecord> objects;
  std::unordered_map<int, int> viewOwners;  // views not instantiated here whose owner moved
  std::deque<BufferedCall> bufferedCalls;   // in send order

  int activeCount() const { return static_cast<int>(activeConnections.size()); }
  int memberCount() const { return static_cast<int>(members.size()); }
  bool isFull() const { return memberCount() >= memberCap; }
  RoomMember* member(int actorNumber);
  const RoomMember* member(int actorNumber) const;
  bool isActive(int actorNumber) const;
  // The owner of a view: its object's owner, a moved owner, or the actor its id belongs to.
  int ownerOf(int viewId) const;
  bool isRoomView(int viewId) const;
  RoomInfo info() const;

 private:
  std::string name_;
};

}  // namespace kh::relay
