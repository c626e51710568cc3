#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bots/house_view.h"
#include "bots/objective_bot.h"
#include "bots/player_controls.h"
#include "bots/traveller.h"
#include "engine/nav/navigation_system.h"
#include "engine/pool/object_pool.h"
#include "game/actors/spawn_manager.h"
#include "game/core/network_catalogue.h"
#include "game/net/game_content.h"
#include "game/world/door_handler.h"
#include "game/world/world_digest.h"
#include "kit/locomotion.h"
#include "relay/client/client.h"
#include "runtime/headless_match.h"
#include "sim/match_verdict.h"
#include "support/temp_folder.h"

using namespace kh;
using engine::Vec3;

namespace {

// A house of our own, so that what the bots do does not hang on the game's maps: the players
// start in the hall, a chest stands in their way west; an open door leads north to the
// generator room, the red door from there west to the scanner, planks east to a store.
constexpr const char* kHouse = R"(map Veldmoor
id 2
variant none

floor ground 0
|##################|  0
|#..x..#...n...#..#|  1
|#.....R.......P..#|  2
|#.....#.......#..#|  3
|#######D##########|  4
|#f...............#|  5
|#.....c..........#|  6
|##################|  7
end

room ground 1 2 scanner_room
room ground 8 2 generator_room
room ground 16 2 store
room ground 8 5 hall
area SpawnAreas ground 10 6 13 6
)";

// Cell centres of the house (column c, row r is x c..c+1, z -r-1..-r).
constexpr Vec3 kHallWestEnd{2.5f, 0, -6.5f};
// Column 9, row 2: x runs from 9 to 10 and z from -3 to -2, so the centre is 9.5, -2.5.
constexpr Vec3 kGeneratorRoom{9.5f, 0, -2.5f};

// A match together with the event lines it has reported so far, in the order they came.
struct Played {
  std::unique_ptr<runtime::HeadlessMatch> match;
  std::vector<nlohmann::json> lines;
};

class House : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(folder.path() / "veldmoor.map") << house_;
    content = game::buildGameContent({.mapsDir = folder.path().string()});
    ASSERT_TRUE(content.errors.empty()) << testing::PrintToString(content.errors);
  }

  // A match in the house, played for `seconds`.
  std::unique_ptr<Played> play(runtime::HeadlessOptions options, double seconds) {
    // Held on the heap because the callback below keeps a raw pointer to it while the match lives;
    // a Played that moved would leave that pointer dangling.
    auto played = std::make_unique<Played>();
    options.diagnostics = [](std::string_view) {};
    std::string error;
    played->match = runtime::HeadlessMatch::create(
        options, content,
        [raw = played.get()](const nlohmann::json& line) { raw->lines.push_back(line); }, error);
    // ASSERT needs a function that returns void, so failures are only recorded here. After a
    // failed creation the match is null, which is why callers assert on it before they use it.
    EXPECT_TRUE(played->match) << error;
    if (played->match) {
      EXPECT_TRUE(played->match->play(seconds, error)) << error;
    }
    return played;
  }

  test::TempFolder folder;
  game::GameContent content;
  std::string house_ = kHouse;
};

// The same house with a chest of drawers instead of the cupboard in the hall: the way west
// passes between its front and the wall.
class HouseWithChest : public House {
 protected:
  HouseWithChest() {
    const std::string cupboard = "|#.....c..........#|  6";
    house_.replace(house_.find(cupboard), cupboard.size(), "|#.....d..........#|  6");
  }
};

// The character that belongs to the peer of this world, found through the spawn manager's own
// view. It is null without a spawn manager or before that view exists, so callers check it.
engine::GameObject* character(engine::World& world) {
  auto* spawner = world.findObjectOfType<game::SpawnManager>();
  auto* mine = spawner ? spawner->myView() : nullptr;
  return mine ? &mine->gameObject() : nullptr;
}

// Distance across the floor; the height is left out, so a character's origin above or below the
// goal does not count.
float flat(Vec3 a, Vec3 b) {
  return std::hypot(a.x - b.x, a.z - b.z);
}

