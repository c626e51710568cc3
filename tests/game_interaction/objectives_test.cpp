#include <gtest/gtest.h>

#include <algorithm>

#include "game_interaction/house_match.h"

namespace kh::game::test {
namespace {

using State = PickUpItem::State;

TEST(Objectives, FuelTakenByOnePlayerLetsAnotherStartTheGenerator) {
  HouseMatch match(4);
  for (int i = 0; i < 3; ++i) match.play(i);
  match.run(1.0);

  // Before the fuel: a help message, and the pick-up sound all the same.
  const int soundsBefore = match.played(1, "PickUp");
  match.use(1, match.the<GeneratorHandler>(1).gameObject());
  match.run(0.5);
  // This must stop the test on failure, because back() below needs an element.
  ASSERT_EQ(match.events(1, "help").size(), 1u);
  EXPECT_EQ(match.events(1, "help").back()["text"], "No one has picked up the Fuel yet");
  EXPECT_EQ(match.played(1, "PickUp"), soundsBefore + 1);
  EXPECT_FALSE(match.the<GeneratorHandler>(1).running());

  match.use(0, match.item(0, "Fuel"));
  // Peer 1 has to learn that the fuel is taken before it taps, as what peer 0 did reaches it over
  // a link with latency.
  match.run(0.5);
  match.use(1, match.the<GeneratorHandler>(1).gameObject());
  match.run(0.5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(match.flag(i, item_flags::Generator)) << "peer " << i;
    EXPECT_TRUE(match.the<GeneratorHandler>(i).running()) << "peer " << i;
    // Comparing the whole list also shows that the refused tap before the fuel gave nobody a
    // notice.
    EXPECT_EQ(match.notices(i),
              (std::vector<std::string>{"p0 picked up Fuel", "p1 has started the generator "}))
        << "peer " << i;
    EXPECT_TRUE(match.shown(i, "Fuel").empty());
  }
  // The line on screen wraps the name in a colour tag, while the recorded event has the plain
  // text.
  EXPECT_EQ(match.hub(2).notiText->text(), "<color=#03FF00>p1</color> has started the generator ");

  // A player who comes later hears it running and finds no fuel.
  match.play(3);
  match.run(1.0);
  EXPECT_TRUE(match.the<GeneratorHandler>(3).running());
  EXPECT_TRUE(match.shown(3, "Fuel").empty());
  match.expectOneWorld();
}

// The card, the fuse and the fuel taken by the first player; the second fixes the fuse box and
// starts the generator.
void machinesDone(HouseMatch& match) {
  match.use(0, match.item(0, "IDCard"));
  match.use(0, match.item(0, "Fuse"));
  match.use(0, match.item(0, "Fuel"));
  // The second player uses the machines on the strength of what the first one took, so the
  // pick-ups must arrive first.
  match.run(0.5);
  match.use(1, match.the<FuseBoxHandler>(1).gameObject());
  match.use(1, match.the<GeneratorHandler>(1).gameObject());
  match.run(0.5);
}

// Checks the state and the text together, since an ordinary notice could replace the text while
// the state stays set.
bool escapeNoticeShown(HouseMatch& match, int i) {
  return match.hub(i).canEscape() &&
         match.hub(i).notiText->text() == InteractionHandler::kEscapeNotice;
}

TEST(Escape, TheScannerLetsAPlayerOutWithoutTheIronKey) {
  HouseMatch match(3);
  match.playAll();
  match.use(2, match.the<ScannerHandler>(2).gameObject());
  match.run(0.5);
  EXPECT_EQ(match.events(2, "help").back()["text"], "No one has picked up the Id Card yet");

  machinesDone(match);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(match.the<FuseBoxHandler>(i).fixed()) << "peer " << i;
  // Peer 2 has taken nothing and repaired nothing itself. The card, the fuse box and the generator
  // count for everyone in the room.
  match.use(2, match.the<ScannerHandler>(2).gameObject());
  match.run(0.5);

  ASSERT_EQ(match.events(2, "escaped").size(), 1u);
  EXPECT_TRUE(match.hands(2).escaped());
  EXPECT_TRUE(engine::AudioSystem::of(match.peer(2)).paused());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(match.the<ScannerHandler>(i).lit()) << "peer " << i;
    EXPECT_EQ(match.the<ScannerHandler>(i).haloMaterial()->getColor(ScannerHandler::kEmissionColor),
              engine::Color(0, 1, 0, 1));
    // One player is out, yet the notice state stays unset, because nobody has taken the iron key.
    EXPECT_FALSE(match.hub(i).canEscape()) << "peer " << i;
    const auto seen = match.notices(i);
    // The one who escaped gets no notice of it, so the expected count is 0 for peer 2 and 1 for
    // the others.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "p2 has escaped "), i == 2 ? 0 : 1);
  }
  // The master client closed the room behind the escape.
  EXPECT_FALSE(match.client(0).currentRoom()->isOpen);

