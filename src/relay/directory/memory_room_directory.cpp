#include "relay/directory/memory_room_directory.h"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

namespace kh::relay {

struct MemoryRoomDirectory::Shared {
  std::mutex lock;
  std::unordered_map<std::string, RoomListing> rooms;
  // Names by creation order: every visible room, and those join-random may pick.
  std::map<std::uint64_t, std::string> visible;
  std::map<std::uint64_t, std::string> joinable;
  std::uint64_t nextOrder = 1;
  std::atomic<std::uint64_t> version{1};

  // Keeps the indexes right after a listing was stored or changed.
  void indexed(const RoomListing& room) {
    if (room.visible) {
      visible.insert_or_assign(room.order, room.name);
    } else {
      visible.erase(room.order);
    }
    if (room.joinable()) {
      joinable.insert_or_assign(room.order, room.name);
    } else {
      joinable.erase(room.order);
    }
    version.fetch_add(1, std::memory_order_relaxed);
  }

  RoomListing& store(RoomListing room) {
    room.order = nextOrder++;
    RoomListing& stored = rooms.insert_or_assign(room.name, std::move(room)).first->second;
    indexed(stored);
    return stored;
  }

  void erase(std::unordered_map<std::string, RoomListing>::iterator it) {
    visible.erase(it->second.order);
    joinable.erase(it->second.order);
    rooms.erase(it);
    version.fetch_add(1, std::memory_order_relaxed);
  }
};

MemoryRoomDirectory::MemoryRoomDirectory(std::string relayAddress)
    : MemoryRoomDirectory(std::make_shared<Shared>(), std::move(relayAddress)) {}

MemoryRoomDirectory::MemoryRoomDirectory(std::shared_ptr<Shared> shared, std::string relayAddress)
    : shared_(std::move(shared)), relay_(std::move(relayAddress)) {}

MemoryRoomDirectory::~MemoryRoomDirectory() {
  std::lock_guard guard(shared_->lock);
  for (auto it = shared_->rooms.begin(); it != shared_->rooms.end();) {
    auto next = std::next(it);
    if (it->second.relay == relay_) shared_->erase(it);
    it = next;
  }
}

std::unique_ptr<MemoryRoomDirectory> MemoryRoomDirectory::attach(std::string relayAddress) const {
  return std::unique_ptr<MemoryRoomDirectory>(
      new MemoryRoomDirectory(shared_, std::move(relayAddress)));
}

ClaimOutcome MemoryRoomDirectory::claim(const RoomListing& room) {
  std::lock_guard guard(shared_->lock);
  if (auto it = shared_->rooms.find(room.name); it != shared_->rooms.end())
    return {false, it->second};
  RoomListing mine = room;
  mine.relay = relay_;
  shared_->store(std::move(mine));
  return {};
}

void MemoryRoomDirectory::update(const RoomListing& room) {
  std::lock_guard guard(shared_->lock);
  auto it = shared_->rooms.find(room.name);
  if (it == shared_->rooms.end() || it->second.relay != relay_) return;
  const std::uint64_t order = it->second.order;
  it->second = room;
  it->second.relay = relay_;
  it->second.order = order;
  shared_->indexed(it->second);
}

void MemoryRoomDirectory::release(const std::string& name) {
  std::lock_guard guard(shared_->lock);
  auto it = shared_->rooms.find(name);
  if (it != shared_->rooms.end() && it->second.relay == relay_) shared_->erase(it);
}

std::optional<RoomListing> MemoryRoomDirectory::find(const std::string& name) {
  std::lock_guard guard(shared_->lock);
  auto it = shared_->rooms.find(name);
  if (it == shared_->rooms.end()) return std::nullopt;
  return it->second;
}

MatchOutcome MemoryRoomDirectory::match(const RoomQuery& query, const RoomListing* create) {
  std::lock_guard guard(shared_->lock);
  for (const auto& [order, name] : shared_->joinable) {
    RoomListing& room = shared_->rooms.at(name);
    if (!query.matches(room)) continue;
    ++room.members;  // the joiner's seat, until its relay says how many it holds
    MatchOutcome found{MatchOutcome::Kind::Found, room};
    shared_->indexed(room);
    return found;
  }
  if (!create) return {};
  if (auto it = shared_->rooms.find(create->name); it != shared_->rooms.end())
    return {MatchOutcome::Kind::NameTaken, it->second};
  RoomListing mine = *create;
  mine.relay = relay_;
  return {MatchOutcome::Kind::Created, shared_->store(std::move(mine))};
}

void MemoryRoomDirectory::forEachVisible(std::size_t limit,
                                         const std::function<void(const RoomListing&)>& visit) {
  std::lock_guard guard(shared_->lock);
  std::size_t visited = 0;
  for (const auto& [order, name] : shared_->visible) {
    if (visited++ >= limit) break;
    visit(shared_->rooms.at(name));
  }
}

std::uint64_t MemoryRoomDirectory::version() const {
  return shared_->version.load(std::memory_order_relaxed);
}

}  // namespace kh::relay