// Watches the character step by step: every move across the floor must be the one its
// locomotion made in that fixed step (its velocity times the step), so that a teleport or a
// transform written from outside shows as a difference; and every such move must come with move
// input, as a stick gives it.
class MotionProbe final : public engine::Component {
 public:
  // The first call only records where the character stands, as there is no earlier position to
  // compare with. The comparison relies on velocity() still being the one that made the last move
  // when the probe runs.
  void fixedUpdate() override {
    auto* locomotion = getComponent<kit::CharacterLocomotion>();
    const Vec3 at = transform().position();
    if (seen_ && locomotion) {
      const float dt = static_cast<float>(world().time().fixedDeltaTime);
      const Vec3 moved = at - last_;
      const Vec3 stepped = locomotion->velocity() * dt;
      // With a velocity of 3 along x and a step of 0.02, a move of 0.06 gives no difference, while
      // a jump of 1 gives 0.94. Keeping the maximum means that one such jump in a long walk is
      // enough to show.
      outside = std::max(outside, std::hypot(moved.x - stepped.x, moved.z - stepped.z));
      const float across = std::hypot(moved.x, moved.z);
      // Adds up the length of the path, not the distance from the start, so it cannot fall short
      // of the straight line beyond rounding.
      walked += across;
      // Moves of a millimetre or less are not held against the bot, so rounding while it stands
      // still is not counted as walking without input.
      if (across > 1e-3f && locomotion->moveInput().length() == 0) ++movesWithoutInput;
    }
    // Kept up to date even in a step without locomotion; otherwise the moves of several steps
    // would later be compared with the velocity of one.
    last_ = at;
    seen_ = true;
  }

  float outside = 0;  // the largest move that was not the locomotion's
  float walked = 0;
  int movesWithoutInput = 0;

 private:
  Vec3 last_;
  bool seen_ = false;
};

// A bot with one errand: go to a point, opening doors on the way (the objective bot's own legs).
class Errand final : public engine::WorldSystem {
 public:
  explicit Errand(engine::World& world)
      : WorldSystem(world), controls(world), house(world), traveller(world, controls, house) {}

  // The order matters: the controls are updated and attached first, then the view of the house is
  // refreshed, and the traveller acts on both. While attach() reports false, the rest of the frame
  // is skipped. The goal is handed over only while the traveller is idle, so a journey under way
  // is not started again each frame.
  void onUpdate(double dt) override {
    controls.update();
    if (!controls.attach()) return;
    house.refresh();
    if (goal && traveller.status() == bots::Traveller::Status::Idle) traveller.goTo(*goal, 0.3f);
    traveller.update(dt);
  }

  std::optional<Vec3> goal;
  // The traveller is built from the controls and the house, and members are constructed in the
  // order they are declared, so these two must stay above it.
  bots::PlayerControls controls;
  bots::HouseView house;
  bots::Traveller traveller;
};

// Copies the lines whose event has this name, in order. A line without an event reads as the empty
// string and is passed over. The result does not grow with the match, so it has to be fetched
// again after further play.
std::vector<nlohmann::json> eventsNamed(const std::vector<nlohmann::json>& lines,
                                        const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines)
    if (line.value("event", "") == name) out.push_back(line);
  return out;
}

}  // namespace

TEST_F(House, ABotWalksToAPointByTheStickAndTheLookAlone) {
  auto played = play({.offline = true}, 3);
  ASSERT_TRUE(played->match);
  auto& world = played->match->peer(0);
  engine::GameObject* player = character(world);
  ASSERT_NE(player, nullptr);
  auto& probe = player->addComponent<MotionProbe>();
  const Vec3 start = player->transform().position();
  // The chest stands on the straight line; the path goes round it.
  auto path = world.system<engine::NavigationSystem>()->calculatePath(start, kHallWestEnd);
  ASSERT_EQ(path.status, engine::NavPathStatus::Complete);
  ASSERT_GE(path.corners.size(), 3u);

  auto& errand = world.addSystem<Errand>();
  errand.goal = kHallWestEnd;
  played->match->advance(
      15, [&] { return errand.traveller.status() == bots::Traveller::Status::Arrived; });

  EXPECT_EQ(errand.traveller.status(), bots::Traveller::Status::Arrived);
  EXPECT_LT(flat(player->transform().position(), kHallWestEnd), 0.5f);
  // Every bit of the way was a step of the locomotion.
  EXPECT_GE(probe.walked, flat(start, player->transform().position()));
  EXPECT_LT(probe.outside, 1e-3f);
  EXPECT_EQ(probe.movesWithoutInput, 0);
  EXPECT_EQ(errand.controls.tapsSent(), 0u);
}

