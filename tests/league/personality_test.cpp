// Personalities at the controls: an enemy that stands a few metres off, in view and not chasing
// the player, is left alone by the balanced bot and the runner, and taken for a threat by the
// cautious player and the fighter, who notice a patrol from farther off.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "bots/objective_bot.h"
#include "bots/personality.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/navigation_system.h"
#include "engine/physics/physics_world.h"
#include "game/actors/enemy_ai.h"
#include "game/actors/spawn_manager.h"
#include "game/net/game_content.h"
#include "game/ui/hud_install.h"
#include "runtime/headless_match.h"

using namespace kh;
using engine::Vec3;

namespace {

const game::GameContent& mapContent() {
  static const game::GameContent content = [] {
    game::GameContent c =
        game::buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
    game::installHud(c);
    return c;
  }();
  return content;
}

// Whether a bot of `kind` takes the controls from its errands within `seconds` of an enemy being
// put `metres` from it, in the open, facing it, and held still there.
bool takesTheControls(bots::PersonalityKind kind, float metres, double seconds) {
  runtime::HeadlessOptions options{
      .seed = 2, .offline = true, .mode = runtime::SinglePlayerMode::Easy};
  options.bots = true;
  options.pilot = [](engine::World& world, int, int) { game::holdEnemies(world); };
  options.diagnostics = [](std::string_view) {};
  std::string error;
  auto match = runtime::HeadlessMatch::create(options, mapContent(), {}, error);
  EXPECT_TRUE(match) << error;
  if (!match || !match->play(4, error)) return false;
  engine::World& world = match->peer(0);
  auto* spawner = world.findObjectOfType<game::SpawnManager>();
  auto enemies = world.findObjectsOfType<game::AICharacterControl>();
  auto* nav = world.system<engine::NavigationSystem>();
  auto* physics = world.system<engine::PhysicsWorld>();
  EXPECT_TRUE(spawner && spawner->myView() && !enemies.empty() && nav && physics);
  if (!spawner || !spawner->myView() || enemies.empty() || !nav || !physics) return false;
  engine::GameObject& me = spawner->myView()->gameObject();
  const Vec3 feet = me.transform().position();
  bool placed = false;
  for (int i = 0; i < 24 && !placed; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / 24;
    const engine::NavSample s =
        nav->samplePosition(feet + Vec3{std::sin(a) * metres, 0, std::cos(a) * metres}, 0.5f);
    if (!s.hit || std::fabs(s.position.y - feet.y) > 0.5f) continue;
    const Vec3 eye = feet + Vec3{0, 1.5f, 0};
    const Vec3 to = s.position + Vec3{0, 1.5f, 0} - eye;
    if (physics->raycast(eye, to.normalized(), to.length(), engine::layerBit(0),
                         engine::TriggerQuery::Ignore))
      continue;
    engine::World::Scope scope(world);
    enemies.front()->getComponent<engine::NavMeshAgent>()->warp(s.position);
    // The player looks at it, the enemy at the player.
    enemies.front()->transform().setRotation(engine::Quat::lookRotation(Vec3{-to.x, 0, -to.z}));
    me.transform().setRotation(engine::Quat::lookRotation(Vec3{to.x, 0, to.z}));
    placed = true;
  }
  EXPECT_TRUE(placed);
  bots::installObjectiveBotAs(world, 0, 1, bots::personalityOf(kind));
  auto* bot = world.system<bots::ObjectiveBot>();
  bool took = false;
  match->advance(seconds, [&] {
    took = took || bot->survival().mode() != bots::Survival::Mode::Calm;
    return !took;
  });
  return took;
}

}  // namespace

TEST(Personality, ACautiousPlayerOrAFighterMindsAStillEnemyTheOthersWalkBy) {
  struct Case {
    bots::PersonalityKind kind;
    bool minds;
  };
  const Case cases[] = {{bots::PersonalityKind::Balanced, false},
                        {bots::PersonalityKind::Runner, false},
                        {bots::PersonalityKind::Cautious, true},
                        {bots::PersonalityKind::Fighter, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(bots::personalityName(c.kind)));
    EXPECT_EQ(takesTheControls(c.kind, 6, 3), c.minds);
  }
}
