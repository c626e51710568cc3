// A stone that stuns an enemy in the middle of its strike ends the strike: once the stun is
// over the enemy walks and strikes again instead of standing frozen.

#include <gtest/gtest.h>

#include "game/actors/enemy_ai.h"
#include "game_interaction/house_match.h"

namespace kh::game::test {
namespace {

using engine::Vec3;

TEST(StrikeCutShort, AnEnemyStunnedMidStrikeMovesOnAfterTheStun) {
  HouseMatch match(1);
  holdEnemies(match.peer(0), false);
  match.play(0);
  match.run(3.5);
  AICharacterControl* e = nullptr;
  for (auto* enemy : match.peer(0).findObjectsOfType<AICharacterControl>())
    if (enemy->thisEnemy == AICharacterControl::EnemyType::Dedoro) e = enemy;
  ASSERT_NE(e, nullptr);
  SyncPlayer& me = *match.local(0);
  auto standBefore = [&](float metres) {
    engine::World::Scope scope(match.peer(0));
    me.teleport(e->transform().position() + e->transform().forward() * metres);
  };
  for (int k = 0; k < 40 && !e->follows(); ++k) {
    standBefore(2.5f);
    match.run(0.1);
  }
  for (int k = 0; k < 100 && !e->canNotAttack(); ++k) match.run(0.02);
  ASSERT_TRUE(e->canNotAttack()) << "the strike is under way";
  {
    // The stone lands before the strike's end.
    engine::World::Scope scope(match.peer(0));
    e->takeDamage();
  }
  match.run(0.2);
  ASSERT_TRUE(e->isHurt());
  {
    engine::World::Scope scope(match.peer(0));
    me.teleport(match.hub(0).getWaitingAreaSpawnPoint() + Vec3{0, 200, 0});
  }
  match.run(AICharacterControl::kStunSeconds + 1);
  EXPECT_FALSE(e->isHurt());
  EXPECT_FALSE(e->canNotAttack());
  EXPECT_NE(e->state(), AICharacterControl::State::Strike);
  // It patrols again.
  const Vec3 before = e->transform().position();
  match.run(5);
  EXPECT_GT(Vec3::distance(e->transform().position(), before), 1.0f);
}

}  // namespace
}  // namespace kh::game::test
