/*
 * Checks an ObjectPool that hands out template instances, takes them back inactive and reuses
 * them. PoolProbe counts the spawn and despawn notices, which tells a reused object from a new
 * one, and the world's object count shows whether anything was created. Spawning and despawning
 * act at once, while destroyed objects and scene loads are followed by a world step before their
 * effect on references is checked. Ref is used where an object may disappear, since a raw pointer
 * could not be tested afterwards.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/world.h"
#include "engine/pool/object_pool.h"

using namespace kh::engine;

namespace {

// Counts the pool's notices, as an item that resets itself would.
class PoolProbe : public Component, public Poolable {
 public:
  void onSpawned() override { ++spawned; }
  void onDespawned() override { ++despawned; }
  int spawned = 0;
  int despawned = 0;
};

// Coin has a probe on its root and on a child, so tests can see that notices reach the whole
// object. Stone is left empty.
std::shared_ptr<TemplateLibrary> itemTemplates() {
  auto templates = std::make_shared<TemplateLibrary>();
  templates->add("Coin", [](GameObject& root) {
    root.addComponent<PoolProbe>();
    GameObject& glow = root.world().createObject("glow", &root.transform());
    glow.addComponent<PoolProbe>();
  });
  templates->add("Stone", [](GameObject&) {});
  return templates;
}

struct PoolFixture {
  World world{{.templates = itemTemplates()}};
  // Initialised from world, so it must stay declared after it.
  ObjectPool& pool = world.requireSystem<ObjectPool>();
};

}  // namespace

TEST(ObjectPool, DespawnedObjectComesBackOnTheNextSpawn) {
  PoolFixture f;
  GameObject* coin = f.pool.spawn("Coin", {1, 0, 0});
  ASSERT_NE(coin, nullptr);
  auto* probe = coin->getComponent<PoolProbe>();
  EXPECT_EQ(probe->spawned, 1);
  EXPECT_EQ(f.pool.spawnedCount("Coin"), 1u);

  f.pool.despawn(*coin);
  EXPECT_FALSE(coin->activeSelf());
  EXPECT_TRUE(f.pool.isPooled(*coin));
  EXPECT_EQ(f.pool.pooledCount("Coin"), 1u);
  EXPECT_EQ(probe->despawned, 1);
  f.pool.despawn(*coin);  // a second return does nothing
  EXPECT_EQ(f.pool.pooledCount("Coin"), 1u);
  EXPECT_EQ(probe->despawned, 1);

  f.world.step(0.02);
  // Counted with the coin waiting in the pool. The same number after the spawn proves that nothing
  // new was created.
  std::size_t objects = f.world.objectCount();
  GameObject* again = f.pool.spawn("Coin", {5, 1, 2}, Quat::euler(0, 90, 0));
  // The pointer is still good because despawning only deactivates the coin and does not destroy
  // it.
  EXPECT_EQ(again, coin);
  EXPECT_TRUE(again->activeInHierarchy());
  EXPECT_EQ(again->transform().position(), (Vec3{5, 1, 2}));
  EXPECT_EQ(f.world.objectCount(), objects);
  EXPECT_EQ(probe->spawned, 2);
  // Children of the template hear the notices too.
  EXPECT_EQ(again->transform().child(0)->gameObject().getComponent<PoolProbe>()->spawned, 2);
  EXPECT_EQ(f.pool.pooledCount("Coin"), 0u);
}

TEST(ObjectPool, SpawnUnderAParentAndWaitUnparented) {
  PoolFixture f;
  GameObject& spawner = f.world.createObject("spawner");
  spawner.transform().setPosition({10, 0, 0});
  GameObject* stone = f.pool.spawn("Stone", {10, 1, 0}, {}, &spawner.transform());
  ASSERT_NE(stone, nullptr);
  EXPECT_EQ(stone->transform().parent(), &spawner.transform());
  // Spawn takes a world position even with a parent: (10, 1, 0) under a parent at (10, 0, 0) is
  // (0, 1, 0) locally.
  EXPECT_EQ(stone->transform().localPosition(), (Vec3{0, 1, 0}));
  f.pool.despawn(*stone);
  // The stone leaves its parent as soon as it is returned, without a step.
  EXPECT_EQ(spawner.transform().childCount(), 0u);

  f.world.destroy(spawner);  // the waiting stone is not under it, so it survives
  f.world.step(0.02);
  EXPECT_EQ(f.pool.spawn("Stone"), stone);
}

TEST(ObjectPool, PrewarmFillsThePoolWithInactiveInstances) {
  PoolFixture f;
  ASSERT_TRUE(f.pool.prewarm("Coin", 3));
  EXPECT_EQ(f.pool.pooledCount("Coin"), 3u);
  // The number is how many should be waiting, not how many to add, so asking for 2 with 3 waiting
  // changes nothing.
  ASSERT_TRUE(f.pool.prewarm("Coin", 2));  // already enough
  EXPECT_EQ(f.pool.pooledCount("Coin"), 3u);
  std::size_t objects = f.world.objectCount();
  for (int i = 0; i < 3; ++i) ASSERT_NE(f.pool.spawn("Coin"), nullptr);
  // The three spawns used up the prewarmed coins and created nothing.
  EXPECT_EQ(f.world.objectCount(), objects);
  EXPECT_EQ(f.pool.spawnedCount("Coin"), 3u);
  EXPECT_NE(f.pool.spawn("Coin"), nullptr);  // empty pool: a new instance
  EXPECT_GT(f.world.objectCount(), objects);
}

TEST(ObjectPool, UnknownTemplateGivesNothing) {
  PoolFixture f;
  EXPECT_EQ(f.pool.spawn("Nope"), nullptr);
  EXPECT_FALSE(f.pool.prewarm("Nope", 2));
  // A failed spawn or prewarm must not leave a half-made object behind.
  EXPECT_EQ(f.world.objectCount(), 0u);
}

TEST(ObjectPool, ForeignObjectIsDestroyedInsteadOfPooled) {
  PoolFixture f;
  GameObject* direct = f.world.instantiate("Coin");  // same template, but not from the pool
  Ref<GameObject> ref(direct);
  // The pool did not create this coin, so it has it destroyed. The object is gone after the next
  // step.
  f.pool.despawn(*direct);
  EXPECT_FALSE(f.pool.owns(*direct));
  f.world.step(0.02);
  EXPECT_FALSE(ref);
  EXPECT_EQ(f.pool.pooledCount("Coin"), 0u);
}

TEST(ObjectPool, ObjectsDestroyedElsewhereDropOutOfThePool) {
  PoolFixture f;
  GameObject* spawned = f.pool.spawn("Coin");
  GameObject* waiting = f.pool.spawn("Coin");
  f.pool.despawn(*waiting);
  f.world.destroy(*spawned);
  f.world.destroy(*waiting);
  // Both counts drop right after the destroy calls, before the step below.
  EXPECT_EQ(f.pool.pooledCount("Coin"), 0u);
  EXPECT_EQ(f.pool.spawnedCount("Coin"), 0u);
  f.world.step(0.02);
  Ref<GameObject> fresh(f.pool.spawn("Coin"));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->activeInHierarchy());
  // A count of 1 means a new coin. The one that was waiting had been spawned once already and
  // would show 2.
  EXPECT_EQ(fresh->getComponent<PoolProbe>()->spawned, 1);
}

TEST(ObjectPool, SurvivesASceneLoadWithoutDanglingObjects) {
  auto scenes = std::make_shared<SceneCatalogue>();
  scenes->add("Map", [](World&) {});
  scenes->add("Menu", [](World&) {});
  World world({.templates = itemTemplates(), .scenes = scenes});
  auto& pool = world.requireSystem<ObjectPool>();
  world.loadScene("Map");
  world.step(0.02);

  // One of the four is spawned below, so three coins and a stone are waiting and one coin is in
  // use when the scene changes.
  pool.prewarm("Coin", 4);
  Ref<GameObject> spawned(pool.spawn("Coin"));
  Ref<GameObject> returned(pool.spawn("Stone"));
  pool.despawn(*returned);

  world.loadScene("Menu");
  // The load is carried out in this step, and objects of the old scene go with it, pooled or not.
  world.step(0.02);
  EXPECT_FALSE(spawned);
  EXPECT_FALSE(returned);
  EXPECT_EQ(pool.pooledCount("Coin"), 0u);
  EXPECT_EQ(pool.pooledCount("Stone"), 0u);
  EXPECT_EQ(pool.spawnedCount("Coin"), 0u);

  GameObject* coin = pool.spawn("Coin");
  ASSERT_NE(coin, nullptr);
  // The pool outlives the scene, so what it creates now must belong to the new one.
  EXPECT_EQ(coin->sceneHandle(), world.activeSceneHandle());
  EXPECT_EQ(coin->getComponent<PoolProbe>()->spawned, 1);
  pool.despawn(*coin);
  EXPECT_EQ(pool.pooledCount("Coin"), 1u);
}
