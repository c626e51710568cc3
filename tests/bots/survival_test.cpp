// A bot that meets an enemy on one of the game's maps, offline with one enemy: it shoots it with
// the firearm it holds (a patrol only where the shots finish it in time, else a stone first),
// throws stones at it, keeps away from it while it lies stunned in view, hides from it when it
// has nothing to throw and, chased, when a hiding spot is at hand, leaves the hiding spot by the
// HUD's button once calm and goes back to its errands; a still enemy at a distance does not stop
// the errands. And the torch goes on where it is dark.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bots/gear.h"
#include "bots/house_view.h"
#include "bots/objective_bot.h"
#include "bots/player_controls.h"
#include "engine/core/layers.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/navigation_system.h"
#include "engine/physics/physics_world.h"
#include "engine/render/light.h"
#include "game/actors/enemy_ai.h"
#include "game/actors/spawn_manager.h"
#include "game/core/game_manager.h"
#include "game/net/game_content.h"
#include "game/player/inventory_manager.h"
#include "game/ui/hud_install.h"
#include "game/world/pick_up_item.h"
#include "game/world/reference_holder.h"
#include "runtime/headless_match.h"

using namespace kh;
using engine::Vec3;

namespace {

// What the eye does not see through: the house, its doors and furniture.
constexpr engine::LayerMask kSolid =
    engine::kAllLayers &
    ~(engine::layerBit(engine::layers::kCharacter) |
      engine::layerBit(engine::layers::kSubCharacter) | engine::layerBit(engine::layers::kEnemy) |
      engine::layerBit(engine::layers::kIgnoreRaycast) | engine::layerBit(engine::layers::kUi) |
      engine::layerBit(engine::layers::kOverlay) | engine::layerBit(engine::layers::kItem) |
      engine::layerBit(engine::layers::kNavigationOnly));

const game::GameContent& mapContent() {
  static const game::GameContent content = [] {
    game::GameContent c =
        game::buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
    game::installHud(c);
    return c;
  }();
  return content;
}

struct Offline {
  std::unique_ptr<runtime::HeadlessMatch> match;
  std::vector<nlohmann::json> lines;

  // One player and one enemy, standing still until the test has set the scene; then the
  // objective bot takes the controls (or the pilot given does).
  explicit Offline(runtime::Pilot pilot = {}) {
    if (!pilot) pilot = [](engine::World& world, int, int) { game::holdEnemies(world); };
    runtime::HeadlessOptions options{
        .seed = 2, .offline = true, .mode = runtime::SinglePlayerMode::Easy};
    options.bots = true;
    options.pilot = std::move(pilot);
    options.diagnostics = [](std::string_view) {};
    std::string error;
    match = runtime::HeadlessMatch::create(
        options, mapContent(), [this](const nlohmann::json& line) { lines.push_back(line); },
        error);
    EXPECT_TRUE(match) << error;
    // Into the house, the bot on its first errand.
    if (match) {
      EXPECT_TRUE(match->play(4, error)) << error;
    }
  }

