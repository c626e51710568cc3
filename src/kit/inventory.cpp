#include "kit/inventory.h"

#include <algorithm>

namespace kh::kit {

namespace {
constexpr int kMaxSlots = 64;
constexpr int kMaxAmount = 1 << 30;
constexpr int kMaxItemsPerSlot = 256;
}  // namespace

Item::Item(const ItemType& type, int slot) : type_(&type), slot_(slot) {
  if (type.consumable) {
    const int clip = std::max(0, type.clipSize);
    // The starting load is held between 0 and the clip: a clip of 8 with startLoaded 12 gives 8,
    // and a negative clip counts as 0.
    actions_.push_back({type.consumable, std::clamp(type.startLoaded, 0, clip), clip});
  }
}

void Inventory::setSlotCount(int count) {
  count = std::clamp(count, 0, kMaxSlots);
  while (slotCount() > count) {
    const int last = slotCount() - 1;
    // The types are noted before pop_back destroys the items, so the amounts can be reported
    // afterwards without them. A type with two items in the slot is reported twice.
    std::vector<const ItemType*> gone;
    for (auto& item : slots_.back().items) gone.push_back(item->type_);
    const bool hadActive = slots_.back().active != nullptr;
    slots_.pop_back();
    if (hadActive) activeChanged_(last, nullptr);
    for (const ItemType* type : gone) amountChanged_(*type, amountOf(*type));
  }
  slots_.resize(static_cast<std::size_t>(count));
}

// Null means no count was ever started for the type; an entry that is used up stays at 0. The
// pointer goes into counts_, so adding an entry can invalidate it.
Inventory::Count* Inventory::countOf(const ItemType& type) {
  for (auto& c : counts_)
    if (c.type->id == type.id) return &c;
  return nullptr;
}

const Inventory::Count* Inventory::countOf(const ItemType& type) const {
  for (auto& c : counts_)
    if (c.type->id == type.id) return &c;
  return nullptr;
}

bool Inventory::pickUp(const ItemType& type, int amount, int slot, bool equip) {
  if (amount <= 0) return false;
  if (!type.equippable) {
    Count* count = countOf(type);
    if (!count) {
      counts_.push_back({&type, 0});
      count = &counts_.back();
    }
    count->amount = std::min(kMaxAmount, count->amount + std::min(amount, kMaxAmount));
    amountChanged_(type, count->amount);
    return true;
  }
  if (slot == kAnySlot) slot = type.defaultSlot;
  // A slot out of range falls back to slot 0 instead of failing; with no slots at all the next
  // line refuses.
  if (slot < 0 || slot >= slotCount()) slot = 0;
  if (slotCount() == 0) return false;
  auto& items = slots_[static_cast<std::size_t>(slot)].items;
  // A full slot refuses, a nearly full one takes part of the amount: with 250 held, a request for
  // 10 adds 6 and still returns true.
  const int room = kMaxItemsPerSlot - static_cast<int>(items.size());
  if (room <= 0) return false;
  Item* added = nullptr;
  for (int i = 0; i < std::min(amount, room); ++i) {
    items.push_back(std::make_unique<Item>(type, slot));
    added = items.back().get();
  }
  amountChanged_(type, amountOf(type));
  if (equip && added) setActive(slot, added);
  return true;
}

int Inventory::remove(const ItemType& type, int slot, int amount) {
  if (amount <= 0) return 0;
  if (!type.equippable) {
    Count* count = countOf(type);
    if (!count || count->amount == 0) return 0;
    const int taken = std::min(amount, count->amount);
    count->amount -= taken;
    amountChanged_(type, count->amount);
    return taken;
  }
  int taken = 0;
  for (int s = 0; s < slotCount() && taken < amount; ++s) {
    if (slot != kAnySlot && s != slot) continue;
    auto& entry = slots_[static_cast<std::size_t>(s)];
    bool lostActive = false;
    for (auto it = entry.items.begin(); it != entry.items.end() && taken < amount;) {
      if ((*it)->type_->id != type.id) {
        ++it;
        continue;
      }
      // The active pointer does not own its item, so it is cleared before erase frees the object.
      if (entry.active == it->get()) {
        entry.active = nullptr;
        lostActive = true;
      }
      it = entry.items.erase(it);
      ++taken;
    }
    if (lostActive) activeChanged_(s, nullptr);
  }
  if (taken > 0) amountChanged_(type, amountOf(type));
  return taken;
}

Item* Inventory::itemInSlot(const ItemType& type, int slot) const {
  if (slot < 0 || slot >= slotCount()) return nullptr;
  for (auto& item : slots_[static_cast<std::size_t>(slot)].items)
    if (item->type_->id == type.id) return item.get();
  return nullptr;
}

Item* Inventory::activeItem(int slot) const {
  if (slot < 0 || slot >= slotCount()) return nullptr;
  return slots_[static_cast<std::size_t>(slot)].active;
}

bool Inventory::equip(Item& item) {
  if (item.slot_ < 0 || item.slot_ >= slotCount()) return false;
  auto& items = slots_[static_cast<std::size_t>(item.slot_)].items;
  // Compared by address, so an item of the same type from another inventory is refused.
  const bool held = std::any_of(items.begin(), items.end(),
                                [&](const auto& owned) { return owned.get() == &item; });
  if (!held) return false;
  setActive(item.slot_, &item);
  return true;
}

void Inventory::setActive(int slot, Item* item) {
  auto& entry = slots_[static_cast<std::size_t>(slot)];
  if (entry.active == item) return;
  entry.active = item;
  activeChanged_(slot, item);
}

int Inventory::amountOf(const ItemType& type) const {
  if (!type.equippable) {
    const Count* count = countOf(type);
    return count ? count->amount : 0;
  }
  int n = 0;
  for (auto& entry : slots_)
    for (auto& item : entry.items)
      if (item->type_->id == type.id) ++n;
  return n;
}

bool Inventory::use(int slot) {
  Item* item = activeItem(slot);
  if (!item || item->actions_.empty()) return false;
  ItemAction& action = item->actions_.front();
  if (action.loaded <= 0) return false;
  --action.loaded;
  consumableUsed_(*item, *action.consumable, action.loaded);
  return true;
}

int Inventory::reload(int slot) {
  Item* item = activeItem(slot);
  if (!item || item->actions_.empty()) return 0;
  ItemAction& action = item->actions_.front();
  Count* count = countOf(*action.consumable);
  if (!count) return 0;
  // Limited by both the free room and the count carried: clip 8 with 3 loaded and 4 carried moves
  // 4, leaving 7 loaded and 0 carried.
  const int moved = std::min(action.clipSize - action.loaded, count->amount);
  if (moved <= 0) return 0;
  action.loaded += moved;
  count->amount -= moved;
  amountChanged_(*action.consumable, count->amount);
  return moved;
}

int Inventory::setLoaded(Item& item, int amount) {
  if (item.actions_.empty()) return 0;
  ItemAction& action = item.actions_.front();
  action.loaded = std::clamp(amount, 0, action.clipSize);
  return action.loaded;
}

}  // namespace kh::kit
