#include "game/ui/hud_install.h"

#include <string>
#include <utility>

#include "engine/audio/audio_source.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"
#include "game/actors/spawn_manager.h"
#include "game/ui/game_over.h"
#include "game/ui/hud_danger.h"
#include "game/ui/hud_player.h"
#include "game/ui/pause_menu.h"
#include "game/world/reference_holder.h"

namespace kh::game {
namespace {

using engine::Color;
using engine::GameObject;
using engine::Vec2;

constexpr Color kPanel{0.05f, 0.05f, 0.07f, 0.82f};

GameObject& node(engine::World& world, std::string name, GameObject* parent, Vec2 at, Vec2 size) {
  GameObject& object = world.createObject(std::move(name), parent ? &parent->transform() : nullptr);
  auto& rect = object.addComponent<engine::UiRect>();
  rect.anchoredPosition = at;
  rect.size = size;
  return object;
}

engine::Text& text(engine::World& world, std::string name, GameObject* parent, Vec2 at, Vec2 size,
                   std::string content, int fontSize = 18) {
  auto& t = node(world, std::move(name), parent, at, size).addComponent<engine::Text>();
  t.setText(std::move(content));
  t.setFontSize(fontSize);
  t.setRaycastTarget(false);
  return t;
}

engine::Image& image(engine::World& world, std::string name, GameObject* parent, Vec2 at, Vec2 size,
                     Color color) {
  auto& i = node(world, std::move(name), parent, at, size).addComponent<engine::Image>();
  i.setColor(color);
  i.setRaycastTarget(false);
  return i;
}

template <class Fn>
engine::Button& button(engine::World& world, std::string name, GameObject* parent, Vec2 at,
                       Vec2 size, std::string label, Fn onClick) {
  GameObject& object = node(world, std::move(name), parent, at, size);
  auto& b = object.addComponent<engine::Button>();
  text(world, "Label", &object, {0, 0}, size, std::move(label));
  b.onClick().add(std::move(onClick));
  return b;
}

GameObject& panel(engine::World& world, std::string name, GameObject* parent, Vec2 at, Vec2 size,
                  bool shown) {
  GameObject& object = node(world, std::move(name), parent, at, size);
  object.addComponent<engine::Image>().setColor(kPanel);
  object.addComponent<engine::Panel>();
  object.setActive(shown);
  return object;
}

void placeHubLines(ReferenceHolder& hub) {
  // The hub's notification line and help panel, on the screen rather than in the house.
  if (engine::Text* line = hub.notiText.get()) {
    auto& rect = line->gameObject().addComponent<engine::UiRect>();
    rect.anchoredPosition = {0, 250};
    rect.size = {900, 40};
    line->setFontSize(20);
  }
  if (engine::Text* help = hub.helpMsgTxt.get()) {
    auto& line = help->gameObject().addComponent<engine::UiRect>();
    line.size = {700, 50};
    if (engine::Transform* parent = help->transform().parent()) {
      auto& box = parent->gameObject().addComponent<engine::UiRect>();
      box.anchoredPosition = {0, -170};
      box.size = {700, 50};
    }
  }
}

}  // namespace

void addHudToPlayer(GameObject& player) {
  if (player.getComponent<InGameMenuHandler>()) return;
  engine::World& world = player.world();
  // A text under the character, placed by no rectangle: a label in the house above its head.
  GameObject& frame = world.createObject("NameTag", &player.transform());
  frame.transform().setLocalPosition({0, 2.1f, 0});
  GameObject& label = world.createObject("NameText", &frame.transform());
  auto& name = label.addComponent<engine::Text>();
  name.setFontSize(16);
  frame.setActive(false);
  player.addComponent<InGameMenuHandler>().nameDisplayText = &name;
}

GameMenuHandler& buildHud(engine::World& world) {
  ReferenceHolder* hub = world.findObjectOfType<ReferenceHolder>(true);
  GameObject& root = node(world, "HUD", nullptr, {0, 0}, {1280, 720});
  auto& menu = root.addComponent<GameMenuHandler>();

  // Under everything else: the overlays of danger and of a trap's hurt.
  GameObject& dangerObject = node(world, "DangerIndicator", &root, {0, 0}, {1280, 720});
  auto& danger = dangerObject.addComponent<DangerIndicator>();
  auto& warning =
      dangerObject.addComponent<engine::AudioSource>(engine::makeAudioClip("DangerWarning", 1.5));
  warning.setLoop(true);
  danger.heartbeatClip = engine::makeAudioClip("Heartbeat", 0.3);
  GameObject& blood =
      image(world, "BloodOverlay", &dangerObject, {0, 0}, {1280, 720}, {0.55f, 0, 0, 0.28f})
          .gameObject();
  blood.setActive(false);
  GameObject& hurt =
      image(world, "DamageOverlay", &dangerObject, {0, 0}, {1280, 720}, {0.7f, 0, 0, 0.5f})
          .gameObject();
  hurt.setActive(false);
  danger.bloodOverlay = &blood;
  danger.damageOverlay = &hurt;

  text(world, "Crosshair", &root, {0, 0}, {24, 24}, "+", 20);

  // Top row: pause, the collected items, the flashlight.
  button(world, "PauseButton", &root, {-575, 320}, {110, 44}, "Pause",
         [&menu] { menu.onPauseBtnClicked(); });
  button(world, "BagButton", &root, {-455, 320}, {110, 44}, "Items",
         [&menu] { menu.displayInventory(); });
  GameObject& bag = panel(world, "InventoryPanel", &root, {-470, 180}, {300, 220}, false);
  text(world, "Title", &bag, {0, 90}, {280, 30}, "Collected");
  engine::Text& items = text(world, "InventoryText", &bag, {0, -15}, {280, 170}, "", 16);
  button(world, "TorchButton", &root, {575, 320}, {110, 44}, "Torch",
         [&menu] { menu.switchTorchLight(); });
  engine::Text& battery = text(world, "BatteryText", &root, {575, 280}, {140, 28}, "", 15);

  // Bottom right: the stones, or the firearm while one is held.
  GameObject& stones = node(world, "StonePanel", &root, {520, -250}, {200, 160});
  GameObject& counter = node(world, "StoneCounter", &stones, {0, 45}, {140, 40});
  GameObject& badge = node(world, "Badge", &counter, {0, 0}, {140, 40});
  badge.addComponent<engine::Image>().setColor(kPanel);
  engine::Text& stoneText = text(world, "StoneText", &badge, {0, 0}, {140, 40}, "11", 22);
  text(world, "StoneLabel", &stones, {0, 5}, {200, 24}, "Stones", 14);
  button(world, "ThrowButton", &stones, {0, -45}, {160, 50}, "Throw",
         [&menu] { menu.throwStone(); });
  GameObject& weapons = node(world, "WeaponPanel", &root, {520, -250}, {200, 160});
  weapons.addComponent<engine::Image>().setColor(kPanel);
  engine::Text& ammo = text(world, "AmmoText", &weapons, {0, 45}, {180, 40}, "0 / 0", 22);
  text(world, "AmmoLabel", &weapons, {0, 5}, {200, 24}, "Ammo", 14);
  button(world, "FireButton", &weapons, {-50, -45}, {95, 50}, "Fire", [&menu] { menu.fire(); });
  button(world, "ReloadButton", &weapons, {50, -45}, {95, 50}, "Reload",
         [&menu] { menu.reload(); });
  button(world, "DropButton", &weapons, {0, 105}, {120, 40}, "Drop",
         [&menu] { menu.dropWeapon(); });
  weapons.setActive(false);

  // The hide menu, while the player hides.
  GameObject& hideMenu = panel(world, "HideMenu", &root, {0, -260}, {340, 90}, false);
  button(world, "StopHidingButton", &hideMenu, {0, 0}, {300, 50}, "Leave the hiding spot",
         [&menu] { menu.stopHiding(); });

  engine::Text& connection = text(world, "ConnectionNotice", &root, {0, 300}, {900, 36}, "", 18);
  connection.gameObject().setActive(false);

  GameObject& revive = panel(world, "ReviveDialog", &root, {0, 40}, {560, 140}, false);
  engine::Text& reviveText = text(world, "ReviveText", &revive, {0, 0}, {520, 100}, "", 24);

  GameObject& pause = panel(world, "PauseMenu", &root, {0, 0}, {600, 560}, false);
  text(world, "Title", &pause, {0, 240}, {560, 40}, "Paused", 28);
  text(world, "PlayersTitle", &pause, {0, 190}, {560, 30}, "Players", 18);
  engine::Text& players = text(world, "PlayerList", &pause, {0, 95}, {520, 150}, "", 18);
  text(world, "SensitivityLabel", &pause, {0, -20}, {560, 30}, "Look sensitivity", 16);
  GameObject& sliderObject = node(world, "SensitivitySlider", &pause, {0, -60}, {420, 30});
  auto& slider = sliderObject.addComponent<engine::Slider>();
  slider.setRange(0.05f, 1);
  slider.setValueWithoutNotify(0.5f);
  slider.onValueChanged().add([&menu](float) { menu.adjustSensitivity(); });
  button(world, "ResumeButton", &pause, {0, -125}, {300, 46}, "Resume",
         [&menu] { menu.closePauseMenu(); });
  GameObject& howTo = panel(world, "HowToPlay", &root, {0, 0}, {640, 380}, false);
  text(world, "Title", &howTo, {0, 150}, {600, 40}, "How to play", 26);
  text(world, "Text", &howTo, {0, 30}, {580, 180},
       "Find the four coloured keys, the fuse, the fuel can and the ID card. Start the "
       "generator, fix the fuse box and scan the card to escape. Hide from the enemies, throw "
       "stones to stun them, and come back at the start two seconds after you are caught.",
       17);
  button(world, "CloseButton", &howTo, {0, -140}, {260, 46}, "Close", [&menu, &howTo] {
    howTo.setActive(false);
    menu.closeTutorial();
  });
  button(world, "HowToPlayButton", &pause, {0, -180}, {300, 46}, "How to play",
         [&howTo] { howTo.setActive(true); });
  button(world, "MainMenuButton", &pause, {0, -235}, {300, 46}, "Main Menu",
         [&menu] { menu.mainMenu(); });

  GameObject& over = panel(world, "GameOverUi", &root, {0, 0}, {620, 440}, false);
  auto& summary = over.addComponent<GameOverManager>();
  text(world, "Title", &over, {0, 170}, {580, 50}, "<color=#03FF00>You escaped!</color>", 32);
  summary.coinsEarned = &text(world, "CoinsEarned", &over, {0, 90}, {560, 36}, "", 22);
  summary.coinBonus = &text(world, "CoinBonus", &over, {0, 45}, {560, 36}, "", 22);
  summary.respawnAmt = &text(world, "Respawns", &over, {0, 0}, {560, 36}, "", 22);
  button(world, "MainMenuButton", &over, {0, -150}, {300, 54}, "Main Menu",
         [&menu] { menu.mainMenu(); });

  menu.playerText = &players;
  menu.slider = &slider;
  menu.pauseMenu = &pause;
  menu.inventoryPanel = &bag;
  menu.reviveDialog = &revive;
  menu.reviveText = &reviveText;
  menu.connectionText = &connection;
  menu.batteryText = &battery;

  if (hub) {
    hub->stoneText = &stoneText;
    hub->stoneUI = &stones;
    hub->weaponUI = &weapons;
    hub->ammoText = &ammo;
    hub->inventoryText = &items;
    hub->hideMenu = &hideMenu;
    hub->gameOverUi = &over;
    hub->dangerIndicator = &dangerObject;
    placeHubLines(*hub);
  }
  return menu;
}

void installHud(GameContent& content) {
  if (content.templates)
    if (const engine::TemplateRecipe* found = content.templates->find(kPlayerTemplate))
      content.templates->add(kPlayerTemplate, [recipe = *found](GameObject& root) {
        recipe(root);
        addHudToPlayer(root);
      });
  if (!content.scenes) return;
  // Scene 0 is the start menu; every other scene is a map.
  auto scenes = std::make_shared<engine::SceneCatalogue>();
  for (int i = 0; i < content.scenes->count(); ++i) {
    engine::SceneBuilder build = content.scenes->builder(i);
    if (i == 0)
      scenes->add(content.scenes->name(i), std::move(build));
    else
      scenes->add(content.scenes->name(i), [build = std::move(build)](engine::World& world) {
        if (build) build(world);
        // Content wrapped twice keeps one HUD.
        if (!world.findObjectOfType<GameMenuHandler>(true)) buildHud(world);
      });
  }
  content.scenes = std::move(scenes);
}

}  // namespace kh::game
