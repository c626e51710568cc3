// What the local player senses of the enemies: the overlay's search on the player's floor, the
// chase seen from a peer that does not think for the enemy, and the heartbeat.

#include <gtest/gtest.h>

#include "engine/nav/nav_mesh_agent.h"
#include "game/actors/danger_watch.h"
#include "game/actors/enemy_ai.h"
#include "game_interaction/house_match.h"

namespace kh::game::test {
namespace {

using engine::Vec3;

std::vector<AICharacterControl*> enemiesOf(engine::World& world) {
  return world.findObjectsOfType<AICharacterControl>();
}

// Puts a held enemy's body somewhere, off its agent.
void place(engine::World& world, AICharacterControl& enemy, Vec3 at) {
  engine::World::Scope scope(world);
  if (auto* agent = enemy.getComponent<engine::NavMeshAgent>()) agent->setEnabled(false);
  enemy.transform().setPosition(at);
}

TEST(DangerWatch, TheOverlayAndTheHeartFollowTheEnemiesOnThePlayersFloor) {
  struct Case {
    const char* what;
    std::vector<Vec3> offsets;  // of the enemies from the player; the rest far away
    bool near;
    float minRate, maxRate;
  };
  const Case cases[] = {
      {"none near", {}, false, 69, 71},
      {"one close", {{3, 0, 0}}, true, 125, 150},
      {"one farther", {{15, 0, 0}}, false, 80, 100},
      {"one close, one on the floor below", {{3, 0, 0}, {0, -4, 4}}, false, 125, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HouseMatch match(1);
    match.play(0);
    match.run(3);
    engine::World& world = match.peer(0);
    auto* watch = world.system<DangerWatch>();
    ASSERT_NE(watch, nullptr);
    auto enemies = enemiesOf(world);
    ASSERT_GE(enemies.size(), c.offsets.size());
    const Vec3 me = match.local(0)->transform().position();
    for (std::size_t i = 0; i < enemies.size(); ++i)
      place(world, *enemies[i], i < c.offsets.size() ? me + c.offsets[i] : me + Vec3{0, 100, 0});
    const std::uint64_t beatsBefore = watch->beats();
    match.run(10);
    EXPECT_EQ(watch->enemyNear(), c.near);
    EXPECT_EQ(watch->danger(), c.near);
    EXPECT_FALSE(watch->chased()) << "a still enemy chases nobody";
    EXPECT_GE(watch->heartRate(), c.minRate);
    EXPECT_LE(watch->heartRate(), c.maxRate);
    // Ten seconds of beats at about that pace.
    const double beats = static_cast<double>(watch->beats() - beatsBefore);
    EXPECT_GE(beats, c.minRate / 60 * 10 * 0.8);
    EXPECT_LE(beats, c.maxRate / 60 * 10 * 1.05);
  }
}

TEST(DangerWatch, APeerThatDoesNotThinkForTheEnemySeesItsChase) {
  HouseMatch match(2);
  for (int i = 0; i < 2; ++i) holdEnemies(match.peer(i), false);
  for (int i = 0; i < 2; ++i) match.play(i);
  match.run(3.5);
  {
    // Only peer 1's player can be found.
    engine::World::Scope scope(match.peer(0));
    match.local(0)->teleport(match.hub(0).getWaitingAreaSpawnPoint() + Vec3{0, 200, 0});
  }
  AICharacterControl* thinking = nullptr;
  for (auto* e : enemiesOf(match.peer(0)))
    if (e->thisEnemy == AICharacterControl::EnemyType::Dedoro) thinking = e;
  ASSERT_NE(thinking, nullptr);
  AICharacterControl* mirror = nullptr;
  for (auto* e : enemiesOf(match.peer(1)))
    if (e->viewID() == thinking->viewID()) mirror = e;
  ASSERT_NE(mirror, nullptr);
  DangerWatch& chasedWatch = *match.peer(1).system<DangerWatch>();
  DangerWatch& masterWatch = *match.peer(0).system<DangerWatch>();
  // Far enough in front of it that it has to run.
  for (int k = 0; k < 60 && !thinking->follows(); ++k) {
    engine::World::Scope scope(match.peer(1));
    match.local(1)->teleport(thinking->transform().position() +
                             thinking->transform().forward() * 6);
    match.run(0.1);
  }
  ASSERT_TRUE(thinking->follows());
  bool seen = false;
  for (int k = 0; k < 40 && !seen && !match.local(1)->gotHit(); ++k) {
    match.run(0.05);
    seen = chasedWatch.chased();
  }
  EXPECT_TRUE(seen) << "the chase shows before the strike";
  EXPECT_TRUE(chasedWatch.danger());
  ASSERT_TRUE(chasedWatch.threat().has_value());
  EXPECT_TRUE(chasedWatch.threat()->chasing);
  EXPECT_EQ(chasedWatch.threat()->enemy.get(), &mirror->gameObject());
  EXPECT_FALSE(masterWatch.chased());
  // A stunned enemy chases nobody; the sign fades after its hold.
  {
    engine::World::Scope scope(match.peer(0));
    thinking->takeDamage();
  }
  match.run(DangerWatch::kChaseHold + 0.5);
  EXPECT_TRUE(mirror->isHurt());
  EXPECT_FALSE(chasedWatch.chased());
}

}  // namespace
}  // namespace kh::game::test
