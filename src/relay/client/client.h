#pragma once
// The game's side of the relay: connection, matchmaking, the current room, properties, remote
// calls, events, networked objects, ownership, serialised state, server clock and ping.
//
// The client does not know the engine. The game calls service(now) once per frame in its
// network dispatch phase (it pumps the transport and runs the callbacks from inside that call)
// and sendOutgoing(now) at the end of the frame (periodic serialisation and flush). Time is
// always passed in; the client reads no clock.
//
// Offline mode runs the same room logic in-process: the same calls work, this peer is the
// master client, and callbacks come at once without any network.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "relay/client/client_listener.h"
#include "relay/transport/transport.h"
#include "relay/wire/protocol.h"

namespace kh::relay {

struct AppSettings {
  std::string appId = "keyhouse";
  std::string appVersion = "1";
  std::string fixedRegion;  // empty: the best region, i.e. whichever the server serves
  std::string serverAddress;
};

enum class ClientState : std::uint8_t {
  Disconnected,
  Connecting,  // transport link or hello under way
  ConnectedToMaster,
  JoiningLobby,
  InLobby,
  Joining,  // create, join or rejoin sent
  InRoom,
  Leaving,
};

// The room this client is in, as it knows it.
struct Room {
  std::string name;
  int maxPlayers = 0;
  int playerTtlMs = 0;
  int emptyRoomTtlMs = 0;
  bool isOpen = true;
  bool isVisible = true;
  bool cleanupOnLeave = true;
  std::vector<std::string> lobbyProperties;
  Properties properties;
  std::map<int, Player> players;  // by actor number, inactive ones included
  int masterActor = 0;
  std::string scene;

  int playerCount() const;  // members, inactive ones included (they keep their slot)
  int activePlayerCount() const;
  const Player* player(int actorNumber) const;
};

class Client {
 public:
  // transport may be null for a client that only plays offline.
  explicit Client(std::unique_ptr<ClientTransport> transport);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void addListener(ClientListener* listener);
  void removeListener(ClientListener* listener);  // safe inside a callback

  // ---- connection
  // An open connection to the same server, application, region, nickname and user id serves:
  // the client leaves its room if it is in one and reports onConnectedToMaster again. Any other
  // is closed first (reported as DisconnectByClientLogic) and offline mode is left. False when
  // the client has no transport or the transport refuses the address.
  bool connect(const AppSettings& settings);
  void disconnect();          // cause DisconnectByClientLogic (15)
  bool reconnect();           // to the last server, back to the master
  bool reconnectAndRejoin();  // and back into the last room as the same actor
  // Going offline closes an online connection first, as connect() does.
  void setOfflineMode(bool offline);
  bool offlineMode() const;
  void setNickname(std::string nickname);
  const std::string& nickname() const;
  void setUserId(std::string userId);  // before connect; empty: the server assigns one
  const std::string& userId() const;
  void setAutomaticallySyncScene(bool on);
  bool automaticallySyncScene() const;
  // While paused the link is kept alive this long, then dropped (cause ClientTimeout).
  void setKeepAliveInBackground(double seconds);
  // Hearing nothing from the server this long (4 s unless set; 0: never), pongs included, the
  // client drops the link as lost whatever it sends (cause ServerTimeout). Time spent paused or
  // between services farther apart than half of it does not count as silence.
  void setServerTimeout(double seconds);
  void setApplicationPaused(bool paused);
  void setSerializationRate(int perSecond);  // overrides the server's value
  int serializationRate() const;
  // While stopped, arriving messages wait (for instance during a scene load) and are
  // delivered in order once it runs again.
  void setMessageQueueRunning(bool running);
  bool messageQueueRunning() const;

  ClientState state() const;
  bool isConnected() const;  // connected to the service (lobby, room or between them)
  bool isConnectedAndReady() const;
  bool inLobby() const;
  bool inRoom() const;
  const std::string& region() const;  // the server's region once connected
  DisconnectCause lastDisconnectCause() const;
  // The server's words when it closed the connection (empty when it gave none).
  const std::string& lastDisconnectReason() const;

