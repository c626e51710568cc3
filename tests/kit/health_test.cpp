/*
 * Covers the life cycle of a character: Health takes damage, dies, heals and revives, and
 * Respawner brings a dead character back after a delay or on direct request. The tests drive the
 * components through their public calls and observe them through events, so the order of events is
 * part of what is checked. Only the respawn test advances world time; the Health changes take
 * effect inside the call.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/core/world.h"
#include "kit/health.h"
#include "kit/respawner.h"

using namespace kh;

namespace {
// Turns the four Health events into text so that a test can compare their order. The handlers
// capture this, so a Recorder must stay at the same address for as long as the Health may raise
// events.
struct Recorder {
  std::vector<std::string> log;
  void attach(kit::Health& h) {
    h.damaged().add([this](float amount, const kit::DamageInfo& info) {
      log.push_back("damage " + std::to_string(static_cast<int>(amount)) +
                    (info.attacker ? " by " + info.attacker->name() : ""));
    });
    h.died().add([this](const kit::DamageInfo&) { log.push_back("death"); });
    h.healed().add([this](float) { log.push_back("heal"); });
    h.revived().add([this] { log.push_back("revive"); });
  }
};
}  // namespace

TEST(Health, DamageDiesOnceAtZeroAndIgnoresBadAmounts) {
  engine::World world;
  auto& enemy = world.createObject("enemy");
  auto& attacker = world.createObject("player");
  auto& health = enemy.addComponent<kit::Health>();
  health.setMaxHealth(120);
  EXPECT_EQ(health.current(), 120);
  Recorder rec;
  rec.attach(health);

  EXPECT_FALSE(health.damage(0));
  EXPECT_FALSE(health.damage(-5));
  // NaN compares false with everything, so a plain "amount <= 0" check would let it through and
  // spoil the health value.
  EXPECT_FALSE(health.damage(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_TRUE(health.damage(50, {.attacker = &attacker}));
  // Only 70 of the 120 points are left here. Health stops at 0, yet the event reports the full 100
  // that was passed in.
  EXPECT_TRUE(health.damage(100));
  EXPECT_TRUE(health.dead());
  EXPECT_EQ(health.current(), 0);
  EXPECT_FALSE(health.damage(10)) << "no damage once dead";
  EXPECT_FALSE(health.kill()) << "no second death";
  EXPECT_EQ(rec.log, (std::vector<std::string>{"damage 50 by player", "damage 100", "death"}));
}

TEST(Health, ImmediateDeathHealAndRevive) {
  struct Case {
    const char* name;
    void (*act)(kit::Health&);
    bool alive;
    float current;
  };
  const Case cases[] = {
      {"kill from full health", [](kit::Health& h) { h.kill(); }, false, 0},
      {"heal brings a dead enemy back",
       [](kit::Health& h) {
         // From 0, healing by 120 both ends the death and stops at the default maximum of 100.
         h.kill();
         h.heal(120);
       },
       true, 100},
      {"heal caps at the maximum",
       [](kit::Health& h) {
         // 100 - 30 + 10 = 80.
         h.damage(30);
         h.heal(10);
       },
       true, 80},
      {"revive after death restores full health",
       [](kit::Health& h) {
         h.damage(40);
         h.kill();
         h.revive();
       },
       true, 100},
  };
  for (const auto& c : cases) {
    engine::World world;
    auto& h = world.createObject("c").addComponent<kit::Health>();
    c.act(h);
    EXPECT_EQ(h.alive(), c.alive) << c.name;
    EXPECT_EQ(h.current(), c.current) << c.name;
  }
}

TEST(Health, DeathHandlerThatHealsLeavesTheCharacterAlive) {
  // The enemy's own flow: health exhausted, healed back at once by the death handler.
  engine::World world;
  auto& h = world.createObject("enemy").addComponent<kit::Health>();
  int deaths = 0;
  // The heal runs inside the damage call that caused the death. That call must not mark the
  // character dead after its handlers return, or alive() would be false and the second hit would
  // raise no death.
  h.died().add([&](const kit::DamageInfo&) {
    ++deaths;
    h.heal(h.maxHealth());
  });
  h.damage(100);
  EXPECT_EQ(deaths, 1);
  EXPECT_TRUE(h.alive());
  h.damage(100);
  EXPECT_EQ(deaths, 2);
}

TEST(Respawner, RespawnsAfterItsDelayAtTheProvidedPoint) {
  engine::World world;
  auto& character = world.createObject("player");
  character.transform().setPosition({5, 0, 5});
  auto& health = character.addComponent<kit::Health>();
  auto& respawner = character.addComponent<kit::Respawner>();
  respawner.setAutoRespawn(true);
  respawner.setDelay(2);
  respawner.setSpawnPointProvider([] {
    return kit::SpawnPoint{{1, 0, 2}, engine::Quat::euler(0, 90, 0)};
  });
  std::vector<std::pair<engine::Vec3, bool>> respawns;
  respawner.respawned().add([&](const kit::SpawnPoint& p, bool changed) {
    respawns.push_back({p.position, changed});
    EXPECT_TRUE(health.alive()) << "alive when the event is raised";
  });
  world.step(0.02);  // start

  health.kill();
  // 1.9 s is just short of the 2 s delay, and the further 0.2 s below passes it.
  world.run(1.9);
  EXPECT_TRUE(health.dead());
  EXPECT_TRUE(respawner.respawnPending());
  EXPECT_TRUE(respawns.empty());
  world.run(0.2);
  ASSERT_EQ(respawns.size(), 1u);
  EXPECT_EQ(respawns[0].first, (engine::Vec3{1, 0, 2}));
  EXPECT_TRUE(respawns[0].second);
  EXPECT_EQ(character.transform().position(), (engine::Vec3{1, 0, 2}));
  EXPECT_NEAR(character.transform().eulerAngles().y, 90, 1e-3);
  EXPECT_EQ(health.current(), health.maxHealth());

  // A direct respawn in place, before the delay of a second death ends, cancels the pending one.
  health.kill();
  world.run(0.5);
  // With false as the last argument the given position is ignored and the event reports an
  // unchanged transform. The 3 s run that follows outlasts the 1.5 s left of the delay, so a
  // pending respawn that survived would show up as a third entry.
  respawner.respawn({9, 9, 9}, {}, false);
  EXPECT_EQ(character.transform().position(), (engine::Vec3{1, 0, 2})) << "transform unchanged";
  world.run(3);
  EXPECT_EQ(respawns.size(), 2u);
  EXPECT_FALSE(respawns[1].second);
}