  engine::World& world() { return match->peer(0); }
  // The bot sits down at the controls, and the enemy moves.
  bots::ObjectiveBot& start(const bots::BotPersonality& personality = {}) {
    bots::installObjectiveBotAs(world(), 0, 1, personality);
    game::holdEnemies(world(), false);
    return *world().system<bots::ObjectiveBot>();
  }
  engine::GameObject* character() {
    auto* spawner = world().findObjectOfType<game::SpawnManager>();
    auto* mine = spawner ? spawner->myView() : nullptr;
    return mine ? &mine->gameObject() : nullptr;
  }
  game::AICharacterControl* enemy() {
    auto all = world().findObjectsOfType<game::AICharacterControl>();
    return all.empty() ? nullptr : all.front();
  }
  int count(const std::string& event, double from = 0) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
      return l.value("event", "") == event && l.value("t", 0.0) >= from;
    }));
  }
  std::optional<double> first(const std::string& event, double from = 0) const {
    for (const auto& l : lines)
      if (l.value("event", "") == event && l.value("t", 0.0) >= from) return l.value("t", 0.0);
    return std::nullopt;
  }
  // Runs until `done` or `seconds` have passed.
  void runUntil(double seconds, const std::function<bool()>& done) {
    const double end = match->now() + seconds;
    match->advance(seconds, [&] { return done() || match->now() >= end; });
  }

  // The player, put beside a bed (the map's first, or the one given).
  bool besideABed(std::size_t which = 0) {
    const auto beds = world().findObjectsWithTag("Hide");
    engine::GameObject* bed = which < beds.size() ? beds[which] : nullptr;
    auto* nav = world().system<engine::NavigationSystem>();
    if (!bed || !nav) return false;
    const Vec3 at = bed->transform().position();
    for (int i = 0; i < 16; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / 16;
      const engine::NavSample s =
          nav->samplePosition(at + Vec3{std::sin(a), 0, std::cos(a)} * 1.6f, 0.3f);
      if (!s.hit) continue;
      engine::World::Scope scope(world());
      character()->getComponent<game::SyncPlayer>()->teleport(s.position);
      return true;
    }
    return false;
  }
  // Nothing to shoot with lies about.
  void noArmsAbout() {
    for (auto* item : world().findObjectsOfType<game::PickUpItem>())
      if (bots::isArms(item->getItemType())) item->gameObject().setActive(false);
  }
  void holdShotgun() { hold(3); }
  // Firearm 1 (rifle), 2 (pistol) or 3 (shotgun), as a pick-up gives it.
  void hold(int weapon) {
    auto* inventory = character()->getComponent<game::InventoryManager>();
    ASSERT_NE(inventory, nullptr);
    engine::World::Scope scope(world());
    inventory->setCurWeapon(weapon);
    inventory->weaponPickUp();
  }
  float enemyDistance() {
    return Vec3::distance(character()->transform().position(), enemy()->transform().position());
  }

  // The enemy, warped to a spot of the mesh `metres` from the player with nothing of `blockers`
  // in between at eye height, facing the player.
  bool enemyAt(float metres, engine::LayerMask blockers = engine::layerBit(0)) {
    engine::GameObject* me = character();
    game::AICharacterControl* e = enemy();
    auto* nav = world().system<engine::NavigationSystem>();
    auto* physics = world().system<engine::PhysicsWorld>();
    if (!me || !e || !nav || !physics) return false;
    const Vec3 feet = me->transform().position();
    for (int i = 0; i < 24; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / 24;
      const Vec3 want = feet + Vec3{std::sin(a) * metres, 0, std::cos(a) * metres};
      const engine::NavSample s = nav->samplePosition(want, 0.5f);
      if (!s.hit || std::fabs(s.position.y - feet.y) > 0.5f) continue;
      const Vec3 eye = feet + Vec3{0, 1.5f, 0};
      const Vec3 to = s.position + Vec3{0, 1.5f, 0} - eye;
      if (physics->raycast(eye, to.normalized(), to.length(), blockers,
                           engine::TriggerQuery::Ignore))
        continue;
      engine::World::Scope scope(world());
      e->getComponent<engine::NavMeshAgent>()->warp(s.position);
      e->transform().setRotation(engine::Quat::lookRotation(Vec3{-to.x, 0, -to.z}));
      return true;
    }
    return false;
  }
};

}  // namespace

TEST(Survival, ABotShootsAnEnemyWithTheFirearmItHolds) {
  Offline game;
  ASSERT_TRUE(game.match);
  game::GameManager::instance(game.world()).junkNo = 0;
  game.holdShotgun();
  ASSERT_TRUE(game.enemyAt(6));
  auto& bot = game.start();
  const double from = game.match->now();
  game.runUntil(20, [&] { return game.count("enemy_killed", from) > 0; });
  EXPECT_GT(game.count("fired", from), 0);
  EXPECT_EQ(game.count("enemy_killed", from), 1);
  // Dead, it threatens nobody: back to the errands.
  game.runUntil(3, [] { return false; });
  EXPECT_EQ(bot.survival().mode(), bots::Survival::Mode::Calm) << bot.activity();
}