  // ---- matchmaking (false: refused locally, nothing sent)
  bool joinLobby();
  bool leaveLobby();
  const std::vector<RoomInfo>& roomList() const;
  bool createRoom(const std::string& name, const RoomOptions& options);  // empty: server names it
  bool joinRoom(const std::string& name);
  bool joinRandomRoom(const Properties& expectedProperties = {}, int expectedMaxPlayers = 0);
  bool joinOrCreateRoom(const std::string& name, const RoomOptions& options);
  // Joins an open room that holds the expected values (and size, when above 0), else creates
  // one with these options, in one step of the relay: players who ask at once meet in one room.
  // The room made holds the expected values too. A failure comes as onCreateRoomFailed.
  bool joinRandomOrCreateRoom(const Properties& expected, int expectedMaxPlayers,
                              const RoomOptions& options, const std::string& name = {});
  bool rejoinRoom(const std::string& name);
  bool leaveRoom(bool becomeInactive = false);

  // ---- the room
  const Room* currentRoom() const;
  int localActorNumber() const;
  const Player* localPlayer() const;
  bool isMasterClient() const;
  // Changes reach every peer, this one included, through the update callbacks. With
  // expected, the server applies the change only if every expected key holds that value
  // (a null expected value: the key is missing).
  bool setRoomProperties(const Properties& changes, const Properties* expected = nullptr);
  bool setLocalPlayerProperties(const Properties& changes, const Properties* expected = nullptr);
  bool setRoomOpen(bool open);  // master client only
  bool setRoomVisible(bool visible);
  // The master client hands its role to any active player. Another player may only take it for
  // itself, and the relay lets it only once it has heard nothing from the master for a while
  // (RelayConfig::masterQuietSeconds). The current master is sent as the expected value; a
  // stale view of it makes the switch fail.
  bool setMasterClient(int actorNumber);
  bool loadScene(const std::string& sceneName);  // master client only, with scene sync on

  // ---- remote calls and events
  // args travel as one array; targetActor is used by RpcTarget::Player.
  bool rpc(int viewId, std::string_view method, RpcTarget target, const ValueArray& args = {},
           int targetActor = 0);
  // method empty: every buffered call of the view.
  bool removeBufferedRpcs(int viewId, std::string_view method = {});
  struct EventOptions {
    ReceiverGroup receivers = ReceiverGroup::Others;
    std::vector<int> targetActors;  // not empty: exactly these actors, receivers ignored
    bool reliable = true;
  };
  bool raiseEvent(std::uint8_t code, const Value& payload, const EventOptions& options);

  // ---- networked objects and views
  // A free view id in the range of actorNumber (actor * 1000 + n); 0 when none is left.
  int allocateViewId(int actorNumber);
  int allocateRoomViewId();  // master client: ids 1..999 for room objects
  // Returns the new view id (0 on refusal). The local peer gets onInstantiate at once.
  int instantiate(const std::string& templateName, Vector3 position, Quaternion rotation,
                  const Value& data = {}, bool roomObject = false);
  bool destroy(int viewId);
  bool transferOwnership(int viewId, int newOwnerActor);  // 0: nobody
  bool requestOwnership(int viewId);
  int ownerOf(int viewId) const;  // 0: the room
  bool isMine(int viewId) const;  // owned here, or a room view while master
  const NetworkObject* object(int viewId) const;
  // Views whose state this peer sends while it controls them.
  void addSerializedView(int viewId);
  void removeSerializedView(int viewId);

  // ---- pumping
  void service(double nowSeconds);       // poll, handle, run callbacks
  void sendOutgoing(double nowSeconds);  // serialisation at its rate, then flush
  void flush();                          // push queued messages now

  // ---- clock
  double serverTime() const;  // seconds, the same on every peer
  int ping() const;           // round trip to the server, ms

  // Messages from the server that could not be decoded (dropped).
  std::uint64_t droppedMessages() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kh::relay
