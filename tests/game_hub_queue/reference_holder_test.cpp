/*
 * Checks the hub of a map scene: how it is filled from map text, how it draws random spawn points
 * and how it passes on notices, death messages and taps. LoadedHub takes the full way from text
 * through parser and loader to the hub that the game state knows. BareHub makes an empty hub in a
 * World of its own, to which a test adds the volumes it needs. The checks on spawn points draw
 * many times, as a single random point proves little.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/world.h"
#include "engine/physics/collider.h"
#include "game/core/game_manager.h"
#include "game/world/map/map_loader.h"
#include "game/world/map/map_parser.h"
#include "game/world/reference_holder.h"
#include "game/world/reference_holder_install.h"

namespace kh::game {
namespace {

using engine::Vec3;

// The floor has columns 0 to 8 and rows 0 to 4, with walls around an inside of 7 by 3 cells. Cells
// are given as column then row: in "6 1 7 2" the 7 can only be a column. The tests below count on
// two spawn areas, one waiting area, one respawn area and 20 junk points, so a change here has to
// be matched there.
const char* kHubMap = R"(map Hub
variant none
floor ground 0
|#########|  0
|#.......#|  1
|#.......#|  2
|#.......#|  3
|#########|  4
end
room ground 1 1 hall
area SpawnAreas ground 1 1 2 2
area SpawnAreas ground 6 1 7 2
area WaitingArea ground 4 1 5 3
area EnemyRespawnArea ground 1 3 3 3
position groundFloorEnemyPos ground 7 3
position upperFloorEnemyPos ground 6 3
position baseFloorEnemy ground 5 3
point wayPointsGroundFloorTransforms ground 1 3
point wayPointsGroundFloorTransforms ground 7 1
point fuseSpawnPoint ground 3 2
point fuelSpawnPoint ground 4 2
point cardSpawnPoint ground 5 2
point crowBarSpawnPoint ground 6 2
scatter floorSpawnPoints 4 hall 1
scatter WeaponSpawnPoints 6 hall 2
scatter junkSpawnPoints 20 hall 3
)";

// A point within a volume is its own closest point. The limit is a squared length, so 1e-10 allows
// an error of 0.00001 units.
bool inside(const engine::Collider& volume, Vec3 p) {
  return (volume.closestPoint(p) - p).sqrLength() < 1e-10f;
}

// On the hub map's floor (y 0), under the volume.
bool onFloorUnder(const engine::Collider& volume, Vec3 p) {
  // The point is lifted to the middle height of the volume before the test, so only x and z are
  // compared with it; the height is checked against the floor on its own.
  return std::abs(p.y) < 1e-4f && inside(volume, {p.x, volume.bounds().center.y, p.z});
}

// The World is built first with the given seed; the hub pointer belongs to it and ends with it.
struct LoadedHub {
  explicit LoadedHub(std::uint64_t seed) : world(engine::World::Options{.seed = seed}) {
    map::ParseResult parsed = map::parseMap(kHubMap, "hub.map");
    EXPECT_TRUE(parsed) << parsed.errorText();
    data = *parsed.map;
    map::MapLoader loader;
    // The callback stands for whatever else wants to run after loading; installing the hub must
    // keep it and call it.
    installReferenceHolder(loader, [this](engine::World&, const map::MapData&, map::LoadedMap&) {
      nextCalled = true;
    });
    // Ends with the constructor, so a test that draws points or destroys the hub later opens a
    // scope of its own.
    engine::World::Scope scope(world);
    // Has to exist before the load, because the hub registers itself in it.
    GameManager::create(world);
    map::MapLoadResult result = loader.load(world, data);
    EXPECT_TRUE(result) << result.error;
    hub = GameManager::instance(world).referenceHolder.get();
  }
  engine::World world;
  map::MapData data;
  bool nextCalled = false;
  ReferenceHolder* hub = nullptr;
};

TEST(ReferenceHolder, IsFilledFromTheMapAndRegistersInItsOwnWorld) {
  LoadedHub a(1), b(2);
  ASSERT_NE(a.hub, nullptr);
  ASSERT_NE(b.hub, nullptr);
  // Two Worlds live side by side, so a hub kept in one shared place would show up here.
  EXPECT_NE(a.hub, b.hub);
  EXPECT_EQ(&a.hub->world(), &a.world);
  EXPECT_TRUE(a.nextCalled) << "the callback set before chains after the hub";

  for (int i = 0; i < map::kPointListCount; ++i) {
    auto which = static_cast<map::PointList>(i);
    const auto& expected = a.data.list(which);
    const auto& got = a.hub->list(which);
    // The sizes are compared first, as the loop below indexes both lists with the same number.
    ASSERT_EQ(got.size(), expected.size()) << map::pointListName(which);
    for (std::size_t j = 0; j < got.size(); ++j)
      EXPECT_EQ(got[j]->position(), expected[j].position) << map::pointListName(which);
  }
  EXPECT_EQ(a.hub->junkSpawnPoints.size(), 20u);
  ASSERT_EQ(a.hub->spawnAreas.size(), 2u);
  ASSERT_NE(a.hub->waitingArea, nullptr);
  ASSERT_EQ(a.hub->enemyRespawnArea.size(), 1u);
  ASSERT_NE(a.hub->baseFloorEnemy, nullptr);
  EXPECT_EQ(a.hub->baseFloorEnemy->position(),
            a.data.positions[static_cast<int>(map::FixedPosition::BaseFloorEnemy)]->position);
  // The map text names no notification line, yet the loaded hub has one, hidden until the first
  // notice.
  ASSERT_TRUE(a.hub->notiText);
  EXPECT_FALSE(a.hub->notiText->gameObject().activeSelf());

  // Entries taken by one World's population stay in the other's.
  a.hub->junkSpawnPoints.pop_back();
  EXPECT_EQ(b.hub->junkSpawnPoints.size(), 20u);

  // Random points: players' on the floor under the first spawn area and the waiting area,
  // enemies' inside the respawn area.
  engine::World::Scope scope(a.world);
  for (int i = 0; i < 200; ++i) {
    // Only the first of the two spawn areas is used for players.
    EXPECT_TRUE(onFloorUnder(*a.hub->spawnAreas[0], a.hub->getInitialPlayerSpawnPoint()));
    EXPECT_TRUE(onFloorUnder(*a.hub->waitingArea, a.hub->getWaitingAreaSpawnPoint()));
    EXPECT_TRUE(inside(*a.hub->enemyRespawnArea[0], a.hub->getAiRespawnSpawnPoint()));
  }
}

TEST(ReferenceHolder, GoesFromTheGameStateWithItsScene) {
  LoadedHub loaded(3);
  engine::World::Scope scope(loaded.world);
  loaded.world.destroy(loaded.hub->gameObject());
  // The game state is asked after a step, when the destroyed hub is gone; loaded.hub must not be
  // used any more.
  loaded.world.step(1.0 / 60);
  EXPECT_FALSE(GameManager::instance(loaded.world).referenceHolder);
}

// A bare hub in a World of its own, with volumes made here.
struct BareHub {
  BareHub() {
    // Counts the refused draws by the exact text of the hub's message, so a change of that text
    // must be made here too.
    world.logger().sink = [this](engine::Log::Level, std::string_view message) {
      if (message == "Out of the collider! Looking for other point...") ++redraws;
    };
    // Lasts as long as the BareHub, and is destroyed before the World because it is declared after
    // it.
    scope = std::make_unique<engine::World::Scope>(world);
    GameManager::create(world);
    hub = &world.createObject("hub").addComponent<ReferenceHolder>();
    // The game state turns logging off when it starts; the tests count the diagnostic lines.
    world.settings().loggingEnabled = true;
  }
  engine::BoxCollider& box(Vec3 center, Vec3 size, float yawDegrees = 0) {
    engine::GameObject& o = world.createObject("volume");
    o.transform().setPosition(center);
    o.transform().setEulerAngles({0, yawDegrees, 0});
    auto& c = o.addComponent<engine::BoxCollider>();
    c.setSize(size);
    // A disabled collider still answers closestPoint() and bounds(), which is what drawing a point
    // needs.
    c.setEnabled(false);
    return c;
  }
  engine::World world;
  std::unique_ptr<engine::World::Scope> scope;
  ReferenceHolder* hub = nullptr;
  int redraws = 0;
};

TEST(ReferenceHolder, PointsOfARotatedBoxLieInsideIt) {
  BareHub h;
  // Turned by 45 degrees, the 4 by 1 box has bounds of about 3.54 by 3.54. Its own floor area is 4
  // out of about 12.5, so roughly two of three points drawn in the bounds fall outside and must be
  // drawn again.
  engine::BoxCollider& rotated = h.box({3, 1, -2}, {4, 1, 1}, 45);
  for (int i = 0; i < 500; ++i) {
    const Vec3 p = h.hub->getSpawnPoint(rotated);
    ASSERT_TRUE(inside(rotated, p)) << p.x << " " << p.y << " " << p.z;
  }
  EXPECT_GT(h.redraws, 0) << "the corners of its bounds were drawn and refused";
}

TEST(ReferenceHolder, AVolumeWithoutAnInsideEndsOnItsSurface) {
  BareHub h;
  // A mesh has no inside: no drawn point is ever its own closest point.
  engine::GameObject& o = h.world.createObject("shell");
  auto& mesh = o.addComponent<engine::MeshCollider>();
  // Four corners and four triangles, a closed tetrahedron.
  ASSERT_TRUE(mesh.setMesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}},
                           {0, 1, 2, 0, 1, 3, 0, 2, 3, 1, 2, 3}));
  const Vec3 p = h.hub->getSpawnPoint(mesh);
  EXPECT_LT((mesh.closestPoint(p) - p).sqrLength(), 1e-8f) << "a point of the surface";
  // Every draw is refused, so the count reaches the limit exactly; without that limit the search
  // would never end.
  EXPECT_EQ(h.redraws, ReferenceHolder::kMaxSpawnPointDraws);
}

TEST(ReferenceHolder, RespawnAreaAndMissingVolumes) {
  BareHub h;
  // No volumes at all: the hub's own position.
  h.hub->transform().setPosition({5, 0, 5});
  EXPECT_EQ(h.hub->getInitialPlayerSpawnPoint(), Vec3(5, 0, 5));
  EXPECT_EQ(h.hub->getWaitingAreaSpawnPoint(), Vec3(5, 0, 5));
  EXPECT_EQ(h.hub->getAiRespawnSpawnPoint(), Vec3(5, 0, 5));
  // Without a waiting area players wait in the start area; with no floor under it, on its
  // bottom.
  h.hub->spawnAreas.push_back(&h.box({20, 0, 0}, {1, 1, 1}));
  const Vec3 waiting = h.hub->getWaitingAreaSpawnPoint();
  EXPECT_TRUE(inside(*h.hub->spawnAreas[0], waiting));
  // The box is 1 high around y 0, so its bottom lies at -0.5.
  EXPECT_FLOAT_EQ(waiting.y, -0.5f);
  // A single respawn area is always the one used.
  engine::BoxCollider& only = h.box({-10, 0, 0}, {2, 1, 2});
  h.hub->enemyRespawnArea.push_back(&only);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(inside(only, h.hub->getAiRespawnSpawnPoint()));
}

TEST(ReferenceHolder, NotificationLine) {
  BareHub h;
  engine::GameObject& lineObject = h.world.createObject("NotiText");
  auto& line = lineObject.addComponent<engine::Text>();
  lineObject.setActive(false);
  h.hub->notiText = &line;
  auto shown = [&] { return lineObject.activeSelf(); };
  auto runFor = [&](double seconds) {
    // Steps of 0.01 s; adding 0.5 rounds to the nearest count, so 0.6 s gives 60 steps even if the
    // product comes out slightly below 60.
    for (int i = 0; i < static_cast<int>(seconds * 100 + 0.5); ++i) h.world.step(0.01);
  };

  // Two notices 1 s apart: the second replaces the first and hides 2 s after it.
  h.hub->showNoti("first");
  EXPECT_TRUE(shown());
  EXPECT_EQ(line.text(), "first");
  runFor(1.0);
  h.hub->showNoti("second");
  runFor(1.5);
  EXPECT_TRUE(shown()) << "2.5 s after the first, 1.5 s after the second";
  EXPECT_EQ(line.text(), "second");
  // Now 3.1 s after the first notice and 2.1 s after the second, past the 2 s of the second.
  runFor(0.6);
  EXPECT_FALSE(shown());
  EXPECT_FALSE(h.hub->notificationPending());

  // The escape notice shortly after an ordinary one stays past its 2 s, and later notices
  // change nothing.
  h.hub->showNoti("picked up");
  runFor(0.5);
  EXPECT_FALSE(h.hub->canEscape());
  h.hub->showEscapeNoti("escape");
  EXPECT_TRUE(h.hub->canEscape());
  // 3.5 s after the ordinary notice, whose own hiding was due at 2 s and must have been dropped.
  runFor(3.0);
  EXPECT_TRUE(shown());
  EXPECT_EQ(line.text(), "escape");
  h.hub->showNoti("late");
  runFor(3.0);
  EXPECT_TRUE(shown());
  EXPECT_EQ(line.text(), "escape");
  EXPECT_FALSE(h.hub->notificationPending());
}

struct ChatStandIn : DeathMessageReceiver {
  void sendDeathMsg(const std::string& msg) override { sent.push_back(msg); }
  std::vector<std::string> sent;
};

struct TutorialStandIn : TutorialInteractionReceiver {
  // Keeps the distance only, which is enough to tell the three taps of the test apart.
  void handleInteraction(const engine::RaycastHit& hit) override { hits.push_back(hit.distance); }
  std::vector<float> hits;
};

TEST(ReferenceHolder, DeathMessagesAndTapsGoToWhatTheWorldHasRegistered) {
  BareHub h;
  ChatStandIn chat;
  TutorialStandIn tutorial;
  // With no receiver registered, a message or a tap is dropped and not kept for later.
  h.hub->sendDeathMsg("nobody hears this");
  h.hub->sendHitToTutorialManager({.distance = 1});
  // Registered under the interface type, which is how the hub finds it without knowing the class.
  h.world.setSingleton<DeathMessageReceiver>(&chat);
  h.world.setSingleton<TutorialInteractionReceiver>(&tutorial);
  h.hub->sendDeathMsg("Ann was caught.");
  h.hub->sendHitToTutorialManager({.distance = 2});
  // The World holds plain pointers to these local objects, so they are taken out while both still
  // exist.
  h.world.clearSingleton<DeathMessageReceiver>(&chat);
  h.world.clearSingleton<TutorialInteractionReceiver>(&tutorial);
  h.hub->sendDeathMsg("after the chat went");
  h.hub->sendHitToTutorialManager({.distance = 3});
  EXPECT_EQ(chat.sent, std::vector<std::string>{"Ann was caught."});
  EXPECT_EQ(tutorial.hits, std::vector<float>{2});
}

}  // namespace
}  // namespace kh::game
