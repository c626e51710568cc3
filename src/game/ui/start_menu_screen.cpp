#include "game/ui/start_menu_screen.h"

#include <array>

#include "engine/core/world.h"
#include "game/core/game_manager.h"
#include "game/core/network_catalogue.h"
#include "game/core/saved_data.h"
#include "game/net/connection_handler.h"
#include "game/net/start_menu_scene.h"
#include "game/ui/ad_manager.h"
#include "game/ui/coin_manager.h"
#include "game/ui/level_menu.h"
#include "game/ui/skin_selector.h"
#include "game/ui/start_menu_services.h"
#include "game/ui/start_menu_ui.h"

namespace kh::game {
namespace {

using engine::Vec2;

constexpr engine::Color kPanelColour{0.06f, 0.06f, 0.08f, 0.96f};
constexpr int kLevelsPerPanel = 8;

struct Builder {
  engine::World& world;
  StartMenuScreen& screen;

  engine::GameObject& object(const std::string& name, engine::Transform& parent, Vec2 at,
                             Vec2 size) {
    auto& o = world.createObject(name, &parent);
    auto& rect = o.addComponent<engine::UiRect>();
    rect.anchoredPosition = at;
    rect.size = size;
    return o;
  }

  // A full-screen panel; those shown over another get a backdrop.
  engine::GameObject& panel(const std::string& name, engine::Transform& parent, bool backdrop,
                            bool active) {
    auto& p = object(name, parent, {0, 0}, {engine::Vec2{1280, 720}});
    p.addComponent<engine::Panel>();
    if (backdrop) p.addComponent<engine::Image>().setColor(kPanelColour);
    p.setActive(active);
    return p;
  }

  engine::Text& text(const std::string& name, engine::Transform& parent, std::string content,
                     Vec2 at, Vec2 size, int fontSize = 20) {
    auto& t = object(name, parent, at, size).addComponent<engine::Text>(std::move(content));
    t.setFontSize(fontSize);
    return t;
  }

  engine::Button& button(const std::string& name, engine::Transform& parent, std::string label,
                         Vec2 at, Vec2 size = {220, 48}) {
    auto& o = object(name, parent, at, size);
    auto& b = o.addComponent<engine::Button>();
    o.addComponent<engine::Image>().setColor({0.22f, 0.22f, 0.26f, 1});
    auto& l =
        world.createObject("Label", &o.transform()).addComponent<engine::Text>(std::move(label));
    l.setFontSize(20);
    l.setRichText(false);
    screen.buttons[name] = &b;
    return b;
  }

