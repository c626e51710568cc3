/*
 * Checks which taps on the middle of the screen pick up a battery. SetUp builds one scene per Case
 * from an eye, two players, the battery and perhaps a bed or a wall, then steps the world. The
 * test body sends a touch through the input system, steps again and compares the recorded
 * picked_up events and the battery's fate with the row. Both players hear the same tap, so a count
 * of exactly one also shows that only one of them acted.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/core/layers.h"
#include "engine/input/input_system.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/render/camera.h"
#include "game/core/match_events.h"
#include "game/world/interaction_handler.h"
#include "game/world/pick_up_item.h"

namespace kh::game::test {
namespace {

// The networked player a test sets up by hand.
class PlayerStandIn : public engine::Component, public InteractingPlayer {
 public:
  bool local = true;
  bool input = true;
  bool isSetUp() const override { return true; }
  bool isLocalPlayer() const override { return local; }
  bool canInput() const override { return input; }
  bool isHiding() const override { return false; }
  int trapDmgCount() const override { return 0; }
  void resetTrapDamage() override {}
  void hide(engine::Vec3) override {}
  void unHide(engine::Vec3) override {}
};

// Rows fill this by position, so a new field belongs at the end with a default, as onHidingSpot
// has; then the older rows keep their meaning.
struct Case {
  const char* name;
  float itemAt;                 // metres in front of the eye
  std::optional<float> wallAt;  // a wall across the view
  bool canInput = true;
  bool taken;
  // The item lies on a hiding spot whose wider trigger holds it.
  bool onHidingSpot = false;
};

// One eye looking along +z, a battery straight ahead, perhaps a wall between; two copies of the
// player hear the tap, the local one and a mirror.
class Tap : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    world.addSystem<engine::PhysicsWorld>();
    world.addSystem<MatchEvents>().setRecording(true);
    engine::World::Scope scope(world);
    {
      engine::World::Construction construction(world);
      auto& eye = world.createObject("Eye");
      eye.setTag(engine::Camera::kMainCameraTag);
      eye.transform().setPosition({0, 1.6f, 0});
      eye.addComponent<engine::Camera>();

      const Case& c = GetParam();
      for (bool local : {true, false}) {
        auto& player = world.createObject(local ? "Player" : "Mirror");
        player.setLayer(engine::layers::kCharacter);
        auto& standIn = player.addComponent<PlayerStandIn>();
        standIn.local = local;
        standIn.input = c.canInput;
        player.addComponent<InteractionHandler>();
      }

      auto& battery = world.createObject("Battery");
      battery.setTag("Interactable");
      battery.setLayer(engine::layers::kItem);
      battery.transform().setPosition({0, 1.6f, c.itemAt});
      // The 2 cm cube sits at eye height on the line of sight, so a ray through the screen centre
      // meets it. The rows at 2.9 and 3.5 m put the limit of reach somewhere between the two.
      auto& trigger = battery.addComponent<engine::BoxCollider>();
      trigger.setSize({0.02f, 0.02f, 0.02f});
      trigger.setTrigger(true);
      battery.addComponent<PickUpItem>().item = PickUpItem::State::Battery;
      item = &battery;

      if (c.onHidingSpot) {
        auto& bed = world.createObject("Bed");
        bed.setTag("Hide");
        bed.setLayer(engine::layers::kHide);
        bed.transform().setPosition({0, 1.2f, c.itemAt});
        // The solid part is centred at 1.2 with height 0.7, so its top is at 1.55, just under the
        // sight line at 1.6.
        bed.addComponent<engine::BoxCollider>().setSize({0.9f, 0.7f, 0.9f});
        // This trigger spans 0.65 to 1.75 in height and starts at 2.0 - 0.75 = 1.25 m, so the
        // sight line enters it before reaching the battery, which must still be taken.
        auto& reach = bed.addComponent<engine::BoxCollider>();
        reach.setSize({1.5f, 1.1f, 1.5f});
        reach.setTrigger(true);
      }
      if (c.wallAt) {
        auto& wall = world.createObject("Wall");
        wall.transform().setPosition({0, 1.5f, *c.wallAt});
        wall.addComponent<engine::BoxCollider>().setSize({4, 3, 0.1f});
      }
    }
    world.run(0.1);
  }

  // Begin and end use the same touch id and point with no step between them, so the one run that
  // follows receives a whole tap.
  void tapScreenCentre() {
    auto& input = world.requireSystem<engine::InputSystem>();
    auto* camera = engine::Camera::main(world);
    const engine::Vec2 centre{camera->pixelWidth() / 2.0f, camera->pixelHeight() / 2.0f};
    input.beginTouch(3, centre);
    input.endTouch(3, centre);
    world.run(0.1);
  }

  int pickUps() {
    int n = 0;
    for (const auto& e : world.system<MatchEvents>()->recorded()) n += e["event"] == "picked_up";
    return n;
  }

  engine::World world;
  // Reads as null once the battery object is destroyed, which the test takes as proof of the
  // pick-up.
  engine::Ref<engine::GameObject> item;
};

TEST_P(Tap, MeetsTheNearestThingInReachOnTheLocalPlayersCopyOnly) {
  const Case& c = GetParam();
  tapScreenCentre();
  EXPECT_EQ(pickUps(), c.taken ? 1 : 0);
  EXPECT_EQ(item.get() == nullptr, c.taken);
}

// The row names become test names, so gtest needs them unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Targeting, Tap,
    ::testing::Values(Case{"InReach", 2.9f, std::nullopt, true, true},
                      Case{"OutOfReach", 3.5f, std::nullopt, true, false},
                      Case{"BehindAWall", 2.0f, 1.0f, true, false},
                      Case{"WhileStruck", 2.0f, std::nullopt, false, false},
                      Case{"OnAHidingSpot", 2.0f, std::nullopt, true, true, true}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kh::game::test
