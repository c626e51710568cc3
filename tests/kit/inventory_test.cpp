/*
 * Follows items through an Inventory: picking up, holding in a slot, firing, reloading and
 * removing. Ammunition lives in two places, the loaded amount on a held item's action and the
 * count in the inventory, and reload moves rounds from the count to the item. The static item
 * types link a firearm to its ammunition by pointer, so they must outlive the inventories that use
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/world.h"
#include "kit/inventory.h"

using namespace kh;

namespace {
const kit::ItemType kPistolAmmo{.id = 10, .name = "PistolAmmo"};
const kit::ItemType kShells{.id = 11, .name = "Shells"};
const kit::ItemType kPistol{.id = 1,
                            .name = "Pistol",
                            .equippable = true,
                            .defaultSlot = 1,
                            .consumable = &kPistolAmmo,
                            .clipSize = 6,
                            .startLoaded = 6};
const kit::ItemType kShotgun{.id = 2,
                             .name = "Shotgun",
                             .equippable = true,
                             .defaultSlot = 1,
                             .consumable = &kShells,
                             .clipSize = 2,
                             .startLoaded = 9};  // more than the clip: loads a full clip
}  // namespace

TEST(Inventory, FirearmsInSlotsAndAmmunitionCounts) {
  engine::World world;
  auto& inv = world.createObject("player").addComponent<kit::Inventory>();
  std::vector<std::string> log;
  inv.amountChanged().add(
      [&](const kit::ItemType& t, int n) { log.push_back(t.name + "=" + std::to_string(n)); });
  inv.activeChanged().add([&](int slot, kit::Item* item) {
    log.push_back("slot" + std::to_string(slot) + ":" + (item ? item->type().name : "none"));
  });

  EXPECT_EQ(inv.slotCount(), 3);
  // kAnySlot places the item in the type's defaultSlot, here 1. The last argument makes it the
  // active item there, which is why the log shows the amount first and then the slot.
  EXPECT_TRUE(inv.pickUp(kPistol, 1, kit::Inventory::kAnySlot, true));
  EXPECT_TRUE(inv.pickUp(kShells, 4));
  EXPECT_TRUE(inv.pickUp(kPistolAmmo, 11));
  // A pick-up of nothing is refused and raises no event, so the log below has no entry for it.
  EXPECT_FALSE(inv.pickUp(kPistolAmmo, 0));
  EXPECT_EQ(log,
            (std::vector<std::string>{"Pistol=1", "slot1:Pistol", "Shells=4", "PistolAmmo=11"}));

  kit::Item* held = inv.activeItem(1);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held, inv.itemInSlot(kPistol, 1));
  EXPECT_EQ(inv.itemInSlot(kPistol, 0), nullptr);
  // Slots run from 0 to 2, and an index outside that range gives null.
  EXPECT_EQ(inv.activeItem(7), nullptr);
  ASSERT_EQ(held->actions().size(), 1u);
  EXPECT_EQ(held->actions()[0].consumable, &kPistolAmmo);
  // The pistol arrives with its own 6 rounds. They are not taken from the count, which remains at
  // the full 11 picked up.
  EXPECT_EQ(held->actions()[0].loaded, 6);
  EXPECT_EQ(inv.amountOf(kPistol), 1);
  EXPECT_EQ(inv.amountOf(kPistolAmmo), 11);
  EXPECT_EQ(inv.amountOf(kShotgun), 0);

  // Dropping: remove the firearm from its slot; the ammunition stays.
  log.clear();
  EXPECT_EQ(inv.remove(kPistol, 1), 1);
  EXPECT_EQ(inv.remove(kPistol, 1), 0);
  EXPECT_EQ(inv.activeItem(1), nullptr);
  // Removal reports in the opposite order to pick-up: the slot empties first, then the amount
  // changes. The second remove finds nothing and logs nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"slot1:none", "Pistol=0"}));
  EXPECT_EQ(inv.amountOf(kPistolAmmo), 11);
  EXPECT_EQ(inv.remove(kShells, kit::Inventory::kAnySlot, 10), 4) << "takes what there is";
}

TEST(Inventory, UsingSpendsLoadedAmmunitionAndReloadRefillsFromTheCount) {
  engine::World world;
  auto& inv = world.createObject("player").addComponent<kit::Inventory>();
  std::vector<int> used;
  inv.consumableUsed().add([&](kit::Item& item, const kit::ItemType& ammo, int loaded) {
    EXPECT_EQ(item.type().id, kShotgun.id);
    EXPECT_EQ(ammo.id, kShells.id);
    used.push_back(loaded);
  });
  inv.pickUp(kShotgun, 1, 1, true);
  inv.pickUp(kShells, 3);
  EXPECT_EQ(inv.activeItem(1)->actions()[0].loaded, 2);
  EXPECT_TRUE(inv.use(1));
  EXPECT_TRUE(inv.use(1));
  EXPECT_FALSE(inv.use(1)) << "empty";
  EXPECT_FALSE(inv.use(0)) << "nothing held there";
  // The event carries what is left after the shot, so a clip of 2 gives 1 and then 0. The two
  // refused uses add no entry.
  EXPECT_EQ(used, (std::vector<int>{1, 0}));
  // Reload moves the smaller of the free clip space and the count: 2 of 3 shells here, leaving 1.
  // After one more shot there is one free place and one shell, so the last reload moves 1 and
  // leaves 0.
  EXPECT_EQ(inv.reload(1), 2);
  EXPECT_EQ(inv.amountOf(kShells), 1);
  EXPECT_EQ(inv.reload(1), 0) << "full";
  EXPECT_TRUE(inv.use(1));
  EXPECT_EQ(inv.reload(1), 1) << "only one left";
  EXPECT_EQ(inv.amountOf(kShells), 0);
}
