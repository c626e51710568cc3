#pragma once
// The quick start: a scene played on its own, without the start menu (the map scene
// "QuickStart"). As soon as it starts,
// AutoConnect switches the relay client to offline mode, opens a local room and creates the
// player-steered enemy "VaviruDezizi" at (1, 1, 1) for the local player, with no network
// traffic. Retry, quit (which leads back to the start menu) and back-to-menu serve its buttons.

#include <string>
#include <string_view>

#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/core/world.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::game {

inline constexpr std::string_view kQuickStartSceneName = "QuickStart";

class AutoConnect : public engine::Component, private relay::ClientListener {
 public:
  static constexpr engine::Vec3 kSpawnPosition{1, 1, 1};

  // Scene values.
  std::string userName = "Player";
  int maxPlayers = 1;

  void initConnect();
  void retry() { initConnect(); }
  void quit();
  void mainMenu();

  // The character this scene created for the local player (its view id), 0 before.
  int characterView() const { return characterView_; }

  void start() override;
  void onEnable() override;
  void onDisable() override;

 private:
  engine::Routine connectRoutine();

  void onConnectedToMaster() override;
  void onJoinRandomFailed(relay::ErrorCode code, const std::string& message) override;
  void onJoinedRoom() override;
  void onDisconnected(relay::DisconnectCause cause) override;

  int characterView_ = 0;
  bool switching_ = false;
  engine::RoutineHandle connecting_;
  kit::ListenerRegistration registration_;
};

// The quick-start map scene's own objects (the AutoConnect), instead of the match objects of
// the other maps; call it from the scene's builder.
void addQuickStartObjects(engine::World& world);

}  // namespace kh::game
