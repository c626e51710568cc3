#include "game/ui/tutorial_manager.h"

#include "engine/core/world.h"
#include "engine/render/effects.h"
#include "engine/ui/controls.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/core/network.h"
#include "game/core/saved_data.h"
#include "game/ui/start_menu_services.h"
#include "game/world/door_handler.h"
#include "game/world/escape_machinery.h"
#include "game/world/pick_up_item.h"

namespace kh::game {
namespace {

constexpr std::string_view kKeyTerms[] = {
    "This Key can unlock the Red Door", "This Key can unlock the Blue Door",
    "This Key can unlock the Green Door", "This Key can unlock the Iron Door"};

}  // namespace

void TutorialManager::awake() {
  world().setSingleton<TutorialInteractionReceiver>(this);
  registration_.attach(networkClient(world()), this);
}

void TutorialManager::onDestroy() {
  world().clearSingleton<TutorialInteractionReceiver>(this);
  registration_.reset();
}

void TutorialManager::start() {
  findTargets();
  GameManager& game = GameManager::instance(world());
  SavedData data = SavedData::of(world());
  if (game.tutorialMode && !data.tutorialClosed()) showDialog("HintDoors");
  showHint = data.showHint(SavedData::kShowHintDefaultInTutorial);
  closeTutorial();
  // The hints have been seen often enough.
  if (showHint > kMaxHintMatches) {
    world().destroy(*this);
    return;
  }
  startRoutine(checkForOutlines());
}

void TutorialManager::closeTutorial() {
  SavedData::of(world()).saveTutorialClosed(true);
  MatchEvents::emit(world(), "tutorial", {{"step", "closed"}});
}

void TutorialManager::findTargets() {
  for (auto* door : world().findObjectsOfType<DoorHandler>(true)) {
    engine::Ref<engine::GameObject>* slot = nullptr;
    switch (door->doorType) {
      case map::DoorType::RedDoor:
        slot = &redDoor;
        break;
      case map::DoorType::BlueDoor:
        slot = &blueDoor;
        break;
      case map::DoorType::GreenDoor:
        slot = &greenDoor;
        break;
      case map::DoorType::IronDoor:
        slot = &ironDoor;
        break;
      default:
        break;
    }
    if (slot && !slot->get()) *slot = &door->gameObject();
  }
  if (!generator)
    if (auto* g = world().findObjectOfType<GeneratorHandler>(true)) generator = &g->gameObject();
  if (!fuseBox)
    if (auto* f = world().findObjectOfType<FuseBoxHandler>(true)) fuseBox = &f->gameObject();
  if (!scanner)
    if (auto* s = world().findObjectOfType<ScannerHandler>(true)) scanner = &s->gameObject();
}

void TutorialManager::showDialog(std::string_view term) {
  if (auto* dialog = tutorialDialog.get()) dialog->setActive(true);
  setText(term);
}

void TutorialManager::setText(std::string_view term) {
  if (auto* text = secretRoomText.get()) text->setText(MenuServices::of(world()).text(term));
  MatchEvents::emit(world(), "tutorial", {{"step", "hint"}, {"term", term}});
}

engine::GameObject* TutorialManager::doorOf(int doorType) const {
  switch (static_cast<map::DoorType>(doorType)) {
    case map::DoorType::RedDoor:
      return redDoor.get();
    case map::DoorType::BlueDoor:
      return blueDoor.get();
    case map::DoorType::GreenDoor:
      return greenDoor.get();
    case map::DoorType::IronDoor:
      return ironDoor.get();
    default:
      return nullptr;
  }
}

void TutorialManager::handleInteraction(const engine::RaycastHit& hit) {
  engine::GameObject* object = hit.gameObject;
  if (!object) return;
  if (object->compareTag("Door")) {
    if (!viewedBed) {
      showDialog("Tap on Beds to hide from enemies");
      viewedBed = true;
    } else if (!viewedInventory) {
      showDialog("You can view collected items by clicking on the bag icon");
      viewedInventory = true;
    }
    if (auto* door = object->getComponent<DoorHandler>())
      hideOutline(doorOf(static_cast<int>(door->doorType)));
  } else if (object->compareTag("Stone")) {
    if (!viewedStones) showDialog("StoneHint");
    viewedStones = true;
  } else if (object->compareTag("Coin")) {
    if (!viewedCoins) showDialog("CoinDesc");
    viewedCoins = true;
  } else if (object->compareTag("Collectable")) {
    auto* item = object->getComponent<PickUpItem>();
    if (!item) return;
    switch (item->item) {
      case PickUpItem::State::Fuse:
        setText("You can use this item to fix the Fusebox");
        showOutline(fuseBox.get());
        break;
      case PickUpItem::State::IdCard:
        setText("You can use this item to operate the elevator");
        showOutline(scanner.get());
        break;
      case PickUpItem::State::Fuel:
        setText("You can use this item to start the generator");
        showOutline(generator.get());
        break;
      default:
        break;
    }
  } else if (object->compareTag("Key")) {
    showDialog("GotoSecretRoomAndSearch");
    auto* item = object->getComponent<PickUpItem>();
    if (!item) return;
    const int key = static_cast<int>(item->item);
    if (key < 0 || key > static_cast<int>(KeyType::Keys::IronKey)) return;
    onKeyPickedUp(key);
    setText(kKeyTerms[key]);
    // Key kinds and door kinds run in the same colour order, doors from 1.
    showOutline(doorOf(key + 1));
  }
}

void TutorialManager::onKeyPickedUp(int key) {
  for (auto* k : world().findObjectsOfType<KeyType>(true))
    if (static_cast<int>(k->key) == key) world().destroy(k->gameObject());
}

void TutorialManager::showOutline(engine::GameObject* object) {
  if (!object) return;
  if (!saved) {
    SavedData::of(world()).saveShowHint(showHint + 1);
    saved = true;
  }
  auto* outline = object->getComponent<engine::Outline>();
  if (!outline)
    outline = &object->addComponent<engine::Outline>(engine::Color{1, 0.85f, 0.2f, 1}, 4.0f);
  outline->setEnabled(true);
}

void TutorialManager::hideOutline(engine::GameObject* object) {
  if (!object) return;
  if (auto* outline = object->getComponent<engine::Outline>()) outline->setEnabled(false);
}

bool TutorialManager::roomFlag(std::string_view key) const {
  return GameManager::instance(world()).getRoomPropertyBool(key);
}

void TutorialManager::onRoomPropertiesUpdate(const relay::Properties& changed) {
  for (const auto& [key, value] : changed) {
    (void)value;
    roomKeyChanged(key);
  }
}

void TutorialManager::roomKeyChanged(std::string_view key) {
  if (key == "BlueKey") {
    if (!hasFuel) showOutline(blueDoor.get());
  } else if (key == "RedKey") {
    if (!hasFuse) showOutline(redDoor.get());
  } else if (key == "GreenKey") {
    if (!hasIDcard) showOutline(greenDoor.get());
  } else if (key == "IronKey") {
    showOutline(ironDoor.get());
  } else if (key == "Fuel") {
    hasFuel = true;
    hideOutline(blueDoor.get());
  } else if (key == "IdCard") {
    hasIDcard = true;
    hideOutline(greenDoor.get());
  } else if (key == "Fuse") {
    hasFuse = true;
    hideOutline(redDoor.get());
    showOutline(fuseBox.get());
  }
}

engine::Routine TutorialManager::checkForOutlines() {
  engine::WaitUntil inRoom{[this] {
    relay::Client* c = networkClient(world());
    return c && c->inRoom();
  }};
  co_await inRoom;
  co_await engine::EndOfFrame{};
  if (roomFlag("Fuel")) roomKeyChanged("Fuel");
  if (roomFlag("IdCard")) roomKeyChanged("IdCard");
  if (roomFlag("Fuse")) roomKeyChanged("Fuse");
  if (roomFlag("BlueKey")) roomKeyChanged("BlueKey");
  if (roomFlag("RedKey")) roomKeyChanged("RedKey");
  if (roomFlag("GreenKey")) roomKeyChanged("GreenKey");
  if (roomFlag("IronKey")) roomKeyChanged("IronKey");
}

void addTutorialToScene(engine::World& world) {
  engine::World::Construction construction(world);
  auto& root = world.createObject("TutorialManager");
  auto& dialog = world.createObject("TutorialHint", &root.transform());
  auto& rect = dialog.addComponent<engine::UiRect>();
  rect.anchoredPosition = {0, 200};
  rect.size = {760, 140};
  dialog.addComponent<engine::Image>().setColor({0.05f, 0.05f, 0.08f, 0.9f});
  auto& text = world.createObject("HintText", &dialog.transform());
  auto& textRect = text.addComponent<engine::UiRect>();
  textRect.anchoredPosition = {0, 20};
  textRect.size = {720, 80};
  auto& hint = text.addComponent<engine::Text>();
  hint.setFontSize(22);
  auto& close = world.createObject("CloseHint", &dialog.transform());
  auto& closeRect = close.addComponent<engine::UiRect>();
  closeRect.anchoredPosition = {0, -45};
  closeRect.size = {140, 40};
  auto& button = close.addComponent<engine::Button>();
  world.createObject("Label", &close.transform()).addComponent<engine::Text>("OK");
  engine::Ref<engine::GameObject> shown(&dialog);
  button.onClick().add([shown] {
    if (auto* d = shown.get()) d->setActive(false);
  });
  dialog.setActive(false);
  auto& manager = root.addComponent<TutorialManager>();
  manager.tutorialDialog = &dialog;
  manager.secretRoomText = &hint;
}

}  // namespace kh::game
