#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/physics/collider.h"
#include "engine/render/renderer.h"
#include "game/core/network_catalogue.h"
#include "game/world/instantiater.h"
#include "population_fixture.h"

namespace kh::game::test {
namespace {

TEST(PopulationTemplates, EveryPlacedKindHasATappableTemplateWithItsTagAndLayer) {
  auto library = populationLibrary();
  engine::World world({.templates = library});
  const std::set<std::string> expected{
      "ShotgunAmmo", "PistolAmmo", "Battery",  "MedKit",  "Stone",  "Coin", "KeyBlue",
      "KeyRed",      "KeyIron",    "KeyGreen", "Fuse",    "IDCard", "Fuel", "Crowbar",
      "Pistol",      "Shotgun",    "Dedoro",   "Zavezid", "Rizov"};
  std::set<std::string> registered;
  for (const PopulationTemplate& t : populationTemplates()) {
    const std::string name(t.name);
    registered.insert(name);
    engine::GameObject* o = world.instantiate(name);
    ASSERT_NE(o, nullptr) << name;
    EXPECT_EQ(o->tag(), t.tag) << name;
    EXPECT_EQ(o->layer(), t.layer) << name;
    EXPECT_TRUE(o->getComponentInChildren<engine::Renderer>()) << name;
    if (t.kind == PopulationTemplateKind::Enemy) {
      EXPECT_EQ(t.tag, "EnemyAI");
      auto* body = o->getComponent<engine::CapsuleCollider>();
      ASSERT_NE(body, nullptr) << name;
      EXPECT_FALSE(body->isTrigger());
      engine::Transform* hitBox = o->transform().find("HitBox");
      ASSERT_NE(hitBox, nullptr);
      EXPECT_EQ(hitBox->gameObject().tag(), "Enemy");
    } else {
      auto* trigger = o->getComponent<engine::BoxCollider>();
      ASSERT_NE(trigger, nullptr) << name;
      EXPECT_TRUE(trigger->isTrigger()) << name;
    }
  }
  EXPECT_EQ(registered, expected);
  // Room objects go by the catalogue's names.
  for (std::string_view n : {network_objects::KeyRed, network_objects::IDCard,
                             network_objects::Crowbar, network_objects::Rizov})
    EXPECT_TRUE(library->contains(std::string(n))) << n;
  EXPECT_EQ(findPopulationTemplate("KeyIron")->tag, "Key");
  EXPECT_EQ(findPopulationTemplate("Fuel")->tag, "Collectable");
  EXPECT_EQ(findPopulationTemplate("Nothing"), nullptr);
  EXPECT_EQ(populationTemplateRotation("Nothing"), engine::Quat{});
}

TEST(Instantiater, EveryPeerCreatesItsOwnCopiesWhereItStands) {
  PopulationPeers peers(2);
  for (int i = 0; i < 2; ++i) {
    peers.connect(i);
    peers.join(i);
  }
  peers.run(0.3);
  std::vector<Instantiater*> made;
  for (int i = 0; i < 2; ++i) {
    engine::World& world = peers.peer(i);
    engine::World::Construction scene(world);
    auto& o = world.createObject("Spawner");
    o.transform().setPosition({2, 1, 3});
    auto& instantiater = o.addComponent<Instantiater>();
    instantiater.objs = {"Pistol", "Coin"};
    made.push_back(&instantiater);
  }
  peers.run(0.5);
  for (int i = 0; i < 2; ++i) {
    const int me = peers.client(i).localActorNumber();
    ASSERT_EQ(made[static_cast<std::size_t>(i)]->viewIds().size(), 2u);
    for (int viewId : made[static_cast<std::size_t>(i)]->viewIds())
      EXPECT_EQ(peers.client(i).ownerOf(viewId), me);
    // Each peer sees both its own copies and the other's, in order.
    for (int j = 0; j < 2; ++j)
      EXPECT_EQ(peers.seen(j).namesBy(me), (std::vector<std::string>{"Pistol", "Coin"}));
  }
  const auto& first = peers.seen(1).objects.front();
  EXPECT_FALSE(first.roomObject);
  EXPECT_EQ(first.position, (relay::Vector3{2, 1, 3}));
}

}  // namespace
}  // namespace kh::game::test
