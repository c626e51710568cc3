#pragma once
// The map's menu component, one per map scene: the buttons of the HUD and the pause menu (the
// player list, look sensitivity, the collected objective items, the flashlight, leaving a
// hiding spot, back to the main menu) and the revive dialog that brings the local player back
// at the start point two seconds after every death. It is the scene's HUD for the layers below:
// at set-up it registers itself with the World as their PlayerHud, PlayerReviveFlow,
// HideMenuDisplay, GameOverScreen, ConnectionNotice and WeaponHud, and clears them when it goes.
// The weapon and stone panels' buttons (fire, reload, drop, throw) are the local player's
// inventory's own operations; the battery line follows the local flashlight by tenths.
//
// The player list names every player of the room once, in actor order, escaped; a player who
// dropped and may come back is marked "(away)" until it rejoins or its time runs out. While the
// pause menu is open the list follows players as they join, leave and rejoin.

#include <string>
#include <string_view>

#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"
#include "game/actors/sync_player.h"
#include "game/net/disconnect_handler.h"
#include "game/player/inventory_manager.h"
#include "game/world/interaction_handler.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::game {

class FlashLightManager;
class InGameMenuHandler;
class ReferenceHolder;

class GameMenuHandler : public engine::Component,
                        public PlayerHud,
                        public PlayerReviveFlow,
                        public HideMenuDisplay,
                        public GameOverScreen,
                        public ConnectionNotice,
                        public WeaponHud,
                        private relay::ClientListener {
 public:
  static constexpr int kStartStones = 10'000'000;
  static constexpr double kReviveDelay = SyncPlayer::kReviveDelay;
  static constexpr double kLeaveDelay = 1;
  static constexpr double kConnectionNoticeSeconds = 4;
  static constexpr std::string_view kAway = " (away)";

  // Set by the scene.
  engine::Ref<engine::Text> playerText;
  engine::Ref<engine::Slider> slider;
  engine::Ref<engine::GameObject> pauseMenu;
  engine::Ref<engine::GameObject> inventoryPanel;
  engine::Ref<engine::GameObject> reviveDialog;
  engine::Ref<engine::Text> reviveText;
  engine::Ref<engine::Text> connectionText;
  engine::Ref<engine::Text> batteryText;

  void onPauseBtnClicked();
  void closePauseMenu();
  void setPlayerText();
  void adjustSensitivity();
  void applySensitivity();
  void displayInventory();
  // " Red Key" for "RedKey": one blank before each capitalised word; "" for a blank text.
  static std::string addSpacesToSentence(std::string_view text);
  void switchTorchLight();
  void stopHiding();
  void closeTutorial();
  void mainMenu();
  void leaveRoom();

  // The local player's inventory, through the HUD's buttons.
  void fire();
  void reload();
  void dropWeapon();
  void throwStone();

  // PlayerReviveFlow: the respawn two seconds after the local player's death.
  void showTryAgainDialog(SyncPlayer& player) override;
  bool reviving() const { return revive_.running(); }

  // PlayerHud.
  void enableDisableName(SyncPlayer& player, bool enabled) override;
  void showOrHideBloodScreen(bool shown) override;
  // HideMenuDisplay.
  void displayHideMenu() override;
  void hideHideMenu() override;
  // GameOverScreen.
  void gameOver() override;
  // ConnectionNotice.
  void show(const std::string& text) override;
  // WeaponHud.
  void weaponPickedUp(bool state) override;

  void awake() override;
  void start() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;
  void update() override;

 private:
  void onPlayerEnteredRoom(const relay::Player& player) override;
  void onPlayerLeftRoom(const relay::Player& player) override;
  void onJoinedRoom() override;
  void onPlayerPropertiesUpdate(const relay::Player& target,
                                const relay::Properties& changed) override;

  ReferenceHolder* hub();
  InGameMenuHandler* localHud();
  InventoryManager* inventory();
  void refreshBattery();
  void refreshListIfOpen();
  engine::Routine reSpawnPlayer(engine::Ref<SyncPlayer> player);
  engine::Routine hideConnectionNoticeLater();

  engine::Ref<ReferenceHolder> referenceHolder_;
  engine::RoutineHandle revive_;
  engine::RoutineHandle noticeRoutine_;
  engine::Ref<FlashLightManager> flashLight_;
  int batteryShown_ = -1;  // in tenths of a battery
  kit::ListenerRegistration registration_;
};

}  // namespace kh::game
