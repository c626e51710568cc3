#pragma once
// Everything the peers of a match share by name or number: room and player property keys,
// event codes and payload layouts, remote call names with their delivery targets, networked
// object names and scene names. Peers of every version must agree on these values.

#include <array>
#include <cstdint>
#include <string_view>

#include "relay/wire/protocol.h"

namespace kh::game {

// Shared key constants.
struct Constants {
  static constexpr std::string_view Hiding = "Hiding";
  static constexpr std::string_view Skin = "Skin";
  static constexpr std::string_view TimeToStartProp = "st";
};

// Room custom properties.
namespace room_keys {
inline constexpr std::string_view Scene = "Scene";                         // int, map id
inline constexpr std::string_view EnemySpeed = "EnemySpeed";               // float
inline constexpr std::string_view EnemyAISpeed = "EnemyAISpeed";           // float
inline constexpr std::string_view NoOfEnemies = "NoOfEnemies";             // float
inline constexpr std::string_view EnableEnemies = "EnableEnemies";         // bool
inline constexpr std::string_view PlayerSpeed = "PlayerSpeed";             // float
inline constexpr std::string_view CountDownEnabled = "CountDownEnabled";   // bool, only ever true
inline constexpr std::string_view StartTime = Constants::TimeToStartProp;  // double, server time
inline constexpr std::string_view IsCreator = "IsCreator";                 // bool, only ever true
inline constexpr std::string_view Enemies = "enemies";                     // int
// bool, only ever true: the escape notice was sent, so that a later joiner shows it too.
inline constexpr std::string_view EscapeNotice = "EscapeNotice";
// bool: a door's or drawer's state, "Door<door id>" and "Drawer<drawer id>", the last move the
// room has seen; a joiner takes it instead of the events it missed.
inline constexpr std::string_view DoorStatePrefix = "Door";
inline constexpr std::string_view DrawerStatePrefix = "Drawer";
// bool, only ever true: "Taken<view id>", a networked item without an item flag of its own (a
// firearm) was taken, so that a player who rejoins and still holds its copy drops it.
inline constexpr std::string_view TakenPrefix = "Taken";
}  // namespace room_keys

// Item flags: room properties (bool, only ever true) named after the pick-up item kinds.
namespace item_flags {
inline constexpr std::string_view RedKey = "RedKey";
inline constexpr std::string_view BlueKey = "BlueKey";
inline constexpr std::string_view GreenKey = "GreenKey";
inline constexpr std::string_view IronKey = "IronKey";
inline constexpr std::string_view Fuse = "Fuse";
inline constexpr std::string_view IdCard = "IdCard";
inline constexpr std::string_view Fuel = "Fuel";
inline constexpr std::string_view CrowBar = "CrowBar";
inline constexpr std::string_view Generator = "Generator";
inline constexpr std::string_view FuseBox = "FuseBox";
}  // namespace item_flags

// Player custom properties.
namespace player_keys {
inline constexpr std::string_view Skin = Constants::Skin;      // int, skin enumeration value
inline constexpr std::string_view Hiding = Constants::Hiding;  // bool
// bool: struck and dead until the respawn; written by the player's own peer, read by joiners.
inline constexpr std::string_view GotHit = "GotHit";
}  // namespace player_keys

// Room options of every room the game creates.
inline constexpr int kPlayerTtlMs = 120000;

// Raised events: reliable, not cached by the service.
namespace event_codes {
// [door id (int)...] of the open doors, to the player who entered; the first one received counts.
inline constexpr std::uint8_t OpenDoors = 11;
// [drawer id (int), open (bool)], to the others.
inline constexpr std::uint8_t DrawerMoved = 13;
// [door id (int), open (bool), by an enemy (bool)], to the others.
inline constexpr std::uint8_t DoorMoved = 14;
// [position (3 floats), rotation (4 floats), view id (int), owner's actor number (int)].
inline constexpr std::uint8_t CreatePlayerCharacter = 155;
// the view id (int, not an array), to the master client.
inline constexpr std::uint8_t CopyOwnedByReceiver = 156;
}  // namespace event_codes
inline constexpr int kDoorIdBase = 100;     // door id = 100 + index in the router's door list
inline constexpr int kDrawerIdBase = 1000;  // drawer id = 1000 + index in its drawer list

// Remote call method names.
namespace rpc {
inline constexpr std::string_view StartGame = "StartGame";
inline constexpr std::string_view SendMessage = "SendMessage";
inline constexpr std::string_view SendDeathMessage = "SendDeathMessage";
inline constexpr std::string_view SendNotification = "RPC_SendNotification";
inline constexpr std::string_view SendEscapeNotification = "RPC_SendEscapeNotification";
inline constexpr std::string_view Destroy = "RPC_Destroy";
inline constexpr std::string_view SetTrigger = "RPC_setTrigger";
inline constexpr std::string_view HandleFuseBox = "RPC_HandleFuseBox";
inline constexpr std::string_view HandleGenerator = "RPC_HandleGenerator";
inline constexpr std::string_view HandleEmissionColor = "RPC_HandleEmissionColor";
inline constexpr std::string_view TrapDamage = "RPC_TrapDamage";
inline constexpr std::string_view SetDestination = "RPC_SetDestination";
inline constexpr std::string_view SyncAI = "RPC_SyncAI";
inline constexpr std::string_view PlayScareAudio = "RPC_PlayScareAudio";
inline constexpr std::string_view RequestMasterClientAccess = "RPC_RequestMasterClientAccess";
inline constexpr std::string_view Damage = "RPC_damage";
inline constexpr std::string_view Die = "RPC_die";
inline constexpr std::string_view Sync = "RPC_Sync";
inline constexpr std::string_view ActivateTrap = "RPC_ActivateTrap";
inline constexpr std::string_view Bat = "RPC_Bat";
inline constexpr std::string_view Guard = "RPC_Guard";
inline constexpr std::string_view StoneHit = "RPC_StoneHit";
inline constexpr std::string_view Throw = "RPC_Throw";
inline constexpr std::string_view ReceivePing = "RPC_ReceivePing";
inline constexpr std::string_view RequestMasterClient = "RPC_RequestMasterClient";
inline constexpr std::string_view MasterClientGranted = "RPC_MasterClientGranted";

struct Entry {
  std::string_view method;
  relay::RpcTarget target;
};
using relay::RpcTarget;
// The delivery target each call is sent with ("RPC_SendNotification" goes to the others for
// the notice that a player has escaped).
inline constexpr std::array<Entry, 26> kIndex{{
    {StartGame, RpcTarget::AllBuffered},
    {SendMessage, RpcTarget::All},
    {SendDeathMessage, RpcTarget::All},
    {SendNotification, RpcTarget::All},
    {SendEscapeNotification, RpcTarget::All},
    {Destroy, RpcTarget::AllBuffered},
    {SetTrigger, RpcTarget::All},
    {HandleFuseBox, RpcTarget::AllBuffered},
    {HandleGenerator, RpcTarget::AllBuffered},
    {HandleEmissionColor, RpcTarget::AllBuffered},
    {TrapDamage, RpcTarget::All},
    {SetDestination, RpcTarget::All},
    {SyncAI, RpcTarget::Others},
    {PlayScareAudio, RpcTarget::All},
    {RequestMasterClientAccess, RpcTarget::AllViaServer},
    {Damage, RpcTarget::All},
    {Die, RpcTarget::All},
    {Sync, RpcTarget::All},
    {ActivateTrap, RpcTarget::All},
    {Bat, RpcTarget::All},
    {Guard, RpcTarget::All},
    {StoneHit, RpcTarget::All},
    {Throw, RpcTarget::All},
    {ReceivePing, RpcTarget::All},
    {RequestMasterClient, RpcTarget::MasterClient},
    {MasterClientGranted, RpcTarget::Player},
}};
}  // namespace rpc

// Networked objects created by name.
namespace network_objects {
inline constexpr std::string_view KeyRed = "KeyRed";
inline constexpr std::string_view KeyBlue = "KeyBlue";
inline constexpr std::string_view KeyGreen = "KeyGreen";
inline constexpr std::string_view KeyIron = "KeyIron";
inline constexpr std::string_view Fuse = "Fuse";
inline constexpr std::string_view IDCard = "IDCard";
inline constexpr std::string_view Fuel = "Fuel";
inline constexpr std::string_view Crowbar = "Crowbar";
inline constexpr std::string_view Dedoro = "Dedoro";
inline constexpr std::string_view Zavezid = "Zavezid";
inline constexpr std::string_view Rizov = "Rizov";
inline constexpr std::string_view Trap = "Trap";
inline constexpr std::string_view VaviruDezizi = "VaviruDezizi";
}  // namespace network_objects

// Scenes. The start menu is loaded by index; maps by name on the master client, the other peers
// following through scene synchronisation.
// Views of scene objects, the same on every peer. They sit at the top of the room range, so that
// room objects, whose ids are handed out upward from 1, stay clear of them.
namespace scene_views {
inline constexpr int kQueueManager = 999;
inline constexpr int kMasterClientMonitor = 998;
// The escape machinery, and the wooden planks of a map in map order (at most kMaxPlanks).
inline constexpr int kGenerator = 997;
inline constexpr int kFuseBox = 996;
inline constexpr int kScanner = 995;
inline constexpr int kFirstPlanks = 980;
inline constexpr int kMaxPlanks = 15;
// The room chat's "SendMessage" and "SendDeathMessage".
inline constexpr int kRoomChat = 979;
}  // namespace scene_views

namespace scenes {
inline constexpr int StartMenuIndex = 0;
inline constexpr std::array<std::string_view, 4> kMapScenes{"Map3", "Scene", "Veldmoor", "Map4"};
// The scene of a map id; an unknown id gives "Veldmoor".
constexpr std::string_view mapScene(int mapId) {
  return mapId >= 0 && mapId < static_cast<int>(kMapScenes.size())
             ? kMapScenes[static_cast<std::size_t>(mapId)]
             : kMapScenes[2];
}
}  // namespace scenes

}  // namespace kh::game