  engine::InputField& field(const std::string& name, engine::Transform& parent, Vec2 at) {
    return object(name, parent, at, {360, 48}).addComponent<engine::InputField>();
  }
};

void placeExisting(engine::Component* control, engine::Transform& parent, Vec2 at) {
  if (!control) return;
  engine::GameObject& o = control->gameObject();
  o.transform().setParent(&parent, false);
  auto* rect = o.getComponent<engine::UiRect>();
  if (!rect) rect = &o.addComponent<engine::UiRect>();
  rect->anchoredPosition = at;
  rect->size = {360, 48};
}

}  // namespace

engine::Button* StartMenuScreen::button(std::string_view name) const {
  auto it = buttons.find(name);
  return it == buttons.end() ? nullptr : it->second.get();
}

bool StartMenuScreen::press(std::string_view name) {
  engine::Button* b = button(name);
  return b && b->click();
}

bool StartMenuScreen::shown(const engine::Ref<engine::GameObject>& panel) {
  engine::GameObject* p = panel.get();
  return p && p->activeInHierarchy();
}

StartMenuScreen* readyStartMenu(engine::World& world) {
  auto* screen = world.findObjectOfType<StartMenuScreen>();
  return screen && screen->ready() ? screen : nullptr;
}

void buildStartMenuScreen(engine::World& world) {
  // Content wrapped twice builds one screen.
  if (world.findObjectOfType<StartMenuScreen>(true)) return;
  engine::World::Construction construction(world);
  AdManager::create(world);
  ConnectionHandler* handler = findConnectionHandler(world);
  if (!handler) handler = world.findObjectOfType<ConnectionHandler>(true);

  auto& root = world.createObject("StartMenuCanvas");
  root.addComponent<engine::UiRect>().size = {1280, 720};
  auto& screen = root.addComponent<StartMenuScreen>();
  auto& menu = root.addComponent<StartMenuUiHandler>();
  auto& mp = root.addComponent<MP_UIHandler>();
  auto& levels = root.addComponent<LevelManager>();
  Builder b{world, screen};
  engine::Transform& top = root.transform();

  // --- the mode panel
  auto& modes = b.panel("ModePanel", top, false, true);
  screen.modePanel = &modes;
  engine::Transform& m = modes.transform();
  b.text("Title", m, "KEYHOUSE", {0, 300}, {600, 70}, 48);
  for (int mode = 0; mode < kSinglePlayerModeCount; ++mode) {
    const std::string name(gameModeName(mode));
    b.button("Mode_" + name, m, name, {-500.0f + 250.0f * static_cast<float>(mode), 200})
        .onClick()
        .add([&menu, mode] { menu.setGameMode(mode); });
  }
  menu.modeDetailsTxt = &b.text("ModeDetails", m, "", {0, 125}, {1100, 60}, 20);
  for (int map = 0; map < static_cast<int>(scenes::kMapScenes.size()); ++map) {
    const std::string scene(scenes::kMapScenes[static_cast<std::size_t>(map)]);
    b.button("Map_" + scene, m, scene, {-450.0f + 300.0f * static_cast<float>(map), 30})
        .onClick()
        .add([&world, &levels, map] {
          if (ConnectionHandler* h = findConnectionHandler(world)) h->setMap(map);
          levels.showLevelMenu(map);
        });
  }
  b.button("Multiplayer", m, "Multiplayer", {150, -80}, {260, 56}).onClick().add([&mp] {
    mp.onMPBtnClick();
  });
  b.button("Skins", m, "Skins", {-150, -80}, {260, 56});
  // The language of every text: a file of the data folder each, the choice saved.
  auto& language = b.object("LanguageDropdown", m, {-470, 300}, {200, 40});
  auto& languages = language.addComponent<engine::Dropdown>();
  {
    device::FileLocalisationTable& table = MenuServices::of(world).localisationFiles();
    const std::vector<std::string> codes = table.availableLanguages();
    languages.addOptions(codes);
    for (std::size_t i = 0; i < codes.size(); ++i)
      if (codes[i] == table.currentLanguage()) languages.setValueWithoutNotify(static_cast<int>(i));
    languages.onValueChanged().add([&world, &languages, &menu, codes](int index) {
      if (index < 0 || index >= static_cast<int>(codes.size())) return;
      MenuServices::of(world).localisationFiles().setLanguage(
          codes[static_cast<std::size_t>(index)]);
      languages.refreshShownValue();
      menu.refreshTexts();
    });
  }
  b.text("CoinsLabel", m, "Coins", {470, 320}, {160, 30}, 18);
  auto& coinText = b.text("Coins", m, "0", {470, 290}, {160, 36}, 26);
  screen.coinsText = &coinText;
  auto& counter = coinText.gameObject().addComponent<CoinManager>();
  counter.textUi = &coinText;
  const std::array<std::pair<const char*, const char*>, 5> kFooter{{{"Share", "Share"},
                                                                    {"Rate", "Rate"},
                                                                    {"Terms", "Terms"},
                                                                    {"Privacy", "Privacy"},
                                                                    {"Quit", "Quit"}}};
  for (std::size_t i = 0; i < kFooter.size(); ++i)
    b.button(kFooter[i].first, m, kFooter[i].second,
             {-500.0f + 250.0f * static_cast<float>(i), -300}, {200, 44});
  screen.buttons["Share"]->onClick().add([&menu] { menu.sharebtnClick(); });
  screen.buttons["Rate"]->onClick().add([&menu] { menu.rateBtnClick(); });
  screen.buttons["Terms"]->onClick().add([&menu] { menu.openTosUrl(); });
  screen.buttons["Privacy"]->onClick().add([&menu] { menu.openPrivacyUrl(); });
  screen.buttons["Quit"]->onClick().add([&menu] { menu.quitBtnClick(); });

  // --- the level menu: 15 buttons over two pages
  auto& levelMenu = b.panel("LevelMenu", top, true, false);
  screen.levelMenu = &levelMenu;
  levels.levelMenu = &levelMenu;
  b.text("LevelTitle", levelMenu.transform(), "Choose a level", {0, 280}, {600, 50}, 32);
  for (int page = 0; page * kLevelsPerPanel < SavedData::kMaxLevels; ++page) {
    auto& p = b.object("LevelPanel" + std::to_string(page + 1), levelMenu.transform(), {0, 0},
                       {1000, 400});
    p.setActive(page == 0);
    levels.levelPanels.emplace_back(&p);
    for (int k = 0; k < kLevelsPerPanel; ++k) {
      const int level = page * kLevelsPerPanel + k + 1;
      if (level > SavedData::kMaxLevels) break;
      const float x = -330.0f + 220.0f * static_cast<float>(k % 4);
      const float y = k < 4 ? 80.0f : -60.0f;
      auto& button =
          b.button("Level_" + std::to_string(level), p.transform(), "", {x, y}, {180, 110});
      LevelButton entry;
      entry.button = &button;
      entry.image = button.getComponent<engine::Image>();
      entry.label =
          button.gameObject().transform().find("Label")->gameObject().getComponent<engine::Text>();
      entry.label->setFontSize(36);
      auto& lock = b.object("Lock", button.transform(), {0, 0}, {48, 48});
      lock.addComponent<engine::Image>().setSprite("lock");
      entry.lockImage = &lock;
      levels.buttons.push_back(entry);
      engine::Ref<engine::Text> label = entry.label;
      button.onClick().add([&levels, label] {
        if (auto* l = label.get()) levels.loadLevel(*l);
      });
    }
  }
  b.button("PrevPanel", levelMenu.transform(), "<", {-560, 10}, {70, 70}).onClick().add([&levels] {
    levels.loadPrevPanel();
  });
  b.button("NextPanel", levelMenu.transform(), ">", {560, 10}, {70, 70}).onClick().add([&levels] {
    levels.loadNextPanel();
  });
  b.button("LevelsBack", levelMenu.transform(), "Back", {0, -280}).onClick().add([&levelMenu] {
    levelMenu.setActive(false);
  });

  // --- tips and the offline play
  auto& tips = b.panel("TipsPanel", top, true, false);
  screen.tipsPanel = &tips;
  levels.tipsPanel = &tips;
  b.text("Tip", tips.transform(),
         "Find the four keys, the fuse, the fuel and the ID card. Hide from the enemies; a stone "
         "stuns them for a moment.",
         {0, 120}, {900, 120}, 24);
  b.button("PlayOffline", tips.transform(), "Play", {0, -60}, {260, 64}).onClick().add([&menu] {
    menu.onStartGameButtonPressed();
  });
  b.button("TipsBack", tips.transform(), "Back", {0, -200}).onClick().add([&tips] {
    tips.setActive(false);
  });

  // --- the name entry
  auto& entry = b.panel("EnterNamePanel", top, true, false);
  screen.enterName = &entry;
  mp.enterNameObj = &entry;
  b.text("EnterNameTitle", entry.transform(), "Your name", {0, 200}, {600, 50}, 32);
  auto& input = b.field("NameInput", entry.transform(), {0, 100});
  screen.nameInput = &input;
  mp.playerNameInputTxt = &input;
  auto& warning = b.text("NameWarning", entry.transform(), "", {0, 30}, {700, 40}, 20);
  warning.setColor({1, 0.3f, 0.3f, 1});
  warning.setRichText(false);
  screen.nameWarning = &warning;
  mp.nameWarningText = &warning;
  b.button("EnterName", entry.transform(), "OK", {0, -60}).onClick().add([&mp] {
    mp.onEnterNameBtnClick();
  });
  input.onSubmit().add([&mp](const std::string&) { mp.onEnterNameBtnClick(); });
  b.button("EnterNameBack", entry.transform(), "Back", {0, -200}).onClick().add([&entry] {
    entry.setActive(false);
  });

  // --- the multiplayer panel
  auto& mpPanel = b.panel("MPPanel", top, true, false);
  screen.mpPanel = &mpPanel;
  mp.mpPanelObj = &mpPanel;
  engine::Transform& mt = mpPanel.transform();
  auto& shownName = b.text("DisplayName", mt, "", {0, 300}, {600, 40}, 28);
  shownName.setRichText(false);
  screen.displayName = &shownName;
  mp.displayNameTxt = &shownName;
  b.button("ChangeName", mt, "Change name", {420, 300}, {220, 40}).onClick().add([&mp] {
    mp.changeName();
  });
  for (int map = 0; map < static_cast<int>(scenes::kMapScenes.size()); ++map) {
    const std::string scene(scenes::kMapScenes[static_cast<std::size_t>(map)]);
    b.button("MPMap_" + scene, mt, scene, {-450.0f + 300.0f * static_cast<float>(map), 200})
        .onClick()
        .add([&world, map] {
          if (ConnectionHandler* h = findConnectionHandler(world)) h->setMap(map);
        });
  }
  if (handler) {
    placeExisting(handler->dropdown.get(), mt, {0, 110});
    placeExisting(handler->createRoomNameTxt.get(), mt, {-200, -90});
    placeExisting(handler->joinRoomNameTxt.get(), mt, {-200, -160});
    placeExisting(handler->dropdownDialog.get(), mt, {-200, -225});
  }
  b.button("PlayOnline", mt, "Play", {0, 20}, {260, 64}).onClick().add([&world] {
    if (ConnectionHandler* h = findConnectionHandler(world)) h->joinRandomRoom();
  });
  b.button("CreatePrivateRoom", mt, "Create room", {220, -90}).onClick().add([&world] {
    if (ConnectionHandler* h = findConnectionHandler(world)) h->createPrivateRoom();
  });
  b.button("JoinPrivateRoom", mt, "Join room", {220, -160}).onClick().add([&world] {
    if (ConnectionHandler* h = findConnectionHandler(world)) h->joinPrivateRoom();
  });
  b.button("MPBack", mt, "Back", {0, -290}).onClick().add([&mpPanel] { mpPanel.setActive(false); });

  // --- the tutorial offer
  auto& tutorial = b.panel("TutorialDialog", top, true, false);
  screen.tutorialDialog = &tutorial;
  mp.tutorialDialog = &tutorial;
  b.text("TutorialText", tutorial.transform(),
         "First time here? Play the tutorial: a quiet house to learn the locks in.", {0, 120},
         {900, 100}, 26);
  b.button("PlayTutorial", tutorial.transform(), "Play the tutorial", {-160, -40}, {280, 60})
      .onClick()
      .add([&mp] { mp.playTutorial(); });
  b.button("SkipTutorial", tutorial.transform(), "Skip", {160, -40}, {280, 60})
      .onClick()
      .add([&mp] { mp.skipTutorial(); });

  // --- the skin screen
  auto& skins = b.panel("SkinScreen", top, true, false);
  screen.skinScreen = &skins;
  // On the menu's root, so that it starts with the menu and not when the screen first shows.
  auto& selector = root.addComponent<SkinSelector>();
  for (std::size_t i = 0; i < kSkinNames.size(); ++i) {
    const std::string name(kSkinNames[i]);
    auto& preview = b.object("SkinPreview_" + name, skins.transform(), {0, 120}, {220, 300});
    preview.addComponent<engine::Image>().setSprite("Skin" + std::to_string(i));
    b.text("Name", preview.transform(), name, {0, -170}, {220, 30}, 22);
    preview.setActive(i == 0);
    selector.characters.emplace_back(&preview);
    auto& skinButton = b.button("Skin_" + name, skins.transform(), name,
                                {-540.0f + 180.0f * static_cast<float>(i), -120}, {170, 48});
    skinButton.gameObject().addComponent<ButtonValueHolder>().btnIndex = static_cast<int>(i);
    selector.buttons.emplace_back(&skinButton.gameObject());
    engine::Ref<engine::GameObject> pressed(&skinButton.gameObject());
    skinButton.onClick().add([&selector, pressed] {
      if (auto* o = pressed.get()) selector.chooseSkin(*o);
    });
  }
  auto& select = b.button("SelectSkin", skins.transform(), "Select", {-130, -240});
  selector.selectButton = &select;
  select.onClick().add([&selector] { selector.selectSkin(); });
  b.button("SkinsBack", skins.transform(), "Back", {130, -240}).onClick().add([&skins] {
    skins.setActive(false);
  });
  screen.buttons["Skins"]->onClick().add([&skins] { skins.setActive(true); });

  // --- dialogs
  auto& terms = b.panel("TermsDialog", top, true, false);
  screen.tos = &terms;
  menu.tos = &terms;
  b.text("TermsText", terms.transform(),
         "Please read and accept the terms of service and the privacy policy.", {0, 100}, {900, 80},
         24);
  b.button("ReadTerms", terms.transform(), "Terms", {-250, -20}).onClick().add([&menu] {
    menu.openTosUrl();
  });
  b.button("ReadPrivacy", terms.transform(), "Privacy", {0, -20}).onClick().add([&menu] {
    menu.openPrivacyUrl();
  });
  b.button("AcceptTerms", terms.transform(), "Accept", {250, -20}).onClick().add([&menu] {
    menu.acceptTos();
  });

  auto& update = b.panel("UpdateDialog", top, true, false);
  menu.updateDialog = &update;
  b.text("UpdateText", update.transform(), "A newer version of the game is in the store.", {0, 80},
         {900, 60}, 24);
  b.button("UpdateNow", update.transform(), "Update", {-140, -40}).onClick().add([&menu] {
    menu.rateBtnClick();
  });
  b.button("UpdateLater", update.transform(), "Later", {140, -40}).onClick().add([&update] {
    update.setActive(false);
  });

  auto& offline = b.panel("NoInternetDialog", top, true, false);
  menu.noInternetDialog = &offline;
  b.text("NoInternetText", offline.transform(),
         "No internet connection. Connect and open the game again.", {0, 40}, {900, 60}, 24);
}

}  // namespace kh::game
