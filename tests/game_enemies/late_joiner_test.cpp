// A player who joins while an enemy is dead or reviving sees it down for as long as everybody
// else does, however little of its death is left.

#include <gtest/gtest.h>

#include "game/actors/enemy_ai.h"
#include "game_interaction/house_match.h"

namespace kh::game::test {
namespace {

AICharacterControl* enemyOf(engine::World& world, int view) {
  for (auto* e : world.findObjectsOfType<AICharacterControl>())
    if (e->viewID() == view) return e;
  return nullptr;
}

TEST(LateJoiner, SeesADeadEnemyRiseWhenTheOthersDo) {
  // Seconds into the 12 s death, then 3 s revival, at which the second player presses play.
  for (double joinAt : {3.0, 9.0, 11.0, 13.0}) {
    SCOPED_TRACE(joinAt);
    HouseMatch match(2, 0.08);
    for (int i = 0; i < 2; ++i) holdEnemies(match.peer(i), false);
    match.play(0);
    match.run(3.5);
    {
      // Nobody near: the enemy's own search cannot cut anything short.
      engine::World::Scope scope(match.peer(0));
      match.local(0)->teleport(match.hub(0).getWaitingAreaSpawnPoint() + engine::Vec3{0, 200, 0});
    }
    AICharacterControl* master = nullptr;
    for (auto* e : match.peer(0).findObjectsOfType<AICharacterControl>())
      if (e->thisEnemy == AICharacterControl::EnemyType::Dedoro) master = e;
    ASSERT_NE(master, nullptr);
    const int view = master->viewID();
    {
      engine::World::Scope scope(match.peer(0));
      master->gameObject().getComponentInChildren<EnemyDamage>()->applyDamage(1000);
    }
    const double killedAt = match.peer(0).time().unscaledTime;
    match.run(joinAt);
    match.play(1);
    {
      engine::World::Scope scope(match.peer(1));
      match.local(1)->teleport(match.hub(1).getWaitingAreaSpawnPoint() + engine::Vec3{0, 200, 0});
    }
    match.run(0.3);
    AICharacterControl* joiner = enemyOf(match.peer(1), view);
    ASSERT_NE(joiner, nullptr);
    EXPECT_TRUE(joiner->isDead());
    match.expectOneWorld();
    // When each peer sees it up again.
    double masterUp = -1, joinerUp = -1;
    while (match.peer(0).time().unscaledTime - killedAt < 17 && (masterUp < 0 || joinerUp < 0)) {
      match.run(0.05);
      const double t = match.peer(0).time().unscaledTime - killedAt;
      if (masterUp < 0 && !master->isDead()) masterUp = t;
      if (joinerUp < 0 && !joiner->isDead()) joinerUp = t;
    }
    // The master waits its call's way to the server longer, so that every peer ends together.
    const double wayUp = match.client(0).ping() / 2000.0;
    EXPECT_NEAR(masterUp,
                AICharacterControl::kDeathSeconds + AICharacterControl::kReviveSeconds + wayUp,
                0.1);
    EXPECT_NEAR(joinerUp, masterUp, 0.2);
    match.expectOneWorld();
  }
}

}  // namespace
}  // namespace kh::game::test
