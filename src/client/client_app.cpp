#include "client/client_app.h"

#include <SDL.h>

#include <iostream>
#include <memory>

#include "client/audio_device.h"
#include "client/frontend.h"
#include "client/settings.h"
#include "client/ui_layout.h"
#include "client/window.h"
#include "device/openers.h"
#include "engine/ui/controls.h"
#include "game/core/device_services.h"
#include "game/core/game_manager.h"
#include "game/net/game_content.h"
#include "game/net/quick_start.h"
#include "game/net/start_menu_scene.h"
#include "game/ui/chat_room.h"
#include "game/ui/hud_install.h"
#include "game/ui/start_menu_content.h"
#include "relay/transport/enet_transport.h"
#include "runtime/clock.h"
#include "runtime/session.h"

namespace kh::client {
namespace {

// The id is the position in the table, so the order matters; -1 stands for an unknown name.
int mapIdOf(std::string_view map) {
  // The map ids of the connection setup, by scene name.
  static const char* kMaps[] = {"Map3", "Scene", "Veldmoor", "Map4"};
  for (int i = 0; i < 4; ++i)
    if (map == kMaps[i]) return i;
  return -1;
}

// A screenshot of a map is of the map: the advertisement the game shows first is closed, as a
// person would close it, by its button.
void closeAdvertisements(engine::World& world) {
  UiFrame ui;
  engine::World::Scope scope(world);
  UiLayout::build(world, 1280, 720, nullptr, ui);
  for (const UiElement& e : ui.elements)
    if (e.kind == UiKind::Button && e.interactable && e.object->name() == "CloseAd")
      static_cast<engine::Button*>(e.component)->click();
}

}  // namespace

// Reads text such as "1280x720". width and height are written only when both halves are good, so a
// failed call leaves the caller's values alone.
bool parseSize(std::string_view text, int& width, int& height) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  auto number = [](std::string_view digits, int& out) {
    // Five digits at most keep the sum below from overflowing an int.
    if (digits.empty() || digits.size() > 5) return false;
    out = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return out >= 64 && out <= 8192;
  };
  int w = 0, h = 0;
  if (!number(text.substr(0, x), w) || !number(text.substr(x + 1), h)) return false;
  width = w;
  height = h;
  return true;
}

bool isModeName(std::string_view mode) {
  return mode == "Ghost" || mode == "Easy" || mode == "Normal" || mode == "Hard" ||
         mode == "NightMare";
}

