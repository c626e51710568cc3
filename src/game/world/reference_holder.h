#pragma once
// The map's directory: the point lists, volumes and fixed positions the level designer placed,
// the spawn templates population instantiates, the in-game interface references, and the
// one-line notification display. Components ask the hub instead of searching the scene; they
// find it in the game state (GameManager::ReferenceHolder), where it registers when it wakes.

#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/ui/graphics.h"
#include "game/world/map/map_loader.h"

namespace kh::game {

// The room chat and the tutorial live in layers above the hub: each registers itself with the
// World at scene set-up (World::setSingleton<DeathMessageReceiver>, <TutorialInteractionReceiver>)
// and clears it (clearSingleton) before it goes; the hub looks them up when it needs them.
class DeathMessageReceiver {
 public:
  virtual ~DeathMessageReceiver() = default;
  virtual void sendDeathMsg(const std::string& msg) = 0;
};

// The tutorial manager: the interaction target of a tap.
class TutorialInteractionReceiver {
 public:
  virtual ~TutorialInteractionReceiver() = default;
  virtual void handleInteraction(const engine::RaycastHit& hit) = 0;
};

// The point lists, volumes and positions (wayPointsGroundFloorTransforms, junkSpawnPoints,
// SpawnAreas, WaitingArea, EnemyRespawnArea, groundFloorEnemyPos, ...) are the fields of
// map::MapSceneReferences: transforms and disabled box colliders of the map's scene.
// Population removes entries from the spawn point lists as it uses them.
class ReferenceHolder : public engine::Component, public map::MapSceneReferences {
 public:
  // How often GetSpawnPoint draws before it gives up on a volume that has no inside.
  static constexpr int kMaxSpawnPointDraws = 1000;
  static constexpr double kNotificationSeconds = 2.0;

  // --- spawn templates (names in the World's template library)
  std::string pistol = "Pistol";  // room objects, by these names
  std::string shotgun = "Shotgun";
  std::string pistolAmmo = "PistolAmmo";  // local copies
  std::string shotgunAmmo = "ShotgunAmmo";
  std::string medKit = "MedKit";
  std::string battery = "Battery";
  std::string stoneTemplate = "Stone";
  std::string coinTemplate = "Coin";

  // --- interface and scene references handed to other components
  engine::Ref<engine::Text> notiText;  // the notification line
  // Its parent object is the help panel.
  engine::Ref<engine::Text> helpMsgTxt;
  engine::Ref<engine::GameObject> weaponUI;
  engine::Ref<engine::GameObject> stoneUI;
  engine::Ref<engine::Text> ammoText;
  engine::Ref<engine::Text> stoneText;
  engine::Ref<engine::Text> inventoryText;
  engine::Ref<engine::GameObject> hideMenu;
  engine::Ref<engine::GameObject> gameOverUi;
  engine::Ref<engine::GameObject> aimTransform;  // the point throws are aimed from
  engine::Ref<engine::GameObject> spotLight;
  engine::Ref<engine::GameObject> dangerIndicator;
  // The local player's character; set when the local player starts.
  engine::Ref<engine::GameObject> character;

  // True once the escape notice is shown; ordinary notifications are ignored from then on.
  bool canEscape() const { return canEscape_; }

  // Copies the map's lists, volumes and positions into the hub.
  void assignReferences(const map::MapSceneReferences& references);

  // A random point inside the volume, drawn from its world bounds until one lies inside. A
  // volume with no inside would never give one: after kMaxSpawnPointDraws draws the last drawn
  // point's closest point on the volume is returned.
  engine::Vec3 getSpawnPoint(const engine::Collider& volume);
  // Player spawn points stand on the floor: a random point of the area, put down on the floor
  // beneath it (a character stands on its origin), or on the area's bottom when no floor is
  // found there.
  // In SpawnAreas[0]; the hub's own position when the map has no spawn area.
  engine::Vec3 getInitialPlayerSpawnPoint();
  // In WaitingArea; the initial spawn point when the map has no waiting area.
  engine::Vec3 getWaitingAreaSpawnPoint();
  // In one of EnemyRespawnArea, chosen uniformly; the ground-floor enemy position (or the hub's
  // own position) when there is none.
  engine::Vec3 getAiRespawnSpawnPoint();

  // Shows the line for 2 s; a later notification replaces it and restarts the 2 s.
  void showNoti(const std::string& text);
  // Shows the line until the scene ends.
  void showEscapeNoti(const std::string& text);
  // To the registered chat and tutorial; nothing happens without one.
  void sendDeathMsg(const std::string& text);
  void sendHitToTutorialManager(const engine::RaycastHit& hit);

  bool notificationPending() const { return hideRoutine_.running(); }

  void awake() override;
  void onDestroy() override;

 private:
  engine::Vec3 playerSpawnPoint(const engine::Collider& area);
  engine::Routine hideNotificationLater();
  void setLineShown(bool shown);

  engine::RoutineHandle hideRoutine_;
  bool canEscape_ = false;
};

}  // namespace kh::game
