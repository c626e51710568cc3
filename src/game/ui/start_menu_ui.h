#pragma once
// The start menu's logic. StartMenuUiHandler: the single-player mode and its description, the
// offline start, the menu's opening (what a match left behind goes, the advertisements start),
// the terms, share, rate, quit and the update prompt. MP_UIHandler: the multiplayer entry with
// the one-time tutorial offer and the player's name. The controls that call them are built in
// start_menu_screen.

#include <string>
#include <string_view>

#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"
#include "game/core/remote_config.h"

namespace kh::game {

class ConnectionHandler;

enum class GameMode : int {
  Ghost = 0,
  Easy = 1,
  Normal = 2,
  Hard = 3,
  NightMare = 4,
  Multiplayer = 5
};
inline constexpr int kSinglePlayerModeCount = 5;
// "Ghost" ... "NightMare", "Multiplayer"; "" for another number.
std::string_view gameModeName(int mode);

class StartMenuUiHandler : public engine::Component, public UpdateDialogHost {
 public:
  static constexpr double kOfflineStartDelaySeconds = 2;
  // Offline matches play under this nickname.
  static constexpr std::string_view kOfflineNickname = "Player";
  static constexpr std::string_view kShareSubject = "Share Game. ";

  engine::Ref<engine::GameObject> updateDialog;
  engine::Ref<engine::GameObject> noInternetDialog;
  engine::Ref<engine::Text> modeDetailsTxt;
  engine::Ref<engine::GameObject> tos;

  void setGameMode(int mode);
  void onStartGameButtonPressed();
  void acceptTos();
  void openTosUrl();
  void openPrivacyUrl();
  void sharebtnClick();
  void rateBtnClick();
  void quitBtnClick();
  // Shows the update dialog when `val` is above the installed version (a number).
  void showUpdateDialog(float val) override;

  // The offline start is waiting out its delay.
  bool offlineStartPending() const { return offlineStart_.running(); }
  // Shows the texts again in the current language.
  void refreshTexts();

  void start() override;

 private:
  void switchMode(int mode);
  engine::Routine offlineStart();
  engine::RoutineHandle offlineStart_;
  int shownMode_ = -1;  // the single-player mode whose description is shown
};

class MP_UIHandler : public engine::Component {
 public:
  engine::Ref<engine::GameObject> enterNameObj;
  engine::Ref<engine::GameObject> mpPanelObj;
  engine::Ref<engine::InputField> playerNameInputTxt;
  engine::Ref<engine::Text> displayNameTxt;
  engine::Ref<engine::Text> nameWarningText;
  engine::Ref<engine::GameObject> tutorialDialog;

  void onMPBtnClick();
  void onPlayBtnClick();
  void onEnterNameBtnClick();
  // The tutorial dialog's choices: play the tutorial now (an offline Ghost match), or skip it
  // for good and go on to the multiplayer entry.
  void playTutorial();
  void skipTutorial();
  // The multiplayer panel's way back to the name entry.
  void changeName();

  void start() override;

 private:
  // The saved name when there is one that the name rules accept (a damaged or edited save is
  // entered again).
  std::string savedName() const;
};

}  // namespace kh::game
