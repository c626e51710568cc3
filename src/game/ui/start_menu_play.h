#pragma once
// A player's way through the start menu, pressing its controls in the order a person would: the
// terms, the skin screen, then either the multiplayer entry (the tutorial offer, the name
// entry, the map, the region and the room) or a single-player mode, a map, a level and play.
// Headless peers and tests start their matches this way, so a match begins as the menu lets it.

#include <optional>
#include <string>

#include "engine/core/world.h"
#include "relay/client/client.h"

namespace kh::game {

struct MenuChoice {
  bool online = true;
  int mapId = 2;
  // A single-player mode number (GameMode) pressed before the map; none keeps the game state's.
  std::optional<int> mode;
  // The level pressed in the level menu when it opens; the first one when none is given.
  std::optional<int> level;
  // Typed into the name entry when the menu asks for a name, or to change the saved one (an
  // empty one too); none: `defaultName` when the menu asks, the saved name otherwise.
  std::optional<std::string> typedName;
  std::string defaultName = "player";
  // Chosen on the skin screen before play; empty chooses none.
  std::string skin;
  int region = 0;
  std::string privateRoomName;
  // The server and application to connect with (the program's settings, not a control).
  relay::AppSettings connection;
};

struct MenuPlay {
  bool menuLoaded = false;
  // The last press started a match (or the tutorial's).
  bool started = false;
  // Why the menu did not let the player start (the warning it showed).
  std::string refusal;
};

MenuPlay playThroughMenus(engine::World& world, const MenuChoice& choice);

// The person closes the advertisement on screen; false when none is shown.
bool closeAdvertisement(engine::World& world);
// Seconds of World time the advertisement on screen has been shown; none when none is.
std::optional<double> advertisementShownFor(engine::World& world);

}  // namespace kh::game
