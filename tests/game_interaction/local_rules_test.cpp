/*
 * Tries items and spawners in a single World with no network, so that a test sees only what an
 * object does on its own peer. The fixture gives that World physics, the population templates and
 * an audio backend that records what is played. The tests drive it by moving tagged trigger
 * spheres or calling an item directly, then run the clock and read the result. Each test opens a
 * scope on the World before it creates objects.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/audio/audio_backend.h"
#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/pool/object_pool.h"
#include "engine/render/effects.h"
#include "game/world/escape_machinery.h"
#include "game/world/pick_up_item.h"
#include "game/world/population_templates.h"

namespace kh::game::test {
namespace {

// One World without a network: what an item does on its own peer.
class OnePeer : public ::testing::Test {
 protected:
  // The templates have to go in through the options, because the World takes them when it is
  // built. The backend is kept in audio_ as well, so that played can read its record.
  OnePeer() : world_(options()) {
    world_.addSystem<engine::PhysicsWorld>();
    audio_ = std::make_shared<engine::RecordingAudioBackend>();
    engine::AudioSystem::of(world_).setBackend(audio_);
  }

  // Static because it runs in the initializer list, before any member of the fixture exists.
  static engine::World::Options options() {
    auto templates = std::make_shared<engine::TemplateLibrary>();
    registerPopulationTemplates(*templates);
    engine::World::Options o;
    o.templates = templates;
    return o;
  }

  // Makes a trigger sphere that carries the tag as its name too. Tests park it far away first and
  // then move it, so that coming near and leaving are separate steps with a run between them.
  engine::GameObject& sensor(const char* tag, engine::Vec3 at, float radius) {
    auto& o = world_.createObject(tag);
    o.setTag(tag);
    o.transform().setPosition(at);
    auto& sphere = o.addComponent<engine::SphereCollider>();
    sphere.setRadius(radius);
    sphere.setTrigger(true);
    return o;
  }

  // Counts over the whole test, since nothing here clears the record.
  int played(std::string_view clip) {
    int n = 0;
    for (const auto& s : audio_->played()) n += s.clip == clip;
    return n;
  }

  engine::World world_;
  std::shared_ptr<engine::RecordingAudioBackend> audio_;
};

TEST_F(OnePeer, AnItemShowsItsOutlineForFiveSecondsAfterTheSensorCameOrUntilItLeaves) {
  engine::World::Scope scope(world_);
  auto& item = world_.createObject("Fuse");
  item.addComponent<engine::BoxCollider>().setTrigger(true);
  item.addComponent<engine::Outline>().setEnabled(false);
  item.addComponent<PickUpItem>().item = PickUpItem::State::Fuse;
  engine::GameObject& outliner = sensor("Outliner", {20, 0, 0}, 1);
  world_.run(0.1);
  auto* outline = item.getComponent<engine::Outline>();

  outliner.transform().setPosition({0.5f, 0, 0});
  // 4.8 seconds is just short of the limit and the next 0.4 make 5.2, so the two checks enclose
  // the five seconds while the sphere stays where it is.
  world_.run(4.8);
  EXPECT_TRUE(outline->shown());
  world_.run(0.4);
  EXPECT_FALSE(outline->shown()) << "five seconds after it came, though it is still near";

  outliner.transform().setPosition({20, 0, 0});
  world_.run(0.1);
  // Leaving and coming back starts the outline afresh. Only about 1.1 seconds pass before the last
  // check, so the five second limit cannot be what hides it there.
  outliner.transform().setPosition({0.5f, 0, 0});
  world_.run(1.0);
  EXPECT_TRUE(outline->shown());
  outliner.transform().setPosition({20, 0, 0});
  world_.run(0.1);
  EXPECT_FALSE(outline->shown()) << "at once when it left";
}

TEST_F(OnePeer, AJunkSpawnerHoldsItsItemOnlyWhileAScannerIsNearOnItsFloor) {
  engine::World::Scope scope(world_);
  auto& room = world_.createObject("Room");
  // The spot is a child of the room because the item is later expected under the room, not under
  // the spot.
  auto& spot = world_.createObject("JunkSpot", &room.transform());
  spot.transform().setPosition({2, 0, 3});
  auto& volume = spot.addComponent<engine::BoxCollider>();
  volume.setSize({2, 2, 2});
  volume.setTrigger(true);
  auto& spawner = spot.addComponent<JunkSpawner>();
  spawner.spawnObj = "Battery";
  engine::GameObject& scanner = sensor("Scanner", {2, 20, 3}, 0.5f);
  world_.run(0.1);
  auto& pool = world_.requireSystem<engine::ObjectPool>();

  // One floor up: within the volume's reach, but more than 3 m above.
  scanner.transform().setPosition({2, 3.4f, 3});
  // Eight high, the volume reaches from -4 to 4 and the scanner's sphere from 2.9 to 3.9, so they
  // do touch. Only the height difference of 3.4 can then keep the spot empty.
  volume.setSize({2, 8, 2});
  world_.run(0.1);
  EXPECT_EQ(spawner.pooledObj(), nullptr);

  scanner.transform().setPosition({2, 20, 3});
  world_.run(0.1);
  // The scanner is half a unit off to the side and above, which shows that the item takes the
  // spot's position and not the scanner's.
  scanner.transform().setPosition({2.5f, 0.5f, 3});
  world_.run(0.1);
  engine::GameObject* item = spawner.pooledObj();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->transform().position(), (engine::Vec3{2, 0, 3}));
  EXPECT_EQ(item->transform().parent(), &room.transform());
  EXPECT_EQ(item->getComponent<PickUpItem>()->junkSpawner.get(), &spot);

  scanner.transform().setPosition({2, 20, 3});
  world_.run(0.1);
  EXPECT_EQ(spawner.pooledObj(), nullptr);
  // The item went back to the pool instead of being destroyed.
  EXPECT_EQ(pool.pooledCount("Battery"), 1u);

  scanner.transform().setPosition({2.5f, 0.5f, 3});
  world_.run(0.1);
  ASSERT_NE(spawner.pooledObj(), nullptr);
  EXPECT_EQ(spawner.pooledObj()->transform().position(), (engine::Vec3{2, 0, 3}));

  // Taken: the spot goes with it and never produces it again.
  engine::Ref<engine::GameObject> spotRef = &spot;
  // The spot is watched through a Ref, since a plain reference could not be used once the object
  // is destroyed.
  spawner.pooledObj()->getComponent<PickUpItem>()->deSpawn();
  world_.run(0.1);
  EXPECT_FALSE(spotRef);
}

TEST_F(OnePeer, TheAlarmRunsOnceAtATimeAndOtherKindsOnlyMarkTheThrow) {
  engine::World::Scope scope(world_);
  auto& alarm = world_.createObject("Alarm");
  alarm.addComponent<engine::AudioSource>();
  auto& item = alarm.addComponent<PickUpItem>();
  item.item = PickUpItem::State::Alarm;
  item.tickingSound = engine::makeAudioClip("AlarmTicking", 1);
  item.alarmSound = engine::makeAudioClip("Alarm", 1);
  auto& other = world_.createObject("Fuel").addComponent<PickUpItem>();
  other.item = PickUpItem::State::Fuel;
  world_.run(0.1);

  item.enableSound();
  other.enableSound();
  EXPECT_TRUE(item.isThrowing());
  EXPECT_TRUE(other.isThrowing());
  EXPECT_FALSE(other.alarmRunning());
  world_.run(5.0);
  EXPECT_FALSE(other.isThrowing());
  // This second trigger comes five seconds into the alarm. At 11 seconds there must still be one
  // ticking and one alarm sound, and at 18 the alarm must be over and its source silent.
  item.enableSound();
  world_.run(6.0);
  EXPECT_EQ(played("AlarmTicking"), 1) << "the second trigger does not start it again";
  EXPECT_EQ(played("Alarm"), 1);
  world_.run(7.0);
  EXPECT_FALSE(item.alarmRunning());
  EXPECT_FALSE(alarm.getComponent<engine::AudioSource>()->isPlaying());
}

}  // namespace
}  // namespace kh::game::test
