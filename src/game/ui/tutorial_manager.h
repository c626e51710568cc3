#pragma once
// The tutorial of a map scene: in tutorial mode, a first hint dialog on the first start (which
// marks the tutorial as closed, so the first dialog shows in one match only), then hints for the
// first door, stone and coin a player uses, a text for each escape item and key, and outlines on
// the door, machine or scanner an item is for. The contextual hints run while fewer than five
// matches have shown an outline.

#include <string>
#include <string_view>

#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/physics/physics_world.h"
#include "engine/ui/graphics.h"
#include "game/world/reference_holder.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::game {

class TutorialManager : public engine::Component,
                        public TutorialInteractionReceiver,
                        private relay::ClientListener {
 public:
  // Matches with an outline after which the contextual hints stop.
  static constexpr int kMaxHintMatches = 4;

  engine::Ref<engine::GameObject> greenDoor, blueDoor, redDoor, ironDoor;
  engine::Ref<engine::GameObject> generator, fuseBox, scanner;
  engine::Ref<engine::GameObject> tutorialDialog;
  engine::Ref<engine::Text> secretRoomText;

  bool viewedInventory = false, viewedStones = false, viewedCoins = false, viewedBed = false;
  int showHint = 0;
  bool saved = false;
  bool hasFuse = false, hasFuel = false, hasIDcard = false;

  void closeTutorial();
  void handleInteraction(const engine::RaycastHit& hit) override;
  void showOutline(engine::GameObject* object);
  void hideOutline(engine::GameObject* object);
  void onKeyPickedUp(int key);

  void awake() override;
  void start() override;
  void onDestroy() override;

 private:
  void showDialog(std::string_view term);
  void setText(std::string_view term);
  void findTargets();
  void onRoomPropertiesUpdate(const relay::Properties& changed) override;
  void roomKeyChanged(std::string_view key);
  engine::Routine checkForOutlines();
  bool roomFlag(std::string_view key) const;
  engine::GameObject* doorOf(int doorType) const;

  kit::ListenerRegistration registration_;
};

// Builds the hint dialog and the manager into the map scene being set up, in tutorial mode.
void addTutorialToScene(engine::World& world);

}  // namespace kh::game