int runClient(const ClientOptions& options) {
  auto log = options.log ? options.log
                         : [](std::string_view line) { std::cerr << "keyhouse: " << line << '\n'; };
  const bool screenshot = !options.screenshot.empty();
  if (!options.map.empty() && mapIdOf(options.map) < 0) {
    log("no map '" + options.map + "' (Map3, Scene, Veldmoor, Map4)");
    return 3;
  }
  if (!options.mode.empty() && !isModeName(options.mode)) {
    log("no mode '" + options.mode + "' (Ghost, Easy, Normal, Hard, NightMare)");
    return 3;
  }
  if (!options.map.empty() && !options.offline && options.relay.empty()) {
    log("playing a map needs --offline, or --relay HOST:PORT for online play");
    return 3;
  }

  // The menus open documents and store pages in the desktop's browser; a screenshot opens none.
  game::MenuContentOptions menus;
  if (!screenshot) menus.launcher = std::make_shared<device::SpawnLauncher>();
  game::GameContent content =
      game::buildGameContentWithMenus({.mapsDir = options.mapsDir.string()}, std::move(menus));
  game::installHud(content);
  game::addChatToContent(content);
  for (const auto& error : content.errors) log(error);

  runtime::SessionOptions sessionOptions;
  sessionOptions.dataDir = options.dataDir;
  sessionOptions.scenes = content.scenes;
  sessionOptions.templates = content.templates;
  sessionOptions.seed = options.seed;
  if (screenshot) sessionOptions.clock = runtime::virtualClock();
  if (options.offline)
    sessionOptions.transport = []() -> std::unique_ptr<relay::ClientTransport> { return nullptr; };
  std::unique_ptr<runtime::Session> session;
  engine::World* worldPtr = nullptr;
  try {
    session = std::make_unique<runtime::Session>(std::move(sessionOptions));
    worldPtr = &session->addWorld(options.profile);
  } catch (const std::exception& e) {
    log(std::string("the game could not start: ") + e.what());
    return 1;
  }
  engine::World& world = *worldPtr;

  std::vector<std::string> notes;
  ClientSettings settings =
      ClientSettings::load(game::DeviceServices::of(world).saveStore(), notes);
  for (const auto& note : notes) log(note);

  WindowOptions windowOptions;
  windowOptions.width = options.width > 0 ? options.width : settings.width;
  windowOptions.height = options.height > 0 ? options.height : settings.height;
  windowOptions.fullScreen = settings.fullScreen && !screenshot;
  windowOptions.hidden = screenshot;
  std::string error;
  auto window = Window::open(windowOptions, error);
  if (!window) {
    log(error);
    return 2;
  }
  auto frontend = Frontend::create(*window, error);
  if (!frontend) {
    log(error);
    return 2;
  }
  if (screenshot && !frontend->useOffscreen(windowOptions.width, windowOptions.height, error)) {
    log(error);
    return 2;
  }
  for (const auto& note : notes) frontend->notify(note);
  frontend->attachAudio(world);
  frontend->mixer()->setVolumes(settings.masterVolume, settings.musicVolume,
                                settings.effectsVolume);
  std::unique_ptr<AudioDevice> audio;
  if (!screenshot) {
    audio = AudioDevice::open(frontend->mixer(), error);
    if (!audio) log(error);
  }

  // Play from the start menu once it has loaded, when a map was asked for.
  bool played = options.map.empty();
  game::StartMenuOptions choice;
  choice.online = !options.offline;
  choice.mapId = mapIdOf(options.map);
  choice.nickname = options.nickname;
  if (!options.relay.empty()) choice.connection.serverAddress = options.relay;
  {
    engine::World::Scope scope(world);
    if (options.quickStart)
      world.loadScene(game::kQuickStartSceneName);
    else
      world.loadScene(0);
  }
  auto pressPlay = [&] {
    if (played || world.activeSceneIndex() != 0) return;
    engine::World::Scope scope(world);
    if (options.mode == "Ghost")
      if (auto* manager = game::GameManager::existing(world)) manager->ghostMode = true;
    played = game::playFromStartMenu(world, choice);
  };

  if (screenshot) {
    const int frames = std::max(1, int(options.after * 60 + 0.5));
    for (int i = 0; i < frames; ++i) {
      frontend->pollEvents(world);
      frontend->updateInput(world, 1.0 / 60.0);
      session->step();
      pressPlay();
      if (!options.map.empty()) closeAdvertisements(world);
    }
    frontend->draw(world);
    Image image = frontend->capture();
    if (!writePng(options.screenshot, image, error)) {
      log(error);
      return 1;
    }
    return 0;
  }

  double last = session->now();
  while (true) {
    if (!frontend->pollEvents(world)) break;
    if (world.settings().quitRequested) break;
    const double now = session->now();
    frontend->updateInput(world, now - last);
    last = now;
    session->step();
    pressPlay();
    if (frontend->takeFullScreenToggle() && window->setFullScreen(!settings.fullScreen)) {
      settings.fullScreen = !settings.fullScreen;
      settings.save(game::DeviceServices::of(world).saveStore());
    }
    frontend->draw(world);
  }
  // The window's size is kept for the next start.
  if (!settings.fullScreen) {
    int w = 0, h = 0;
    window->windowSize(w, h);
    if (w >= 320 && h >= 320) settings.width = w, settings.height = h;
  }
  if (!settings.save(game::DeviceServices::of(world).saveStore()))
    log("the settings could not be saved");
  return 0;
}

}  // namespace kh::client