TEST_F(HouseWithChest, ABotShutsAnEmptyDrawerLeftOpenInItsWayAndWalksOn) {
  auto played = play({.offline = true}, 3);
  ASSERT_TRUE(played->match);
  auto& world = played->match->peer(0);
  auto* drawer = world.findObjectOfType<game::DrawerHandler>();
  ASSERT_NE(drawer, nullptr);
  // Left open by somebody earlier: it stands out across the way.
  drawer->openDrawerEvent();
  played->match->advance(2, [&] { return drawer->isOpen() && !drawer->isDrawerOperating(); });
  ASSERT_TRUE(drawer->isOpen());

  auto& errand = world.addSystem<Errand>();
  errand.goal = kHallWestEnd;
  played->match->advance(
      30, [&] { return errand.traveller.status() == bots::Traveller::Status::Arrived; });

  EXPECT_EQ(errand.traveller.status(), bots::Traveller::Status::Arrived);
  EXPECT_EQ(errand.traveller.drawersShut(), 1u);
  EXPECT_FALSE(drawer->isOpen());
  EXPECT_EQ(eventsNamed(played->lines, "drawer_closed").size(), 1u);
}

// Two peers are used so that the door can be checked in both worlds, while the bot walks only in
// that of peer 0.
TEST_F(House, ABotOpensTheDoorOnItsWayByTappingIt) {
  auto played = play({.peers = 2, .seed = 4}, 3);
  ASSERT_TRUE(played->match);
  auto& match = *played->match;
  auto& world = match.peer(0);
  engine::GameObject* player = character(world);
  ASSERT_NE(player, nullptr);
  auto& probe = player->addComponent<MotionProbe>();
  // Looks the door up anew in the world of the given peer. Open is a type of door here, not its
  // state: the door it finds is asserted to be shut before the errand starts.
  auto doorOn = [&](int peer) {
    for (auto* door : match.peer(peer).findObjectsOfType<game::DoorHandler>())
      if (door->getDoorType() == game::DoorHandler::DoorType::Open) return door;
    // The cast gives both returns of the lambda the same type, which its deduced return type
    // requires.
    return static_cast<game::DoorHandler*>(nullptr);
  };
  // Checked first, since the lines below call isOpen() through the returned pointers.
  ASSERT_TRUE(doorOn(0) && doorOn(1));
  ASSERT_FALSE(doorOn(0)->isOpen());

  auto& errand = world.addSystem<Errand>();
  errand.goal = kGeneratorRoom;
  match.advance(20, [&] { return errand.traveller.status() == bots::Traveller::Status::Arrived; });

  EXPECT_EQ(errand.traveller.status(), bots::Traveller::Status::Arrived);
  EXPECT_LT(flat(player->transform().position(), kGeneratorRoom), 0.5f);
  // One door must count as opened, while the number of taps is left open above one, so a repeated
  // tap does not fail the test.
  EXPECT_EQ(errand.traveller.doorsOpened(), 1u);
  EXPECT_GE(errand.controls.tapsSent(), 1u);
  // The tap went through the game: the door is open for both players.
  EXPECT_TRUE(doorOn(0)->isOpen());
  EXPECT_TRUE(doorOn(1)->isOpen());
  auto opened = eventsNamed(played->lines, "door_opened");
  // An assertion rather than an expectation, because front() on an empty list is undefined.
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.front()["peer"], "Player1");
  EXPECT_LT(probe.outside, 1e-3f);
  EXPECT_EQ(probe.movesWithoutInput, 0);
}

namespace {

// What population would place: the keys and escape items as room objects, by the master.
void placeEscapeItems(relay::Client& master) {
  namespace names = game::network_objects;
  // The cells follow from the positions: the red key at 4.5, -5.5 is column 4, row 5, in the hall
  // with the crowbar. The fuse and the ID card lie in the generator room, and the fuel in column
  // 16 is in the store behind the planks. The fuel is thus out of reach until the planks are gone.
  const std::pair<std::string_view, Vec3> items[] = {
      {names::KeyRed, {4.5f, 0.1f, -5.5f}}, {names::Crowbar, {15.5f, 0.1f, -5.5f}},
      {names::Fuse, {8.5f, 0.1f, -2.5f}},   {names::IDCard, {12.5f, 0.1f, -3.5f}},
      {names::Fuel, {16.5f, 0.1f, -2.5f}},
  };
  // A failed assertion leaves this helper but not the test that called it, so the test would go on
  // with fewer items.
  for (const auto& [name, at] : items)
    ASSERT_NE(master.instantiate(std::string(name), {at.x, at.y, at.z}, {}, {}, true), 0) << name;
}

// The kinds of item one player picked up. Being a set, it counts a kind once however often that
// player took it, and it expects both a peer and a kind in each of these events.
std::set<std::string> pickedUpBy(const std::vector<nlohmann::json>& lines,
                                 const std::string& peer) {
  std::set<std::string> kinds;
  for (const auto& line : eventsNamed(lines, "picked_up"))
    if (line["peer"] == peer) kinds.insert(line["kind"].get<std::string>());
  return kinds;
}

}  // namespace

