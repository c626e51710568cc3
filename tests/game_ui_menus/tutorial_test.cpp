#include <gtest/gtest.h>

#include "game/ui/tutorial_manager.h"
#include "game/world/pick_up_item.h"
#include "menus_test_support.h"

namespace kh::game {
namespace {

auto withTutorial = [](GameTuning& t) { t.enableTutorial = true; };

TEST(Tutorial, RunsAsAnOfflineGhostMatchOnTheFirstMultiplayerStartAndNotAfterItWasClosed) {
  test::MenuPeers peers({.tune = withTutorial});
  StartMenuScreen& screen = peers.openMenu();
  ASSERT_TRUE(screen.press("Multiplayer"));
  EXPECT_TRUE(StartMenuScreen::shown(screen.tutorialDialog));
  EXPECT_FALSE(StartMenuScreen::shown(screen.enterName));
  ASSERT_TRUE(screen.press("PlayTutorial"));
  ASSERT_TRUE(peers.harness.runUntil([&] { return peers.inScene(kTutorialSceneName); }, 4));
  EXPECT_TRUE(peers.harness.client(0)->offlineMode());
  EXPECT_TRUE(peers.game().tutorialMode);
  EXPECT_TRUE(peers.game().ghostMode);
  peers.harness.run(0.1);
  // The first hint shows and the tutorial counts as closed from this match on.
  auto* manager = peers.peer().findObjectOfType<TutorialManager>();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->tutorialDialog->activeSelf());
  EXPECT_EQ(manager->secretRoomText->text(), MenuServices::of(peers.peer()).text("HintDoors"));
  EXPECT_TRUE(peers.saved().tutorialClosed());

  // Back at the menu, the multiplayer button asks for the name.
  StartMenuScreen& again = peers.openMenu();
  EXPECT_FALSE(peers.game().tutorialMode);
  again.press("Multiplayer");
  EXPECT_FALSE(StartMenuScreen::shown(again.tutorialDialog));
  EXPECT_TRUE(StartMenuScreen::shown(again.enterName));
  std::vector<std::string> steps;
  for (const auto& e : peers.events("tutorial")) steps.push_back(e["step"]);
  EXPECT_EQ(steps, (std::vector<std::string>{"offered", "started", "hint", "closed"}));
}

TEST(Tutorial, SkippingItClosesItForGoodAndGoesOnToTheName) {
  test::MenuPeers peers({.tune = withTutorial});
  StartMenuScreen& screen = peers.openMenu();
  screen.press("Multiplayer");
  ASSERT_TRUE(screen.press("SkipTutorial"));
  EXPECT_TRUE(peers.saved().tutorialClosed());
  EXPECT_FALSE(peers.game().tutorialMode);
  EXPECT_FALSE(peers.game().isOfflineMode);
  EXPECT_TRUE(StartMenuScreen::shown(screen.enterName));
}

TEST(Tutorial, DoorHintsComeOnceEachAndAKeyRemovesTheOthersOfItsColour) {
  test::MenuPeers peers({.tune = withTutorial});
  peers.game().tutorialMode = true;
  peers.peer().loadScene(std::string(kTutorialSceneName));
  peers.harness.run(0.1);
  auto* manager = peers.peer().findObjectOfType<TutorialManager>();
  ASSERT_NE(manager, nullptr);
  engine::World& w = peers.peer();
  auto& door = w.createObject("Door");
  door.setTag("Door");
  auto hints = [&] { return peers.events("tutorial").size(); };
  engine::RaycastHit hit;
  hit.gameObject = &door;
  const std::size_t before = hints();
  for (int i = 0; i < 3; ++i) manager->handleInteraction(hit);
  EXPECT_EQ(hints() - before, 2u);  // beds, then the bag; nothing at the third door
  EXPECT_EQ(manager->secretRoomText->text(),
            MenuServices::of(w).text("You can view collected items by clicking on the bag icon"));

  std::vector<engine::GameObject*> keys;
  for (auto colour : {KeyType::Keys::BlueKey, KeyType::Keys::BlueKey, KeyType::Keys::RedKey}) {
    auto& key = w.createObject("Key");
    key.addComponent<KeyType>().key = colour;
    keys.push_back(&key);
  }
  auto& taken = w.createObject("TakenKey");
  taken.setTag("Key");
  taken.addComponent<PickUpItem>().item = PickUpItem::State::BlueKey;
  hit.gameObject = &taken;
  manager->handleInteraction(hit);
  peers.harness.run(0.05);
  EXPECT_EQ(w.findObjectsOfType<KeyType>(true).size(), 1u);
  EXPECT_EQ(manager->secretRoomText->text(),
            MenuServices::of(w).text("This Key can unlock the Blue Door"));
}

}  // namespace
}  // namespace kh::game
