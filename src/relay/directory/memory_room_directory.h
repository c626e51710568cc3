#pragma once
// The room directory of one process, the embedded default: listings in memory. A relay with
// one core uses one; workers of one process each take a handle with attach(), so that they
// see each other's rooms and send clients to each other. Handles may be used from different
// threads (a lock guards the listings); a handle itself belongs to one thread. A handle that
// goes takes its relay's listings with it.

#include <memory>
#include <string>

#include "relay/directory/room_directory.h"

namespace kh::relay {

class MemoryRoomDirectory final : public RoomDirectory {
 public:
  explicit MemoryRoomDirectory(std::string relayAddress = {});
  ~MemoryRoomDirectory() override;
  MemoryRoomDirectory(const MemoryRoomDirectory&) = delete;
  MemoryRoomDirectory& operator=(const MemoryRoomDirectory&) = delete;

  // A handle on the same listings for another relay of this process.
  std::unique_ptr<MemoryRoomDirectory> attach(std::string relayAddress) const;

  const std::string& relayAddress() const override { return relay_; }
  ClaimOutcome claim(const RoomListing& room) override;
  void update(const RoomListing& room) override;
  void release(const std::string& name) override;
  std::optional<RoomListing> find(const std::string& name) override;
  MatchOutcome match(const RoomQuery& query, const RoomListing* create) override;
  void forEachVisible(std::size_t limit,
                      const std::function<void(const RoomListing&)>& visit) override;
  std::uint64_t version() const override;

 private:
  struct Shared;
  MemoryRoomDirectory(std::shared_ptr<Shared> shared, std::string relayAddress);

  std::shared_ptr<Shared> shared_;
  std::string relay_;
};

}  // namespace kh::relay
