#pragma once
// What a character carries. Item types are definitions the game keeps alive for as long as the
// inventory uses them; they are told apart by id. An equippable type (a firearm) is held as
// items in slots, each slot with at most one equipped (active) item; any other type (ammunition)
// is a count. An equippable item that uses a consumable type has one usable action holding an
// amount of it loaded: using the item spends one loaded unit, reloading refills it from the
// count carried.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"

namespace kh::kit {

struct ItemType {
  int id = 0;
  std::string name;
  bool equippable = false;
  int defaultSlot = 0;  // where a pick-up into any slot goes
  const ItemType* consumable = nullptr;
  int clipSize = 0;     // most the usable action holds loaded
  int startLoaded = 0;  // loaded when picked up
};

struct ItemAction {
  const ItemType* consumable = nullptr;
  int loaded = 0;
  int clipSize = 0;
};

class Item {
 public:
  Item(const ItemType& type, int slot);
  const ItemType& type() const { return *type_; }
  int slot() const { return slot_; }
  // The usable actions that spend a consumable (none, or one).
  std::span<const ItemAction> actions() const { return actions_; }

 private:
  friend class Inventory;
  const ItemType* type_;
  int slot_;
  std::vector<ItemAction> actions_;
};

class Inventory : public engine::Component {
 public:
  static constexpr int kAnySlot = -1;

  int slotCount() const { return static_cast<int>(slots_.size()); }
  // Items in slots beyond a smaller count are dropped.
  void setSlotCount(int count);

  // Adds `amount` (> 0); equippable items go to `slot` (kAnySlot: the type's default slot) and,
  // with equip, the last one added becomes that slot's active item. False when refused.
  bool pickUp(const ItemType& type, int amount, int slot = kAnySlot, bool equip = false);
  // Takes up to `amount` away: equippable items from `slot` (kAnySlot: any), counts wherever
  // they are. Returns how many went.
  int remove(const ItemType& type, int slot, int amount = 1);
  // The first item of the type in the slot; null when there is none.
  Item* itemInSlot(const ItemType& type, int slot) const;
  // The equipped item of the slot; null when there is none.
  Item* activeItem(int slot) const;
  bool equip(Item& item);
  // Items of an equippable type, or the count of any other.
  int amountOf(const ItemType& type) const;

  // Spends one loaded unit of the active item of the slot. False when it has none loaded.
  bool use(int slot);
  // Loads the active item of the slot from the count carried; returns how much went in.
  int reload(int slot);
  // Sets what an item holds loaded (a firearm picked up as it was left), within its clip.
  // Returns the amount it now holds; 0 for an item without a usable action.
  int setLoaded(Item& item, int amount);

  // (type, new amount) whenever an amount changes.
  engine::Signal<const ItemType&, int>& amountChanged() { return amountChanged_; }
  // (slot, active item or null) whenever a slot's active item changes.
  engine::Signal<int, Item*>& activeChanged() { return activeChanged_; }
  // (item, consumable type, amount still loaded) after a use spent ammunition.
  engine::Signal<Item&, const ItemType&, int>& consumableUsed() { return consumableUsed_; }

 private:
  struct Slot {
    std::vector<std::unique_ptr<Item>> items;
    Item* active = nullptr;
  };
  struct Count {
    const ItemType* type;
    int amount;
  };
  Count* countOf(const ItemType& type);
  const Count* countOf(const ItemType& type) const;
  void setActive(int slot, Item* item);

  std::vector<Slot> slots_ = std::vector<Slot>(3);
  std::vector<Count> counts_;
  engine::Signal<const ItemType&, int> amountChanged_;
  engine::Signal<int, Item*> activeChanged_;
  engine::Signal<Item&, const ItemType&, int> consumableUsed_;
};

}  // namespace kh::kit
