#include <gtest/gtest.h>

#include "engine/core/world.h"
#include "game/world/map/map_geometry.h"
#include "game/world/map/map_loader.h"
#include "game/world/map/map_parser.h"
#include "maps/small_maps.h"

namespace kh::game::map {
namespace {

using test::replaced;

MapData parsed(const std::string& text) {
  ParseResult r = parseMap(text, "survey.map");
  EXPECT_TRUE(r) << r.errorText();
  return r ? *r.map : MapData{};
}

// A chest of drawers 'd' and a hiding spot 'h' against the north wall.
const std::string kFurnished = R"(map Furnished
variant none
floor ground 0
|#######|
|#d...h#|
|#.....#|
|#.....#|
|#######|
end
point junkSpawnPoints ground 1 1
point floorSpawnPoints ground 5 1
point floorSpawnPoints ground 3 2
)";

TEST(MapFormat, APointInADrawerLiesInsideTheChestAndSlidesOutWithTheDrawer) {
  MapData map = parsed(kFurnished);
  ASSERT_EQ(map.list(PointList::Junk).size(), 1u);
  const MapPoint& p = map.list(PointList::Junk)[0];
  ASSERT_GE(p.furniture, 0);
  const MapFurniture& chest = map.furniture[static_cast<std::size_t>(p.furniture)];
  EXPECT_EQ(chest.kind, FurnitureKind::Drawers);
  EXPECT_TRUE(furnitureBounds(map, chest).contains(p.position)) << "hidden while it is shut";

  engine::World world;
  MapLoadResult loaded = MapLoader().load(world, map);
  ASSERT_TRUE(loaded) << loaded.error;
  ASSERT_EQ(loaded.map->drawers.size(), 1u);
  engine::Transform& drawer = loaded.map->drawers[0]->transform();
  engine::Transform* point = loaded.map->references.junkSpawnPoints[0];
  ASSERT_EQ(point->parent(), &drawer);
  EXPECT_LT(Vec3::distance(point->position(), p.position), 1e-4f);
  Vec3 before = point->position();
  drawer.setLocalPosition(drawer.localPosition() + Vec3{0, 0, 0.5f});
  EXPECT_NEAR(Vec3::distance(point->position(), before), 0.5f, 1e-4f);
  // A point on free floor stays where it was put.
  EXPECT_NE(loaded.map->references.floorSpawnPoints[1]->parent(), &drawer);
}

TEST(MapFormat, APointOnAHidingSpotLiesOnIt) {
  MapData map = parsed(kFurnished);
  ASSERT_EQ(map.list(PointList::Floor).size(), 2u);
  const MapPoint& p = map.list(PointList::Floor)[0];
  ASSERT_GE(p.furniture, 0);
  const MapFurniture& spot = map.furniture[static_cast<std::size_t>(p.furniture)];
  EXPECT_EQ(spot.kind, FurnitureKind::HideSpot);
  Bounds box = furnitureBounds(map, spot);
  EXPECT_GT(p.position.y, box.max().y);
  EXPECT_TRUE(box.contains({p.position.x, box.center.y, p.position.z}));
  EXPECT_EQ(map.list(PointList::Floor)[1].furniture, -1);
}

TEST(MapFormat, APointOnOtherFurnitureIsRefusedWithItsLine) {
  ParseResult r = parseMap(replaced(kFurnished, "|#.....#|\n|#######|", "|#..c..#|\n|#######|") +
                               "point floorSpawnPoints ground 3 3\n",
                           "furnished.map");
  ASSERT_FALSE(r);
  EXPECT_NE(r.errorText().find("furnished.map:13: column 3, row 3"), std::string::npos)
      << r.errorText();
}

}  // namespace
}  // namespace kh::game::map