TEST(Survival, ABotOpensFireOnAPatrolOnlyWhereItFallsBeforeItIsThereElseItStunsIt) {
  struct Case {
    const char* what;
    int weapon;
    float metres;
    bool firesFirst;
  };
  // Two blasts of the shotgun are over before the enemy crosses 6 m; six pistol shots take
  // longer than it needs for 3.5 m. A fighter minds a patrol this near.
  const Case cases[] = {{"shotgun at 6 m", 3, 6, true}, {"pistol at 3.5 m", 2, 3.5f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Offline game;
    ASSERT_TRUE(game.match);
    game::GameManager::instance(game.world()).junkNo = 100;
    game.hold(c.weapon);
    ASSERT_TRUE(game.enemyAt(c.metres));
    game.start(bots::personalityOf(bots::PersonalityKind::Fighter));
    const double from = game.match->now();
    game.runUntil(10,
                  [&] { return game.count("fired", from) + game.count("stone_thrown", from) > 0; });
    const auto fired = game.first("fired", from);
    const auto thrown = game.first("stone_thrown", from);
    ASSERT_TRUE(fired || thrown);
    EXPECT_EQ(fired && (!thrown || *fired < *thrown), c.firesFirst);
  }
}

TEST(Survival, AStunnedEnemyInViewKeepsABotFromGoingBackToItsErrands) {
  Offline game;
  ASSERT_TRUE(game.match);
  game.noArmsAbout();
  game.runUntil(0.2, [] { return false; });
  // Beyond arm's length, in full view (no door between), and down for four seconds.
  bool placed = false;
  for (float metres : {7.0f, 6.0f, 5.0f}) placed = placed || game.enemyAt(metres, kSolid);
  ASSERT_TRUE(placed);
  {
    engine::World::Scope scope(game.world());
    const Vec3 to = game.enemy()->transform().position() - game.character()->transform().position();
    game.character()->transform().setRotation(engine::Quat::lookRotation(Vec3{to.x, 0, to.z}));
    game.enemy()->takeDamage();
  }
  auto& bot = game.start();
  // While it has the stunned enemy in sight, the errands wait: it gets away or hides.
  for (int k = 0; k < 10; ++k) {
    game.runUntil(0.1, [] { return false; });
    ASSERT_TRUE(game.enemy()->isHurt());
    EXPECT_NE(bot.survival().mode(), bots::Survival::Mode::Calm) << bot.activity();
  }
}

TEST(Survival, ABotThrowsStonesAtAChasingEnemyAndHidesWhenItHasNone) {
  struct Case {
    const char* what;
    int stones;
    bool bedNear;
  };
  const Case cases[] = {{"stones", 100, false}, {"no stones, a hiding spot near", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Offline game;
    ASSERT_TRUE(game.match);
    game::GameManager::instance(game.world()).junkNo = c.stones;
    if (c.bedNear) {
      ASSERT_TRUE(game.besideABed());
    }
    game.noArmsAbout();
    game.runUntil(0.2, [] { return false; });
    ASSERT_TRUE(game.enemyAt(8) || game.enemyAt(6));
    auto& bot = game.start();
    const double from = game.match->now();
    if (c.stones > 0) {
      game.runUntil(20, [&] { return game.count("enemy_stunned", from) > 0; });
      EXPECT_GT(game.count("stone_thrown", from), 0);
      EXPECT_EQ(game.count("enemy_stunned", from), 1);
      EXPECT_EQ(game.count("hid", from), 0);
    } else {
      game.runUntil(30, [&] { return game.count("unhid", from) > 0; });
      EXPECT_EQ(game.count("stone_thrown", from), 0);
      const auto hid = game.first("hid", from);
      const auto unhid = game.first("unhid", from);
      ASSERT_TRUE(hid && unhid);
      // Out by the HUD's button once calm, before the game's own 15 s are up.
      EXPECT_LT(*unhid - *hid, 14);
    }
    // The danger over, the errands go on.
    game.runUntil(6, [&] { return bot.survival().mode() == bots::Survival::Mode::Calm; });
    EXPECT_EQ(bot.survival().mode(), bots::Survival::Mode::Calm) << bot.activity();
  }
}

TEST(Survival, AChasedBotHidesWhereItGetsFirstRatherThanStandToShoot) {
  Offline game;
  ASSERT_TRUE(game.match);
  game.holdShotgun();
  // A bed the player gets into before the enemy placed in view can reach it.
  ASSERT_TRUE(game.besideABed(5));
  game.noArmsAbout();
  game.runUntil(0.2, [] { return false; });
  ASSERT_TRUE(game.enemyAt(8) || game.enemyAt(6));
  game.start();
  const double from = game.match->now();
  game.runUntil(20, [&] { return game.count("hid", from) > 0; });
  const auto hid = game.first("hid", from);
  ASSERT_TRUE(hid);
  const auto fired = game.first("fired", from);
  EXPECT_TRUE(!fired || *fired > *hid) << "fired at " << *fired << ", hid at " << *hid;
  EXPECT_EQ(game.count("player_struck", from), 0);
}

TEST(Survival, AStillEnemyAtADistanceDoesNotStopTheErrands) {
  Offline game;
  ASSERT_TRUE(game.match);
  ASSERT_TRUE(game.enemyAt(6));
  auto& bot = game.start();
  game::holdEnemies(game.world());
  for (int k = 0; k < 50; ++k) {
    game.runUntil(0.1, [] { return false; });
    ASSERT_EQ(bot.survival().mode(), bots::Survival::Mode::Calm) << bot.activity();
  }
}

namespace {

// The torch alone at the controls of a player who stands where the test puts it.
class TorchHand final : public engine::WorldSystem {
 public:
  explicit TorchHand(engine::World& world)
      : WorldSystem(world), controls(world), gear(world, controls) {}
  void onUpdate(double) override {
    controls.update();
    if (controls.attach()) gear.update();
  }
  bots::PlayerControls controls;
  bots::Gear gear;
};

}  // namespace

TEST(Gear, TheTorchGoesOnWhereItIsDarkAndOffWhereTheLampsLight) {
  Offline game([](engine::World& world, int, int) {
    game::holdEnemies(world);
    world.addSystem<TorchHand>();
  });
  ASSERT_TRUE(game.match);
  auto& hand = *game.world().system<TorchHand>();
  engine::World& world = game.world();
  engine::World::Scope scope(world);
  std::vector<engine::Light*> lamps;
  for (auto* light : world.findObjectsOfType<engine::Light>())
    if (light->gameObject().name() == "Lamp") lamps.push_back(light);
  ASSERT_FALSE(lamps.empty());
  // A bright lamp of the test's own just above the player's head, switched with the house's.
  engine::GameObject& bulb = world.createObject("TestLamp");
  bulb.transform().setPosition(game.character()->transform().position() + Vec3{0, 2.2f, 0});
  auto& bright = bulb.addComponent<engine::Light>(engine::Light::Kind::Point);
  bright.setIntensity(2);
  bright.setRange(6);
  auto lightsOn = [&](bool on) {
    for (auto* lamp : lamps) lamp->setEnabled(on);
    bright.setEnabled(on);
  };
  // Lit: the torch stays off.
  game.runUntil(bots::Gear::kLitFor + 1, [] { return false; });
  EXPECT_GT(hand.gear.lightHere(), bots::Gear::kLitAbove);
  EXPECT_FALSE(hand.gear.torchOn());
  const std::uint64_t before = hand.gear.torchSwitches();
  // The lights go out: on goes the torch.
  lightsOn(false);
  game.runUntil(1, [] { return false; });
  EXPECT_LT(hand.gear.lightHere(), bots::Gear::kDarkBelow);
  EXPECT_TRUE(hand.gear.torchOn());
  // Light again: off once it has been light a while, not at once.
  lightsOn(true);
  game.runUntil(1, [] { return false; });
  EXPECT_TRUE(hand.gear.torchOn());
  game.runUntil(bots::Gear::kLitFor + 1, [] { return false; });
  EXPECT_FALSE(hand.gear.torchOn());
  EXPECT_EQ(hand.gear.torchSwitches() - before, 2u);
}