  // Without the iron key no tap brings the escape notice.
  match.use(0, match.wall(0));
  match.run(0.5);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(match.hub(i).canEscape());
  match.expectOneWorld();
}

TEST(Escape, TheNoticeWaitsForTheNextTapAndReachesLaterJoiners) {
  HouseMatch match(4);
  for (int i = 0; i < 3; ++i) match.play(i);
  match.run(1.0);
  // Taken first, so that the generator completes the set.
  match.use(0, match.item(0, "KeyIron"));
  machinesDone(match);  // the generator is the last of the four
  match.run(1.0);
  // Finishing the last step does not raise the notice by itself; a tap made afterwards does.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(match.hub(i).canEscape()) << "peer " << i;

  // Any tap, even on a wall, by anybody.
  match.use(2, match.wall(2));
  match.run(0.5);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(escapeNoticeShown(match, i)) << "peer " << i;
  // It stays: ordinary notices no longer take the line, and it never times out.
  match.use(1, match.item(1, "Crowbar"));
  match.run(3.0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(escapeNoticeShown(match, i)) << "peer " << i;

  // Peer 3 joins after the tap that raised the notice and makes none of its own, so the notice
  // must come to it with the state of the room.
  match.play(3);
  match.run(0.5);
  EXPECT_TRUE(escapeNoticeShown(match, 3));
  match.expectOneWorld();
}

TEST(Escape, OfflineTheOnlyPlayerDoesEveryStepAndEscapes) {
  HouseMatch match(1);
  match.play(0, /*online=*/false);
  match.run(0.5);
  ASSERT_TRUE(match.client(0).offlineMode());
  // There is no run between these taps: offline, each step has to be visible to the next one at
  // once. The notice is checked before the clock moves as well.
  for (const char* item : {"IDCard", "Fuse", "Fuel", "KeyIron"}) match.use(0, match.item(0, item));
  match.use(0, match.the<FuseBoxHandler>(0).gameObject());
  match.use(0, match.the<GeneratorHandler>(0).gameObject());
  match.use(0, match.wall(0));
  EXPECT_TRUE(escapeNoticeShown(match, 0));
  match.use(0, match.the<ScannerHandler>(0).gameObject());
  match.run(0.5);
  EXPECT_EQ(match.events(0, "escaped").size(), 1u);
  EXPECT_TRUE(match.the<ScannerHandler>(0).lit());
  EXPECT_TRUE(match.the<GeneratorHandler>(0).running());
  EXPECT_TRUE(match.the<FuseBoxHandler>(0).fixed());
}

std::vector<PickUpItem*> medKits(HouseMatch& match, int i) {
  std::vector<PickUpItem*> out;
  for (auto* item : match.peer(i).findObjectsOfType<PickUpItem>())
    if (item->item == State::MedKit) out.push_back(item);
  return out;
}

TEST(Items, AMedicalKitAtFullHealthStaysAndIsSilent) {
  HouseMatch match(2);
  match.playAll();
  // Kits belong to each peer separately. This count is compared at the end to show that healing on
  // peer 0 takes none from peer 1.
  const std::size_t theirs = medKits(match, 1).size();
  PickUpItem* kit = medKits(match, 0).front();
  // Using the kit may destroy it, so it is held by a Ref. The last check accepts either a
  // destroyed object or an inactive one.
  engine::Ref<engine::GameObject> kitObject = &kit->gameObject();

  const int sounds = match.played(0, "PickUp");
  match.use(0, *kitObject);
  match.run(0.2);
  EXPECT_EQ(match.notices(0).back(), "You have full health");
  // The refused kit must not play the pick-up sound, unlike the generator, which plays it even
  // when it refuses.
  EXPECT_EQ(match.played(0, "PickUp"), sounds);
  EXPECT_TRUE(kitObject->activeInHierarchy());

  // A trap hit, then the kit heals it and goes; the other peer's kits stay.
  match.local(0)->trapDamage();
  match.run(0.2);
  ASSERT_EQ(match.local(0)->trapDmgCount(), 1);
  match.use(0, *kitObject);
  match.run(0.2);
  EXPECT_EQ(match.local(0)->trapDmgCount(), 0);
  EXPECT_EQ(match.notices(0).back(), "You picked up MedKit");
  EXPECT_EQ(match.played(0, "PickUp"), sounds + 1);
  EXPECT_FALSE(kitObject && kitObject->activeInHierarchy());
  EXPECT_EQ(medKits(match, 1).size(), theirs);
}

TEST(Hiding, AfterTheButtonOrFifteenSecondsThePlayerMayHideAgainAtOnce) {
  HouseMatch match(1);
  match.playAll();
  engine::GameObject& spot = *match.peer(0).findWithTag("Hide");
  SyncPlayer& me = *match.local(0);
  engine::Text& help = *match.hub(0).helpMsgTxt;

  match.use(0, spot);
  match.run(0.1);
  ASSERT_TRUE(me.isHiding());
  EXPECT_EQ(help.text(), "Exiting in 15");
  EXPECT_TRUE(help.gameObject().activeInHierarchy());
  // Half a second more than the countdown, so that it has surely run out.
  match.run(15.5);
  EXPECT_FALSE(me.isHiding());
  EXPECT_FALSE(help.gameObject().activeInHierarchy());
  // No wait here: once the timer has ended by itself, hiding is allowed straight away.
  match.use(0, spot);
  match.run(0.1);
  EXPECT_TRUE(me.isHiding());

  // Out by the button, and in again.
  match.hands(0).stopHiding();
  match.run(0.3);
  EXPECT_FALSE(me.isHiding());
  match.use(0, spot);
  match.run(0.1);
  EXPECT_TRUE(me.isHiding());

  // Put out some other way while the timer runs: not yet.
  me.unHide(match.hands(0).exitPos);
  // unHide acts on the player and leaves the timer of the hands alone. Only about 0.4 of its 15
  // seconds have gone by, so the next tap is refused, whereas stopHiding above cleared the way.
  match.run(0.3);
  match.use(0, spot);
  match.run(0.1);
  EXPECT_FALSE(me.isHiding());
  EXPECT_EQ(match.notices(0).back(), "You can not hide again immediately");
}

// Each stay ends 15 s after it began, however the one before it ended.
TEST(Hiding, AStayBegunSoonAfterTheLastOneStillEndsAfterFifteenSeconds) {
  struct Case {
    const char* what;
    double outAfter;   // seconds into the first stay when the button is pressed
    double backAfter;  // seconds after that when the player hides again
  };
  const Case cases[] = {
      {"again within the last stay's count", 0.9, 0.3},
      {"again while the last timer waits to allow it", 3.0, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HouseMatch match(1);
    match.playAll();
    engine::GameObject& spot = *match.peer(0).findWithTag("Hide");
    SyncPlayer& me = *match.local(0);
    match.use(0, spot);
    match.run(c.outAfter);
    match.hands(0).stopHiding();
    match.run(c.backAfter);
    match.use(0, spot);
    match.run(0.1);
    ASSERT_TRUE(me.isHiding());
    match.run(14.4);
    EXPECT_TRUE(me.isHiding()) << "the last stay's count must not cut this one short";
    match.run(1.0);
    EXPECT_FALSE(me.isHiding());
  }
}

}  // namespace
}  // namespace kh::game::test
