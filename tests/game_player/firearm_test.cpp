// The kit's firearm on its own World: what a shot meets, its damage, the pace of shots, and the
// arithmetic of a reload.

#include <gtest/gtest.h>

#include "engine/core/world.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/render/camera.h"
#include "game/player/inventory_manager.h"
#include "kit/firearm.h"
#include "kit/health.h"
#include "kit/inventory.h"

namespace kh::game::test {
namespace {

using engine::Vec3;

class Range : public ::testing::Test {
 protected:
  Range() : scope_(world_) {
    world_.requireSystem<engine::PhysicsWorld>();
    auto& shooter = world_.createObject("Shooter");
    inventory_ = &shooter.addComponent<kit::Inventory>();
    firearm_ = &shooter.addComponent<kit::Firearm>();
    firearm_->addFirearm(equipment::statsOf(equipment::pistol()));
    firearm_->addFirearm(equipment::statsOf(equipment::shotgun()));
    // The view looks down +z from head height; the shooter's own body is around it.
    auto& eye = world_.createObject("Eye", &shooter.transform());
    eye.transform().setLocalPosition({0, 1.6f, 0});
    eye.setTag(engine::Camera::kMainCameraTag);
    eye.addComponent<engine::Camera>();
    shooter.addComponent<engine::CapsuleCollider>().setHeight(1.8f);
  }

  engine::GameObject& box(const char* name, float z, bool trigger, bool hurtable) {
    auto& o = world_.createObject(name);
    o.transform().setPosition({0, 1.6f, z});
    auto& c = o.addComponent<engine::BoxCollider>();
    c.setSize({1, 1, 0.5f});
    c.setTrigger(trigger);
    if (hurtable) o.addComponent<kit::Health>().setMaxHealth(100);
    return o;
  }

