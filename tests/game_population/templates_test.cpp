/*
 * Checks the population templates from two sides. The first test instantiates the kinds in a table
 * inside one local World, inspects tag, layer, renderer and collider, then queries the lookup
 * functions with known and unknown names. The second joins two peers, gives each a spawner with an
 * Instantiater, and compares the view ids kept by those components with the network objects the
 * peers saw. Order matters there: join, run, add the spawners, run again, and only then read the
 * results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "engine/core/layers.h"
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
  namespace layers = engine::layers;
  struct Expected {
    std::string tag;
    int layer;
  };
  // Equal sizes plus each of these names being registered mean that the two sets match, so a
  // template added on one side alone fails the test. A new template needs a row here.
  const std::map<std::string, Expected> expected{{"ShotgunAmmo", {"Interactable", layers::kItem}},
                                                 {"PistolAmmo", {"Interactable", layers::kItem}},
                                                 {"Battery", {"Interactable", layers::kItem}},
                                                 {"MedKit", {"Interactable", layers::kItem}},
                                                 {"Stone", {"Stone", layers::kItem}},
                                                 {"Coin", {"Coin", layers::kItem}},
                                                 {"KeyBlue", {"Key", layers::kItem}},
                                                 {"KeyRed", {"Key", layers::kItem}},
                                                 {"KeyIron", {"Key", layers::kItem}},
                                                 {"KeyGreen", {"Key", layers::kItem}},
                                                 {"Fuse", {"Collectable", layers::kItem}},
                                                 {"IDCard", {"Collectable", layers::kItem}},
                                                 {"Fuel", {"Collectable", layers::kItem}},
                                                 {"Crowbar", {"Collectable", layers::kItem}},
                                                 {"Pistol", {"Interactable", layers::kItem}},
                                                 {"Shotgun", {"Interactable", layers::kItem}},
                                                 {"Dedoro", {"EnemyAI", layers::kEnemy}},
                                                 {"Zavezid", {"EnemyAI", layers::kEnemy}},
                                                 {"Rizov", {"EnemyAI", layers::kEnemy}}};
  std::set<std::string> registered;
  for (const PopulationTemplate& t : populationTemplates()) registered.insert(std::string(t.name));
  EXPECT_EQ(registered.size(), expected.size());
  for (const auto& [name, want] : expected) {
    EXPECT_TRUE(registered.count(name)) << name;
    engine::GameObject* o = world.instantiate(name);
    // Asserted rather than expected, because the lines below dereference the object.
    ASSERT_NE(o, nullptr) << name;
    EXPECT_EQ(o->tag(), want.tag) << name;
    EXPECT_EQ(o->layer(), want.layer) << name;
    EXPECT_TRUE(o->getComponentInChildren<engine::Renderer>()) << name;
    // An enemy has a solid capsule on its root, tagged EnemyAI, and a child named HitBox with the
    // different tag Enemy. Items take the other branch, where the box is a trigger that detects
    // overlap without blocking.
    if (want.layer == layers::kEnemy) {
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
  EXPECT_EQ(findPopulationTemplate("Nothing"), nullptr);
  // The rotations placements take "with the template's rotation".
  auto near = [](engine::Quat a, engine::Quat b) { return std::abs(a.dot(b)) > 1 - 1e-5f; };
  // The absolute value is needed because q and -q describe the same rotation. The dot product is
  // the cosine of half the angle between the two, so a limit of 1 - 1e-5 accepts a difference of
  // about half a degree.
  EXPECT_TRUE(near(populationTemplateRotation("PistolAmmo"), engine::Quat::euler(0, 90, 0)));
  EXPECT_TRUE(near(populationTemplateRotation("Battery"), engine::Quat::euler(0, 0, 90)));
  EXPECT_TRUE(near(populationTemplateRotation("Coin"), engine::Quat::euler(90, 0, 0)));
  EXPECT_TRUE(near(populationTemplateRotation("Shotgun"), engine::Quat::euler(0, 0, 90)));
  EXPECT_TRUE(near(populationTemplateRotation("MedKit"), engine::Quat{}));
  // An unknown name yields exactly the default rotation, the same answer as for MedKit, so this
  // result cannot tell whether a template exists. findPopulationTemplate can, by returning null.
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
    // The guard lives until the end of the iteration, so it also covers the position and the objs
    // list, which are set after addComponent.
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
    // One view id per entry in objs. The size is asserted first because these ids are indexed and
    // looped over below.
    ASSERT_EQ(made[static_cast<std::size_t>(i)]->viewIds().size(), 2u);
    for (int viewId : made[static_cast<std::size_t>(i)]->viewIds())
      EXPECT_EQ(peers.client(i).ownerOf(viewId), me);
    // Each peer sees both its own copies and the other's, in order.
    for (int j = 0; j < 2; ++j)
      EXPECT_EQ(peers.seen(j).namesBy(me), (std::vector<std::string>{"Pistol", "Coin"}));
  }
  // Peer 0's pistol, as the other peer learnt of it: peer 0's own, where its spawner stands.
  const int pistol = made[0]->viewIds()[0];
  // Stays null unless peer 1 has an object with the view id of peer 0's first copy. Ids follow the
  // order of objs, so index 0 is the Pistol.
  const relay::NetworkObject* seen = nullptr;
  for (const auto& o : peers.seen(1).objects)
    if (o.viewId == pistol) seen = &o;
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->templateName, "Pistol");
  EXPECT_FALSE(seen->roomObject);
  EXPECT_EQ(seen->ownerActor, peers.client(0).localActorNumber());
  EXPECT_EQ(seen->position, (relay::Vector3{2, 1, 3}));
}

}  // namespace
}  // namespace kh::game::test