TEST_F(House, ABotPlaysTheObjectivesThroughAndEscapes) {
  auto played = play({.offline = true, .bots = true, .pilot = bots::installObjectiveBot}, 3);
  ASSERT_TRUE(played->match);
  auto& match = *played->match;
  engine::GameObject* player = character(match.peer(0));
  ASSERT_NE(player, nullptr);
  auto& probe = player->addComponent<MotionProbe>();
  placeEscapeItems(*match.client(0));
  match.advance(180, [&] { return match.everyoneDone(); });

  EXPECT_TRUE(match.escaped(0));
  EXPECT_LT(match.now(), 180);
  EXPECT_EQ(pickedUpBy(played->lines, "Player1"),
            (std::set<std::string>{"RedKey", "CrowBar", "Fuse", "IdCard", "Fuel"}));
  for (const char* step : {"planks_removed", "generator_started", "fuse_box_fixed", "escaped"})
    EXPECT_EQ(eventsNamed(played->lines, step).size(), 1u) << step;
  // The open door to the generator room and the red door to the scanner.
  EXPECT_GE(eventsNamed(played->lines, "door_opened").size(), 2u);
  EXPECT_LT(probe.outside, 1e-3f);
  EXPECT_EQ(probe.movesWithoutInput, 0);
}

TEST_F(House, ABotPicksUpTheRoundsLyingOnTheCrowbarToGetAtIt) {
  auto played = play({.offline = true, .bots = true, .pilot = bots::installObjectiveBot}, 3);
  ASSERT_TRUE(played->match);
  auto& match = *played->match;
  placeEscapeItems(*match.client(0));
  // Rounds dropped on the crowbar: every tap at it lands on them first.
  auto& pool = match.peer(0).requireSystem<engine::ObjectPool>();
  ASSERT_NE(pool.spawn("PistolAmmo", {15.5f, 0.14f, -5.5f}), nullptr);
  match.advance(180, [&] { return match.everyoneDone(); });

  EXPECT_TRUE(match.escaped(0));
  const auto picked = pickedUpBy(played->lines, "Player1");
  EXPECT_TRUE(picked.contains("PistolAmmo"));
  EXPECT_TRUE(picked.contains("CrowBar"));
  EXPECT_EQ(eventsNamed(played->lines, "planks_removed").size(), 1u);
}

TEST_F(House, BotsOfOneRoomShareTheErrandsAndEndInTheSameWorld) {
  auto played = play({.peers = 2, .seed = 9, .bots = true, .pilot = bots::installObjectiveBot}, 2);
  ASSERT_TRUE(played->match);
  auto& match = *played->match;
  // The items are placed through client 0 as the master, so that role is made sure of first.
  ASSERT_TRUE(match.client(0)->isMasterClient());
  placeEscapeItems(*match.client(0));
  match.advance(180, [&] { return match.everyoneDone(); });

  EXPECT_TRUE(match.escaped(0));
  EXPECT_TRUE(match.escaped(1));
  // Each fetched something: they did not both run for every item.
  const auto first = pickedUpBy(played->lines, "Player1");
  const auto second = pickedUpBy(played->lines, "Player2");
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(second.empty());
  // There are five kinds, and one that both players had picked up would count twice: 2 and 3 fit,
  // 3 and 3 would not.
  EXPECT_EQ(first.size() + second.size(), 5u)
      << testing::PrintToString(first) << testing::PrintToString(second);
  auto verdict = match.finish();
  EXPECT_TRUE(verdict.passed) << testing::PrintToString(verdict.problems);
  EXPECT_TRUE(verdict.sameWorld);
  // Fetched after finish(), since the list holds only lines recorded up to this call.
  auto summary = eventsNamed(played->lines, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["escaped"], 2);
  const auto& peers = summary[0]["peers"];
  ASSERT_EQ(peers.size(), 2u);
  // Asked for before the comparison, because two null digests would also be equal.
  EXPECT_TRUE(peers[0]["world_digest"].is_string());
  EXPECT_EQ(peers[0]["world_digest"], peers[1]["world_digest"]);
}