  engine::World world_;
  engine::World::Scope scope_;
  kit::Inventory* inventory_ = nullptr;
  kit::Firearm* firearm_ = nullptr;
};

TEST_F(Range, AShotPassesSensorsStopsAtWallsAndHurtsWhatItMeets) {
  struct Case {
    const char* what;
    bool wall;     // a solid wall at 3 m
    bool sensor;   // a trigger of nothing hurtable at 2 m
    bool hitBox;   // the target's trigger hit box, rather than a solid body
    float health;  // of the target at 5 m afterwards
  };
  const Case cases[] = {{"open range", false, false, false, 80},
                        {"through a sensor", false, true, false, 80},
                        {"on a hit box", false, true, true, 80},
                        {"behind a wall", true, false, false, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<engine::GameObject*> made;
    if (c.wall) made.push_back(&box("Wall", 3, false, false));
    if (c.sensor) made.push_back(&box("Sensor", 2, true, false));
    engine::GameObject& target = box("Target", 5, c.hitBox, true);
    made.push_back(&target);
    firearm_->pickUp(equipment::pistol());
    std::vector<kit::Shot> shots;
    const auto slot = firearm_->fired().add([&](const kit::Shot& s) { shots.push_back(s); });
    ASSERT_EQ(firearm_->fire(), kit::FireResult::Fired);
    firearm_->fired().remove(slot);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].target != nullptr, c.health < 100);
    EXPECT_FLOAT_EQ(target.getComponent<kit::Health>()->current(), c.health);
    EXPECT_TRUE(shots[0].local);
    for (auto* o : made) world_.destroy(*o);
    firearm_->drop();
    world_.run(0.5);
  }
}

TEST_F(Range, ShotsKeepTheFirearmsPaceAndStopWhenTheClipIsEmpty) {
  firearm_->pickUp(equipment::shotgun());
  EXPECT_EQ(firearm_->fire(), kit::FireResult::Fired);
  EXPECT_EQ(firearm_->fire(), kit::FireResult::Busy);
  world_.run(1.0);
  EXPECT_EQ(firearm_->fire(), kit::FireResult::Fired);
  world_.run(1.0);
  EXPECT_EQ(firearm_->fire(), kit::FireResult::Empty);
  firearm_->drop();
  EXPECT_EQ(firearm_->fire(), kit::FireResult::NoFirearm);
}

TEST_F(Range, AReloadMovesWhatFitsFromTheCountCarried) {
  struct Case {
    int shots;    // fired from the full clip of six first
    int carried;  // rounds carried before the reload
    bool starts;
    int loaded;  // after it
    int left;    // carried after it
  };
  const Case cases[] = {{0, 10, false, 6, 10},
                        {4, 10, true, 6, 6},
                        {6, 3, true, 3, 0},
                        {5, 0, false, 1, 0},
                        {6, 6, true, 6, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shots << " shots, " << c.carried << " carried");
    firearm_->pickUp(equipment::pistol());
    inventory_->remove(equipment::pistolAmmo(), kit::Inventory::kAnySlot,
                       inventory_->amountOf(equipment::pistolAmmo()));
    if (c.carried > 0) inventory_->pickUp(equipment::pistolAmmo(), c.carried);
    for (int i = 0; i < c.shots; ++i) {
      ASSERT_EQ(firearm_->fire(), kit::FireResult::Fired);
      world_.run(0.4);
    }
    int reloads = 0;
    const auto slot = firearm_->reloaded().add([&](kit::Item&, int) { ++reloads; });
    EXPECT_EQ(firearm_->reload(), c.starts);
    world_.run(1.5);
    firearm_->reloaded().remove(slot);
    EXPECT_EQ(reloads, c.starts ? 1 : 0);
    EXPECT_EQ(firearm_->loaded(), c.loaded);
    EXPECT_EQ(firearm_->carried(), c.left);
    firearm_->drop();
  }
}

TEST_F(Range, DroppingTheFirearmDuringAReloadLoadsNothing) {
  firearm_->pickUp(equipment::pistol());
  inventory_->pickUp(equipment::pistolAmmo(), 5);
  ASSERT_EQ(firearm_->fire(), kit::FireResult::Fired);
  ASSERT_TRUE(firearm_->reload());
  world_.run(0.5);
  EXPECT_EQ(firearm_->fire(), kit::FireResult::Busy);
  EXPECT_EQ(firearm_->pickUp(equipment::shotgun()), &equipment::pistol());
  world_.run(2);
  EXPECT_FALSE(firearm_->reloading());
  EXPECT_EQ(inventory_->amountOf(equipment::pistolAmmo()), 5);
  EXPECT_EQ(inventory_->amountOf(equipment::pistol()), 0);
  EXPECT_EQ(firearm_->loaded(), 2) << "a shotgun comes with its own clip";
}

TEST(Firearms, AReloadLoadsNothingForAHolderWhoDiedDuringIt) {
  engine::World world;
  engine::World::Scope scope(world);
  auto& shooter = world.createObject("Shooter");
  auto& inventory = shooter.addComponent<kit::Inventory>();
  auto& health = shooter.addComponent<kit::Health>();
  health.setMaxHealth(100);
  auto& firearm = shooter.addComponent<kit::Firearm>();
  firearm.addFirearm(equipment::statsOf(equipment::pistol()));
  firearm.pickUp(equipment::pistol());
  inventory.pickUp(equipment::pistolAmmo(), 5);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(firearm.fire(), kit::FireResult::Fired);
    world.run(0.4);
  }
  ASSERT_TRUE(firearm.reload());
  world.run(0.5);
  ASSERT_TRUE(health.kill());
  ASSERT_FALSE(health.alive());
  world.run(2);
  EXPECT_FALSE(firearm.reloading());
  EXPECT_EQ(firearm.loaded(), 3);
  EXPECT_EQ(firearm.carried(), 5);
  EXPECT_FALSE(firearm.reload()) << "nor does a dead holder start one";
}

}  // namespace
}  // namespace kh::game::test