// Three tables, one for each parser. In all of them a refusal must return false and give an error,
// and a success must leave the error empty.
TEST(HeadlessOptions, EachValueIsReadWholeOrRefused) {
  struct ModeCase {
    const char* text;
    std::optional<runtime::SinglePlayerMode> mode;
  };
  // A case without a mode is one that must be refused. The lower-case ghost shows that the
  // spelling has to match exactly, and Multiplayer that a plausible word is not enough.
  const ModeCase modes[] = {
      {"Ghost", runtime::SinglePlayerMode::Ghost},
      {"NightMare", runtime::SinglePlayerMode::NightMare},
      {"ghost", std::nullopt},
      {"Multiplayer", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : modes) {
    runtime::SinglePlayerMode mode{};
    std::string error;
    EXPECT_EQ(runtime::parseSinglePlayerMode(c.text, mode, error), c.mode.has_value()) << c.text;
    if (c.mode) {
      EXPECT_EQ(mode, *c.mode) << c.text;
    }
    EXPECT_EQ(error.empty(), c.mode.has_value()) << c.text;
  }

  struct JoinCase {
    const char* text;
    std::optional<std::vector<double>> times;
  };
  // The refused texts cover empty parts at either place, a negative time, trailing letters, and
  // values such as nan, inf and 1e999 that are not finite times.
  const JoinCase joins[] = {
      {"0,0,0,240", std::vector<double>{0, 0, 0, 240}},
      {"1.5", std::vector<double>{1.5}},
      {"0,0.5", std::vector<double>{0, 0.5}},
      {"", std::nullopt},
      {"0,,1", std::nullopt},
      {"0,1,", std::nullopt},
      {"-1,2", std::nullopt},
      {"1,2x", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const auto& c : joins) {
    // Starts with a value that none of the cases uses, so a parser that wrote part of its result
    // before refusing would show: after 0,1, the list must still be 7 alone.
    std::vector<double> times{7};
    std::string error;
    EXPECT_EQ(runtime::parseJoinTimes(c.text, times, error), c.times.has_value()) << c.text;
    EXPECT_EQ(times, c.times.value_or(std::vector<double>{7})) << c.text;
    EXPECT_EQ(error.empty(), c.times.has_value()) << c.text;
  }

  struct DropCase {
    const char* text;
    bool good;
    std::string peer;
    double at;
    std::optional<double> restoreAfter;
  };
  // The text is a peer, the time of the cut and, after a plus, how long it lasts. Without the plus
  // there is no restore time, but a plus followed by nothing, zero or a negative number is
  // refused. The last three columns are read only for good cases.
  const DropCase drops[] = {
      {"Player2@200+20", true, "Player2", 200, 20},
      {"Player2@200", true, "Player2", 200, std::nullopt},
      {"a@0.5+0.25", true, "a", 0.5, 0.25},
      {"Player2", false, "", 0, {}},
      {"@200+20", false, "", 0, {}},
      {"Player2@", false, "", 0, {}},
      {"Player2@-1", false, "", 0, {}},
      {"Player2@200+0", false, "", 0, {}},
      {"Player2@200+", false, "", 0, {}},
      {"Player2@200+-5", false, "", 0, {}},
      {"Player2@20x", false, "", 0, {}},
      {"Player2@nan+1", false, "", 0, {}},
  };
  for (const auto& c : drops) {
    runtime::LinkDrop drop{.peer = "unchanged"};
    std::string error;
    EXPECT_EQ(runtime::parseLinkDrop(c.text, drop, error), c.good) << c.text;
    EXPECT_EQ(error.empty(), c.good) << c.text;
    // A refused text must leave the drop as it was; there are no parsed values to compare, so the
    // loop moves on.
    if (!c.good) {
      EXPECT_EQ(drop.peer, "unchanged") << c.text;
      continue;
    }
    EXPECT_EQ(drop.peer, c.peer) << c.text;
    EXPECT_EQ(drop.at, c.at) << c.text;
    EXPECT_EQ(drop.restoreAfter, c.restoreAfter) << c.text;
  }
}

// Creation is tried for each set of options without playing the match. The second half checks the
// schedule against the length of play.
TEST_F(House, AMatchThatTheOptionsCannotMakeIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    runtime::HeadlessOptions options;
    const char* reason;  // part of the error; empty: the match is made
  };
  Case cases[] = {
      {"bots and their pilot", {.peers = 2, .bots = true, .pilot = bots::installObjectiveBot}, ""},
      {"bots without a pilot", {.peers = 2, .bots = true}, "no pilot"},
      {"a mode offline", {.offline = true, .mode = runtime::SinglePlayerMode::Ghost}, ""},
      {"a mode online", {.peers = 2, .mode = runtime::SinglePlayerMode::Ghost}, "--offline"},
      {"a time for each peer", {.peers = 2, .joinAt = {0, 3}}, ""},
      {"too few join times", {.peers = 3, .joinAt = {0, 1}}, "2 times for 3 peers"},
      {"a drop of a peer", {.peers = 2, .drops = {{"Player2", 1, 2}}}, ""},
      {"a drop of nobody", {.peers = 2, .drops = {{"Player7", 1, 2}}}, "Player7"},
      {"a drop against a relay program",
       {.peers = 1,
        .relayAddress = "127.0.0.1:1",
        .dataDir = folder.path(),
        .drops = {{"Player1", 1}}},
       "in-process"},
  };
  // Taken by reference and not const, since the diagnostics are set on the options of the case
  // itself.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.options.diagnostics = [](std::string_view) {};
    std::string error;
    auto match = runtime::HeadlessMatch::create(c.options, content, {}, error);
    // An empty reason needs its own branch: searching for the empty string succeeds in every text,
    // so the check below would say nothing.
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(match) << error;
    } else {
      EXPECT_FALSE(match);
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }

  // With 90 seconds of play a join at 90 is still accepted. With 60 both the join and the drop at
  // 70 come too late, and the error has to name the join.
  runtime::HeadlessOptions late{.peers = 2, .joinAt = {0, 90}, .drops = {{"Player2", 70, 5}}};
  std::string error;
  EXPECT_TRUE(runtime::checkSchedule(late, 90, error)) << error;
  EXPECT_FALSE(runtime::checkSchedule(late, 60, error));
  EXPECT_NE(error.find("--join-at 90"), std::string::npos) << error;
  // With both peers joining at once, the drop at 70 is the one thing left beyond 60 seconds, so
  // now the error must name it.
  late.joinAt = {0, 0};
  EXPECT_FALSE(runtime::checkSchedule(late, 60, error));
  EXPECT_NE(error.find("--drop Player2@70"), std::string::npos) << error;
}

// The same match is played with a cut of 3 seconds and one of 15. Only the longer may lose the
// link, but after both the peers must be together again and pass the verdict.
TEST_F(House, ADropCutsThePeersLinkAndRestoresIt) {
  struct Case {
    const char* name;
    double cutFor;
    bool linkLost;  // longer than the relay's patience
  };
  const Case cases[] = {{"a short cut", 3, false}, {"a cut past the timeout", 15, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr double kCutAt = 4;
    // Only the first second is played here, so the cut at 4 is still ahead when the links are
    // looked up.
    auto played = play({.peers = 2, .seed = 5, .drops = {{"Player2", kCutAt, c.cutFor}}}, 1);
    ASSERT_TRUE(played->match);
    auto& match = *played->match;
    auto* net = match.harness()->network();
    const auto link = match.harness()->link(1);
    // advance() takes a length of time, not a moment, so the clock is subtracted. This stops half
    // a second into the cut, at about 4.5.
    match.advance(kCutAt + 0.5 - match.now());
    EXPECT_TRUE(net->isPartitioned(link));
    EXPECT_FALSE(net->isPartitioned(match.harness()->link(0)));
    // From 4.5 this reaches 7.5 for the short cut and 19.5 for the long one, half a second after
    // the restores due at 7 and 19.
    match.advance(c.cutFor);
    EXPECT_FALSE(net->isPartitioned(link));

    auto cut = eventsNamed(played->lines, "link_cut");
    auto restored = eventsNamed(played->lines, "link_restored");
    ASSERT_EQ(cut.size(), 1u);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(cut[0]["peer"], "Player2");
    EXPECT_NEAR(cut[0]["t"].get<double>(), kCutAt, 0.02);
    EXPECT_NEAR(restored[0]["t"].get<double>(), kCutAt + c.cutFor, 0.02);
    auto lost = eventsNamed(played->lines, "link_lost");
    // The 3-second cut must leave no such event and the 15-second one at least one; how many is
    // left open.
    EXPECT_EQ(!lost.empty(), c.linkLost);
    for (const auto& line : lost) EXPECT_EQ(line["peer"], "Player2");

    // Back in the room with the other, either way.
    match.advance(30);
    auto verdict = match.finish();
    EXPECT_TRUE(verdict.passed) << testing::PrintToString(verdict.problems);
  }
}

TEST(MatchVerdict, PeersOfARoomMustSeeTheSameWorld) {
  const std::vector<int> both = {1, 2};
  // Builds a peer with nothing wrong but possibly its digest: both players are seen, both
  // characters held, and actor 1 is the master for everyone. A failed verdict can then come from
  // the worlds alone.
  auto peer = [&](const std::string& name, int actor, std::optional<std::uint64_t> digest) {
    return sim::PeerView{.peer = name,
                         .inRoom = true,
                         .room = "r",
                         .actor = actor,
                         .master = actor == 1,
                         .masterActor = 1,
                         .roomActors = both,
                         .characterActors = both,
                         .worldDigest = digest};
  };
  struct Case {
    const char* name;
    std::vector<sim::PeerView> peers;
    bool sameWorld;
  };
  // In no room and escaped, so the judgement takes it off the expected players: 2 peers less 1
  // gone leaves 1, which is what the remaining peer sees once its lists are cut to itself.
  sim::PeerView gone{.peer = "b", .escaped = true};
  sim::PeerView alone = peer("a", 1, 7);
  alone.roomActors = alone.characterActors = {1};
  const Case cases[] = {
      {"equal digests", {peer("a", 1, 7), peer("b", 2, 7)}, true},
      {"different digests", {peer("a", 1, 7), peer("b", 2, 8)}, false},
      {"one without a map", {peer("a", 1, 7), peer("b", 2, std::nullopt)}, true},
      {"the other escaped and left", {alone, gone}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verdict = sim::judgeMatch(c.peers);
    EXPECT_EQ(verdict.sameWorld, c.sameWorld);
    // As the digests are the only difference between these peers, passing and seeing the same
    // world must agree in each case.
    EXPECT_EQ(verdict.passed, c.sameWorld) << testing::PrintToString(verdict.problems);
    const bool named = std::any_of(
        verdict.problems.begin(), verdict.problems.end(),
        [](const std::string& p) { return p.find("different worlds") != std::string::npos; });
    EXPECT_EQ(named, !c.sameWorld);
  }
}

// On one of the game's own maps, as `keyhouse --headless --bots` plays it.
TEST(GameMap, BotsEscapeFromTheHouseAndTheRoomSeesOneWorld) {
  // Static, so the content is built once and serves both cases.
  static const game::GameContent content =
      game::buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
  struct Case {
    const char* name;
    runtime::HeadlessOptions options;
  };
  Case cases[] = {
      {"two players online", {.peers = 2, .seed = 3}},
      {"offline in ghost mode",
       {.seed = 3, .offline = true, .mode = runtime::SinglePlayerMode::Ghost}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.options.bots = true;
    c.options.pilot = bots::installObjectiveBot;
    c.options.diagnostics = [](std::string_view) {};
    std::vector<nlohmann::json> lines;
    std::string error;
    auto match = runtime::HeadlessMatch::create(
        c.options, content, [&](const nlohmann::json& line) { lines.push_back(line); }, error);
    ASSERT_TRUE(match) << error;
    constexpr double kLimit = 600;
    ASSERT_TRUE(match->play(kLimit, error)) << error;
    // Ending before the limit shows that play() stopped because the match was over and not because
    // the time ran out.
    EXPECT_LT(match->now(), kLimit);
    for (int i = 0; i < match->peerCount(); ++i) EXPECT_TRUE(match->escaped(i)) << i;
    auto verdict = match->finish();
    EXPECT_TRUE(verdict.passed) << testing::PrintToString(verdict.problems);
    EXPECT_TRUE(verdict.sameWorld);
  }
}
